// The core library initialised and start-up run as a host does it, for the
// commands that need the installation's settings (the password, directory
// and subject commands): $ZNEXEC_HOME's configuration is read, and the
// toolkit receives its keys and the authentication server's location.
#pragma once

#include <filesystem>
#include <string>

namespace znb::tool {

// The installation home shipped with the program: share/home beside bin/ in
// the build tree, share/znb/home in an installed tree. Empty when neither
// exists.
std::string shippedHome(const std::filesystem::path& exe);

// The message catalog shipped with the program: share/msg beside bin/ in the
// build tree, share/znb/msg in an installed tree. Empty when neither exists.
std::string shippedCatalog(const std::filesystem::path& exe);

class StartupSession {
 public:
  // Sets the catalog location to the shipped catalog and TEMP to $TMPDIR
  // (else /tmp), each only when unset; initialises and runs start-up
  // tolerantly. ZNEXEC_HOME stays as it is. ok() tells whether it worked (the reason went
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

// The directory location for the --location argument `given`: a text
// holding "://" as it is, another text as the path of an embedded directory
// ("sqlite://" and the absolute path), and "" for "" (the toolkit's default:
// BASE/AUTH_SERVER_LOC as start-up handed it over when it holds "://", else
// $ZNEXEC_HOME/etc/directory.db).
std::string directoryLocation(const std::string& given);

}  // namespace znb::tool
