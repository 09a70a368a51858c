// The edit implementation: one edit session per knowledge-base root, shared
// by use count, never cloned, each with a lock its owner thread may take
// again while other threads wait.

#include <cstring>
#include <string>

#include "sings/lumora_internal.h"
#include "znb/runtime.h"

using znb::sings::fromSession;
using znb::sings::readOption;
using znb::sings::SessionText;

namespace {

// Holds the singleton's entry lock for one scope, so early returns and exceptions passing through,
// such as those from SessionText, still unlock.
class EntryLock {
 public:
  explicit EntryLock(ZnbAutoSingleton* s) : s_(s) { s_->lock(); }
  ~EntryLock() { s_->unlock(); }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

 private:
  ZnbAutoSingleton* s_;
};

// Runs with no entry lock held when called from freeInstance, and from deleteObject at teardown.
void destroyRecord(LumoraSingleton_Edit::Record* record) {
  zn_proxy_close(record->session);
  znLockDestroy(record->lock);
  delete record;
}

}  // namespace

LumoraSingleton_Edit::LumoraSingleton_Edit() : LumoraSingleton(true, nullptr), logger_(znb::sings::vrdLogger()) {}
LumoraSingleton_Edit::~LumoraSingleton_Edit() = default;

const char* LumoraSingleton_Edit::getId() { return "LUMORAEDIT"; }
void* LumoraSingleton_Edit::createObject() { return new Records; }

void LumoraSingleton_Edit::deleteObject(void* object) {
  auto* list = static_cast<Records*>(object);
  if (list == nullptr) return;
  // Closes every remaining session, whatever its use count.
  for (Record* record : *list) destroyRecord(record);
  delete list;
}

// A linear search; callers hold the entry lock while it runs.
LumoraSingleton_Edit::Record* LumoraSingleton_Edit::findRecord(zn_session* handle) const {
  for (Record* record : *records())
    if (record->session == handle) return record;
  return nullptr;
}

// Returns 0 with the session that every caller of the same root shares, or -100 with *handle null.
// A root matches when the path a session reports, read back as UTF-8, equals path byte for byte.
int LumoraSingleton_Edit::getInstance(const ZnbString& path, zn_session** handle) {
  if (handle == nullptr) return -100;
  *handle = nullptr;
  if (records() == nullptr) return -100;
  EntryLock guard(this);
  Record* found = nullptr;
  // Newest records are searched first; sessions whose root path cannot be read are skipped.
  for (auto it = records()->rbegin(); it != records()->rend() && found == nullptr; ++it) {
    char root[kZnProxyTextBytes];
    if ((*it)->session != nullptr && proxy__zn_root_path_get((*it)->session, root) == 0 &&
        fromSession((*it)->session, root) == path.asCstr())
      found = *it;
  }
  if (found == nullptr) {
    const ZnbString pluginDir = readOption("BASE/PLUGIN_PATH");
    zn_session* session = nullptr;
    char text[kZnProxyTextBytes] = "";
    int rc = zn_proxy_init_edit(&session, pluginDir.asCstr(), text);
    if (rc != 0) {
      VRD_LOG(logger_, 5, "Initialization error during zn_proxy_init_edit %d %s", rc, text);
    } else {
      proxy__zn_options_set(session, znb::sings::optionBits(proxy__zn_options_get(session)));
      rc = proxy__zn_session_encoding_set(session, kZnEncodingUtf8);
      if (rc < 0) {
        VRD_LOG(logger_, 5, "Initialization error %d", rc);
        zn_proxy_close(session);  // not kept: nothing would ever close it
        session = nullptr;
      } else {
        // SessionText and fromSession throw when the session's encoding cannot be read or is out
        // of range; the session is closed before the exception passes on, and EntryLock releases
        // the entry lock.
        try {
          proxy__zn_vrd_path_set(session, SessionText(session, path.asCstr()).data());
          zn_proxy_version_get(session, text);
          VRD_LOG(logger_, 3, "Loaded edit version %s. Path %s", fromSession(session, text).c_str(), path.asCstr());
        } catch (const LumoraSingletonException&) {
          zn_proxy_close(session);
          throw;
        }
      }
    }
    if (session == nullptr) {
      VRD_LOG(logger_, 5, "Failed to get VRD edit handle");
      return -100;
    }
    // A new record starts at zero uses and reaches one just below.
    found = new Record;
    found->session = session;
    found->logger = logger_;
    found->lock = znLockCreate(0, 0);
    records()->push_back(found);
  }
  *handle = found->session;
  ++found->uses;
  return 0;
}

// Drops one use. An unknown handle does nothing, and the session is closed only after the entry
// lock is released.
void LumoraSingleton_Edit::freeInstance(zn_session* handle) {
  if (records() == nullptr) return;
  Record* gone = nullptr;
  {
    EntryLock guard(this);
    for (auto it = records()->begin(); it != records()->end(); ++it) {
      Record* record = *it;
      if (record->session != handle) continue;
      const int32_t before = record->uses;
      if (record->uses > 0) --record->uses;
      // Two uses become one and the record stays; one use, or none, removes it.
      if (before <= 1) {
        records()->erase(it);
        gone = record;
      }
      break;
    }
  }
  if (gone != nullptr) destroyRecord(gone);
}

