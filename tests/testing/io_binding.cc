/*
 * Loads libznbio311.so from the running executable's directory and calls its ZnbIOInitialize with
 * that directory. The returned root object is then made the process-wide one through znbSetIORoot.
 * gDirectory and gRoot are the state the three functions share: bindIOLibrary fills them once,
 * releaseIOLibrary clears the root, and ioLibraryDirectory returns an empty string until a bind
 * has run. Any failure while binding prints a line to stderr and aborts the process.
 */
#include "testing/io_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "znb/txtfile.h"

namespace znb::testing {

namespace {

std::string gDirectory;
ZnbIO* gRoot = nullptr;

std::string executableDirectory() {
  char path[4096];
  // Reads at most sizeof path - 1 bytes because readlink does not add a terminator; the next lines
  // add it.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string text(path);
  const size_t slash = text.rfind('/');
  // "/build/bin/core_tests" gives "/build/bin"; a path with no slash falls back to ".".
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

[[noreturn]] void abortRun(const std::string& why) {
  std::fprintf(stderr, "cannot bind the I/O library: %s\n", why.c_str());
  std::abort();
}

}  // namespace

void bindIOLibrary() {
  static std::once_flag once;
  // call_once makes concurrent or repeated calls load and initialise the library only once.
  std::call_once(once, [] {
    gDirectory = executableDirectory();
    const std::string library = gDirectory + "/libznbio311.so";
    // Kept loaded for the whole process, as library initialisation keeps it.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) abortRun(dlerror());
    using Initialize = ZnbIO* (*)(const char*);
    auto* initialize = reinterpret_cast<Initialize>(dlsym(handle, "ZnbIOInitialize"));
    if (initialize == nullptr) abortRun("no ZnbIOInitialize in " + library);
    gRoot = initialize(gDirectory.c_str());
    if (gRoot == nullptr) abortRun("ZnbIOInitialize returned null");
    znbSetIORoot(gRoot);
  });
}

void releaseIOLibrary() {
  // Without a bound root this returns at once, so a second release, or a release without a bind,
  // does nothing.
  if (gRoot == nullptr) return;
  // The root is unbound before it is released, so the process-wide root never names a released
  // object.
  znbSetIORoot(nullptr);
  gRoot->release();
  gRoot = nullptr;
}

const std::string& ioLibraryDirectory() { return gDirectory; }

}  // namespace znb::testing
