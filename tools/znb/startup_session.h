// The core library initialised and start-up run as a host does it, for the
// commands that need the installation's settings (the directory and subject
// commands): $ZNEXEC_HOME's configuration is read, and the toolkit receives
// the authentication server's location.
#pragma once

#include <filesystem>
#include <string>

namespace znb::tool {

// The installation home shipped with the program: share/home beside bin/ in
// the build tree, share/znb/home in an installed tree. Empty when neither
// exists.
std::string shippedHome(const std::filesystem::path& exe);

class StartupSession {
 public:
  // Sets ZNEXEC_HOME to the shipped home when it is unset, initialises and
  // runs start-up tolerantly. ok() tells whether it worked (the reason went
  // to stderr, prefixed with "znb `command`").
  explicit StartupSession(const char* command);
  ~StartupSession();
  StartupSession(const StartupSession&) = delete;
  StartupSession& operator=(const StartupSession&) = delete;
  bool ok() const { return ok_; }

 private:
  bool initialised_ = false;
  bool ok_ = false;
};

// The directory location for `given` (the --location argument, "" when
// absent): a text holding "://" as it is, another text as the path of an
// embedded directory ("sqlite://" and the absolute path). Without one: the
// option BASE/AUTH_SERVER_LOC when it holds "://", else the installation's
// "$ZNEXEC_HOME/etc/directory.db". False with *error when there is none.
// Needs a StartupSession.
bool directoryLocation(const std::string& given, std::string* location, std::string* error);

}  // namespace znb::tool