// Re-entrant for each thread: the owner only raises depth, while another thread waits on the
// record's lock and then claims ownership.
void LumoraSingleton_Edit::lockInstance(zn_session* handle) {
  Record* record = nullptr;
  {
    EntryLock guard(this);
    if (records() != nullptr) record = findRecord(handle);
  }
  // An unknown handle only reports the failure and locks nothing.
  if (record == nullptr) {
    ZNB_ASSERT_FAILURE("lockInstance: unknown edit handle");
    return;
  }
  const int64_t self = znThreadID();
  if (record->owner.load() == self) {
    if (record->depth.load() < 1) ZNB_ASSERT_FAILURE("lockInstance: owner without depth");
  } else {
    // The entry's lock is not held here: the owner needs it to unlock.
    znLockGet(record->lock, 1, 1);
    if (record->owner.load() != -1 || record->depth.load() != 0)
      ZNB_ASSERT_FAILURE("lockInstance: lock taken while owned");
    record->owner.store(self);
  }
  // Depth counts nested locks: lock, lock, unlock leaves depth 1 and the thread still owning the
  // session.
  record->depth.fetch_add(1);
}

void LumoraSingleton_Edit::unlockInstance(zn_session* handle) {
  Record* record = nullptr;
  {
    EntryLock guard(this);
    if (records() != nullptr) record = findRecord(handle);
  }
  if (record == nullptr) {
    ZNB_ASSERT_FAILURE("unlockInstance: unknown edit handle");
    return;
  }
  if (record->owner.load() != znThreadID()) {
    ZNB_ASSERT_FAILURE("unlockInstance: not the owner");
    return;
  }
  if (record->depth.load() < 1) {
    ZNB_ASSERT_FAILURE("unlockInstance: not locked");
    return;
  }
  // fetch_sub returns the old depth, so only the outermost unlock, from 1 to 0, clears the owner
  // and releases, letting a waiter find owner -1 and depth 0.
  if (record->depth.fetch_sub(1) == 1) {
    record->owner.store(-1);
    znLockRelease(record->lock);
  }
}

// code may be null, and flag is ignored.
int LumoraSingleton_Edit::loadLocale(zn_session* handle, const ZnbString& locale, unsigned int* code,
                                     bool /*flag*/) {
  if (records() == nullptr) return -1;
  unsigned int localCode = 0;
  if (code == nullptr) code = &localCode;
  int rc;
  {
    EntryLock guard(this);
    rc = proxy__zn_locale_code_get_by_iso_name(handle, SessionText(handle, locale.asCstr()).data(), code);
    if (rc < 0) {
      VRD_LOG(logger_, 5, "Invalid locale name '%s'", locale.asCstr());
      return rc;
    }
    // Every call loads: edit sessions count nothing.
    rc = proxy__zn_vrd_locale_load(handle, *code, -1);
  }
  // Logged after the entry lock is released.
  if (rc < 0) VRD_LOG(logger_, 5, "Locale load failed: %d %s", rc, locale.asCstr());
  return rc;
}

int LumoraSingleton_Edit::unloadLocale(zn_session* handle, const ZnbString& locale) {
  if (records() == nullptr) return -1;
  EntryLock guard(this);
  unsigned int code = 0;
  int rc = proxy__zn_locale_code_get_by_iso_name(handle, SessionText(handle, locale.asCstr()).data(), &code);
  if (rc < 0) {
    VRD_LOG(logger_, 5, "Invalid locale name '%s'", locale.asCstr());
    return rc;
  }
  rc = proxy__zn_vrd_locale_unload(handle, code);
  if (rc < 0) {
    VRD_LOG(logger_, 5, "Locale unload failed: %d %s", rc, locale.asCstr());
    return rc;
  }
  // Any non-negative unload result is reported as 0.
  return 0;
}

bool LumoraSingleton_Edit::isLocaleLoaded(zn_session* handle, const ZnbString& locale) {
  if (records() == nullptr) return false;
  EntryLock guard(this);
  unsigned int code = 0;
  if (proxy__zn_locale_code_get_by_iso_name(handle, SessionText(handle, locale.asCstr()).data(), &code) < 0) {
    VRD_LOG(logger_, 5, "Invalid locale name '%s'", locale.asCstr());
    return false;
  }
  // A session with no current locale yet is tested too, and is left with
  // none (code 0) afterwards.
  unsigned int previous = 0;
  const int current = proxy__zn_locale_get(handle, &previous);
  if (current < 0 && current != kZnErrLocaleNotLoaded) {
    VRD_LOG(logger_, 5, "Invalid locale name '%s'", locale.asCstr());
    return false;
  }
  if (current < 0) previous = 0;
  // The code is tested by making it current; kZnErrLocaleNotLoaded means not loaded, and otherwise
  // the previous locale is restored.
  const int rc = proxy__zn_locale_set(handle, code);
  if (rc == kZnErrLocaleNotLoaded) return false;
  if (rc < 0 || proxy__zn_locale_set(handle, previous) < 0) {
    VRD_LOG(logger_, 5, "Invalid locale name '%s'", locale.asCstr());
    return false;
  }
  return true;
}

// Edit sessions have no reload, compatible-version or clone behaviour, so these three do nothing.
void LumoraSingleton_Edit::reload() {}
void LumoraSingleton_Edit::disableCompatibleVersionLoading() {}
void LumoraSingleton_Edit::disableClone() {}

// Reports the version of the oldest record's session, or the empty string when there is none.
ZnbString LumoraSingleton_Edit::getLMVersion() {
  if (records() == nullptr) return ZnbString("", true);
  EntryLock guard(this);
  if (records()->empty()) return ZnbString("", true);
  zn_session* session = records()->front()->session;
  char text[kZnProxyTextBytes] = "";
  zn_proxy_version_get(session, text);
  return ZnbString(fromSession(session, text).c_str(), false);
}

ZnbString LumoraSingleton_Edit::getErrorMessage() { return ZnbString("", true); }
