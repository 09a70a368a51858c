// Helpers for the catalog and logging tests: a temporary folder removed at
// the end of the test, environment variables restored at the end of a
// scope, and whole-file reads and writes.

#ifndef ZNB_TESTS_PLATFORM_MSG_TEST_SUPPORT_H_
#define ZNB_TESTS_PLATFORM_MSG_TEST_SUPPORT_H_

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "znmsg112.h"

namespace znb_test {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern ends up holding the created
    // folder's name. On failure the test is marked failed, but construction goes on.
    std::string pattern = (std::filesystem::temp_directory_path() / "znb_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a temporary folder";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Returns a string rather than a path, so the result can fill the std::optional<std::string>
  // rows directly.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  // Missing parent folders, such as a locale folder, are created first. trunc replaces earlier
  // content, and binary keeps bytes like \r unchanged.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // ASSERT in a void helper returns only from this function; the calling test keeps running.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets (or, with nullopt, removes) environment variables for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      // getenv's result is copied at once, because a later setenv can invalidate it. The copy lets
      // the destructor restore the earlier value, or remove a variable that was unset.
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      apply(name, value);
    }
  }
  ~ScopedEnv() {
    // Restores in reverse order, so if a name is given twice, the value from before the first
    // change is the one that remains.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Calls znmsg112_get_vmessage with a C variable argument list.
inline int getMessage(char* buffer, const char* component, int number, ...) {
  va_list args;
  va_start(args, number);
  // The caller position is fixed, which is why level 2 texts end in "(caller.cc:77)".
  const int result = znmsg112_get_vmessage("/src/dir/caller.cc", 77, component, number, buffer, args);
  va_end(args);
  return result;
}

inline int getFragment(char* buffer, int number, ...) {
  va_list args;
  va_start(args, number);
  const int result = znmsg112_get_vfragment(number, buffer, args);
  va_end(args);
  return result;
}

}  // namespace znb_test

#endif  // ZNB_TESTS_PLATFORM_MSG_TEST_SUPPORT_H_
