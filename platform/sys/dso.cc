// Dynamic libraries over dlopen.

#include "znsys.h"

#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <new>
#include <string>

// A loaded library, or a failed load that carries only the loader's text.
struct NpDso {
  // Null after a failed load, when error holds the loader's text.
  void* library = nullptr;
  std::string error;
};

// Builds "lib<base>.so", so "z" gives "libz.so". On truncation the buffer is emptied and
// ENAMETOOLONG returned.
int np_dso_mkfname(const char* base, char* buffer, size_t size) {
  if (base == nullptr || buffer == nullptr) return EINVAL;
  const int length = std::snprintf(buffer, size, "lib%s.so", base);
  if (length < 0 || static_cast<size_t>(length) >= size) {
    if (size > 0) buffer[0] = '\0';
    return ENAMETOOLONG;
  }
  return 0;
}

// On a failed load *handle is still set, so np_dso_loaderr can read the reason. np_dso_unload must
// free the handle in both cases. RTLD_LOCAL keeps the library's symbols from resolving later
// loads.
int np_dso_load(const char* path, int options, NpDso** handle) {
  if (path == nullptr || handle == nullptr) return EINVAL;
  auto* result = new (std::nothrow) NpDso;
  if (result == nullptr) return ENOMEM;
  const int mode = ((options & NP_DSO_NOW) != 0 ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL;
  result->library = dlopen(path, mode);
  *handle = result;
  if (result->library != nullptr) return 0;
  // dlerror's text belongs to this thread until its next dl call.
  const char* text = dlerror();
  result->error = text != nullptr ? text : "cannot load library";
  return NP_DSO_LOAD_FAILED;
}

void* np_dso_getsym(NpDso* handle, const char* name) {
  // A failed-load handle gives null here.
  if (handle == nullptr || handle->library == nullptr || name == nullptr) return nullptr;
  return dlsym(handle->library, name);
}

int np_dso_unload(NpDso* handle) {
  if (handle == nullptr) return EINVAL;
  if (handle->library != nullptr) dlclose(handle->library);
  delete handle;
  return 0;
}

const char* np_dso_loaderr(NpDso* handle) {
  // The text lives until the handle is unloaded; it is empty after a successful load.
  return handle == nullptr ? "" : handle->error.c_str();
}
