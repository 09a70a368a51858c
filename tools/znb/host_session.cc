/*
 * Finds the running program's path from /proc/self/exe once and derives the shipped directories
 * two levels above it. The session constructor fills unset environment variables from those
 * directories, then calls znbInitialize, and then either opens the message catalog or runs the
 * hook followed by tolerant start-up. initialised_ records that a shutdown is owed, while ok_ is
 * set only once the last step succeeds.
 */
#include "tools/znb/host_session.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "znb/runtime.h"
#include "znb/startup.h"
#include "znmsg112.h"

namespace znb::tool {

const std::filesystem::path& executablePath() {
  // The function-local static is built on the first call only; a failed read leaves the path empty
  // instead of throwing.
  static const std::filesystem::path path = [] {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
  }();
  return path;
}

std::string shippedDirectory(std::initializer_list<const char*> subs) {
  // Two parents up from the program, e.g. /opt/z/bin/znb gives /opt/z; with an empty program path
  // the prefix is empty, so each sub is tested relative to the working directory.
  const std::filesystem::path prefix = executablePath().parent_path().parent_path();
  std::error_code ignored;
  for (const char* sub : subs) {
    if (std::filesystem::is_directory(prefix / sub, ignored)) return (prefix / sub).string();
  }
  return std::string();
}

std::string shippedHome() {
  // A home is a folder with etc/ in it; the folder itself is returned.
  const std::string etc = shippedDirectory({"share/home/etc", "share/znb/home/etc"});
  // e.g. "/opt/z/share/znb/home/etc" becomes "/opt/z/share/znb/home".
  return etc.empty() ? etc : std::filesystem::path(etc).parent_path().string();
}

std::string shippedCatalog() { return shippedDirectory({"share/msg", "share/znb/msg"}); }

namespace {

bool isUnset(const char* name) {
  const char* current = std::getenv(name);
  // A variable set to an empty text counts as unset.
  return current == nullptr || current[0] == '\0';
}

void setIfUnset(const char* name, const std::string& value) {
  // An empty value is never written, so a missing shipped directory leaves the variable as it was.
  if (isUnset(name) && !value.empty()) setenv(name, value.c_str(), 1);
}

}  // namespace

HostSession::HostSession(const char* command, const HostSetup& setup) {
  if (setup.shippedHome) setIfUnset("ZNEXEC_HOME", shippedHome());
  if (setup.presetEnvironment) {
    setIfUnset("ZENARO_ERROR_LOCATION", shippedCatalog());
    if (setup.startup) setIfUnset("TEMP", isUnset("TMPDIR") ? "/tmp" : std::getenv("TMPDIR"));
  }
  char* error = nullptr;
  // On failure initialised_ stays false, so the destructor skips znbShutdown.
  if (znbInitialize(executablePath().c_str(), &error) != 0) {
    std::fprintf(stderr, "znb %s: %s\n", command, error != nullptr ? error : "initialisation failed");
    return;
  }
  initialised_ = true;
  if (!setup.startup) {
    // A catalog that cannot open answers each lookup with its explanation,
    // which is what the command then shows.
    znmsg112_initialize(nullptr);
    ok_ = true;
    return;
  }
  // A refusing hook leaves initialised_ true but ok_ false, so shutdown still runs.
  if (setup.beforeStartup && !setup.beforeStartup()) return;
  if (znbStartup(&error, ZnbStartupTolerant) != 0) {
    std::fprintf(stderr, "znb %s: %s\n", command, error != nullptr ? error : "start-up failed");
    return;
  }
  ok_ = true;
}

HostSession::~HostSession() {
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
