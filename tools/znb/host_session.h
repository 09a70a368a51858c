// How every znb command brings the library up: one session object that finds
// this program's path once, prepares the environment the command needs,
// initialises the core library (which loads the I/O library beside the
// program), opens the message catalog or runs start-up, and shuts the
// library down when it goes out of scope.
//
//   HostSession session("cat", HostSetup().withoutStartup());
//   if (!session.ok()) return 1;
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace znb::tool {

// This program's full path, read once per process (empty when the system
// cannot tell).
const std::filesystem::path& executablePath();

// The first of `subs` that is a directory under the program's installation
// prefix (the folder above bin/), as a path; empty when none is. The build
// tree and an installed tree keep shared files in different places
// (share/X beside bin/, share/znb/X installed), so callers name both.
std::string shippedDirectory(std::initializer_list<const char*> subs);

// The installation home shipped with the program: share/home beside bin/ in
// the build tree, share/znb/home in an installed tree (each only when it has
// an etc/ folder). Empty when neither exists.
std::string shippedHome();

// The message catalog shipped with the program: share/msg beside bin/ in the
// build tree, share/znb/msg in an installed tree. Empty when neither exists.
std::string shippedCatalog();

// What a command needs beyond initialisation; the default runs start-up
// with the environment preset.
struct HostSetup {
  HostSetup& withoutStartup() {
    startup = false;
    return *this;
  }
  HostSetup& withShippedHome() {
    shippedHome = true;
    return *this;
  }
  HostSetup& keepingEnvironment() {
    presetEnvironment = false;
    return *this;
  }
  HostSetup& beforeStartupRun(std::function<bool()> hook) {
    beforeStartup = std::move(hook);
    return *this;
  }

  // Run start-up, tolerantly (a home without every file still serves).
  // Without it, only the message catalog is opened after initialisation:
  // enough for commands that read and write files.
  bool startup = true;
  // An unset $ZNEXEC_HOME becomes the home shipped beside the program.
  bool shippedHome = false;
  // Unset variables get the program's own choices before initialisation:
  // ZENARO_ERROR_LOCATION the shipped catalog (a home made only for keys
  // and directories has none) and, with start-up, TEMP $TMPDIR or /tmp.
  // Off for a command that shows what start-up makes of the environment.
  bool presetEnvironment = true;
  // Runs between initialisation and start-up (to hand start-up extra
  // sources). False stops the session there, not ok(); the hook told the
  // user why.
  std::function<bool()> beforeStartup;
};

class HostSession {
 public:
  // Brings the library up as `setup` says. ok() tells whether it worked; the
  // reason for a failure went to stderr, prefixed with "znb `command`".
  explicit HostSession(const char* command, const HostSetup& setup = HostSetup());
  // Flushes stdout (the command's output comes before anything shutdown
  // may log) and shuts the library down when it was initialised.
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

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
