// The run-time implementation: a pool of engine sessions, one per
// knowledge-base path, shared by clones handed to each façade, with the
// locales loaded into each session counted so that the engine loads a locale
// once however many callers use it.

#include <cstring>
#include <string>

#include "sings/lumora_internal.h"
#include "znb/format.h"
#include "znb/message.h"

using znb::sings::fromSession;
using znb::sings::readOption;
using znb::sings::SessionText;

namespace {

// A knowledge-base path equal to this text opens a session without setting any VRD path on it (see
// setUpSession); the session is still pooled under this path.
constexpr char kDummyRoot[] = "DUMMY_VRD_ROOT_PATH";

// The version code zn_proxy_init takes for a compatible-version name; -1 for
// a name it does not know. An empty name means the current engine.
int versionCode(const char* name) {
  // Several names can share one code, for example "vesk22" and "orvyn22" both give 2; the table is
  // searched in order with an exact, case-sensitive compare.
  static constexpr struct {
    const char* name;
    int code;
  } kNames[] = {{"halden82", 0}, {"vesk21", 1}, {"orvyn21", 1}, {"vesk22", 2}, {"orvyn22", 2},
                {"vesk23", 3},   {"vesk24", 4}, {"vesk25", 5},  {"vesk26", 6}, {"vesk28", 8}};
  // The empty-name check must come first: an empty name gives 10, and any name missing from the
  // table gives -1, which poolGet turns into catalog message 1546.
  if (name[0] == '\0') return 10;
  for (const auto& entry : kNames)
    if (std::strcmp(entry.name, name) == 0) return entry.code;
  return -1;
}

// Holds the "LUMORA" entry's lock for a scope; exceptions included.
class PoolLock {
 public:
  // Locks in the constructor and unlocks in the destructor, so an early return or a thrown
  // LumoraSingletonException releases the pool lock.
  explicit PoolLock(ZnbAutoSingleton* s) : s_(s) { s_->lock(); }
  ~PoolLock() { s_->unlock(); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  ZnbAutoSingleton* s_;
};

// The "Tessel Plugin" catalog text of `number` (345, 1546, 1547 here).
// True when another locale entry of the record than `index` has the same
// name: a stale entry and a fresh one loaded after a reload share the
// engine's one copy of the locale, which must stay loaded while either is.
bool nameSharedByAnother(const DTLMPool::Record& record, size_t index) {
  // Every other entry is compared by name, stale or not, so a stale and a fresh entry of one
  // locale each count as sharing it.
  for (size_t i = 0; i < record.locales.size(); ++i)
    if (i != index && std::strcmp(record.locales[i].name.asCstr(), record.locales[index].name.asCstr()) == 0)
      return true;
  return false;
}

ZnbString tessel(int number) {
  return ZNB_COMPONENT_MESSAGE("Tessel Plugin", number);  // catalog-forward
}

}  // namespace

// The version text stays this placeholder until a session is first set up, and setUpSession
// overwrites it for each new session.
DTLMPool::DTLMPool() : logger(znb::sings::vrdLogger()), version("undetermined Lumora version", true) {}

// Each remaining record's session is closed here whatever its refs or locales, because the pool
// owns its records.
DTLMPool::~DTLMPool() {
  for (Record* record : records) {
    zn_proxy_close(record->session);
    delete record;
  }
}

LumoraSingleton_RT::LumoraSingleton_RT() : LumoraSingleton(false, nullptr) {}
LumoraSingleton_RT::~LumoraSingleton_RT() = default;

const char* LumoraSingleton_RT::getId() { return "LUMORA"; }
void* LumoraSingleton_RT::createObject() { return new DTLMPool; }
void LumoraSingleton_RT::deleteObject(void* object) { delete static_cast<DTLMPool*>(object); }

// On a fresh instance, state_ is made before the base initialize runs and dropped if that fails;
// each public method treats a null state_ as "not initialized".
bool LumoraSingleton_RT::initialize(bool* created) {
  if (instance != nullptr) return ZnbAutoSingleton::initialize(created);  // attached: refused there
  state_ = std::make_unique<State>();
  if (ZnbAutoSingleton::initialize(created)) return true;
  state_.reset();
  return false;
}

// freeLocked erases each handle it frees, so the while loop ends once all have been returned. The
// guard's scope closes before the base terminate runs.
void LumoraSingleton_RT::terminate() {
  if (instance == nullptr) return;
  {
    PoolLock guard(this);
    if (state_) {
      while (!state_->handles.empty()) freeLocked(state_->handles.begin()->first);
    }
    state_.reset();
  }
  ZnbAutoSingleton::terminate();
}

// Linear search by session pointer; stale records are found too, and the result is null when no
// record holds the session.
DTLMPool::Record* LumoraSingleton_RT::findRecord(zn_session* session) const {
  for (DTLMPool::Record* record : pool()->records)
    if (record->session == session) return record;
  return nullptr;
}

// Runs under the pool lock taken by getInstance. An empty given path falls back to the "VRD/PATH"
// option, and both being empty fails with catalog message 345.
int LumoraSingleton_RT::poolGet(const ZnbString& given, zn_session** session) {
  DTLMPool* p = pool();
  ZnbString path = given.asCstr()[0] != '\0' ? given : readOption("VRD/PATH");
  if (path.asCstr()[0] == '\0') {
    p->error = tessel(345);
    return -1;
  }
  for (DTLMPool::Record* record : p->records) {
    // Only a record that is not stale and has the same path is reused; after reload, the same path
    // opens a second session beside the stale one.
    if (!record->stale && std::strcmp(record->path.asCstr(), path.asCstr()) == 0) {
      ++record->refs;
      VRD_LOG(p->logger, 1, "getInstance: Reuse hnd (%s)", path.asCstr());
      *session = record->session;
      return 0;
    }
  }
  VRD_LOG(p->logger, 1, "getInstance: Create hnd (%s)", path.asCstr());
  const ZnbString pluginDir = readOption("BASE/PLUGIN_PATH");
  ZnbString versionName("", true);
  // Once compatible loading is disabled, versionName stays empty, so versionCode gives 10 for
  // every session opened after that.
  if (p->compatDisabled)
    VRD_LOG(p->logger, 2, "Compatible Lumora version loading is disabled.");
  else
    versionName = readOption("VRD/COMPATVER");
  const int code = versionCode(versionName.asCstr());
  if (code < 0) {
    VRD_LOG(p->logger, 5, "Invalid Lumora version: %s.", versionName.asCstr());
    p->error = tessel(1546);
    return -1;
  }
  zn_session* opened = nullptr;
  char text[kZnProxyTextBytes] = "";
  int rc = zn_proxy_init(&opened, pluginDir.asCstr(), code, text);
  if (rc != 0) {
    VRD_LOG(p->logger, 5, "Initialization error %d %s", rc, text);
    // The engine's own text is preferred; when it is empty, the error reads, for example, "LM
    // Error 7" for rc 7.
    p->error = text[0] != '\0' ? ZnbString(text, false) : znbStringFormat("LM Error %d", rc);
    return rc;
  }
  // A session that cannot be set up is closed again rather than left open
  // with no record to find it by (also when its encoding cannot be read).
  try {
    return setUpSession(p, path, opened, session);
  } catch (const LumoraSingletonException&) {
    zn_proxy_close(opened);
    throw;
  }
}

// Configures a freshly opened session and enters it in the pool with one ref. Every failure path
// closes the session through fail, so no unrecorded session stays open.
int LumoraSingleton_RT::setUpSession(DTLMPool* p, const ZnbString& path, zn_session* opened, zn_session** session) {
  char text[kZnProxyTextBytes] = "";
  // The engine's last error text is used only when its code is nonzero; otherwise the message is
  // built from result, as in "LM Error 3".
  auto fail = [&](int result) {
    char detail[kZnProxyTextBytes];
    int errorCode = 0;
    if (proxy__zn_error_info_get(opened, &errorCode, detail) == 0 && errorCode != 0) {
      p->error = ZnbString(fromSession(opened, detail).c_str(), false);
    } else {
      p->error = znbStringFormat("LM Error %d", result);
    }
    zn_proxy_close(opened);
    return result;
  };
  proxy__zn_options_set(opened, znb::sings::optionBits(proxy__zn_options_get(opened)));
  zn_proxy_version_get(opened, text);
  // The version is stored before the encoding and path steps, so it stays recorded even when those
  // steps then fail.
  p->version = ZnbString(fromSession(opened, text).c_str(), false);
  // The session is switched to UTF-8 here, so the later SessionText and fromSession calls on it
  // pass bytes unchanged.
  int rc = proxy__zn_session_encoding_set(opened, kZnEncodingUtf8);
  if (rc != 0) return fail(rc);
  if (std::strcmp(path.asCstr(), kDummyRoot) != 0) {
    rc = proxy__zn_vrd_path_set(opened, SessionText(opened, path.asCstr()).data());
    if (rc != 0) {
      VRD_LOG(p->logger, 5, "Initialization error %d %s", rc, path.asCstr());
      return fail(rc);
    }
  }
  // A new record starts with refs 1, which is the reference for the caller of poolGet.
  auto* record = new DTLMPool::Record;
  record->session = opened;
  record->path = path;
  record->refs = 1;
  p->records.push_back(record);
  VRD_LOG(p->logger, 3, "Loaded version %s. Path %s", p->version.asCstr(), path.asCstr());
  *session = opened;
  return 0;
}

// *handle is cleared first so that every failure leaves it null; a null handle pointer or a
// missing state_ gives -1.
int LumoraSingleton_RT::getInstance(const ZnbString& path, zn_session** handle) {
  if (handle != nullptr) *handle = nullptr;
  if (!state_ || handle == nullptr) return -1;
  PoolLock guard(this);
  DTLMPool* p = pool();
  // With cloning disabled, only one handle may exist per entry; a second request gets 666 and
  // catalog message 1547.
  if (state_->cloneDisabled && !state_->handles.empty()) {
    VRD_LOG(p->logger, 5,
            "LMS Cloning disabled. More than one instance of LM handle was requested from the same LMS. Not "
            "allowed right now.");
    p->error = tessel(1547);
    return 666;
  }
  zn_session* shared = nullptr;
  int rc = poolGet(path, &shared);
  if (rc != 0) return rc;
  // Without cloning, the caller gets the shared session itself, so its handle key is the pool's
  // session pointer.
  if (state_->cloneDisabled) {
    *handle = shared;
  } else {
    int scratch = 0;
    rc = zn_proxy_clone(shared, handle, &scratch);
    if (rc != 0) {
      // The reference just taken for this handle goes back with it.
      *handle = nullptr;
      p->error = znbStringFormat("LM Error %d", rc);
      poolRelease(shared);
      return rc;
    }
  }
  // The map ties the caller's handle to its shared session and to per-name load counts, which
  // loadLocale, unloadLocale and freeLocked look up.
  state_->handles.emplace(*handle, Handle{shared, {}});
  return 0;
}

void LumoraSingleton_RT::lockInstance(zn_session* /*handle*/) {}
void LumoraSingleton_RT::unlockInstance(zn_session* /*handle*/) {}

// Runs under the pool lock. A fresh entry of the same name is reused by adding a ref and returning
// its stored code; otherwise the ISO name is resolved and loaded into the engine.
int LumoraSingleton_RT::poolLoad(zn_session* session, const ZnbString& locale, unsigned int* code) {
  DTLMPool* p = pool();
  DTLMPool::Record* record = findRecord(session);
  if (record == nullptr) {
    p->error = tessel(1547);
    return 666;
  }
  for (DTLMPool::LocaleEntry& entry : record->locales) {
    if (!entry.stale && std::strcmp(entry.name.asCstr(), locale.asCstr()) == 0) {
      ++entry.refs;
      VRD_LOG(p->logger, 1, "loadLocale: inc ref to %d for %s", entry.refs, locale.asCstr());
      *code = entry.code;
      return 0;
    }
  }
  int rc = proxy__zn_locale_code_get_by_iso_name(session, SessionText(session, locale.asCstr()).data(), code);
  if (rc != 0) {
    VRD_LOG(p->logger, 5, "Invalid locale name '%s'", locale.asCstr());
    p->error = ZNB_COMPONENT_MESSAGE("Tessel Plugin", 348, rc);
    return rc;
  }
  VRD_LOG(p->logger, 2, "loadLocale: loading %s", locale.asCstr());
  rc = proxy__zn_vrd_locale_load(session, *code, -1);
  // A positive rc means warnings: they are logged at level 4, the entry is still recorded and 0 is
  // returned. A negative rc is logged at level 5 and returned with no entry recorded.
  if (rc != 0) {
    int lastCode = 0;
    char text[kZnProxyTextBytes] = "";
    // The last error is read before the per-index listing, so its text heads the message that
    // follows " -- ".
    proxy__zn_error_info_get(session, &lastCode, text);
    p->error = ZNB_COMPONENT_MESSAGE("Tessel Plugin", 348, rc);
    p->error.append(" -- ");
    p->error.append(fromSession(session, text).c_str());
    const int level = rc < 0 ? 5 : 4;
    VRD_LOG(p->logger, level, "Load locale %s %s follow: ", locale.asCstr(), rc < 0 ? "errors" : "warnings");
    int count = 0;
    proxy__zn_error_count_get(session, &count);
    for (int i = 0; i < count; ++i) {
      int entryCode = 0;
      if (proxy__zn_error_info_get_by_index(session, i, &entryCode, text) == 0)
        VRD_LOG(p->logger, level, "%d: %s", entryCode, fromSession(session, text).c_str());
    }
    if (rc < 0) return rc;
  }
  VRD_LOG(p->logger, 1, "loadLocale: init ref count for %s", locale.asCstr());
  DTLMPool::LocaleEntry entry;
  entry.name = locale;
  entry.code = *code;
  entry.refs = 1;
  record->locales.push_back(entry);
  return 0;
}

// The code pointer is optional, because a local variable takes the result when it is null. The
// flag is ignored.
int LumoraSingleton_RT::loadLocale(zn_session* handle, const ZnbString& locale, unsigned int* code, bool /*flag*/) {
  if (!state_) return 666;
  PoolLock guard(this);
  auto it = state_->handles.find(handle);
  if (it == state_->handles.end()) {
    pool()->error = tessel(1547);
    return 666;
  }
  unsigned int localCode = 0;
  if (code == nullptr) code = &localCode;
  const int rc = poolLoad(it->second.shared, locale, code);
  if (rc == 0) {
    proxy__zn_locale_set(handle, *code);
    // The per-handle count lets freeLocked give back each load this handle made, even when the
    // caller never unloads.
    ++it->second.locales[locale.asCstr()];
  }
  return rc;
}

// Runs under the pool lock. It returns 0 when no entry has this name, and returns -1 only when the
// session has no record.
int LumoraSingleton_RT::poolUnload(zn_session* session, const ZnbString& locale, bool force) {
  DTLMPool* p = pool();
  DTLMPool::Record* record = findRecord(session);
  if (record == nullptr) {
    p->error = tessel(1547);
    return -1;
  }
  // One call gives back one load: only the first entry of the name counts,
  // so a stale entry and a fresh one of the same name are never both
  // decremented by a single unload.
  for (size_t i = 0; i < record->locales.size(); ++i) {
    DTLMPool::LocaleEntry& entry = record->locales[i];
    if (std::strcmp(entry.name.asCstr(), locale.asCstr()) != 0) continue;
    // refs never goes below 0, so an extra unload on an entry already at 0 goes on to the unload
    // steps below.
    if (entry.refs > 0) {
      --entry.refs;
      VRD_LOG(p->logger, 1, "unloadLocale: dec ref to %d for %s", entry.refs, locale.asCstr());
    }
    // A forced unload (from freeInstance) keeps a fresh locale cached for the
    // next user of the session.
    if (entry.refs != 0 || (force && !entry.stale)) return 0;
    unsigned int code = 0;
    const int rc = proxy__zn_locale_code_get_by_iso_name(session, SessionText(session, locale.asCstr()).data(), &code);
    if (rc != 0) {
      VRD_LOG(p->logger, 5, "Invalid locale name for locale %s", locale.asCstr());
      return rc;
    }
    VRD_LOG(p->logger, 2, "unloadLocale: unload %s", locale.asCstr());
    // When another entry shares the name, the engine's one copy is left loaded and only this entry
    // is dropped. If the engine refuses the unload, 0 is still returned.
    if (!nameSharedByAnother(*record, i) && proxy__zn_vrd_locale_unload(session, code) != 0)
      return 0;  // refused: the entry stays
    record->locales.erase(record->locales.begin() + static_cast<std::ptrdiff_t>(i));
    // A record with no handles left is kept only while it has locales; poolRelease closes it once
    // the last entry is gone.
    if (record->refs == 0) poolRelease(session);
    return 0;
  }
  return 0;
}

int LumoraSingleton_RT::unloadLocale(zn_session* handle, const ZnbString& locale) {
  if (!state_) return 666;
  PoolLock guard(this);
  auto it = state_->handles.find(handle);
  if (it == state_->handles.end()) {
    pool()->error = tessel(1547);
    return 666;
  }
  auto counted = it->second.locales.find(locale.asCstr());
  // The handle's count drops by one and is removed at zero. The shared entry is then released
  // unforced, so a fresh locale at zero refs is unloaded.
  if (counted != it->second.locales.end() && --counted->second == 0) it->second.locales.erase(counted);
  return poolUnload(it->second.shared, locale, false);
}

// Each call gives back one ref, but the session is closed only at zero refs and no locales. The
// return right after erase avoids using the invalidated iterator.
void LumoraSingleton_RT::poolRelease(zn_session* session) {
  DTLMPool* p = pool();
  for (auto it = p->records.begin(); it != p->records.end(); ++it) {
    DTLMPool::Record* record = *it;
    if (record->session != session) continue;
    if (record->refs > 0) --record->refs;
    if (record->refs > 0 || !record->locales.empty()) {
      VRD_LOG(p->logger, 1, "releaseInstance: refs/locales exist. do not close(%s)", record->path.asCstr());
      return;
    }
    VRD_LOG(p->logger, 1, "releaseInstance: no refs/no locales. close.(%s)", record->path.asCstr());
    zn_proxy_close(record->session);
    p->records.erase(it);
    delete record;
    return;
  }
}

// Runs under the pool lock. The entry is copied so that its shared session and counts stay usable
// while the unloads and the release run; it is erased last.
void LumoraSingleton_RT::freeLocked(zn_session* handle) {
  auto it = state_->handles.find(handle);
  if (it == state_->handles.end()) {
    VRD_LOG(pool()->logger, 5, "Illegal attempt to free cloned LM handle");
    return;
  }
  const Handle held = it->second;
  for (const auto& [name, count] : held.locales) {
    const ZnbString locale(name.c_str(), true);
    for (int i = 0; i < count; ++i) {
      VRD_LOG(pool()->logger, 1, "freeInstance: issue unloadLocale for %s", name.c_str());
      // Forced unloads keep fresh locales cached for the next user of the session, while stale
      // ones are unloaded at zero refs.
      poolUnload(held.shared, locale, true);
    }
  }
  // With cloning disabled, the handle is the shared session, so only poolRelease may close it.
  if (!state_->cloneDisabled) zn_proxy_close(handle);
  poolRelease(held.shared);
  state_->handles.erase(handle);
}

void LumoraSingleton_RT::freeInstance(zn_session* handle) {
  if (!state_) return;
  PoolLock guard(this);
  freeLocked(handle);
}

// Stale records and stale locale entries are skipped by poolGet, poolLoad and isLocaleLoaded. So
// later requests open and load anew, while the current holders keep their sessions until they free
// them.
void LumoraSingleton_RT::reload() {
  if (!state_) return;
  PoolLock guard(this);
  DTLMPool* p = pool();
  for (size_t position = 0; position < p->records.size(); ++position) {
    DTLMPool::Record* record = p->records[position];
    record->stale = 1;
    for (size_t i = 0; i < record->locales.size(); ++i) {
      DTLMPool::LocaleEntry& entry = record->locales[i];
      if (entry.refs > 0) {
        entry.stale = 1;
        VRD_LOG(p->logger, 1, "reload: stale set (ref count %d) for locale %s", entry.refs, entry.name.asCstr());
        continue;
      }
      VRD_LOG(p->logger, 1, "reload: unload unused locale %s", entry.name.asCstr());
      if (nameSharedByAnother(*record, i) || proxy__zn_vrd_locale_unload(record->session, entry.code) == 0) {
        record->locales.erase(record->locales.begin() + static_cast<std::ptrdiff_t>(i));
        // After an erase the indices shift. Setting i to the maximum value makes ++i wrap to 0, so
        // the scan restarts from the first entry.
        i = static_cast<size_t>(-1);
      }
    }
    if (!record->locales.empty() || record->refs > 0) {
      VRD_LOG(p->logger, 1, "reload: keep stale instance %d", static_cast<int>(position));
    } else {
      VRD_LOG(p->logger, 1, "reload: release instance %d", static_cast<int>(position));
      // With refs 0 and no locales, poolRelease closes and erases this record. At position 0,
      // --position wraps and ++position brings it back to 0.
      poolRelease(record->session);
      --position;  // the next record took this position
    }
  }
}

// The answer is about the shared session's fresh entries, not this handle's own loads, so a locale
// loaded only through another clone also counts.
bool LumoraSingleton_RT::isLocaleLoaded(zn_session* handle, const ZnbString& locale) {
  if (!state_) return false;
  PoolLock guard(this);
  auto it = state_->handles.find(handle);
  if (it == state_->handles.end()) return false;
  DTLMPool::Record* record = findRecord(it->second.shared);
  if (record == nullptr) return false;
  for (const DTLMPool::LocaleEntry& entry : record->locales)
    if (!entry.stale && std::strcmp(entry.name.asCstr(), locale.asCstr()) == 0) return true;
  return false;
}

void LumoraSingleton_RT::disableCompatibleVersionLoading() {
  if (!state_) return;
  PoolLock guard(this);
  pool()->compatDisabled = true;
}

// The handles check comes before the flag is set, so cloning can be turned off only while no
// handle has been handed out.
void LumoraSingleton_RT::disableClone() {
  if (!state_) return;
  if (!state_->handles.empty()) {
    PoolLock guard(this);
    VRD_LOG(pool()->logger, 5, "LMS Cloning can't be disabled once an instance is present.");
    return;
  }
  state_->cloneDisabled = true;
}

ZnbString LumoraSingleton_RT::getLMVersion() {
  if (!state_) return ZnbString("", true);
  PoolLock guard(this);
  // A copy is made under the lock, so the caller's text does not change when a later session
  // overwrites the pool's version.
  return ZnbString(pool()->version.asCstr(), false);
}

ZnbString LumoraSingleton_RT::getErrorMessage() {
  if (!state_) return ZnbString("", true);
  PoolLock guard(this);
  return ZnbString(pool()->error.asCstr(), false);
}
