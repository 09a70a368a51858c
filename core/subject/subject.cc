// Authentication, the process-wide subject, credentials, stored passwords,
// subject information and serialization, over the authentication toolkit.

#include <string.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "core/config/option_provenance.h"
#include "core/subject/subject_internal.h"
#include "hvtk.h"
#include "znb/datavar.h"
#include "znb/date.h"
#include "znb/format.h"
#include "znb/message.h"
#include "znb/options.h"
#include "znb/singleton.h"
#include "znb/subject.h"

namespace znb::subject {

bool copyBytes(ZnbString* out, const char* text, int length) {
  out->setNull(true);
  if (text == nullptr) return true;
  if (length < 0) length = static_cast<int>(std::strlen(text));
  char* copy = new (std::nothrow) char[static_cast<size_t>(length) + 1];
  if (copy == nullptr) return false;
  std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  out->assign(copy);
  explicit_bzero(copy, static_cast<size_t>(length));
  delete[] copy;
  return true;
}

ZnbString allocationFailure(const char* what) { return ZNB_MESSAGE(29, what); }

namespace {
std::atomic<uint64_t> gDestructions{0};
}  // namespace

uint64_t processSubjectDestructions() { return gDestructions.load(); }

}  // namespace znb::subject

using znb::subject::allocationFailure;
using znb::subject::byteLength;
using znb::subject::copyBytes;
using znb::subject::kNoSubject;

namespace {

constexpr char kSubjectId[] = "ZNB_Subject";
constexpr char kUserOption[] = "ZNINTL_DIS_USER";
constexpr char kNoProcessSubject[] = "There is not a process wide subject";
constexpr char kAlreadyAssigned[] = "A process wide subject is already assigned.";
constexpr char kInitFailed[] = "Failed to initialize process wide subject.";

ZnbConfigOptions* processOptions() { return znbGetConfigOptions(ZnbString("", true)); }

// True and *value when `key` is set in the process options store.
bool readOption(const char* key, bool expand, ZnbString* value) {
  ZnbConfigOptions* options = processOptions();
  return options != nullptr && options->getEntry(ZnbString(key, true), value, expand);
}

ZnbString trimmedOption(const char* key) {
  ZnbString value;
  if (!readOption(key, true, &value)) return ZnbString("", true);
  value.trim(true, true);
  return value;
}

double now() { return ZnbDate::currentDate(false).asDouble(); }

// A toolkit text for insertion into a message; "" for none.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// "ZNINTL_DIS_USER" follows the installed subject. Installation and the
// destruction of an earlier subject may run at once in different threads, so
// the option is written under one lock together with the subject it names,
// and a destruction removes it only when it still names the subject being
// destroyed.
std::mutex gUserOptionLock;
ASSubject* gNamedSubject = nullptr;

void nameInstalledSubject(ASSubject* subject) {
  std::lock_guard<std::mutex> hold(gUserOptionLock);
  gNamedSubject = subject;
  if (ZnbConfigOptions* options = processOptions(); options != nullptr) {
    const znb::config::OriginScope origin(options, ZnbOptionFromHost, ZnbString("the process subject", true), -1);
    options->setEntry(ZnbString(kUserOption, true), ZnbString(asSubjectGetName(subject), false));
  }
}

void forgetInstalledSubject(ASSubject* subject) {
  std::lock_guard<std::mutex> hold(gUserOptionLock);
  if (gNamedSubject != subject) return;
  gNamedSubject = nullptr;
  if (ZnbConfigOptions* options = processOptions(); options != nullptr) {
    options->deleteEntry(ZnbString(kUserOption, true));
  }
}

}  // namespace

// The registry entry "ZNB_Subject". A handle made with a subject installs it
// when it creates the entry; a plain handle creates an empty entry (object
// null). Handles are not terminated when they go out of scope: the
// reference an initialize takes stays counted until a cleanupOnly.
class ZNB_SubjectSingleton : public ZnbAutoSingleton {
 public:
  ZNB_SubjectSingleton() = default;
  explicit ZNB_SubjectSingleton(ASSubject* subject) : subject_(subject) {}

