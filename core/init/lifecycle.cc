// Library initialisation and shutdown, the boot level, shutdown handlers and
// the two libraries the core library loads by name from the executable's
// directory: the I/O library and the dependency library.

#include "core/init/lifecycle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/config/options_registry.h"
#include "core/runtime/assertion.h"
#include "core/runtime/globals.h"
#include "znb/mempool.h"
#include "znb/path.h"
#include "znb/runtime.h"
#include "znb/startup.h"
#include "znb/string.h"
#include "znb/txtfile.h"
#include "znbb.h"
#include "znlog.h"
#include "znmsg112.h"
#include "znsys.h"

namespace znb::detail {
namespace {

constexpr size_t kInitErrorSize = 256;
// Executable paths and the executable directory: at most 260 bytes of text.
constexpr size_t kMaxExePath = 260;
// The library set's version "3.11" without its dots, after each base name.
constexpr char kLibraryVersion[] = "311";
constexpr size_t kLibraryNameSize = 255;
// "ZNEXEC_HOME" is read into a buffer this large.
constexpr size_t kHomeSize = 4096;
constexpr char kOutOfMemory[] = "Not enough memory to complete the initialisation.";

struct ShutdownEntry {
  ZnbShutdownHandler handler;
  void* data;
  ShutdownEntry* next;
};

using DepsShutdownFunction = int (*)(void* reserved1, void* reserved2);
using DepsGetInterfaceFunction = void* (*)(const char* name);

struct DependencyLibrary {
  NpDso* handle = nullptr;
  DepsStartupFunction startup = nullptr;
  DepsShutdownFunction shutdown = nullptr;
  DepsGetInterfaceFunction getInterface = nullptr;
  bool loaded = false;
};

// Everything the lifecycle keeps for the process. Initialisation and
// shutdown run on one thread at a time, so the counts are plain integers;
// the handler list is guarded by the global mutex.
struct LifecycleState {
  int initCount = 0;
  int bootLevel = 0;
  char initError[kInitErrorSize] = "";
  char startupError[kStartupErrorSize] = "";
  char exeDirectory[kMaxExePath + 1] = "";
  // Initialisation itself defined "ZENARO_ERROR_LOCATION".
  bool errorLocationSet = false;
  // Newest first; never freed, so handlers stay registered across shutdowns.
  ShutdownEntry* shutdownHandlers = nullptr;
  // The I/O library while loaded, and the root object initialisation created
  // from it. Which root is in use is only ever the process-wide binding
  // (znbGetIORoot); `ownIORoot` records ownership, so shutdown releases the
  // library's own object even when a host has bound one of its own.
  NpDso* ioLibrary = nullptr;
  ZnbIO* ownIORoot = nullptr;
  DependencyLibrary deps;
};

constinit LifecycleState gState;

ZnLogger* baseLogger() { return znlogGetLogger("ZN.Base"); }

// Copies `text` into `buffer` of `size` bytes, cut so that it fits with its
// terminator and never in the middle of a UTF-8 character.
void copyCut(char* buffer, size_t size, const char* text) {
  if (size == 0) return;
  size_t length = std::strlen(text);
  if (length >= size) {
    length = size - 1;
    // Back off over continuation bytes to the start of the cut character.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

void setInitError(const char* text) { copyCut(gState.initError, sizeof gState.initError, text); }
void setStartupError(const char* text) { copyCut(gState.startupError, sizeof gState.startupError, text); }

// The full path of companion library `baseName` in the executable directory,
// e.g. "<dir>/libznbio311.so". Empty when the name cannot be made.
ZnbString companionLibraryPath(const char* baseName) {
  const std::string versioned = std::string(baseName) + kLibraryVersion;
  char fileName[kLibraryNameSize];
  if (np_dso_mkfname(versioned.c_str(), fileName, sizeof fileName) != 0) return ZnbString();
  return znbConcatPath(ZnbString(gState.exeDirectory, true), ZnbString(fileName, true));
}

void unloadIOLibrary() {
  // A root the host bound stays bound and stays the host's to release; the
  // library unbinds and releases only the object it created.
  if (gState.ownIORoot != nullptr) {
    if (znbGetIORoot() == gState.ownIORoot) znbSetIORoot(nullptr);
    gState.ownIORoot->release();
    gState.ownIORoot = nullptr;
  }
  if (gState.ioLibrary != nullptr) {
    np_dso_unload(gState.ioLibrary);
    gState.ioLibrary = nullptr;
  }
}

// Loads the I/O library, creates its root object and binds it. On failure
// the reason is in the initialisation error text.
bool loadIOLibrary() {
  const ZnbString path = companionLibraryPath("znbio");
  NpDso* handle = nullptr;
  const int rc = np_dso_load(path.asCstr(), NP_DSO_NOW, &handle);
  if (rc != 0) {
    const char* loaderText = rc == NP_DSO_LOAD_FAILED ? np_dso_loaderr(handle) : nullptr;
    if (loaderText != nullptr && loaderText[0] != '\0') {
      setInitError(loaderText);
    } else {
      setInitError(("Error loading text IO library " + std::string(path.asCstr())).c_str());
    }
    if (handle != nullptr) np_dso_unload(handle);
    return false;
  }
  using IOInitializeFunction = ZnbIO* (*)(const char* providerDirectory);
  auto initializeIO = reinterpret_cast<IOInitializeFunction>(np_dso_getsym(handle, "ZnbIOInitialize"));
  if (initializeIO == nullptr) {
    setInitError("Failed to find Text IO initialize function.");
    np_dso_unload(handle);
    return false;
  }
  ZnbIO* root = initializeIO(gState.exeDirectory);
  if (root == nullptr) {
    setInitError("Failed to initialize Text IO.");
    np_dso_unload(handle);
    return false;
  }
  gState.ioLibrary = handle;
  gState.ownIORoot = root;
  znbSetIORoot(root);
  return true;
}

void unloadDependencyLibrary() {
  if (gState.deps.handle != nullptr) np_dso_unload(gState.deps.handle);
  gState.deps = DependencyLibrary{};
}

// Points the message catalog at the installation's messages when the host
// has not chosen a location: "ZENARO_ERROR_LOCATION" becomes
// $ZNEXEC_HOME/share/msg when $ZNEXEC_HOME/share is a directory, else
// $ZNEXEC_HOME. False when memory ran out on the way (nothing is set then:
// a location made of a failed path would point the catalog elsewhere).
bool prepareErrorLocation() {
  gState.errorLocationSet = false;
  char location[kMaxExePath];
  const int rc = np_env_get("ZENARO_ERROR_LOCATION", location, sizeof location);
  // A value too long for the buffer is still the host's choice.
  if (rc == ENAMETOOLONG || (rc == 0 && location[0] != '\0')) return true;
  char home[kHomeSize] = "";
  if (np_env_get("ZNEXEC_HOME", home, sizeof home) != 0 || home[0] == '\0') return true;
  const ZnbString homePath(home, true);
  const ZnbString share = znbConcatPath(homePath, ZnbString("share", true));
  if (share.isNull()) return false;
  NpStatRecord record;
  const bool hasShare = share.length() > 0 && np_fio_stat64(share.asCstr(), &record) == 0 && record.type == 1;
  const ZnbString chosen = hasShare ? znbConcatPath(share, ZnbString("msg", true)) : homePath;
  if (chosen.isNull()) return false;
  if (np_env_set("ZENARO_ERROR_LOCATION", chosen.asCstr()) == 0) gState.errorLocationSet = true;
  return true;
}

// What a failed initialisation has to undo.
struct InitProgress {
  bool runtime = false;
  bool logging = false;
  bool memPool = false;
  bool ioLibrary = false;
};

void undoInitialization(const InitProgress& done) {
  if (done.ioLibrary) unloadIOLibrary();
  if (done.memPool) ZnbMemPool::terminate();
  if (gSingletonMutex != nullptr) {
    znLockDestroy(gSingletonMutex);
    gSingletonMutex = nullptr;
  }
  if (gGlobalMutex != nullptr) {
    znLockDestroy(gGlobalMutex);
    gGlobalMutex = nullptr;
  }
  if (done.logging) znlogTerminate();
  if (done.runtime) znbbTerminate();
}

// Steps of the first initialisation. Returns false with the reason in the
// initialisation error text; `done` tells what has to be undone.
bool initializeFirst(const char* exePath, void* toolkit, InitProgress* done) {
  if (exePath != nullptr && std::strlen(exePath) > kMaxExePath) {
    setInitError("Executable path exceeds maximum path length.");
    return false;
  }
  char directory[kMaxExePath + 1];
  char name[kMaxExePath];
  if (exePath == nullptr ||
      np_fio_pparse(exePath, directory, sizeof directory, name, sizeof name) != 0 || directory[0] == '\0') {
    setInitError("Path to executable could not be determined.");
    return false;
  }
  std::memcpy(gState.exeDirectory, directory, std::strlen(directory) + 1);

  const int errorSize = static_cast<int>(sizeof gState.initError);
  const int runtimeResult = toolkit != nullptr ? znbbInitializeWithTK(toolkit, gState.initError, errorSize)
                                               : znbbInitialize(exePath, gState.initError, errorSize);
  if (runtimeResult != 0) {
    gState.initError[sizeof gState.initError - 1] = '\0';
    return false;
  }
  done->runtime = true;

  if (znlogInitialize() != 0) {
    setInitError("Failed to initialize logging.");
    return false;
  }
  done->logging = true;

  gGlobalMutex = znLockCreate(0, 0);
  if (gGlobalMutex == nullptr) {
    setInitError("Failed to create global mutex");
    return false;
  }
  gSingletonMutex = znLockCreate(0, 0);
  if (gSingletonMutex == nullptr) {
    setInitError("Failed to create singleton mutex");
    return false;
  }

  registerDefaultAssertionHandler();

  if (!ZnbMemPool::initialize()) {
    setInitError("Failed to initialize ZN mem pool");
    return false;
  }
  done->memPool = true;

  if (!loadIOLibrary()) return false;
  done->ioLibrary = true;

  if (!znb::config::createOptionsRegistry()) {
    setInitError("Failed to create config options");
    return false;
  }

  if (!prepareErrorLocation()) {
    setInitError(kOutOfMemory);
    return false;
  }
  znbStartupSetUserPath("");
  // A missing dependency library does not fail initialisation: its reason
  // stays in the start-up error text and start-up acts on it.
  loadDependencyLibrary();
  return true;
}

}  // namespace

const char* executableDirectory() { return gState.exeDirectory; }

void setBootLevel(int level) { gState.bootLevel = level; }

char* startupErrorText() { return gState.startupError; }

bool errorLocationSetByInitialization() { return gState.errorLocationSet; }

bool depsLoaded() { return gState.deps.loaded; }

DepsStartupFunction depsStartupFunction() { return gState.deps.loaded ? gState.deps.startup : nullptr; }

bool loadDependencyLibrary() {
  if (gState.deps.loaded) return true;
  const ZnbString path = companionLibraryPath("znbdeps");
  if (ZnLogger* log = baseLogger(); log != nullptr) ZN_LOG(log, kZnLogProgress, "Load %s", path.asCstr());
  const int rc = np_dso_load(path.asCstr(), NP_DSO_NOW, &gState.deps.handle);
  if (rc != 0) {
    const char* loaderText = rc == NP_DSO_LOAD_FAILED ? np_dso_loaderr(gState.deps.handle) : nullptr;
    setStartupError(loaderText != nullptr && loaderText[0] != '\0' ? loaderText : "Error loading dependency library");
    unloadDependencyLibrary();
    return false;
  }
  gState.deps.startup = reinterpret_cast<DepsStartupFunction>(np_dso_getsym(gState.deps.handle, "ZnbDepsStartup"));
  gState.deps.shutdown = reinterpret_cast<DepsShutdownFunction>(np_dso_getsym(gState.deps.handle, "ZnbDepsShutdown"));
  gState.deps.getInterface =
      reinterpret_cast<DepsGetInterfaceFunction>(np_dso_getsym(gState.deps.handle, "ZnbDepsGetInterface"));
  if (gState.deps.startup == nullptr || gState.deps.shutdown == nullptr || gState.deps.getInterface == nullptr) {
    setStartupError("Failed to find dependency startup/shutdown/interface functions");
    unloadDependencyLibrary();
    return false;
  }
  gState.deps.loaded = true;
  return true;
}

}  // namespace znb::detail

using namespace znb::detail;

int znbInitialize(const char* exePath, char** errorText) { return znbInitializeWithTK(exePath, nullptr, errorText); }

int znbInitializeWithTK(const char* exePath, void* toolkit, char** errorText) {
  if (++gState.initCount > 1) return 0;
  InitProgress done;
  bool ok = false;
  try {
    ok = initializeFirst(exePath, toolkit, &done);
  } catch (const std::bad_alloc&) {
    setInitError(kOutOfMemory);
  }
  if (ok) {
    gState.bootLevel = 1;
    return 0;
  }
  // Undo exactly what succeeded, so that the base runtime's and logging's
  // own counts stay balanced for their other users.
  undoInitialization(done);
  --gState.initCount;
  if (errorText != nullptr) *errorText = gState.initError;
  return 1;
}

int znbGetBootLevel() { return gState.bootLevel; }

void znbShutdown() {
  if (gState.initCount == 0) return;
  // Valid until znlogTerminate below.
  ZnLogger* log = baseLogger();
#define ZNB_SHUTDOWN_TRACE(text)                   \
  do {                                             \
    if (log != nullptr) ZN_LOG(log, kZnLogTrace, text); \
  } while (false)
  ZNB_SHUTDOWN_TRACE("Entered znbShutdown");
  if (--gState.initCount != 0) {
    ZNB_SHUTDOWN_TRACE("znbShutdown more references");
    return;
  }

  ZNB_SHUTDOWN_TRACE("znbShutdown calling depsShutdown");
  if (gState.deps.loaded) {
    gState.deps.shutdown(nullptr, nullptr);
    unloadDependencyLibrary();
  }

  ZNB_SHUTDOWN_TRACE("znbShutdown calling shutdown handlers");
  ShutdownEntry* handlers;
  {
    GlobalGuard guard;
    handlers = gState.shutdownHandlers;
  }
  // Entries are immutable once listed and never freed, so the walk needs no
  // lock; a handler may register further handlers or report assertions.
  for (ShutdownEntry* entry = handlers; entry != nullptr; entry = entry->next) entry->handler(entry->data);

  ZNB_SHUTDOWN_TRACE("znbShutdown destroying config opts");
  znb::config::destroyOptionsRegistry();

  ZNB_SHUTDOWN_TRACE("znbShutdown tossing text file support");
  unloadIOLibrary();

  ZNB_SHUTDOWN_TRACE("znbShutdown freeing memory pool");
  ZnbMemPool::terminate();

  ZNB_SHUTDOWN_TRACE("znbShutdown terminating message file support");
  znmsg112_terminate();

  if (gGlobalMutex != nullptr) {
    ZNB_SHUTDOWN_TRACE("znbShutdown destroying global mutex");
    znLockDestroy(gGlobalMutex);
    gGlobalMutex = nullptr;
  }
  if (gSingletonMutex != nullptr) {
    ZNB_SHUTDOWN_TRACE("znbShutdown destroying global singleton mutex");
    znLockDestroy(gSingletonMutex);
    gSingletonMutex = nullptr;
  }

  ZNB_SHUTDOWN_TRACE("znbShutdown terminating znbb");
  znlogTerminate();
  znbbTerminate();
  gState.bootLevel = 0;
#undef ZNB_SHUTDOWN_TRACE
}

void znbRegisterShutdownHandler(ZnbShutdownHandler handler, void* data) {
  auto* entry = new (std::nothrow) ShutdownEntry{handler, data, nullptr};
  if (entry == nullptr) return;
  GlobalGuard guard;
  entry->next = gState.shutdownHandlers;
  gState.shutdownHandlers = entry;
}
