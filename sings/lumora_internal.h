// The implementations behind LumoraSingleton: the run-time one over the
// process's session pool (DTLMPool) and the edit one over edit records.
// It exists purely as an implementation detail of the singleton library.

#ifndef ZNB_SINGS_LUMORA_INTERNAL_H_
#define ZNB_SINGS_LUMORA_INTERNAL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lmproxy.h"
#include "znb/sings/lumora.h"
#include "znbb.h"
#include "znlog.h"

#define VRD_LOG(logger, level, ...)                                      \
  do {                                                                   \
    if ((logger) != nullptr) ZN_LOG((logger), (level), __VA_ARGS__);     \
  } while (0)

namespace znb::sings {

// Texts across the proxy, in the session's encoding. Both throw
// LumoraSingletonException when the encoding cannot be read or is not 13-15.
class SessionText {
 public:
  SessionText(zn_session* session, const char* utf8);
  const void* data() const;

 private:
  std::string utf8_;
  std::u16string wide_;
  bool isWide_ = false;
};
// A text buffer of kZnProxyTextBytes read back from a session as UTF-8.
std::string fromSession(zn_session* session, const void* buffer);

// Option readers over the default options store (values as stored).
ZnbString readOption(const char* key);
bool optionIsSet(const char* key);
bool optionIsTrue(const char* key);
// The option bits of "VRD/SURFACEALL", "VRD/ALLOW_INCOMPAT", "VRD/ON_DEMAND"
// added to `bits`.
unsigned int optionBits(unsigned int bits);

ZnLogger* vrdLogger();

}  // namespace znb::sings

// The process-wide pool of run-time sessions (registry entry "LUMORA").
class DTLMPool {
 public:
  struct LocaleEntry {
    ZnbString name;
    uint32_t code = 0;
    int32_t refs = 0;
    uint8_t stale = 0;
  };
  struct Record {
    zn_session* session = nullptr;
    ZnbString path;
    std::vector<LocaleEntry> locales;
    int32_t refs = 0;
    uint8_t stale = 0;
  };

  DTLMPool();
  // Closes every pooled session.
  virtual ~DTLMPool();
  DTLMPool(const DTLMPool&) = delete;
  DTLMPool& operator=(const DTLMPool&) = delete;

  bool compatDisabled = false;
  ZnbString error;
  ZnLogger* logger;
  ZnbString version;
  std::vector<Record*> records;
};

class LumoraSingleton_RT : public LumoraSingleton {
 public:
  LumoraSingleton_RT();
  ~LumoraSingleton_RT() override;

  bool initialize(bool* created) override;
  void terminate() override;
  const char* getId() override;
  void* createObject() override;
  void deleteObject(void* object) override;
  int getInstance(const ZnbString& path, zn_session** handle) override;
  void lockInstance(zn_session* handle) override;
  void unlockInstance(zn_session* handle) override;
  int loadLocale(zn_session* handle, const ZnbString& locale, unsigned int* code, bool flag) override;
  int unloadLocale(zn_session* handle, const ZnbString& locale) override;
  bool isLocaleLoaded(zn_session* handle, const ZnbString& locale) override;
  void freeInstance(zn_session* handle) override;
  void reload() override;
  void disableCompatibleVersionLoading() override;
  void disableClone() override;
  ZnbString getLMVersion() override;
  ZnbString getErrorMessage() override;

 private:
  struct Handle {
    zn_session* shared;
    std::map<std::string, int> locales;  // name -> loads on this handle
  };
  struct State {
    std::map<zn_session*, Handle> handles;
    bool cloneDisabled = false;
  };

  DTLMPool* pool() const { return static_cast<DTLMPool*>(object); }
  DTLMPool::Record* findRecord(zn_session* session) const;
  int poolGet(const ZnbString& path, zn_session** session);
  int setUpSession(DTLMPool* p, const ZnbString& path, zn_session* opened, zn_session** session);
  int poolLoad(zn_session* session, const ZnbString& locale, unsigned int* code);
  int poolUnload(zn_session* session, const ZnbString& locale, bool force);
  void poolRelease(zn_session* session);
  void freeLocked(zn_session* handle);

  std::unique_ptr<State> state_;
};

class LumoraSingleton_Edit : public LumoraSingleton {
 public:
  LumoraSingleton_Edit();
  ~LumoraSingleton_Edit() override;

  const char* getId() override;
  void* createObject() override;
  void deleteObject(void* object) override;
  int getInstance(const ZnbString& path, zn_session** handle) override;
  void lockInstance(zn_session* handle) override;
  void unlockInstance(zn_session* handle) override;
  int loadLocale(zn_session* handle, const ZnbString& locale, unsigned int* code, bool flag) override;
  int unloadLocale(zn_session* handle, const ZnbString& locale) override;
  bool isLocaleLoaded(zn_session* handle, const ZnbString& locale) override;
  void freeInstance(zn_session* handle) override;
  void reload() override;
  void disableCompatibleVersionLoading() override;
  void disableClone() override;
  ZnbString getLMVersion() override;
  ZnbString getErrorMessage() override;

  struct Record {
    int32_t uses = 0;
    zn_session* session = nullptr;
    ZnLogger* logger = nullptr;
    ZnLock lock = nullptr;
    std::atomic<int64_t> owner{-1};
    std::atomic<int32_t> depth{0};
  };

 private:
  using Records = std::vector<Record*>;
  Records* records() const { return static_cast<Records*>(object); }
  Record* findRecord(zn_session* handle) const;

  ZnLogger* logger_;
};

#endif  // ZNB_SINGS_LUMORA_INTERNAL_H_
