// Shared sessions of the quality engine.
//
// Opening an engine session on a knowledge base and loading locales into it
// is expensive, so the process keeps one pool of open sessions ("LUMORA")
// and hands each caller a clone of the shared session for a path, with the
// locales it loads counted per session. Editing tools use the edit variant
// ("LUMORAEDIT"): one edit session per knowledge-base root, shared by use
// count, with a per-session lock its owner thread may take again.
//
//   LumoraSingleton lm;                       // LumoraSingleton lm(true) to edit
//   if (lm.initialize(nullptr)) {
//     zn_session* handle = nullptr;
//     unsigned int code = 0;
//     if (lm.getInstance(ZnbString("", true), &handle) == 0) {   // "" : option VRD/PATH
//       if (lm.loadLocale(handle, ZnbString("en_US", true), &code, false) == 0) {
//         ... proxy__zn_standardize(handle, ...) ...
//         lm.unloadLocale(handle, ZnbString("en_US", true));
//       }
//       lm.freeInstance(handle);
//     } else {
//       report(lm.getErrorMessage());
//     }
//     lm.terminate();
//   }
//
// Results: 0 on success; the engine's code, -1 (no path, unknown version
// name, unknown session), 666 (a handle this façade does not know, or a
// second handle while cloning is disabled) or -100 (edit session could not
// be opened) on failure; getErrorMessage says why. A locale that loads with
// warnings is a success. Options read from the default store, as stored:
// "VRD/PATH", "BASE/PLUGIN_PATH", "VRD/COMPATVER", "VRD/SURFACEALL",
// "VRD/ALLOW_INCOMPAT", "VRD/ON_DEMAND". Diagnostics go to the logger
// "ZN.VRD".
//
// A session whose text encoding cannot be read, or is not one of 13 (UTF-8),
// 14 and 15 (16-bit), makes the call throw LumoraSingletonException; nothing
// else is thrown.
//
// Thread safety: every façade may be used from any thread, one thread at a
// time per façade (copies of a façade share its implementation and count as
// one façade). All pool work of the process is serialised by the pool's lock.

#ifndef ZNB_SINGS_LUMORA_H_
#define ZNB_SINGS_LUMORA_H_

#include <memory>

#include "znb/singleton.h"
#include "znb/sings/export.h"
#include "znb/string.h"

extern "C" {
typedef struct zn_session zn_session;  // the engine's session (lmproxy.h)
}

// Thrown when a session's text encoding cannot be read or is not 13 to 15.
class ZNB_SINGS_API LumoraSingletonException {
 public:
  LumoraSingletonException() = default;
};

class ZNB_SINGS_API LumoraSingleton : public ZnbAutoSingleton {
 public:
  // A run-time façade.
  LumoraSingleton();
  // An edit façade when `edit` is true, else a run-time one.
  explicit LumoraSingleton(bool edit);
  // A copy shares the implementation (and so the handles) of `other`; the
  // implementation goes with the last façade that uses it.
  LumoraSingleton(const LumoraSingleton& other);
  LumoraSingleton& operator=(const LumoraSingleton& other);
  virtual ~LumoraSingleton();

  // Attaches to the shared pool, making this façade's handle table.
  bool initialize(bool* created) override;
  // Frees every handle still held by this façade, then detaches; the last
  // façade of the process closes every pooled session.
  void terminate() override;
  const char* getId() override;
  void* createObject() override;
  void deleteObject(void* object) override;

  // A session on the knowledge base at `path` (empty: option "VRD/PATH"):
  // a clone of the pooled session for that path, opened on first use. 0
  // with *handle set.
  virtual int getInstance(const ZnbString& path, zn_session** handle);
  // Edit façade: takes / gives back the session's lock, which the owner
  // thread may take again; others wait. Nothing in the run-time façade.
  virtual void lockInstance(zn_session* handle);
  virtual void unlockInstance(zn_session* handle);
  // Loads `locale` (ISO name, "en_US") on the handle's session and makes it
  // current; a locale loaded already on the pooled session is counted, not
  // loaded again. 0 with *code the engine's locale code.
  virtual int loadLocale(zn_session* handle, const ZnbString& locale, unsigned int* code, bool flag);
  // Gives back one load; the last one unloads the locale from the engine.
  virtual int unloadLocale(zn_session* handle, const ZnbString& locale);
  virtual bool isLocaleLoaded(zn_session* handle, const ZnbString& locale);
  // Gives back the handle and every locale load still counted on it. Loaded
  // locales stay cached in the pooled session for the next user.
  virtual void freeInstance(zn_session* handle);
  // Marks every pooled session and locale stale: later getInstance calls
  // open new sessions (re-reading the knowledge base); stale ones close when
  // their last user frees them.
  virtual void reload();
  // From now on sessions open for the current engine version, whatever
  // "VRD/COMPATVER" says (for the whole process).
  virtual void disableCompatibleVersionLoading();
  // This façade gets the pooled session itself rather than a clone, and at
  // most one handle. Only while the façade holds no handle.
  virtual void disableClone();
  virtual ZnbString getLMVersion();
  virtual ZnbString getErrorMessage();

  // Always false.
  bool isLocaleDefault(zn_session* handle, const ZnbString& locale);

 protected:
  // A façade without implementation: the implementations derive through it.
  LumoraSingleton(bool edit, void* reserved);

 private:
  std::shared_ptr<LumoraSingleton> impl_;
};

#endif  // ZNB_SINGS_LUMORA_H_
