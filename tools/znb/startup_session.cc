#include "tools/znb/startup_session.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "tools/znb/command_args.h"
#include "znb/options.h"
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

StartupSession::StartupSession(const char* command) {
  std::error_code ignored;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  const char* home = std::getenv("ZNEXEC_HOME");
  if (home == nullptr || home[0] == '\0') {
    const std::string shipped = shippedHome(exe);
    if (!shipped.empty()) setenv("ZNEXEC_HOME", shipped.c_str(), 1);
  }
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

namespace {

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string embedded(const std::filesystem::path& path) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return joined({"sqlite://", absolute.lexically_normal().string()});
}

}  // namespace

bool directoryLocation(const std::string& given, std::string* location, std::string* error) {
  if (!given.empty()) {
    *location = given.find("://") != std::string::npos ? given : embedded(given);
    return true;
  }
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
  ZnbString configured;
  if (store != nullptr && store->getEntry(ZnbString("BASE/AUTH_SERVER_LOC", true), &configured, true)) {
    const std::string text = trimmed(configured.length() > 0 ? configured.asCstr() : "");
    if (text.find("://") != std::string::npos) {
      *location = text;
      return true;
    }
  }
  const char* home = std::getenv("ZNEXEC_HOME");
  if (home == nullptr || home[0] == '\0') {
    *error = "no directory: give --location, set BASE/AUTH_SERVER_LOC or set ZNEXEC_HOME";
    return false;
  }
  *location = embedded(std::filesystem::path(home) / "etc" / "directory.db");
  return true;
}

}  // namespace znb::tool