  const char* getId() override { return kSubjectId; }
  // Named here rather than after initialize returns: a release in another
  // thread may destroy the subject as soon as the entry is ready.
  void* createObject() override {
    if (subject_ != nullptr) nameInstalledSubject(subject_);
    return subject_;
  }
  void deleteObject(void* object) override {
    if (object == nullptr) return;
    auto* subject = static_cast<ASSubject*>(object);
    forgetInstalledSubject(subject);
    asSubjectDestroy(subject);
    ++znb::subject::gDestructions;
  }

 private:
  ASSubject* subject_ = nullptr;
};

namespace {

// Authenticates against `location` (passed on only when it holds "://").
// On failure *subject is null.
bool authenticateCore(const ZnbString& location, const ZnbString& user, const ZnbString& password,
                      ASSubject** subject, ZnbString* err) {
  err->setNull(false);
  *subject = nullptr;
  const bool isLocation = std::strstr(location.asCstr(), "://") != nullptr;
  const char* where = isLocation ? location.asCstr() : "";
  const int whereLength = isLocation ? byteLength(location) : 0;
  const int rc = asAuthenticate(where, whereLength, user.asCstr(), byteLength(user), password.asCstr(),
                                byteLength(password), now(), subject);
  if (rc != 0) {
    const char* reason = *subject != nullptr ? asSubjectGetErrorMessage(*subject) : nullptr;
    const char* shown = user.length() == 0 ? "<process owner>" : user.asCstr();
    if (reason != nullptr && reason[0] != '\0') {
      *err = znbStringFormat("Failed to authenticate user '%s' (%s).", shown, reason);
    } else {
      *err = znbStringFormat("Failed to authenticate user '%s'.", shown);
    }
    asSubjectDestroy(*subject);
    *subject = nullptr;
    return false;
  }
  ZnbString search;
  if (readOption("BASE/AUTH_SEARCH_DOMAIN", true, &search)) {
    search.trim(true, true);
    ZnbDatavar flag;
    if (search.length() > 0 && flag.assign(search).asBool()) asSubjectNeedsConnection(*subject);
  }
  return true;
}

// An entry without a subject is an access in progress in another thread: it
// goes away as soon as that access sees there is no subject. Installing waits
// that out, for this long at most.
constexpr std::chrono::seconds kEmptyEntryWait{2};

}  // namespace

bool znbSubjectAuthenticate(const ZnbString& location, const ZnbString& user, const ZnbString& password,
                            ASSubject** subject, ZnbString* err) {
  ASSubject* made = nullptr;
  const bool ok = authenticateCore(location, user, password, &made, err);
  if (subject != nullptr) {
    *subject = made;
  } else {
    asSubjectDestroy(made);  // no one could own it
  }
  return ok;
}

bool znbSubjectAuthenticate(const ZnbString& user, const ZnbString& password, ASSubject** subject,
                            ZnbString* err) {
  if (subject != nullptr) *subject = nullptr;
  const ZnbString location = trimmedOption("BASE/AUTH_SERVER_LOC");
  ZnbString name = user;
  if (name.length() == 0 && !readOption("BASE/AUTH_SERVER_USER", true, &name)) name = user;
  ZnbString secret = password;
  if (secret.length() == 0 && !readOption("BASE/AUTH_SERVER_PASS", false, &secret)) secret = password;
  ASSubject* made = nullptr;
  const bool ok = authenticateCore(location, name, secret, &made, err);
  secret.setNull(true);
  if (!ok) return false;
  if (!znbSubjectSet(made, err)) {
    asSubjectDestroy(made);
    return false;
  }
  err->setNull(false);
  if (subject != nullptr) *subject = made;
  return true;
}

