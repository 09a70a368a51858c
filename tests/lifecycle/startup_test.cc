// The start-up sequence run for real: a fixture installation home (and user
// directory) on disk, the library initialised from bin/ and started.

#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/init/startup_internal.h"
#include "core/init/lifecycle.h"
#include "hvtk.h"
#include "platform/msg/test_support.h"
#include "znb/date.h"
#include "znb/options.h"
#include "znb/runtime.h"
#include "znb/startup.h"
#include "znbdeps.h"
#include "znlog.h"

namespace {

namespace fs = std::filesystem;
using znb_test::ScopedEnv;
using znb_test::TempDir;
using znb_test::writeFile;

const std::string kBinDir = std::string(ZNB_BINARY_DIR) + "/bin";
const std::string kExePath = kBinDir + "/lifecycle_tests";
// The source tree's catalog, linked into each fixture home as share/msg.
const std::string kCatalog = std::string(ZNB_SOURCE_DIR) + "/share/msg";

// The value of `key` in the default store; nullopt when it is not set.
std::optional<std::string> option(const char* key, bool expand = false) {
  // An empty name selects the default store, and null comes back before start-up has created it.
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
  if (store == nullptr) return std::nullopt;
  ZnbString value;
  // nullopt is returned only when both the expanded lookup and a bare presence probe fail. A key
  // that is present but whose expanded lookup fails still counts as set.
  if (!store->getEntry(ZnbString(key, true), &value, expand) && !store->getEntry(ZnbString(key, true), nullptr, false))
    return std::nullopt;
  return std::string(value.asCstr());
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the final newline, so "a\nb\n" gives two lines with no empty third.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `path` without trailing "/" and with "." and ".." resolved lexically.
std::string normal(const std::string& path) {
  // lexically_normal resolves "." and "..". The loop strips trailing '/' but keeps a lone "/":
  // "/t/home/../vexmisc/" gives "/t/vexmisc".
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Assertion reports are recorded while a test arms this list; the handler
// stays registered for the life of the process.
std::vector<std::string>* gAssertions = nullptr;
void recordAssertion(const char* message, const char*, int, void*) {
  // The report is recorded only while a test arms the list; otherwise the handler does nothing.
  if (gAssertions != nullptr) gAssertions->push_back(message);
}

// An installation home with etc/ and the message catalog (share/msg), every
// log record going to a file as "<logger> <text>", and the library shut down
// after each test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "etc");
    fs::create_directories(home_ / "share");
    fs::create_directory_symlink(kCatalog, home_ / "share/msg");
    // Append=true matters here: every app.cfg points the library at this same configuration, and
    // each reconfiguration must not wipe the records written before it.
    writeFile(logConfig_, "log4j.rootLogger=TRACE, F\n"
                          "log4j.appender.F=org.apache.log4j.FileAppender\n"
                          "log4j.appender.F.File=" + logFile_ + "\n"
                          "log4j.appender.F.Append=true\n"
                          "log4j.appender.F.ImmediateFlush=true\n"
                          "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                          "log4j.appender.F.layout.ConversionPattern=%c %m%n\n");
    // A logging reference of the test's own, so that records before and
    // after the library's life land in the file too.
    ASSERT_EQ(znlogInitialize(), 0);
    ASSERT_EQ(znlogConfigure(logConfig_.c_str()), 0);
    // The static initialiser registers the handler once per process, even though SetUp runs for
    // every test.
    static const bool registered = (znbRegisterAssertionHandler(recordAssertion, nullptr), true);
    (void)registered;
  }
  void TearDown() override {
    while (znbGetBootLevel() != 0) znbShutdown();
    dkTestResetSettings();
    znbDateSetTimeBaseGmt(false);
    znbDateSetTextFlags(false, false);
    znlogConfigure(nullptr);
    znlogTerminate();
  }

  // app.cfg of the home; every fixture logs to the capture file.
  void writeAppConfig(const std::string& lines) {
    // BASE/LOGCONFIG_PATH goes first, so every configured start-up keeps logging to the capture
    // file.
    writeFile(home_ / "etc/app.cfg", "BASE/LOGCONFIG_PATH=" + logConfig_ + "\n" + lines);
  }

  int initialize(const std::string& exe = kExePath) {
    char* error = nullptr;
    const int result = znbInitialize(exe.c_str(), &error);
    // The check is EXPECT, not ASSERT, and the result is returned so that callers can ASSERT on
    // it.
    EXPECT_EQ(result, 0) << (error != nullptr ? error : "");
    return result;
  }

  // Starts the initialised library; the error text on failure.
  std::optional<std::string> start(unsigned flags = 0) {
    char* error = nullptr;
    if (znbStartup(&error, flags) == 0) return std::nullopt;
    // "(no text)" stands for a failure that set no error text.
    return std::string(error != nullptr ? error : "(no text)");
  }

  std::vector<std::string> records() const { return linesOf(znb_test::readFile(logFile_)); }

  // dir_, then home_ and the paths, then env_: env_ reads home_, so this declaration order is
  // required.
  TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  std::string logConfig_ = dir_ / "log.properties";
  std::string logFile_ = dir_ / "records.log";
  ScopedEnv env_{{"ZNEXEC_HOME", home_.string()},
                 {"ZENARO_ERROR_LOCATION", std::nullopt},
                 {"ZENARO_ERROR_LOCALE", std::nullopt},
                 {"ZENARO_ERROR_LEVEL", std::nullopt},
                 {"TEMP", std::nullopt},
                 {"AUTH_DEFAULT_DOMAIN", std::nullopt}};
};

// Each source sets LAYER_<i> for every i from its own position on, with its
// name as the value, so LAYER_<i> must end with the i-th source's name.
TEST_F(StartupTest, EachSourceOverridesTheOnesBeforeIt) {
  // Sources in order, from weakest to strongest; the list position is the layer index.
  const std::vector<std::string> names = {
      "home app.cfg",   "user app.cfg",   "registered file", "user registered file",
      "macros cfg",     "macros xml",     "user macros cfg", "macros.cfg",
      "user macros.cfg", "environment",    "command line",    "parsed command line"};
  const int count = static_cast<int>(names.size());
  // layers(4, "macros cfg") sets LAYER_4 to LAYER_11. Each later source overwrites from its own
  // index on, so only LAYER_4 keeps that value.
  const auto layers = [&](int from, const std::string& value) {
    std::string text;
    for (int i = from; i < count; ++i) text += "LAYER_" + std::to_string(i) + " = " + value + "\n";
    return text;
  };
  const fs::path user = dir_.path() / "user";
  writeAppConfig(layers(0, names[0]));
  writeFile(user / "app.cfg", layers(1, names[1]));
  writeFile(home_ / "etc/extra.cfg", layers(2, names[2]));
  writeFile(user / "extra.cfg", layers(3, names[3]));
  writeFile(home_ / "etc/macros/a.cfg", layers(4, names[4]));
  writeFile(home_ / "etc/macros/b.XML", layers(5, names[5]));
  // A .txt file in the macros folder would set every layer to "txt" if read, so the expected
  // values show it is skipped. ".XML" and ".Cfg" show the extension check ignores case.
  writeFile(home_ / "etc/macros/ignored.txt", layers(0, "txt"));
  writeFile(user / "macros/c.Cfg", layers(6, names[6]));
  // user.xml also sets LAYER_6 and up, yet LAYER_6 must end as "user macros cfg".
  writeFile(user / "macros/user.xml", layers(6, "user xml"));
  writeFile(home_ / "etc/macros.cfg", layers(7, names[7]));
  writeFile(user / "macros.cfg", layers(8, names[8]));
  ScopedEnv env{{"LAYER_9", names[9]}, {"LAYER_10", names[9]}, {"LAYER_11", names[9]}, {"TEMP", "/tmp/env-temp"}};

  ASSERT_EQ(initialize(), 0);
  char* error = nullptr;
  // One registered name is read from both the home's etc/ and the user directory, giving layers 2
  // and 3.
  ASSERT_EQ(znbStartupAddConfigFile("extra.cfg", &error), 0);
  ASSERT_EQ(znbStartupAddOption("LAYER_10", names[10].c_str(), &error), 0);
  ASSERT_EQ(znbStartupAddOption("layer_11", names[10].c_str(), &error), 0);
  ASSERT_EQ(znbStartupAddParsedOptions("LAYER_11=parsed command line", &error), 0) << error;
  // The user path is set after initialisation, because initialisation clears it.
  znbStartupSetUserPath(user.c_str());
  ASSERT_EQ(start(), std::nullopt);
  // A successful start-up raises the boot level from 1 to 2.
  EXPECT_EQ(znbGetBootLevel(), 2);

  for (int i = 0; i < count; ++i) {
    const std::string key = "LAYER_" + std::to_string(i);
    EXPECT_EQ(option(key.c_str()), names[i]) << key;
  }

  // The standard paths derived from the sources.
  EXPECT_EQ(option("BASE/MACROS_PATH"), (home_ / "etc/macros").string());
  // Plugin and executable paths default to the executable directory. TEMP from the environment
  // feeds BASE/TEMP, TEMP and the shared output path.
  EXPECT_EQ(option("BASE/PLUGIN_PATH"), kBinDir);
  EXPECT_EQ(option("BASE/EXE_PATH"), kBinDir);
  EXPECT_EQ(option("BASE/MESSAGE_PATH"), (home_ / "share/msg").string());
  EXPECT_EQ(option("BASE/TEMP"), "/tmp/env-temp");
  EXPECT_EQ(option("TEMP"), "/tmp/env-temp");
  EXPECT_EQ(option("BASE/SHARED_OUTPUT_PATH"), "/tmp/env-temp");
  EXPECT_EQ(option("BASE/REPOS_USER_PATH"), (user / "repositories").string());
  EXPECT_EQ(option("BASE/REPOS_SYS_PATH"), (home_ / "etc/repositories").string());
  EXPECT_EQ(option("ZNEXEC_HOME"), home_.string());

  const auto log = records();
  EXPECT_TRUE(contains(log, "ZN.Base UserPath '" + user.string() + "'"));
  EXPECT_TRUE(contains(log, "ZN.Base Reading configuration file '" + (home_ / "etc/extra.cfg").string() + "'"));
  EXPECT_TRUE(contains(log, "ZN.Base ZNEXEC_HOME=" + home_.string()));
  EXPECT_TRUE(contains(log, "ZN.Base Effective options:"));
  EXPECT_TRUE(contains(log, "ZN.Base LAYER_11=parsed command line"));

  // The dependency library was started with the executable directory.
  void* deps = dlopen((kBinDir + "/libznbdeps311.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(deps, nullptr);
  auto getInterface = reinterpret_cast<void* (*)(const char*)>(dlsym(deps, "ZnbDepsGetInterface"));
  auto* status = static_cast<ZnbDepsStatus*>(getInterface(kZnbDepsStatusInterface));
  EXPECT_EQ(status->isStarted(), 1);
  char path[512];
  status->getExePath(path, sizeof path);
  EXPECT_EQ(path, kBinDir);
  dlclose(deps);
}

TEST_F(StartupTest, MissingFilesAreLoggedAndStartupGoesOn) {
  ASSERT_EQ(initialize(), 0);
  char* error = nullptr;
  // The returned status is ignored: the file's absence surfaces only later, during start-up.
  znbStartupAddConfigFile("absent.cfg", &error);
  // No app.cfg at all, so logging keeps the test's own configuration.
  ASSERT_EQ(start(), std::nullopt);
  const auto log = records();
  const std::string etc = (home_ / "etc").string();
  // Both missing files are logged with the same text, and start-up still reaches boot level 2.
  EXPECT_TRUE(contains(log, "ZN.Base Read failed due to missing file or possibly invalid content in '" + etc +
                                "/app.cfg'"));
  EXPECT_TRUE(contains(log, "ZN.Base Read failed due to missing file or possibly invalid content in '" + etc +
                                "/absent.cfg'"));
  EXPECT_EQ(znbGetBootLevel(), 2);
}

TEST_F(StartupTest, HomeWithoutEtcIsItsOwnConfigurationDirectory) {
  fs::remove_all(home_ / "etc");
  // Without etc/, app.cfg is read from the home itself, and the macros path follows to
  // home/macros.
  writeFile(home_ / "app.cfg", "WHERE=home itself\nBASE/LOGCONFIG_PATH=" + logConfig_ + "\n");
  ASSERT_EQ(initialize(), 0);
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_EQ(option("WHERE"), "home itself");
  EXPECT_EQ(option("BASE/MACROS_PATH"), (home_ / "macros").string());
}

TEST_F(StartupTest, WithoutHomeStartupFailsAndCanBeRetried) {
  {
    char* error = nullptr;
    EXPECT_EQ(znbStartup(&error, 0), 1) << "not initialised";
    // Before initialisation, start-up fails and *error points at the library's own static error
    // buffer, not at a copy.
    EXPECT_EQ(error, znb::detail::startupErrorText());
  }
  writeAppConfig("");
  ASSERT_EQ(initialize(), 0);
  {
    ScopedEnv noHome{{"ZNEXEC_HOME", std::nullopt}};
    // With the home unset or empty, start-up fails and stays at boot level 1, so the start-up
    // after the scope ends can retry.
    EXPECT_EQ(start(), "The 'ZNEXEC_HOME' environment variable is not set");
    EXPECT_EQ(znbGetBootLevel(), 1);
  }
  {
    ScopedEnv emptyHome{{"ZNEXEC_HOME", ""}};
    EXPECT_EQ(start(), "The 'ZNEXEC_HOME' environment variable is not set");
  }
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(znbGetBootLevel(), 2);
}

TEST_F(StartupTest, FailureTexts) {
  TempDir other;
  writeFile(other.path() / "empty.properties", "");
  writeFile(other.path() / "nothing.properties", "# no logging settings here\n");
  // A catalog that loads but lacks the fragment start-up probes.
  fs::create_directories(other.path() / "partial/en_US");
  // Only one file of the catalog is copied, so the catalog loads but lacks fragment 444.
  fs::copy_file(kCatalog + "/en_US/base_services.msg", other.path() / "partial/en_US/base_services.msg");
  fs::create_directories(other.path() / "nocatalog");
  struct Row {
    const char* name;
    std::string config;
    std::string prefix;  // of the error text
  } rows[] = {
      {"missing logging configuration", "BASE/LOGCONFIG_PATH=" + (other / "none.properties") + "\n",
       "Logging configuration file " + (other / "none.properties") + " does not exist."},
      {"empty logging configuration", "BASE/LOGCONFIG_PATH=" + (other / "empty.properties") + "\n",
       "Logging configuration file " + (other / "empty.properties") + " does not exist."},
      {"logging configuration without settings", "BASE/LOGCONFIG_PATH=" + (other / "nothing.properties") + "\n",
       "Failed to configure logging."},
      {"catalog without fragment 444", "BASE/MESSAGE_PATH=" + (other / "partial") + "\n",
       "Error message database or one of its components is not found: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each initialisation chooses the catalog location afresh.
    ScopedEnv fresh{{"ZENARO_ERROR_LOCATION", std::nullopt}};
    writeFile(home_ / "etc/app.cfg", row.config);
    ASSERT_EQ(initialize(), 0);
    const auto error = start();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->substr(0, row.prefix.size()), row.prefix);
    // Each failure leaves the library initialised at level 1, and the shutdown drops that
    // reference before the next row.
    EXPECT_EQ(znbGetBootLevel(), 1);
    znbShutdown();
  }

  // The catalog's own text when it cannot load at all.
  ScopedEnv fresh{{"ZENARO_ERROR_LOCATION", std::nullopt}};
  writeFile(home_ / "etc/app.cfg", "BASE/MESSAGE_PATH=" + (other / "nocatalog") + "\n");
  ASSERT_EQ(initialize(), 0);
  const auto error = start();
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  // Options applied before the failure remain in the store.
  EXPECT_EQ(option("BASE/MESSAGE_PATH"), other / "nocatalog") << "applied options stay after a failure";

  // A logging configuration path longer than 1024 bytes is quoted cut.
  znbShutdown();
  // unsetenv clears the location that the last initialisation set, while the outer ScopedEnv is
  // still in scope.
  unsetenv("ZENARO_ERROR_LOCATION");
  const std::string longPath = "/" + std::string(1500, 'p');
  writeFile(home_ / "etc/app.cfg", "BASE/LOGCONFIG_PATH=" + longPath + "\n");
  ASSERT_EQ(initialize(), 0);
  // The 1501-character path appears in the error text cut to its first 1024 characters.
  EXPECT_EQ(start(), "Logging configuration file " + longPath.substr(0, 1024) + " does not exist.");
}

TEST_F(StartupTest, MessagePathSearch) {
  struct Row {
    const char* name;
    std::vector<std::string> dirs;  // created under the temporary folder
    std::string expected;           // relative to it; the catalog is linked there
  } rows[] = {
      {"home/share/msg", {"home/share/msg"}, "home/share/msg"},
      {"vexmisc beside home", {"vexmisc", "misc/tessel"}, "vexmisc"},
      {"misc/tessel beside home", {"misc/tessel"}, "misc/tessel"},
      {"home itself", {}, "home"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir top;
    const fs::path home = top.path() / "home";
    fs::create_directories(home / "etc");
    writeFile(home / "etc/app.cfg", "BASE/LOGCONFIG_PATH=" + logConfig_ + "\n");
    for (const auto& dir : row.dirs) fs::create_directories(top.path() / dir);
    // en_US is linked only into the expected directory, so start-up succeeds only if the search
    // lands there.
    fs::create_directory_symlink(kCatalog + "/en_US", top.path() / row.expected / "en_US");
    // Trailing "/" on home: the parent is still the folder above it.
    ScopedEnv env{{"ZNEXEC_HOME", home.string() + "/"}, {"ZENARO_ERROR_LOCATION", std::nullopt}};
    ASSERT_EQ(initialize(), 0);
    ASSERT_EQ(start(), std::nullopt);
    // normal() removes the trailing '/' and any "..", so equal places compare equal.
    const std::string expected = normal(top / row.expected);
    EXPECT_EQ(normal(option("BASE/MESSAGE_PATH").value_or("")), expected);
    const char* location = std::getenv("ZENARO_ERROR_LOCATION");
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(normal(location), expected);
    znbShutdown();
  }

  // The host's own location wins and is recorded; then the option, when set.
  writeAppConfig("");
  {
    // A location preset by the host wins and is copied into BASE/MESSAGE_PATH.
    ScopedEnv env{{"ZENARO_ERROR_LOCATION", kCatalog}};
    ASSERT_EQ(initialize(), 0);
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_EQ(option("BASE/MESSAGE_PATH"), kCatalog);
    znbShutdown();
  }
  // Without a preset, BASE/MESSAGE_PATH is expanded (%%CATALOG%% becomes the catalog path) and
  // exported as the location.
  writeAppConfig("CATALOG=" + kCatalog + "\nBASE/MESSAGE_PATH=%%CATALOG%%\n");
  ASSERT_EQ(initialize(), 0);
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_STREQ(std::getenv("ZENARO_ERROR_LOCATION"), kCatalog.c_str());
}

TEST_F(StartupTest, LibraryPathDerivation) {
  TempDir top;
  const std::string t = top.path().string();
  fs::create_directories(top.path() / "with/bin");
  fs::create_directories(top.path() / "with/lib");
  fs::create_directories(top.path() / "without/bin");
  fs::create_directories(top.path() / "tools/lib");
  struct Row {
    std::string exePath;
    std::string expected;
  } rows[] = {
      {t + "/with/bin", t + "/with/lib"},
      {t + "/with/bin/", t + "/with/lib"},
      {t + "/with/BIN", t + "/with/lib"},
      {t + "/with\\bin", t + "/with/lib"},
      {t + "/without/bin", t + "/without"},
      {t + "/tools", t + "/tools/lib"},
      {t + "/without", t + "/without"},
      {t + "/without/bins", t + "/without/bins"},
      {"bin", fs::exists("lib") ? "lib" : ""},
      {"/bin", fs::exists("/bin/lib") ? "/bin/lib" : "/bin"},
      {"", fs::exists("lib") ? "lib" : ""},
  };
  // Through start-up: derived from "BASE/EXE_PATH", expanded; a value set
  // by any source is kept.
  writeAppConfig("TOP=" + t + "\nBASE/EXE_PATH=%%TOP%%/with/bin\n");
  // deriveLibraryPath runs after initialisation, and the library stays initialised for the
  // start-up below.
  ASSERT_EQ(initialize(), 0);
  for (const Row& row : rows) {
    EXPECT_EQ(znb::detail::deriveLibraryPath(row.exePath), row.expected) << row.exePath;
  }
  ASSERT_EQ(start(), std::nullopt);
  // BASE/LIBRARY_PATH is derived from the expanded "%%TOP%%/with/bin".
  EXPECT_EQ(option("BASE/LIBRARY_PATH"), t + "/with/lib");
  znbShutdown();
  writeAppConfig("BASE/LIBRARY_PATH=/opt/own/lib\n");
  ASSERT_EQ(initialize(), 0);
  ASSERT_EQ(start(), std::nullopt);
  // An explicit BASE/LIBRARY_PATH is kept. EXE_PATH falls back to the executable directory once
  // app.cfg no longer sets it.
  EXPECT_EQ(option("BASE/LIBRARY_PATH"), "/opt/own/lib");
  EXPECT_EQ(option("BASE/EXE_PATH"), kBinDir);
}

TEST_F(StartupTest, PasswordsAreMaskedInTheEffectiveOptions) {
  writeAppConfig(
      "BASE/AUTH_SERVER_LOC=host:8561,PASS=s3cret1,user=bob\n"
      "BASE/AUTH_SERVER_PASS=s3cret2\n"
      "METAPASS=s3cret3\n");
  // Start-up reads the whole environment into the store.
  ScopedEnv canary{{"ZNB_TEST_DB_PASSWORD", "env-canary-7Q"}};
  ASSERT_EQ(initialize(), 0);
  ASSERT_EQ(start(), std::nullopt);
  // Strings need the initialised library.
  struct Row {
    const char* key;
    const char* value;
    const char* shown;
  } rows[] = {
      {"BASE/AUTH_SERVER_LOC", "host:8561,PASS=s3cret,user=bob", "host:8561,PASS=********,user=bob"},
      {"base/auth_server_loc", "host/pass=s3cret/x", "host/pass=********/x"},
      {"BASE/AUTH_SERVER_LOC", "host;pass=s3cret", "host;pass=********"},
      {"BASE/AUTH_SERVER_LOC", "metapass=a1,Pass=b2", "metapass=********,Pass=********"},
      {"BASE/AUTH_SERVER_LOC", "pass=,user=bob", "pass=********,user=bob"},
      {"BASE/AUTH_SERVER_LOC", "host:8561,user=bob", "host:8561,user=bob"},
      {"BASE/AUTH_SERVER_PASS", "s3cret", "********"},
      {"Base/Auth_Server_Pass", "", "********"},
      {"METAPASS", "s3cret", "********"},
      {"OTHER", "pass=s3cret", "pass=********"},
      // Keys with a word that marks a secret, in any case and with any
      // separator; the word must be whole.
      {"DB_PASSWORD", "hunter2", "********"},
      {"api_token", "t0k", "********"},
      {"my.secret", "x", "********"},
      {"AWS_SECRET_ACCESS_KEY", "x", "********"},
      {"SSH_PRIVATE_KEY", "x", "********"},
      {"ssh/private-key", "x", "********"},
      {"SERVICE-APIKEY", "x", "********"},
      {"Service_Api_Key", "x", "********"},
      {"GIT_CREDENTIALS", "x", "********"},
      {"ODBC.PWD", "x", "********"},
      {"USER_PASSWD", "x", "********"},
      {"PASS", "x", "********"},
      {"DB_PASSWORD", "", "********"},
      {"PASSAGE", "x", "x"},
      {"COMPASS", "x", "x"},
      {"TOKENIZER_PATH", "x", "x"},
      {"BYPASS_CACHE", "x", "x"},
      {"PRIVATE_DIR", "x", "x"},
      {"API_URL", "x", "x"},
      {"KEY", "x", "x"},
      // Password attributes inside any value: up to ';', ',' or '/', a
      // braced one through its closing brace, only where the name starts a
      // word.
      {"DSN", "Driver=x;UID=bob;PWD=s3cret;Port=1", "Driver=x;UID=bob;PWD=********;Port=1"},
      {"DSN", "uid=bob;Password=s3cret", "uid=bob;Password=********"},
      {"DSN", "passwd=s3cret,x=1", "passwd=********,x=1"},
      {"DSN", "host/PaSs=s3cret/x", "host/PaSs=********/x"},
      {"DSN", "UID=bob;PWD={a;b}c};x=1", "UID=bob;PWD=********c};x=1"},
      {"DSN", "PWD={a}}b;c};x=1", "PWD=********;x=1"},
      {"DSN", "PWD={open;x=1", "PWD=********"},
      {"DSN", "pwd=a;password=b;db_pass=c", "pwd=********;password=********;db_pass=********"},
      {"DSN", "pwd=;x=1", "pwd=********;x=1"},
      {"DSN", "bypass=x;compass=y;pwdx=z;password", "bypass=x;compass=y;pwdx=z;password"},
      {"DSN", "", ""},
      // The location keeps its own rule besides: "pass=" within a longer
      // name, up to ',' or '/' only.
      {"BASE/AUTH_SERVER_LOC", "host;pass=a;user=b", "host;pass=********"},
      {"BASE/AUTH_SERVER_LOC", "host;pwd=a;metapass=b,user=c", "host;pwd=********;metapass=********,user=c"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(znbStartupMaskValue(ZnbString(row.key, true), ZnbString(row.value, true)).asCstr(), row.shown)
        << row.key << "=" << row.value;
  }

  const auto log = records();
  EXPECT_TRUE(contains(log, "ZN.Base BASE/AUTH_SERVER_LOC=host:8561,PASS=********,user=bob"));
  EXPECT_TRUE(contains(log, "ZN.Base BASE/AUTH_SERVER_PASS=********"));
  EXPECT_TRUE(contains(log, "ZN.Base METAPASS=********"));
  EXPECT_TRUE(contains(log, "ZN.Base ZNB_TEST_DB_PASSWORD=********"));
  EXPECT_EQ(znb_test::readFile(logFile_).find("env-canary-7Q"), std::string::npos);
  // Neither the config-file secrets nor the environment canary reach the log file in any form.
  EXPECT_EQ(znb_test::readFile(logFile_).find("s3cret"), std::string::npos);
  // The store itself keeps the real values.
  EXPECT_EQ(option("METAPASS"), "s3cret3");
}

TEST_F(StartupTest, TolerantFlagWithAndWithoutDependencyLibrary) {
  writeAppConfig("");
  // With the library: started, and the logger keeps the host's level.
  ZnLogger* base = znlogGetLogger("ZN.Base");
  // The host sets the level before initialisation, and a tolerant start-up must leave it alone.
  base->setLevel(kZnLogWarning);
  ASSERT_EQ(initialize(), 0);
  ASSERT_EQ(start(ZnbStartupTolerant), std::nullopt);
  EXPECT_EQ(znbGetBootLevel(), 2);
  EXPECT_EQ(base->getLevel(), kZnLogWarning);
  EXPECT_EQ(option("BASE/REPOS_SYS_PATH"), (home_ / "etc").string()) << "no repositories folder";
  // At warning level, the level-2 "Effective options" records are not written.
  EXPECT_FALSE(contains(records(), "ZN.Base Effective options:")) << "the logger is above level 2";
  znbShutdown();
  // The logger is fetched again after shutdown, then its level is reset so the later records are
  // written.
  base = znlogGetLogger("ZN.Base");
  base->setLevel(0);

  // Without it: only the tolerant start succeeds.
  TempDir bare;
  // Only the IO library is linked, so initialisation works but the dependency library is absent.
  fs::create_symlink(kBinDir + "/libznbio311.so", bare.path() / "libznbio311.so");
  const std::string host = bare / "host";
  ASSERT_EQ(initialize(host), 0);
  const auto error = start();
  ASSERT_TRUE(error.has_value());
  // A normal start-up fails, names the missing library, and stays at boot level 1, which allows
  // the tolerant retry.
  EXPECT_NE(error->find("libznbdeps311.so"), std::string::npos) << *error;
  EXPECT_EQ(znbGetBootLevel(), 1);

  std::vector<std::string> assertions;
  // Recording is armed only around the tolerant start-up, which succeeds with one assertion report
  // and a stored reason.
  gAssertions = &assertions;
  const auto tolerated = start(ZnbStartupTolerant);
  gAssertions = nullptr;
  EXPECT_EQ(tolerated, std::nullopt);
  EXPECT_EQ(znbGetBootLevel(), 2);
  EXPECT_STREQ(znb::detail::startupErrorText(), "Dependency startup failed");
  EXPECT_EQ(assertions, std::vector<std::string>{"startup func was not registered"});
  EXPECT_TRUE(contains(records(), "ZN.Base Effective options:")) << "the logger was at level 2";
}

TEST_F(StartupTest, ToolkitAndProcessSettings) {
  writeAppConfig(
      "TKN/Trace_Level=%%LEVEL%%\n"
      "LEVEL=3\n"
      "tkenv/ZNB_TEST_TK_VAR=%%LEVEL%%x\n"
      "TKN/Db_Password=tk-canary-1\n"
      "TKENV/ZNB_TEST_TK_TOKEN=tk-canary-2\n"
      "BASE/AUTH_DEFAULT_DOMAIN=CORP\n"
      "BASE/AUTH_SERVER_LOC=auth.example:8561\n"
      "BASE/AUTH_SERVER_USER=svc\n"
      "BASE/AUTH_SERVER_PASS=pw\n"
      "BASE/AUTH_SERVER_SSPI=yes\n"
      "BASE/TIME_BASE=gmt\n"
      "BASE/DATE_FORMAT=iso8601_no_milli\n");
  // Both variables start unset, so their values can only come from start-up.
  ScopedEnv env{{"ZNB_TEST_TK_VAR", std::nullopt}, {"ZNB_TEST_TK_TOKEN", std::nullopt}};
  ASSERT_EQ(initialize(), 0);
  ASSERT_EQ(start(), std::nullopt);

  std::optional<std::string> value;
  ASSERT_TRUE(dkTestGetKeyValue("TRACE_LEVEL", &value));
  EXPECT_EQ(value, "3");
  EXPECT_STREQ(std::getenv("ZNB_TEST_TK_VAR"), "3x");
  EXPECT_STREQ(std::getenv("AUTH_DEFAULT_DOMAIN"), "CORP");
  const DkAuthServerSettings auth = dkTestGetAuthServerLoc();
  EXPECT_TRUE(auth.isSet);
  EXPECT_EQ(auth.location, "auth.example:8561");
  EXPECT_EQ(auth.user, "svc");
  EXPECT_EQ(auth.password, "pw");
  EXPECT_EQ(auth.repositoryName, std::nullopt);
  EXPECT_TRUE(auth.useSspi);
  // BASE/TIME_BASE=gmt turns on the GMT time base. iso8601_no_milli sets the ISO flag and clears
  // milliseconds.
  EXPECT_TRUE(znbDateTimeBaseGmt());
  bool iso = false;
  bool milliseconds = true;
  znbDateGetTextFlags(&iso, &milliseconds);
  EXPECT_TRUE(iso);
  EXPECT_FALSE(milliseconds);
  EXPECT_TRUE(contains(records(), "ZN.Base SSPI is enabled"));
  // Secrets reach the toolkit and its environment but not the log.
  ASSERT_TRUE(dkTestGetKeyValue("DB_PASSWORD", &value));
  EXPECT_EQ(value, "tk-canary-1");
  EXPECT_STREQ(std::getenv("ZNB_TEST_TK_TOKEN"), "tk-canary-2");
  // Toolkit and environment secrets are masked in their "Set" records, and the canaries never
  // appear anywhere in the log.
  EXPECT_TRUE(contains(records(), "ZN.Base Set TKN: DB_PASSWORD=********"));
  EXPECT_TRUE(contains(records(), "ZN.Base Setting env var for TK ZNB_TEST_TK_TOKEN=********"));
  EXPECT_EQ(znb_test::readFile(logFile_).find("tk-canary"), std::string::npos);
}

// Values that refer to themselves, directly or in a ring, in every option
// start-up expands: start-up ends, and the stored texts stay unexpanded.
TEST_F(StartupTest, SelfReferencingValuesNeitherLoopNorCrash) {
  writeAppConfig(
      "BASE/PLUGIN_PATH=%%BASE/PLUGIN_PATH%%/x\n"
      "BASE/MACROS_PATH=%%RING_A%%\n"
      "RING_A=%%RING_B%%\n"
      "RING_B=%%RING_A%%\n"
      "BASE/TEMP=%%BASE/TEMP%%\n"
      "BASE/EXE_PATH=%%BASE/EXE_PATH%%\n"
      "BASE/REPOS_SYS_PATH=%%BASE/REPOS_SYS_PATH%%\n"
      "TKN/LOOP=%%TKN/LOOP%%\n"
      "TKENV/ZNB_TEST_LOOP=%%TKENV/ZNB_TEST_LOOP%%\n"
      "SELF=%%SELF%%%%SELF%%\n");
  ScopedEnv env{{"ZNB_TEST_LOOP", std::nullopt}};
  ASSERT_EQ(initialize(), 0);
  char* error = nullptr;
  // A command-line option that refers to itself is checked too; it is stored unexpanded.
  ASSERT_EQ(znbStartupAddOption("CMD_SELF", "%%CMD_SELF%%", &error), 0);
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_EQ(znbGetBootLevel(), 2);
  EXPECT_EQ(option("CMD_SELF"), "%%CMD_SELF%%");
  // The expanded lookup must end, and must give less than 1000 characters, for every
  // self-referencing or derived option.
  for (const char* key : {"BASE/PLUGIN_PATH", "BASE/TEMP", "TEMP", "BASE/LIBRARY_PATH", "SELF"}) {
    const auto value = option(key, true);
    ASSERT_TRUE(value.has_value()) << key;
    EXPECT_LT(value->size(), 1000u) << key;
  }
}

}  // namespace
