// The environment and the locale's character set.
//
// setenv may move the environment block while getenv reads it, so every read
// and change made through this layer takes one process-wide lock: readers
// share it, a change excludes everyone. Only calls through the layer are
// covered; code that calls getenv or setenv directly bypasses the lock.

#include "env_internal.h"
#include "znsys.h"

#include <errno.h>
#include <langinfo.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

bool validName(const char* name) {
  return name != nullptr && name[0] != '\0' && std::strchr(name, '=') == nullptr;
}

int copyOut(const char* text, char* buffer, size_t size) {
  const size_t bytes = std::strlen(text);
  if (bytes + 1 > size) {
    if (size > 0) buffer[0] = '\0';
    return ENAMETOOLONG;
  }
  std::memcpy(buffer, text, bytes + 1);
  return 0;
}

}  // namespace

std::shared_mutex& np_env_lock() {
  static std::shared_mutex lock;
  return lock;
}

int np_env_get(const char* name, char* buffer, size_t size) {
  if (!validName(name) || buffer == nullptr) return EINVAL;
  std::shared_lock<std::shared_mutex> hold(np_env_lock());
  const char* value = getenv(name);
  if (value == nullptr) {
    if (size > 0) buffer[0] = '\0';
    return ENOENT;
  }
  return copyOut(value, buffer, size);
}

int np_env_set(const char* name, const char* value) {
  if (!validName(name)) return EINVAL;
  std::unique_lock<std::shared_mutex> hold(np_env_lock());
  const int result = value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  return result == 0 ? 0 : errno;
}

int np_lcinfo_charset(char* buffer, size_t size) {
  if (buffer == nullptr) return EINVAL;
  return copyOut(nl_langinfo(CODESET), buffer, size);
}

int np_lcinfo_encoding() {
  // A character set without an identifier reads every byte as a character,
  // so no text is ever lost.
  constexpr int kUnnamedCharset = 24;
  char charset[64];
  const int id = np_lcinfo_charset(charset, sizeof charset) == 0 ? np_uchar_getenc(charset) : -1;
  return id >= 0 ? id : kUnnamedCharset;
}