bool znbSubjectSet(ASSubject* subject, ZnbString* err) {
  if (subject == nullptr) {
    // An entry without a subject would be taken for an access in progress.
    *err = ZnbString(kNoSubject, false);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kEmptyEntryWait;
  do {
    ZNB_SubjectSingleton entry(subject);
    bool created = false;
    if (!entry.initialize(&created)) {
      *err = ZnbString(kInitFailed, false);
      return false;
    }
    if (created) {
      err->setNull(false);
      return true;  // the installation's reference stays counted
    }
    const bool occupied = entry.getObject() != nullptr;
    entry.terminate();
    if (occupied) {
      *err = ZnbString(kAlreadyAssigned, false);
      return false;
    }
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < deadline);
  *err = ZnbString(kInitFailed, false);
  return false;
}

ASSubject* znbSubjectAccess() {
  ZNB_SubjectSingleton entry;
  if (!entry.initialize(nullptr)) return nullptr;
  if (entry.getObject() == nullptr) {
    // Nothing installed: give the reference back, removing the empty entry
    // this call may have made.
    ZNB_SubjectSingleton other;
    other.cleanupOnly();
    return nullptr;
  }
  return static_cast<ASSubject*>(entry.getObject());
}

void znbSubjectRelease() {
  ZNB_SubjectSingleton entry;
  entry.cleanupOnly();
}

void znbSubjectDestroy(ASSubject* subject) { asSubjectDestroy(subject); }

// ---- Credentials ------------------------------------------------------------------

bool znbSubjectCredentials(ASSubject* const subject, const ZnbString& domain, const ZnbString& type,
                           ZnbString& user, ZnbString& password, ZnbString* err) {
  err->setNull(false);
  password.setNull(true);
  user.setNull(false);
  if (subject == nullptr) {
    *err = ZnbString(kNoSubject, false);
    return false;
  }
  if (type.compare("VEXTOKEN", false) == 0) {
    char* name = nullptr;
    char* secret = nullptr;
    int nameLength = 0;
    int secretLength = 0;
    if (asSubjectGetCredentialsByType(subject, type.asCstr(), byteLength(type), &name, &nameLength, &secret,
                                      &secretLength) != 0) {
      *err = znbStringFormat("Failed to get credentials (%s).", orEmpty(asSubjectGetErrorMessage(subject)));
      return false;
    }
    const bool copied = copyBytes(&user, name, nameLength) && copyBytes(&password, secret, secretLength);
    asSubjectFreeCredentialsByType(subject, type.asCstr(), byteLength(type), name, nameLength, secret,
                                   secretLength);
    if (!copied) {
      user.setNull(false);
      password.setNull(true);
      *err = allocationFailure("(credentials)");
    }
    return copied;
  }
  ASPrincipals* principals = nullptr;
  if (asSubjectPrincipals(subject, &principals) != 0) {
    if (principals != nullptr) {
      *err = ZnbString(asPrincipalsGetErrorMessage(principals), false);
      asPrincipalsDestroy(principals);
    } else {
      *err = allocationFailure("(subject principals)");
    }
    return false;
  }
  const char* name = nullptr;
  const char* secret = nullptr;
  const bool found = asPrincipalsGetByDomain(principals, domain.asCstr(), &name, &secret) == 0;
  if (found) {
    user = ZnbString(name, false);
    password = ZnbString(secret, false);
  } else {
    *err = ZnbString(asPrincipalsGetErrorMessage(principals), false);
  }
  asPrincipalsDestroy(principals);
  return found;
}

bool znbSubjectCredentials(ASSubject* const subject, const ZnbString& domain, ZnbString& user,
                           ZnbString& password, ZnbString* err) {
  return znbSubjectCredentials(subject, domain, ZnbString("", true), user, password, err);
}

bool znbSubjectCredentials(const ZnbString& domain, const ZnbString& type, ZnbString& user, ZnbString& password,
                           ZnbString* err) {
  ASSubject* subject = znbSubjectAccess();
  if (subject == nullptr) {
    err->setNull(false);
    user.setNull(false);
    password.setNull(true);
    *err = ZnbString(kNoProcessSubject, false);
    return false;
  }
  const bool ok = znbSubjectCredentials(subject, domain, type, user, password, err);
  znbSubjectRelease();
  return ok;
}

bool znbSubjectCredentials(const ZnbString& domain, ZnbString& user, ZnbString& password, ZnbString* err) {
  return znbSubjectCredentials(domain, ZnbString("", true), user, password, err);
}

// ---- Stored passwords --------------------------------------------------------------

namespace {

// A local buffer for texts that fit in kLocalCapacity bytes, else one from
// the heap. Wiped before it goes: it may hold a password.
class TextBuffer {
 public:
  static constexpr int kLocalCapacity = 511;

  // Room for `capacity` bytes and a terminator; false when memory runs out.
  bool reserve(int capacity) {
    if (capacity <= kLocalCapacity) {
      capacity_ = kLocalCapacity;
      return true;
    }
    heap_ = new (std::nothrow) char[static_cast<size_t>(capacity) + 1];
    if (heap_ == nullptr) return false;
    capacity_ = capacity;
    return true;
  }
  ~TextBuffer() {
    explicit_bzero(data(), static_cast<size_t>(capacity_) + 1);
    delete[] heap_;
  }
  char* data() { return heap_ != nullptr ? heap_ : local_; }
  int capacity() const { return capacity_; }

 private:
  char local_[kLocalCapacity + 1] = {};
  char* heap_ = nullptr;
  int capacity_ = kLocalCapacity;
};

}  // namespace

bool znbSubjectEncodePW(const ZnbString& plain, ZnbString& encoded, ZnbString* err) {
  err->setNull(false);
  int rc;
  {
    TextBuffer local;
    rc = asEncodePW(plain.asCstr(), kAsPWMethodAesGcm, local.data(), local.capacity());
    if (rc == 0) {
      encoded.assign(local.data());
      return true;
    }
  }
  // rc is the size the encoded text needs, or an error code: those all lie
  // below the shortest encoded size. An error is reported as it is; asking
  // again with the code as a capacity would report a size instead.
  TextBuffer large;
  if (rc < kAsPWMinEncodedSize) {
    *err = znbStringFormat("Failed to encode password, rc=%d.", rc);
    return false;
  }
  if (!large.reserve(rc)) {
    *err = allocationFailure("(encode buffer)");
    return false;
  }
  const int again = asEncodePW(plain.asCstr(), kAsPWMethodAesGcm, large.data(), rc);
  if (again != 0) {
    *err = znbStringFormat("Failed to encode password, rc=%d.", again);
    return false;
  }
  encoded.assign(large.data());
  return true;
}

bool znbSubjectDecodePW(const ZnbString& encoded, ZnbString& plain, ZnbString* err) {
  err->setNull(false);
  TextBuffer buffer;
  if (!buffer.reserve(byteLength(encoded))) {
    *err = allocationFailure("(decode buffer)");
    return false;
  }
  const int rc = asDecodePW(encoded.asCstr(), buffer.data(), buffer.capacity());
  if (rc != 0) {
    *err = znbStringFormat("Failed to decode password, rc=%d.", rc);
    return false;
  }
  plain.assign(buffer.data());
  return true;
}

// ---- Information, serialization ------------------------------------------------------

namespace {

void resetInfo(ZnbSubjectInfoParm* info) {
  for (ZnbString* text : {&info->id, &info->name, &info->authDomain, &info->resolvedName, &info->description,
                          &info->serverLocation}) {
    text->setNull(false);
  }
  info->authTime = ZnbDate();
  info->connected = false;
  info->admin = false;
  info->identityType = 0;
}

}  // namespace

bool znbSubjectInfo(ASSubject* subject, ZnbSubjectInfoParm* info, ZnbString* err) {
  resetInfo(info);
  err->setNull(false);
  if (subject == nullptr) return false;
  info->id = ZnbString(asSubjectGetID(subject), false);
  info->name = ZnbString(asSubjectGetName(subject), false);
  info->authDomain = ZnbString(asSubjectGetAuthDomain(subject), false);
  info->resolvedName = ZnbString(asSubjectGetResolved(subject), false);
  info->description = ZnbString(asSubjectGetDescription(subject), false);
  info->authTime.assign(asSubjectGetAuthTime(subject));
  info->connected = asSubjectConnected(subject) != 0;
  info->admin = asSubjectIsAdmin(subject) != 0;
  if (readOption("BASE/AUTH_SERVER_LOC", true, &info->serverLocation)) {
    info->serverLocation.trim(true, true);
  } else {
    info->serverLocation = ZnbString(asSubjectGetURI(subject), false);
  }
  info->identityType = asSubjectIdentityType(subject) != 0 ? 2 : 1;
  return true;
}

bool znbSubjectInfo(bool refresh, ZnbSubjectInfoParm* info, ZnbString* err) {
  ASSubject* subject = znbSubjectAccess();
  if (refresh && subject != nullptr && asSubjectRefresh(subject, now()) != 0) {
    resetInfo(info);
    *err = ZnbString(asSubjectGetErrorMessage(subject), false);
    znbSubjectRelease();
    return false;
  }
  const bool ok = znbSubjectInfo(subject, info, err);
  if (subject != nullptr) znbSubjectRelease();
  return ok;
}

bool znbSubjectSerialize(ASSubject* subject, ZnbString* serialized, ZnbString* err) {
  err->setNull(false);
  if (subject == nullptr) {
    *err = ZnbString(kNoSubject, false);
    return false;
  }
  const char* text = nullptr;
  if (asSubjectSerialize(subject, &text) != 0) {
    *err = znbStringFormat("Failed to serialize credentials (%s).",
                           orEmpty(asSubjectGetErrorMessage(subject)));
    return false;
  }
  *serialized = ZnbString(text, false);
  return true;
}

bool znbSubjectReanimate(const ZnbString& serialized, ASSubject** subject, ZnbString* err) {
  ASSubject* made = nullptr;
  if (asReanimate(serialized.asCstr(), byteLength(serialized), &made) == 0) {
    if (subject != nullptr) {
      *subject = made;
    } else {
      asSubjectDestroy(made);
    }
    return true;
  }
  if (subject != nullptr) *subject = nullptr;
  if (made == nullptr) return false;
  *err = znbStringFormat("Failed to reanimate credentials (%s).", orEmpty(asSubjectGetErrorMessage(made)));
  asSubjectDestroy(made);
  return false;
}

// ---- C entry points ----------------------------------------------------------------

namespace {

char gAuthError[2048];
std::mutex gAuthErrorLock;

}  // namespace

int znbGblSubjectAuth(const char* user, const char* password, const char** error) {
  ZnbString err;
  ZnbString secret(password, false);
  const bool ok = znbSubjectAuthenticate(ZnbString(user, false), secret, nullptr, &err);
  secret.setNull(true);
  if (ok) return 0;
  if (error != nullptr) {
    std::lock_guard<std::mutex> hold(gAuthErrorLock);
    const char* text = err.asCstr();
    size_t length = std::strlen(text);
    if (length > sizeof gAuthError - 1) {
      length = sizeof gAuthError - 1;
      // Cut before a character rather than inside it.
      while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(gAuthError, text, length);
    gAuthError[length] = '\0';
    *error = gAuthError;
  }
  return 1;
}

int znbGblSubjectRelease() {
  znbSubjectRelease();
  return 0;
}
