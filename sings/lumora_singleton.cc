// The LumoraSingleton façade: every operation forwards to the run-time or
// edit implementation; a façade without one answers with neutral results.
// Also the helpers both implementations share.

#include "znb/sings/lumora.h"

#include <cstring>

#include "sings/lumora_internal.h"
#include "znb/datavar.h"
#include "znb/options.h"
#include "znb/ucs2.h"

namespace znb::sings {

namespace {

// It throws LumoraSingletonException when the engine cannot report the encoding or reports one
// other than UTF-8, UCS-2 or UTF-16.
int sessionEncoding(zn_session* session) {
  int encoding = 0;
  if (proxy__zn_session_encoding_get(session, &encoding) < 0) throw LumoraSingletonException();
  if (encoding != kZnEncodingUtf8 && encoding != kZnEncodingUcs2 && encoding != kZnEncodingUtf16)
    throw LumoraSingletonException();
  return encoding;
}

}  // namespace

// A null text becomes empty. On a UTF-8 session the bytes are passed through, and otherwise they
// are converted to 16-bit units.
SessionText::SessionText(zn_session* session, const char* utf8) : utf8_(utf8 == nullptr ? "" : utf8) {
  if (sessionEncoding(session) == kZnEncodingUtf8) return;
  isWide_ = true;
  // A UTF-8 text never needs more 16-bit units than it has bytes.
  wide_.assign(utf8_.size() + 1, u'\0');
  convertUtf8ToUC(utf8_.c_str(), reinterpret_cast<unsigned short*>(wide_.data()), static_cast<int>(wide_.size()));
}

// The pointer stays valid only while this object lives, so callers pass data() directly into the
// engine call.
const void* SessionText::data() const { return isWide_ ? static_cast<const void*>(wide_.c_str()) : utf8_.c_str(); }

// UTF-8 text is cut at kZnProxyTextBytes even when it has no terminator. 16-bit text is read as
// kZnProxyTextBytes / 2 units and converted into a buffer twice the byte count, then trimmed at
// its first NUL.
std::string fromSession(zn_session* session, const void* buffer) {
  if (sessionEncoding(session) == kZnEncodingUtf8) {
    const auto* text = static_cast<const char*>(buffer);
    return std::string(text, strnlen(text, kZnProxyTextBytes));
  }
  // The buffer holds at most kZnProxyTextBytes / 2 units; make sure the
  // conversion finds a terminator inside it.
  std::u16string units(static_cast<const char16_t*>(buffer), kZnProxyTextBytes / 2);
  units.back() = u'\0';
  std::string out(kZnProxyTextBytes * 2, '\0');
  convertUCToUtf8(reinterpret_cast<const unsigned short*>(units.c_str()), out.data(), static_cast<int>(out.size()));
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A null string, not an empty one, means the store or the key is missing; optionIsSet depends on
// that distinction.
ZnbString readOption(const char* key) {
  ZnbString value;
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
  if (store == nullptr || !store->getEntry(ZnbString(key, true), &value, false)) return ZnbString();
  return value;
}

bool optionIsSet(const char* key) { return !readOption(key).isNull(); }

// The text is interpreted by ZnbDatavar's boolean conversion, and an unset key counts as false.
bool optionIsTrue(const char* key) {
  const ZnbString text = readOption(key);
  if (text.isNull()) return false;
  ZnbDatavar value;
  value.assign(text);
  return value.asBool();
}

// Flags are added to the session's current option bits. For example, with only VRD/SURFACEALL
// true, 0 becomes 0x300000. An ON_DEMAND that is set but false adds 0x400000, while an unset one
// adds nothing.
unsigned int optionBits(unsigned int bits) {
  if (optionIsTrue("VRD/SURFACEALL")) bits += 0x300000;
  if (optionIsTrue("VRD/ALLOW_INCOMPAT")) bits += 0x800000;
  if (optionIsSet("VRD/ON_DEMAND") && !optionIsTrue("VRD/ON_DEMAND")) bits += 0x400000;
  return bits;
}

ZnLogger* vrdLogger() { return znlogGetLogger("ZN.VRD"); }

}  // namespace znb::sings

// ---- Façade -----------------------------------------------------------------

LumoraSingleton::LumoraSingleton() : LumoraSingleton(false) {}

// The façade holds the chosen implementation, and every call below forwards to it.
LumoraSingleton::LumoraSingleton(bool edit) {
  if (edit)
    impl_ = std::make_shared<LumoraSingleton_Edit>();
  else
    impl_ = std::make_shared<LumoraSingleton_RT>();
}

// It leaves impl_ empty, and LumoraSingleton_RT's constructor uses this overload, so an
// implementation never holds a nested implementation of its own.
LumoraSingleton::LumoraSingleton(bool /*edit*/, void* /*reserved*/) {}

// Copies share the implementation through the shared pointer, so that the
// last of them destroys it once, rather than each destructor destroying it.
LumoraSingleton::LumoraSingleton(const LumoraSingleton& other) : ZnbAutoSingleton(other), impl_(other.impl_) {}

LumoraSingleton& LumoraSingleton::operator=(const LumoraSingleton& other) {
  ZnbAutoSingleton::operator=(other);
  impl_ = other.impl_;
  return *this;
}

LumoraSingleton::~LumoraSingleton() = default;

bool LumoraSingleton::initialize(bool* created) {
  return impl_ ? impl_->initialize(created) : ZnbAutoSingleton::initialize(created);
}

void LumoraSingleton::terminate() {
  if (impl_)
    impl_->terminate();
  else
    ZnbAutoSingleton::terminate();
}

const char* LumoraSingleton::getId() { return impl_ ? impl_->getId() : nullptr; }
void* LumoraSingleton::createObject() { return impl_ ? impl_->createObject() : nullptr; }
void LumoraSingleton::deleteObject(void* object) {
  if (impl_) impl_->deleteObject(object);
}

// With no implementation, the call clears *handle and still reports 0 as success.
int LumoraSingleton::getInstance(const ZnbString& path, zn_session** handle) {
  if (impl_) return impl_->getInstance(path, handle);
  if (handle != nullptr) *handle = nullptr;
  return 0;
}

void LumoraSingleton::lockInstance(zn_session* handle) {
  if (impl_) impl_->lockInstance(handle);
}
void LumoraSingleton::unlockInstance(zn_session* handle) {
  if (impl_) impl_->unlockInstance(handle);
}

int LumoraSingleton::loadLocale(zn_session* handle, const ZnbString& locale, unsigned int* code, bool flag) {
  return impl_ ? impl_->loadLocale(handle, locale, code, flag) : 0;
}

int LumoraSingleton::unloadLocale(zn_session* handle, const ZnbString& locale) {
  return impl_ ? impl_->unloadLocale(handle, locale) : 0;
}

bool LumoraSingleton::isLocaleLoaded(zn_session* handle, const ZnbString& locale) {
  return impl_ ? impl_->isLocaleLoaded(handle, locale) : false;
}

void LumoraSingleton::freeInstance(zn_session* handle) {
  if (impl_) impl_->freeInstance(handle);
}
void LumoraSingleton::reload() {
  if (impl_) impl_->reload();
}
void LumoraSingleton::disableCompatibleVersionLoading() {
  if (impl_) impl_->disableCompatibleVersionLoading();
}
void LumoraSingleton::disableClone() {
  if (impl_) impl_->disableClone();
}
ZnbString LumoraSingleton::getLMVersion() { return impl_ ? impl_->getLMVersion() : ZnbString("", true); }
ZnbString LumoraSingleton::getErrorMessage() { return impl_ ? impl_->getErrorMessage() : ZnbString("", true); }

// This is answered by the façade itself and never forwarded, so it is false for every handle and
// locale.
bool LumoraSingleton::isLocaleDefault(zn_session* /*handle*/, const ZnbString& /*locale*/) { return false; }
