// Library initialisation and shutdown, run for real: the libraries are
// loaded from bin/ (or found missing in a temporary folder) as for a host.

#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/init/lifecycle.h"
#include "platform/msg/test_support.h"
#include "znb/runtime.h"
#include "znb/startup.h"
#include "znb/txtfile.h"
#include "znbb.h"
#include "znbdeps.h"
#include "znlog.h"
#include "znsys.h"

namespace {

using znb_test::ScopedEnv;
using znb_test::TempDir;

// Every test passes kExePath to znbInitialize, so the library takes bin/ as its executable
// directory and loads its companion libraries from there, as the check against
// executableDirectory() shows.
const std::string kBinDir = std::string(ZNB_BINARY_DIR) + "/bin";
const std::string kExePath = kBinDir + "/lifecycle_tests";

// A plain join with no normalising: ("/b/bin", "libx.so") gives "/b/bin/libx.so". It must match,
// byte for byte, the path the library writes in its "Load" record.
std::string libraryPath(const std::string& dir, const char* file) { return dir + "/" + file; }

// True while the library at `path` is loaded in the process.
bool isLoaded(const std::string& path) {
  // RTLD_NOLOAD returns a handle only for a library that is already loaded and never loads one. A
  // successful probe still raises the load count, so the dlclose below gives it back; without it,
  // the probe would keep the library resident.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Holds a logging reference of its own for its life, so that records of a
// full shutdown are still written, and sends every record to a file as
// "<logger> <text>".
class LogCapture {
 public:
  // The reference is taken before configuring. Append=false starts an empty records file for each
  // capture, ImmediateFlush makes each record readable at once, and "%c %m%n" writes "<logger>
  // <text>".
  LogCapture() {
    EXPECT_EQ(znlogInitialize(), 0);
    const std::string config = dir_ / "log.properties";
    znb_test::writeFile(config,
                        "log4j.rootLogger=TRACE, F\n"
                        "log4j.appender.F=org.apache.log4j.FileAppender\n"
                        "log4j.appender.F.File=" + file_ + "\n"
                        "log4j.appender.F.Append=false\n"
                        "log4j.appender.F.ImmediateFlush=true\n"
                        "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                        "log4j.appender.F.layout.ConversionPattern=%c %m%n\n");
    EXPECT_EQ(znlogConfigure(config.c_str()), 0);
  }
  // Configuration is cleared while this object still holds its reference, and only then is the
  // reference given up.
  ~LogCapture() {
    znlogConfigure(nullptr);
    znlogTerminate();
  }

  // The whole file is read again on every call, so a result always reflects every record flushed
  // so far.
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(znb_test::readFile(file_));
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  // The lines written from now on are those after the current ones.
  size_t mark() const { return lines().size(); }
  // The mark is clamped to the current size: a mark of 5 on a 3-line file gives begin()+3 == end()
  // and an empty result, not an iterator past the end.
  std::vector<std::string> linesSince(size_t mark) const {
    auto all = lines();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
  }

 private:
  // dir_ must stay declared before file_, because file_'s initialiser uses dir_ and members are
  // built in declaration order.
  TempDir dir_;
  std::string file_ = dir_ / "records.log";
};

// Every test starts uninitialised, without installation variables, and
// leaves the library shut down.
class LifecycleTest : public ::testing::Test {
 protected:
  // Each successful znbInitialize adds a reference and one znbShutdown drops one, so the loop runs
  // until the boot level reaches 0.
  void TearDown() override {
    while (znbGetBootLevel() != 0) znbShutdown();
  }

  // Unsetting these variables keeps a value from the developer's shell from choosing the
  // installation home or the catalog location.
  ScopedEnv env_{{"ZNEXEC_HOME", std::nullopt},
                 {"ZENARO_ERROR_LOCATION", std::nullopt},
                 {"ZENARO_ERROR_LOCALE", std::nullopt},
                 {"ZENARO_ERROR_LEVEL", std::nullopt}};
};

// Shutdown handlers stay registered for the life of the process; they record
// only while a test arms them.
std::vector<std::string>* gHandlerCalls = nullptr;

// data is the C string given at registration. The record goes to "ZN.Test" so that its position
// among the "ZN.Base" shutdown records shows the order. With no armed list, the handler returns at
// once, so later tests' shutdowns run it silently.
void recordingHandler(void* data) {
  if (gHandlerCalls == nullptr) return;
  gHandlerCalls->push_back(static_cast<const char*>(data));
  ZnLogger* log = znlogGetLogger("ZN.Test");
  ZN_LOG(log, kZnLogTrace, "handler %s", static_cast<const char*>(data));
}

TEST_F(LifecycleTest, ReferencesCountAndTheLastShutdownTearsDownInOrder) {
  LogCapture capture;
  char* error = nullptr;
  // The first reference brings the library to boot level 1, records the executable directory,
  // creates the IO root and loads the dependency library, logging "Load <path>".
  ASSERT_EQ(znbInitialize(kExePath.c_str(), &error), 0) << error;
  EXPECT_EQ(znbGetBootLevel(), 1);
  EXPECT_STREQ(znb::detail::executableDirectory(), kBinDir.c_str());
  EXPECT_NE(znbGetIORoot(), nullptr);
  EXPECT_TRUE(znb::detail::depsLoaded());
  const std::string depsPath = libraryPath(kBinDir, "libznbdeps311.so");
  const auto initLines = capture.lines();
  EXPECT_NE(std::find(initLines.begin(), initLines.end(), "ZN.Base Load " + depsPath), initLines.end());

  // A second znbInitialize only adds a reference. The sentinel proves that a successful call
  // leaves *error as it was.
  char sentinel[] = "untouched";
  error = sentinel;
  EXPECT_EQ(znbInitialize(kExePath.c_str(), &error), 0);
  EXPECT_EQ(error, sentinel);

  std::vector<std::string> calls;
  gHandlerCalls = &calls;
  // Static storage keeps the handler data valid for the whole process, because the handlers are
  // never unregistered.
  static char kOlder[] = "older";
  static char kNewer[] = "newer";
  // Once per process, also when the tests are repeated.
  static const bool registered = (znbRegisterShutdownHandler(recordingHandler, kOlder),
                                  znbRegisterShutdownHandler(recordingHandler, kNewer), true);
  (void)registered;

  // Start the dependency library as start-up would, to see it stopped.
  void* deps = dlopen(depsPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // The handle exists only because initialisation loaded the library. The dlclose below balances
  // the probe's count.
  ASSERT_NE(deps, nullptr);
  auto startDeps = reinterpret_cast<int (*)(const char*)>(dlsym(deps, "ZnbDepsStartup"));
  ASSERT_NE(startDeps, nullptr);
  ASSERT_EQ(startDeps(kBinDir.c_str()), 0);
  dlclose(deps);

  // Two initialisations are held, so this shutdown only drops one: two records, boot level still
  // 1, and no handler run.
  size_t mark = capture.mark();
  znbShutdown();
  EXPECT_EQ(capture.linesSince(mark),
            (std::vector<std::string>{"ZN.Base Entered znbShutdown", "ZN.Base znbShutdown more references"}));
  EXPECT_EQ(znbGetBootLevel(), 1);
  EXPECT_TRUE(calls.empty());

  mark = capture.mark();
  // This is the last reference. Dependencies stop first, then handlers run, then the library's
  // state is torn down in the order listed. The armed list is cleared at once, so no later
  // shutdown writes to this test's local vector.
  znbShutdown();
  gHandlerCalls = nullptr;
  EXPECT_EQ(capture.linesSince(mark), (std::vector<std::string>{
                                          "ZN.Base Entered znbShutdown",
                                          "ZN.Base znbShutdown calling depsShutdown",
                                          "ZN.Deps Dependencies stopped",
                                          "ZN.Base znbShutdown calling shutdown handlers",
                                          "ZN.Test handler newer",
                                          "ZN.Test handler older",
                                          "ZN.Base znbShutdown destroying config opts",
                                          "ZN.Base znbShutdown tossing text file support",
                                          "ZN.Base znbShutdown freeing memory pool",
                                          "ZN.Base znbShutdown terminating message file support",
                                          "ZN.Base znbShutdown destroying global mutex",
                                          "ZN.Base znbShutdown destroying global singleton mutex",
                                          "ZN.Base znbShutdown terminating znbb",
                                      }));
  // Handlers run newest first: "newer" was registered after "older".
  EXPECT_EQ(calls, (std::vector<std::string>{"newer", "older"}));
  EXPECT_EQ(znbGetBootLevel(), 0);
  EXPECT_EQ(znbGetIORoot(), nullptr);
  EXPECT_FALSE(znb::detail::depsLoaded());
  // Both companion libraries are unloaded by the last shutdown, not just released.
  EXPECT_FALSE(isLoaded(depsPath));
  EXPECT_FALSE(isLoaded(libraryPath(kBinDir, "libznbio311.so")));

  // A shutdown too many does nothing and logs nothing.
  mark = capture.mark();
  // At boot level 0 the call returns before logging even its "Entered" record.
  znbShutdown();
  EXPECT_TRUE(capture.linesSince(mark).empty());
  EXPECT_EQ(znbGetBootLevel(), 0);

  // And the library comes up again, loading its companions anew.
  ASSERT_EQ(znbInitialize(kExePath.c_str(), &error), 0) << error;
  EXPECT_TRUE(znb::detail::depsLoaded());
  EXPECT_NE(znbGetIORoot(), nullptr);
}

// A root the host binds over the library's stays bound through shutdown and
// is never released by the library; the library's own root is still freed.
TEST_F(LifecycleTest, ShutdownLeavesAHostsOwnRootAlone) {
  // The host's IO root counts release() calls. openTextStream releases any raw stream it is
  // handed, and the other openers return null.
  struct HostRoot : ZnbIO {
    int releases = 0;
    ZnbDirectoryListing* openDirectory(const ZnbString&, int, ZnbString*) override { return nullptr; }
    ZnbTxtFile* openTextFile(const ZnbString&, int, int, int, ZnbString*) override { return nullptr; }
    ZnbTxtFile* openTextStream(ZnbIORaw* raw, int, int, int, ZnbString*) override {
      if (raw != nullptr) raw->release();
      return nullptr;
    }
    void release() override { ++releases; }
  } hostRoot;
  char* error = nullptr;
  ASSERT_EQ(znbInitialize(kExePath.c_str(), &error), 0) << error;
  ASSERT_NE(znbGetIORoot(), nullptr);
  // The host root replaces the library's root. The checks below show that shutdown leaves it bound
  // and unreleased, yet still unloads the IO library.
  znbSetIORoot(&hostRoot);
  znbShutdown();
  EXPECT_EQ(znbGetIORoot(), &hostRoot);
  EXPECT_EQ(hostRoot.releases, 0);
  EXPECT_FALSE(isLoaded(libraryPath(kBinDir, "libznbio311.so")));
  // Unbinding keeps later tests from starting with this stack object as the root after it is gone.
  znbSetIORoot(nullptr);
}

TEST_F(LifecycleTest, ExecutablePathLimitsAndFailures) {
  const std::string dirPrefix = kBinDir + "/";
  // The 'x' run fills the path to exactly 260 bytes: with a 40-byte directory prefix it holds 220
  // 'x'. path261 is one byte over the limit.
  const std::string path260 = dirPrefix + std::string(260 - dirPrefix.size(), 'x');
  const std::string path261 = path260 + "y";
  ASSERT_EQ(path260.size(), 260u);
  struct Row {
    const char* name;
    const char* path;
    const char* error;  // null: succeeds
  } rows[] = {
      {"260 bytes", path260.c_str(), nullptr},
      {"261 bytes", path261.c_str(), "Executable path exceeds maximum path length."},
      {"bare name", "lifecycle_tests", "Path to executable could not be determined."},
      {"empty", "", "Path to executable could not be determined."},
      {"null", nullptr, "Path to executable could not be determined."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char* error = nullptr;
    // The 260-byte path still yields kBinDir as the directory, since the file name is stripped.
    // The bare name, the empty string and null all get the same "could not be determined" text.
    const int result = znbInitialize(row.path, &error);
    if (row.error == nullptr) {
      EXPECT_EQ(result, 0) << (error ? error : "");
      EXPECT_EQ(znbGetBootLevel(), 1);
      EXPECT_STREQ(znb::detail::executableDirectory(), kBinDir.c_str());
      znbShutdown();
    } else {
      // Failure returns 1, leaves the boot level at 0, and hands back a text in *error.
      EXPECT_EQ(result, 1);
      ASSERT_NE(error, nullptr);
      EXPECT_STREQ(error, row.error);
      EXPECT_EQ(znbGetBootLevel(), 0);
      // Nothing stays counted: the failed call left no reference behind.
      EXPECT_EQ(znlogGetLogger("ZN.Base"), nullptr);
    }
  }
  // "x" fails like the bare name, and the call must not write through the null error pointer.
  EXPECT_EQ(znbInitialize("x", nullptr), 1) << "a null error pointer is allowed";
}

// The IO library is missing from the temporary folder. The loader's own message for that path is
// taken first, so the library's report can be compared with it.
TEST_F(LifecycleTest, MissingIOLibraryFailsWithTheLoadersText) {
  TempDir dir;
  const std::string ioPath = dir / "libznbio311.so";
  NpDso* probe = nullptr;
  ASSERT_EQ(np_dso_load(ioPath.c_str(), NP_DSO_NOW, &probe), NP_DSO_LOAD_FAILED);
  const std::string loaderText = np_dso_loaderr(probe);
  np_dso_unload(probe);
  ASSERT_FALSE(loaderText.empty());

  char* error = nullptr;
  EXPECT_EQ(znbInitialize((dir / "host").c_str(), &error), 1);
  ASSERT_NE(error, nullptr);
  // The library reports the loader's text cut to its first 255 characters; substr also covers a
  // shorter text.
  EXPECT_EQ(std::string(error), loaderText.substr(0, 255));
  EXPECT_EQ(znbGetBootLevel(), 0);
  EXPECT_EQ(znbGetIORoot(), nullptr);
  // Logging, the runtime and the mutexes were given back: a later
  // initialisation starts from scratch and succeeds.
  EXPECT_EQ(znlogGetLogger("ZN.Base"), nullptr);
  // A full initialisation after the failure shows that nothing was left half set up.
  ASSERT_EQ(znbInitialize(kExePath.c_str(), &error), 0) << error;
  EXPECT_EQ(znbGetBootLevel(), 1);
}

TEST_F(LifecycleTest, MissingDependencyLibraryStillInitializes) {
  TempDir dir;
  // Only the IO library is present in the folder. The dependency library is missing, which is
  // tolerated at initialisation.
  std::filesystem::create_symlink(libraryPath(kBinDir, "libznbio311.so"), dir / "libznbio311.so");
  char* error = nullptr;
  ASSERT_EQ(znbInitialize((dir / "host").c_str(), &error), 0) << error;
  EXPECT_EQ(znbGetBootLevel(), 1);
  EXPECT_FALSE(znb::detail::depsLoaded());
  EXPECT_EQ(znb::detail::depsStartupFunction(), nullptr);
  const std::string reason = znb::detail::startupErrorText();
  // The reason names the dependency library's path inside the host's folder, so the search used
  // the host's directory.
  EXPECT_NE(reason.find(dir / "libznbdeps311.so"), std::string::npos) << reason;

  // Start-up's second attempt finds nothing either, and keeps the reason.
  znb::detail::startupErrorText()[0] = '\0';
  EXPECT_FALSE(znb::detail::loadDependencyLibrary());
  EXPECT_NE(std::string(znb::detail::startupErrorText()).find("libznbdeps311.so"), std::string::npos);
}

TEST_F(LifecycleTest, DefaultAssertionHandlerLogsOnceAfterRepeatedInitialization) {
  char* error = nullptr;
  // Two full cycles, then a third initialisation. One assertion failure must still produce exactly
  // one record, not one for each initialisation.
  for (int cycle = 0; cycle < 2; ++cycle) {
    ASSERT_EQ(znbInitialize(kExePath.c_str(), &error), 0) << error;
    znbShutdown();
  }
  ASSERT_EQ(znbInitialize(kExePath.c_str(), &error), 0) << error;
  // The capture is created after initialisation. Its own logging reference and configuration still
  // catch the library's assertion record.
  LogCapture capture;
  const size_t mark = capture.mark();
  znbAssertFailure(nullptr, "f", 7);
  EXPECT_EQ(capture.linesSince(mark), (std::vector<std::string>{"ZN.Base ASSERT f 7: FAILURE"}));
}

TEST_F(LifecycleTest, ErrorLocationComesFromTheInstallationHome) {
  TempDir withShare;
  std::filesystem::create_directories(withShare.path() / "share");
  TempDir withoutShare;
  TempDir shareIsAFile;
  znb_test::writeFile(shareIsAFile.path() / "share", "not a directory");
  const std::string longLocation(300, 'L');
  struct Row {
    const char* name;
    std::optional<std::string> location;  // preset by the host
    std::optional<std::string> home;
    std::optional<std::string> expected;
    bool markSet;
  } rows[] = {
      {"home with share", std::nullopt, withShare.path().string(), withShare / "share/msg", true},
      {"home without share", std::nullopt, withoutShare.path().string(), withoutShare.path().string(), true},
      {"share is a file", std::nullopt, shareIsAFile.path().string(), shareIsAFile.path().string(), true},
      {"empty location counts as unset", "", withShare.path().string(), withShare / "share/msg", true},
      {"host's location", "/host/msg", withShare.path().string(), "/host/msg", false},
      {"host's location longer than the buffer", longLocation, withShare.path().string(), longLocation, false},
      {"no home", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This inner ScopedEnv overrides the fixture's settings for one row only.
    ScopedEnv env{{"ZENARO_ERROR_LOCATION", row.location}, {"ZNEXEC_HOME", row.home}};
    char* error = nullptr;
    ASSERT_EQ(znbInitialize(kExePath.c_str(), &error), 0) << error;
    const char* value = std::getenv("ZENARO_ERROR_LOCATION");
    // The current environment value is compared, with nullopt standing for an unset variable.
    EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, row.expected);
    EXPECT_EQ(znb::detail::errorLocationSetByInitialization(), row.markSet);
    znbShutdown();
  }
}

TEST_F(LifecycleTest, InitializationClearsTheUserPath) {
  // A user path set before initialisation is cleared by it, as the check after znbInitialize
  // shows.
  znbStartupSetUserPath("/home/alice/.znb");
  EXPECT_STREQ(znbStartupGetUserPath(), "/home/alice/.znb");
  char* error = nullptr;
  ASSERT_EQ(znbInitialize(kExePath.c_str(), &error), 0) << error;
  EXPECT_STREQ(znbStartupGetUserPath(), "");

  // 259 characters are stored whole. 300 characters leave the path empty rather than cut short,
  // and null also empties it.
  const std::string fits(259, 'u');
  znbStartupSetUserPath(fits.c_str());
  EXPECT_EQ(znbStartupGetUserPath(), fits);
  // A longer path is not cut into another directory's name: it is dropped.
  znbStartupSetUserPath(std::string(300, 'u').c_str());
  EXPECT_STREQ(znbStartupGetUserPath(), "");
  znbStartupSetUserPath(nullptr);
  EXPECT_STREQ(znbStartupGetUserPath(), "");
}

TEST_F(LifecycleTest, DependencyLibraryEntryPoints) {
  // Loaded on its own, as the core library loads it.
  NpDso* handle = nullptr;
  // The dependency library is loaded by itself through np_dso, without the core library starting
  // it.
  ASSERT_EQ(np_dso_load(libraryPath(kBinDir, "libznbdeps311.so").c_str(), NP_DSO_NOW, &handle), 0);
  auto startup = reinterpret_cast<int (*)(const char*)>(np_dso_getsym(handle, "ZnbDepsStartup"));
  auto shutdown = reinterpret_cast<int (*)(void*, void*)>(np_dso_getsym(handle, "ZnbDepsShutdown"));
  auto getInterface = reinterpret_cast<void* (*)(const char*)>(np_dso_getsym(handle, "ZnbDepsGetInterface"));
  ASSERT_TRUE(startup && shutdown && getInterface);

  // A null or unknown interface name yields null. The status interface is version 1.
  EXPECT_EQ(getInterface(nullptr), nullptr);
  EXPECT_EQ(getInterface("NoSuchInterface"), nullptr);
  auto* status = static_cast<ZnbDepsStatus*>(getInterface(kZnbDepsStatusInterface));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->version, 1);

  // Stopping before any start returns 0. Starting with a null directory returns 1 and leaves the
  // library unstarted.
  EXPECT_EQ(shutdown(nullptr, nullptr), 0) << "stopping without a start does nothing";
  EXPECT_EQ(startup(nullptr), 1);
  EXPECT_EQ(status->isStarted(), 0);
  EXPECT_EQ(startup("/opt/znb/bin"), 0);
  EXPECT_EQ(status->isStarted(), 1);
  char path[8];
  // The return value is the full length of "/opt/znb/bin", which is 12. The 8-byte buffer receives
  // only its first 7 characters plus the terminator. After shutdown the length is 0.
  EXPECT_EQ(status->getExePath(path, sizeof path), 12u);
  EXPECT_STREQ(path, "/opt/zn");
  EXPECT_EQ(shutdown(nullptr, nullptr), 0);
  EXPECT_EQ(status->isStarted(), 0);
  EXPECT_EQ(status->getExePath(path, sizeof path), 0u);
  np_dso_unload(handle);
}

}  // namespace
