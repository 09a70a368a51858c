#include "tools/znb/startup_session.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "znb/runtime.h"
#include "znb/startup.h"
#include "znb/string.h"

namespace znb::tool {

std::string shippedHome(const std::filesystem::path& exe) {
  const std::filesystem::path prefix = exe.parent_path().parent_path();
  std::error_code ignored;
  for (const char* sub : {"share/home", "share/znb/home"}) {
    if (std::filesystem::is_directory(prefix / sub / "etc", ignored)) return (prefix / sub).string();
  }
  return std::string();
}

std::string shippedCatalog(const std::filesystem::path& exe) {
  const std::filesystem::path prefix = exe.parent_path().parent_path();
  std::error_code ignored;
  for (const char* sub : {"share/msg", "share/znb/msg"}) {
    if (std::filesystem::is_directory(prefix / sub, ignored)) return (prefix / sub).string();
  }
  return std::string();
}

namespace {

void setIfUnset(const char* name, const std::string& value) {
  const char* current = std::getenv(name);
  if ((current == nullptr || current[0] == '\0') && !value.empty()) setenv(name, value.c_str(), 1);
}

}  // namespace

StartupSession::StartupSession(const char* command) {
  std::error_code ignored;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  // ZNEXEC_HOME is left as it is: these commands keep keys and directories
  // under it, and the home shipped beside the program is no place for them.
  // A home made only for those (etc/ alone) has no catalog of its own.
  setIfUnset("ZENARO_ERROR_LOCATION", shippedCatalog(exe));
  const char* tmpdir = std::getenv("TMPDIR");
  setIfUnset("TEMP", tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp");
  char* error = nullptr;
  if (znbInitialize(exe.c_str(), &error) != 0) {
    std::fprintf(stderr, "znb %s: %s\n", command, error != nullptr ? error : "initialisation failed");
    return;
  }
  initialised_ = true;
  // Tolerant: a home without every file still serves.
  if (znbStartup(&error, ZnbStartupTolerant) != 0) {
    std::fprintf(stderr, "znb %s: %s\n", command, error != nullptr ? error : "start-up failed");
    return;
  }
  ok_ = true;
}

StartupSession::~StartupSession() {
  std::fflush(stdout);
  if (initialised_) znbShutdown();
}

std::string directoryLocation(const std::string& given) {
  if (given.empty() || given.find("://") != std::string::npos) return given;
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(given, ignored);
  return std::string("sqlite://").append(absolute.lexically_normal().string());
}

}  // namespace znb::tool
