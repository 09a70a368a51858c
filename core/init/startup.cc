// The start-up sequence: fills the default options store from the
// installation, the user, the environment and the command line, then sets up
// the services that read it (temporary paths, message catalog, logging, the
// toolkit, the dependency library).

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/config/option_provenance.h"
#include "core/init/lifecycle.h"
#include "core/init/startup_internal.h"
#include "core/runtime/globals.h"
#include "hvtk.h"
#include "znb/configfile.h"
#include "znb/datavar.h"
#include "znb/date.h"
#include "znb/options.h"
#include "znb/path.h"
#include "znb/provenance.h"
#include "znb/runtime.h"
#include "znb/startup.h"
#include "znb/string.h"
#include "znbb.h"
#include "znlog.h"
#include "znmsg112.h"
#include "znsys.h"

namespace znb::detail {
namespace {

constexpr char kReading[] = "Reading configuration file";
constexpr char kMask[] = "********";
// The start-up error when memory ran out (the catalog may not be up to give
// message 444).
constexpr char kOutOfMemory[] = "Not enough memory to complete the start-up.";
// "ZNEXEC_HOME" is read into a buffer this large, so that a long home is
// reported as what it is rather than as missing.
constexpr size_t kHomeSize = 4096;
// The part of a logging configuration path that a failure message quotes.
constexpr size_t kQuotedPathBytes = 1024;

ZnbString literal(const char* text) { return ZnbString(text, true); }
ZnbString owned(const std::string& text) { return ZnbString(text.c_str(), false); }

bool equalsNoCase(const ZnbString& a, const char* b) { return a.compare(b, false) == 0; }

// True when `key` starts with `prefix`, compared without regard to case.
bool hasPrefixNoCase(const ZnbString& key, const char* prefix) {
  const unsigned length = static_cast<unsigned>(std::strlen(prefix));
  return key.length() >= length && ZnbString(key).mid(0, static_cast<int>(length)).compare(prefix, false) == 0;
}

// Length of the longest prefix of `text` that fits `limit` bytes without
// cutting a UTF-8 character.
size_t cutLength(const char* text, size_t limit) {
  size_t length = std::strlen(text);
  if (length <= limit) return length;
  length = limit;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

void setStartupError(const std::string& text) {
  char* buffer = startupErrorText();
  const size_t length = cutLength(text.c_str(), kStartupErrorSize - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

std::string join(const std::string& directory, const char* name) {
  return znbConcatPath(owned(directory), literal(name)).asCstr();
}

bool exists(const std::string& path) { return !path.empty() && np_fio_stat64(path.c_str(), nullptr) == 0; }

bool isDirectory(const std::string& path) {
  NpStatRecord record;
  return !path.empty() && np_fio_stat64(path.c_str(), &record) == 0 && record.type == 1;
}

// One run of znbStartup (steps after the global mutex is held). Every
// failing step leaves its message in the start-up error text and returns
// false.
// Logs on the start-up logger, when there is one, with the caller's line.
#define STARTUP_LOG(level, ...)                              \
  do {                                                       \
    if (log_ != nullptr) ZN_LOG(log_, (level), __VA_ARGS__); \
  } while (false)

class StartupRun {
 public:
  StartupRun(unsigned flags, ZnLogger* log)
      : tolerant_((flags & ZnbStartupTolerant) != 0), log_(log), store_(znbGetConfigOptions(literal(""))) {}

  bool run();

 private:
  // True when `key` is set in the default store. *value (when given) gets
  // its value, expanded when asked; an expansion that fails (a name not set,
  // a loop) leaves what it expanded so far.
  bool get(const char* key, ZnbString* value, bool expand) {
    ZnbString found;
    const ZnbString name = literal(key);
    if (!store_->getEntry(name, &found, expand) && !store_->getEntry(name, nullptr, false)) {
      if (value != nullptr) value->setNull(false);
      return false;
    }
    if (value != nullptr) *value = found;
    return true;
  }
  // Sets a value start-up derived itself; `why` says from what.
  void set(const char* key, const ZnbString& value, const char* why = nullptr) {
    znb::config::OriginScope scope(store_, ZnbOptionFromStartup, why == nullptr ? ZnbString() : literal(why), -1);
    store_->setEntry(literal(key), value);
  }
  // Starts a layer of the sequence; its sets are counted for it. The name is
  // copied (callers build some names on the fly).
  int layer(const char* name, int kind, const ZnbString& path) {
    return znb::config::addStartupLayer(ZnbString(name, false), kind, path);
  }

  bool fail(const std::string& text) {
    setStartupError(text);
    return false;
  }

  // Reads configuration file `path` and applies it to the store as the
  // layer called `layerName`; false when it cannot be read.
  bool applyFile(const std::string& path, const char* layerName);
  void applyRegisteredFiles();
  void applyMacros();
  void setTemporaryPaths();
  void passToolkitKeys();
  void setMessagePath();
  bool startMessageCatalog();
  bool configureLogging();
  void logEffectiveOptions();
  void setRepositoryPaths();
  void setDateFormat();
  void setToolkitEnvironment();
  void setAuthenticationServer();
  bool startDependencies();

  const bool tolerant_;
  ZnLogger* const log_;
  ZnbConfigOptions* const store_;
  std::string home_;
  std::string configDir_;
  std::string userDir_;
};

bool StartupRun::applyFile(const std::string& path, const char* layerName) {
  const ZnbString name = owned(path);
  const int at = layer(layerName, ZnbOptionFromConfigFile, name);
  ZnbConfigFile file;
  if (!file.read(name)) {
    // A file that could not be read for lack of memory is not a missing
    // file: the run must not end as if it had been read.
    noteIfOutOfMemory(file.getErrorMessage());
    return false;
  }
  znb::config::setStartupLayerRead(at, true);
  STARTUP_LOG(kZnLogProgress, "%s '%s'", kReading, path.c_str());
  znb::config::OriginScope scope(store_, ZnbOptionFromConfigFile, name, at);
  store_->readConfigFile(&file);
  return true;
}

void StartupRun::applyRegisteredFiles() {
  ZnbConfigOptions* files = znbGetConfigOptions(literal(".@=Files=@."));
  if (files == nullptr) return;
  for (int i = 0; i < files->getEntryCount(); ++i) {
    ZnbString key;
    ZnbString value;
    // The count sits beside the names; only names are files.
    if (!files->getEntry(i, &key, &value, false) || equalsNoCase(key, "FileCount")) continue;
    const std::string name = value.asCstr();
    std::string path = join(configDir_, name.c_str());
    if (path.empty()) path = name;
    const std::string layerName = "registered file " + std::to_string(i);
    if (!applyFile(path, layerName.c_str())) {
      STARTUP_LOG(kZnLogWarning, "Read failed due to missing file or possibly invalid content in '%s'", path.c_str());
    }
    if (!userDir_.empty()) {
      std::string userPath = join(userDir_, name.c_str());
      applyFile(userPath.empty() ? name : userPath, (layerName + ", user directory").c_str());
    }
  }
}

void StartupRun::applyMacros() {
  ZnbString macros;
  if (!get("BASE/MACROS_PATH", &macros, true)) {
    macros = owned(join(configDir_, "macros"));
    set("BASE/MACROS_PATH", macros, "default: configuration directory/macros");
  }
  const auto applyDirectory = [this](const char* layerName, const ZnbString& directory, const char* extension) {
    const int at = layer(layerName, ZnbOptionFromMacrosFile, directory);
    znb::config::OriginScope scope(store_, ZnbOptionFromMacrosFile, directory, at);
    znb::config::setStartupLayerRead(at, store_->readDirectory(directory, literal(extension)));
  };
  STARTUP_LOG(kZnLogProgress, "%s directory '%s' for cfg files", kReading, macros.asCstr());
  applyDirectory("macros directory, *.cfg", macros, "CFG");
  STARTUP_LOG(kZnLogProgress, "%s directory '%s' for xml files", kReading, macros.asCstr());
  applyDirectory("macros directory, *.xml", macros, "XML");
  if (!userDir_.empty()) {
    const std::string userMacros = join(userDir_, "macros");
    STARTUP_LOG(kZnLogProgress, "%s directory '%s'", kReading, userMacros.c_str());
    applyDirectory("user macros directory, *.cfg", owned(userMacros), "CFG");
  }
}

void StartupRun::setTemporaryPaths() {
  ZnbString temp;
  if (!get("BASE/TEMP", &temp, true)) {
    get("TEMP", &temp, false);
    set("BASE/TEMP", temp, "default: the TEMP variable");
  }
  set("TEMP", temp, "from BASE/TEMP");

  ZnbString sortTemp;
  if (!get("BASE/SORTTEMP", &sortTemp, false)) get("BASE/TEMP", &sortTemp, false);
  char text[kStartupErrorSize] = "";
  const int result = znbbSetTempPath(sortTemp.asCstr(), text, static_cast<int>(sizeof text));
  if (result < 0) STARTUP_LOG(kZnLogNotable, "TK Utility path is already set to '%s'.", text);
  if (result > 0) STARTUP_LOG(kZnLogWarning, "Failed to set TK Utility path, '%s'.", text);

  if (!get("BASE/SHARED_OUTPUT_PATH", nullptr, false)) {
    ZnbString stored;
    get("BASE/TEMP", &stored, false);
    set("BASE/SHARED_OUTPUT_PATH", stored, "default: BASE/TEMP");
  }
}

void StartupRun::passToolkitKeys() {
  for (int i = 0; i < store_->getEntryCount(); ++i) {
    ZnbString key;
    ZnbString value;
    if (!store_->getEntry(i, &key, &value, true) || !hasPrefixNoCase(key, "TKN/")) continue;
    ZnbString name = key.mid(4, -1);
    name.uppercase();
    STARTUP_LOG(kZnLogProgress, "Set TKN: %s=%s", name.asCstr(), znbStartupMaskValue(key, value).asCstr());
    dkSetKeyValue(name.asCstr(), value.isNull() ? nullptr : value.asCstr());
  }
}

void StartupRun::setMessagePath() {
  ZnbString location;
  if (!errorLocationSetByInitialization() && get("ZENARO_ERROR_LOCATION", &location, true)) {
    set("BASE/MESSAGE_PATH", location, "from ZENARO_ERROR_LOCATION");
    return;
  }
  ZnbString path;
  if (get("BASE/MESSAGE_PATH", &path, true)) {
    np_env_set("ZENARO_ERROR_LOCATION", path.asCstr());
    return;
  }
  const std::string found = searchMessagePath(home_);
  STARTUP_LOG(kZnLogProgress, "Setting message path to '%s'.", found.c_str());
  set("BASE/MESSAGE_PATH", owned(found), "default: the message catalog found");
  np_env_set("ZENARO_ERROR_LOCATION", found.c_str());
}

bool StartupRun::startMessageCatalog() {
  ZnbString value;
  if (!get("ZENARO_ERROR_LOCALE", nullptr, false) && get("BASE/MESSAGE_LOCALE", &value, false)) {
    np_env_set("ZENARO_ERROR_LOCALE", value.asCstr());
  }
  if (!get("ZENARO_ERROR_LEVEL", nullptr, false) && get("BASE/MESSAGE_LEVEL", &value, false)) {
    np_env_set("ZENARO_ERROR_LEVEL", value.asCstr());
  }
  const char* catalogText = nullptr;
  if (znmsg112_initialize(&catalogText) != 0) return fail(catalogText != nullptr ? catalogText : "");
  char fragment[kZnMsgBufferSize];
  if (znmsg112_get_fragment(444, fragment) != 0) {
    return fail(std::string("Error message database or one of its components is not found: ") + fragment);
  }
  return true;
}

bool StartupRun::configureLogging() {
  if (!tolerant_ && log_ != nullptr) log_->setLevel(0);
  ZnbString path;
  if (get("BASE/LOGCONFIG_PATH", &path, true)) {
    NpStatRecord record;
    if (np_fio_stat64(path.asCstr(), &record) != 0 || record.size <= 0) {
      const char* text = path.asCstr();
      return fail("Logging configuration file " + std::string(text, cutLength(text, kQuotedPathBytes)) +
                  " does not exist.");
    }
    if (znlogConfigure(path.asCstr()) != 0) return fail("Failed to configure logging.");
  } else if (!tolerant_) {
    znlogConfigure(nullptr);
  }
  return true;
}

void StartupRun::logEffectiveOptions() {
  if (tolerant_ && (log_ == nullptr || log_->getLevel() > kZnLogProgress)) return;
  STARTUP_LOG(kZnLogNotable, "Effective options:");
  for (int i = 0; i < store_->getEntryCount(); ++i) {
    ZnbString key;
    ZnbString value;
    if (!store_->getEntry(i, &key, &value, false)) continue;
    STARTUP_LOG(kZnLogNotable, "%s=%s", key.asCstr(), znbStartupMaskValue(key, value).asCstr());
  }
}

void StartupRun::setRepositoryPaths() {
  if (!userDir_.empty() && !get("BASE/REPOS_USER_PATH", nullptr, true)) {
    const std::string path = join(userDir_, "repositories");
    set("BASE/REPOS_USER_PATH", owned(path), "default: user directory/repositories");
    STARTUP_LOG(kZnLogNotable, "BASE/REPOS_USER_PATH=%s", path.c_str());
  }
  if (!get("BASE/REPOS_SYS_PATH", nullptr, true)) {
    std::string path = join(configDir_, "repositories");
    if (tolerant_ && !exists(path)) path = configDir_;
    set("BASE/REPOS_SYS_PATH", owned(path), "default: configuration directory/repositories");
    STARTUP_LOG(tolerant_ ? kZnLogProgress : kZnLogNotable, "BASE/REPOS_SYS_PATH=%s", path.c_str());
  }
}

void StartupRun::setDateFormat() {
  ZnbString format;
  if (!get("BASE/DATE_FORMAT", &format, false)) return;
  if (equalsNoCase(format, "ISO8601")) {
    STARTUP_LOG(kZnLogNotable, "ISO8601 date format will be used");
    znbDateSetTextFlags(true, true);
  } else if (equalsNoCase(format, "ISO8601_NO_MILLI")) {
    STARTUP_LOG(kZnLogNotable, "ISO8601 without milleseconds date format will be used");
    znbDateSetTextFlags(true, false);
  }
}

void StartupRun::setToolkitEnvironment() {
  for (int i = 0; i < store_->getEntryCount(); ++i) {
    ZnbString key;
    ZnbString value;
    if (!store_->getEntry(i, &key, &value, true) || !hasPrefixNoCase(key, "TKENV/")) continue;
    const ZnbString name = key.mid(6, -1);
    STARTUP_LOG(kZnLogNotable, "Setting env var for TK %s=%s", name.asCstr(),
                znbStartupMaskValue(key, value).asCstr());
    np_env_set(name.asCstr(), value.asCstr());
  }
}

void StartupRun::setAuthenticationServer() {
  ZnbString location;
  if (!get("BASE/AUTH_SERVER_LOC", &location, false)) return;
  ZnbString password;
  ZnbString repositoryName;
  ZnbString user;
  get("BASE/AUTH_SERVER_PASS", &password, false);
  get("BASE/AUTH_SERVER_REPOSNAME", &repositoryName, false);
  get("BASE/AUTH_SERVER_USER", &user, false);
  bool sspi = false;
  ZnbString sspiText;
  if (get("BASE/AUTH_SERVER_SSPI", &sspiText, false)) {
    ZnbDatavar reading;
    reading.assign(sspiText);
    bool error = false;
    sspi = reading.asBool(&error) && !error;
    STARTUP_LOG(kZnLogProgress, "SSPI is %s", sspi ? "enabled" : "disabled");
  }
  const auto orNull = [](const ZnbString& s) { return s.isNull() ? nullptr : s.asCstr(); };
  char text[kStartupErrorSize] = "";
  int length = static_cast<int>(sizeof text);
  const int result = dkSetAuthServerLoc(location.asCstr(), orNull(repositoryName), orNull(user), orNull(password),
                                        sspi ? 1 : 0, text, &length);
  if (result == 1) {
    STARTUP_LOG(kZnLogNotable, "Metadata profile (%s) supplies authenticating server location.",
                znbStartupMaskValue(literal("BASE/AUTH_SERVER_LOC"), location).asCstr());
    set("BASE/AUTH_SERVER_IS_PROFILE", literal("YES"), "a metadata profile supplies the location");
  } else if (result != 0) {
    if (length < 0 || length >= static_cast<int>(sizeof text)) length = static_cast<int>(std::strlen(text));
    text[length] = '\0';
    STARTUP_LOG(kZnLogNotable, "Failed to set authenticating server location (%s).", text);
  }
}

bool StartupRun::startDependencies() {
  STARTUP_LOG(kZnLogProgress, "Extension specific startup");
  ZnbString exePath;
  get("BASE/EXE_PATH", &exePath, true);
  STARTUP_LOG(kZnLogProgress, "Run dep startup");
  bool started = false;
  if (DepsStartupFunction startup = depsStartupFunction(); startup == nullptr) {
    znbAssertFailure("startup func was not registered", __FILE__, __LINE__);
  } else {
    started = startup(exePath.asCstr()) == 0;
  }
  if (started) return true;
  setStartupError("Dependency startup failed");
  return tolerant_;
}

bool StartupRun::run() {
  if (store_ == nullptr) return fail("Failed to create config options");
  znb::config::resetStartupLayers();

  char home[kHomeSize] = "";
  np_env_get("ZNEXEC_HOME", home, sizeof home);
  if (home[0] == '\0') return fail("The 'ZNEXEC_HOME' environment variable is not set");
  home_ = home;
  const std::string etc = join(home_, "etc");
  configDir_ = isDirectory(etc) ? etc : znbParsePath(owned(etc), nullptr).asCstr();
  userDir_ = znbStartupGetUserPath();
  if (!userDir_.empty()) STARTUP_LOG(kZnLogProgress, "UserPath '%s'", userDir_.c_str());

  const ZnbString exeDirectory(executableDirectory(), false);
  set("BASE/PLUGIN_PATH", exeDirectory, "the executable directory");

  const std::string appConfig = join(configDir_, "app.cfg");
  if (!applyFile(appConfig, "installation app.cfg") && !tolerant_) {
    STARTUP_LOG(kZnLogWarning, "Read failed due to missing file or possibly invalid content in '%s'", appConfig.c_str());
  }
  if (!userDir_.empty()) applyFile(join(userDir_, "app.cfg"), "user app.cfg");
  applyRegisteredFiles();
  applyMacros();
  applyFile(join(configDir_, "macros.cfg"), "installation macros.cfg");
  if (!userDir_.empty()) applyFile(join(userDir_, "macros.cfg"), "user macros.cfg");

  STARTUP_LOG(kZnLogProgress, "Applying environment variables");
  {
    const int at = layer("environment", ZnbOptionFromEnvironment, ZnbString());
    znb::config::setStartupLayerRead(at, true);
    znb::config::OriginScope scope(store_, ZnbOptionFromEnvironment, ZnbString(), at);
    store_->readEnvironment();
  }
  if (ZnbConfigOptions* args = znbGetConfigOptions(literal(".@=CommandArgs=@.")); args != nullptr) {
    const int at = layer("command line", ZnbOptionFromCommandLine, ZnbString());
    znb::config::setStartupLayerRead(at, true);
    for (int i = 0; i < args->getEntryCount(); ++i) {
      ZnbString key;
      ZnbString value;
      if (!args->getEntry(i, &key, &value, false)) continue;
      znb::config::OriginScope scope(store_, ZnbOptionFromCommandLine, key, at);
      store_->setEntry(key, value);
    }
  }

  ZnbString pluginPath;
  get("BASE/PLUGIN_PATH", &pluginPath, true);
  set("BASE/PLUGIN_PATH", pluginPath, "expanded");

  ZnbString timer;
  if (get("BASE/HIGH_PRECISION_TIMER", &timer, false) && timer.length() > 0) np_stamp_set_safe_mode();

  setTemporaryPaths();
  passToolkitKeys();
  setMessagePath();
  if (!startMessageCatalog()) return false;

  if (!get("BASE/EXE_PATH", nullptr, true)) set("BASE/EXE_PATH", exeDirectory, "default: the executable directory");
  if (!get("BASE/LIBRARY_PATH", nullptr, true)) {
    ZnbString exePath;
    get("BASE/EXE_PATH", &exePath, true);
    set("BASE/LIBRARY_PATH", owned(deriveLibraryPath(exePath.asCstr())), "default: derived from BASE/EXE_PATH");
  }

  if (!configureLogging()) return false;

  ZnbString timeBase;
  get("BASE/TIME_BASE", &timeBase, false);
  znbDateSetTimeBaseGmt(equalsNoCase(timeBase, "GMT"));

  logEffectiveOptions();
  setRepositoryPaths();
  setDateFormat();

  ZnbString domain;
  if (get("BASE/AUTH_DEFAULT_DOMAIN", &domain, false)) np_env_set("AUTH_DEFAULT_DOMAIN", domain.asCstr());

  setToolkitEnvironment();
  setAuthenticationServer();

  set("ZNEXEC_HOME", owned(home_), "the installation home");
  if (!tolerant_) STARTUP_LOG(kZnLogNotable, "ZNEXEC_HOME=%s", home_.c_str());

  return startDependencies();
}

}  // namespace

std::string deriveLibraryPath(const std::string& exePath) {
  std::string path = exePath;
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const auto isBin = [](const std::string& text) {
    return text.size() == 3 && (text[0] | 0x20) == 'b' && (text[1] | 0x20) == 'i' && (text[2] | 0x20) == 'n';
  };
  const size_t size = path.size();
  if (size >= 5 && (path[size - 4] == '/' || path[size - 4] == '\\') && isBin(path.substr(size - 3))) {
    path.resize(size - 4);
  } else if (isBin(path)) {
    path.clear();
  }
  // Without a "lib" directory the result is the text the name was joined to.
  const std::string library = join(path, "lib");
  return exists(library) ? library : path;
}

std::string searchMessagePath(const std::string& home) {
  ZnLogger* log = znlogGetLogger("ZN.Base");
  const auto tryPath = [log](const std::string& path) {
    if (log != nullptr) ZN_LOG(log, kZnLogProgress, "Looking for message path '%s'.", path.c_str());
    return exists(path);
  };
  const std::string share = join(join(home, "share"), "msg");
  if (tryPath(share)) return share;

  std::string trimmed = home;
  if (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  const std::string parent = znbParsePath(owned(trimmed), nullptr).asCstr();
  if (log != nullptr) ZN_LOG(log, kZnLogProgress, "Started with znexec temp path '%s'.", parent.c_str());
  const std::string vexmisc = join(parent, "vexmisc");
  if (tryPath(vexmisc)) return vexmisc;
  const std::string misc = join(parent, "misc");
  if (tryPath(misc)) return join(misc, "tessel");
  return home;
}

namespace {

// Words that mark an option as a secret when they stand as whole words of its
// key (words are runs of letters and digits; keys compare in upper case). An
// entry of several words, joined by '_', matches those words in a row, so
// "PRIVATE_KEY" masks "SSH_PRIVATE_KEY" and "ssh.private-key" but not "KEY".
constexpr const char* kSecretKeyWords[] = {
    "PASS",   "PASSWORD",   "PASSWD",      "PASSPHRASE",  "PWD",    "SECRET",  "SECRETS",
    "TOKEN",  "CREDENTIAL", "CREDENTIALS", "PRIVATE_KEY", "APIKEY", "API_KEY",
};

// Attribute names whose value is a password inside an option's value, as in
// "host;UID=bob;PWD=s3cret". Lower case, each with its '='.
constexpr const char* kSecretAttributes[] = {"pass=", "passwd=", "password=", "pwd="};

bool isWordChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lowered(const char* text) {
  // Bytes are lowered one by one, so positions in the copy are positions in
  // the text.
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// True when a whole word, or run of words, of `key` is in kSecretKeyWords.
bool isSecretKey(const ZnbString& key) {
  // The key as "_WORD_WORD_": every run of separators becomes one '_'.
  std::string words = "_";
  for (const char* p = key.asCstr(); *p != '\0'; ++p) {
    if (isWordChar(*p)) {
      words += (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    } else if (words.back() != '_') {
      words += '_';
    }
  }
  if (words.back() != '_') words += '_';
  // Appending builds the pattern: g++ 12 at -O3 warns falsely (-Wrestrict)
  // on "_" + std::string.
  std::string pattern;
  for (const char* word : kSecretKeyWords) {
    pattern.assign(1, '_').append(word).push_back('_');
    if (words.find(pattern) != std::string::npos) return true;
  }
  return false;
}

// A stretch [begin, end) of a value shown as kMask; empty ones are masked too.
struct Secret {
  size_t begin;
  size_t end;
};

// The end of the attribute value starting at `at`: a braced value runs
// through its closing brace ("}}" inside it stands for '}'), any other to the
// next ',', '/' or ';'. Either may run to the end of the text.
size_t attributeEnd(const std::string& text, size_t at) {
  if (at < text.size() && text[at] == '{') {
    for (size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] != '}') continue;
      if (i + 1 < text.size() && text[i + 1] == '}') {
        ++i;
        continue;
      }
      return i + 1;
    }
    return text.size();
  }
  const size_t end = text.find_first_of(",/;", at);
  return end == std::string::npos ? text.size() : end;
}

// The values of kSecretAttributes attributes whose name starts a word.
void findAttributeSecrets(const std::string& lower, std::vector<Secret>* secrets) {
  size_t i = 0;
  while (i < lower.size()) {
    const char* found = nullptr;
    if (i == 0 || !isWordChar(lower[i - 1])) {
      for (const char* name : kSecretAttributes) {
        if (lower.compare(i, std::strlen(name), name) == 0) found = name;
      }
    }
    if (found == nullptr) {
      ++i;
      continue;
    }
    const size_t begin = i + std::strlen(found);
    i = attributeEnd(lower, begin);
    secrets->push_back({begin, i});
  }
}

// The authentication server's location masks every "pass=", also inside a
// longer name: "metapass=a,pass=b" carries two secrets.
void findLocationSecrets(const std::string& lower, std::vector<Secret>* secrets) {
  for (size_t at = lower.find("pass="); at != std::string::npos;) {
    const size_t begin = at + 5;
    size_t end = lower.find_first_of(",/", begin);
    if (end == std::string::npos) end = lower.size();
    secrets->push_back({begin, end});
    at = lower.find("pass=", end);
  }
}

}  // namespace

}  // namespace znb::detail

using namespace znb::detail;

ZnbString znbStartupMaskValue(const ZnbString& key, const ZnbString& value) {
  if (equalsNoCase(key, "METAPASS") || isSecretKey(key)) return literal(kMask);
  if (value.isNull()) return value;
  const std::string text = value.asCstr();
  const std::string lower = lowered(text.c_str());
  std::vector<Secret> secrets;
  if (equalsNoCase(key, "BASE/AUTH_SERVER_LOC")) findLocationSecrets(lower, &secrets);
  findAttributeSecrets(lower, &secrets);
  if (secrets.empty()) return value;
  // The two rules may overlap; a stretch inside or touching another joins it.
  std::sort(secrets.begin(), secrets.end(), [](const Secret& a, const Secret& b) {
    return a.begin < b.begin || (a.begin == b.begin && a.end > b.end);
  });
  std::string masked;
  size_t from = 0;
  for (size_t i = 0; i < secrets.size();) {
    size_t end = secrets[i].end;
    size_t next = i + 1;
    while (next < secrets.size() && secrets[next].begin <= end) {
      end = std::max(end, secrets[next].end);
      ++next;
    }
    masked.append(text, from, secrets[i].begin - from);
    masked += kMask;
    from = end;
    i = next;
  }
  masked.append(text, from, std::string::npos);
  return owned(masked);
}

int znbStartup(char** errorText, unsigned flags) {
  if (gGlobalMutex == nullptr) {
    if (errorText != nullptr) *errorText = startupErrorText();
    return 1;
  }
  // Held to the end; the dependency loader is not thread-safe on its own,
  // so it runs under the mutex too.
  GlobalGuard guard;
  const bool tolerant = (flags & ZnbStartupTolerant) != 0;
  bool ok = loadDependencyLibrary() || tolerant;
  ZnLogger* log = znlogGetLogger("ZN.Base");
  // Running out of memory anywhere in the run fails it, tolerant or not:
  // the steps keep going after a failure of their own, and a library started
  // with options or paths silently missing must not report success.
  const uint64_t failuresBefore = allocationFailureCount();
  if (ok) {
    if (!tolerant && log != nullptr) log->setLevel(kZnLogProgress);
    try {
      ok = StartupRun(flags, log).run();
    } catch (const std::bad_alloc&) {
      noteAllocationFailure();
    }
  }
  if (allocationFailureCount() != failuresBefore) {
    setStartupError(kOutOfMemory);
    ok = false;
  }
  if (!ok) {
    if (errorText != nullptr) *errorText = startupErrorText();
    return 1;
  }
  setBootLevel(2);
  return 0;
}
