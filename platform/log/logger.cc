#include "znlog.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/fileinputstream.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/spi/location/locationinfo.h>
#include <log4cxx/spi/loggerrepository.h>
#include <log4cxx/xml/domconfigurator.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "znmsg112.h"

namespace {

using log4cxx::Level;
using log4cxx::LevelPtr;
using log4cxx::LoggerPtr;
using log4cxx::spi::LocationInfo;

constexpr char kCatalogComponent[] = "Base Services";
constexpr char kDefaultPattern[] = "%d{yyyy-MM-dd HH:mm:ss,SSS} %-5p %c %f:%L - %m%n";
// Most records fit here; longer ones are formatted again on the heap.
constexpr size_t kStackText = 1024;

// The log4cxx level of each of our levels. Cached because log4cxx hands out
// a fresh shared pointer per call, and the level test runs on every record.
const LevelPtr& toLog4cxx(int level) {
  static const auto* const levels = new LevelPtr[5]{Level::getTrace(), Level::getDebug(), Level::getInfo(),
                                                     Level::getWarn(), Level::getError()};
  const int index = level < kZnLogTrace ? 0 : level > kZnLogError ? 4 : level - kZnLogTrace;
  return levels[index];
}

// Source file names as they reach the appenders. A record keeps only a
// pointer to its file name, and an asynchronous appender writes it after the
// caller's text may be gone, so each distinct name is copied once and kept
// for the life of the process.
class FileNames {
 public:
  const char* intern(const char* file) {
    std::lock_guard lock(mutex_);
    auto it = names_.find(std::string_view(file));
    if (it == names_.end()) it = names_.emplace(file).first;
    return it->c_str();
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::mutex mutex_;
  std::unordered_set<std::string, Hash, std::equal_to<>> names_;
};

FileNames& fileNames() {
  static auto* names = new FileNames;
  return *names;
}

LocationInfo locationOf(const char* file, int line) {
  if (file == nullptr) return LocationInfo(LocationInfo::NA, LocationInfo::NA, LocationInfo::NA_METHOD, line);
  const char* kept = fileNames().intern(file);
  // The library's short-name helper steps one past the last "/" by adding
  // to npos, which overflows for a bare name ("znbblob_pageserver").
  const char* slash = std::strrchr(kept, '/');
  return LocationInfo(kept, slash != nullptr ? slash + 1 : kept, LocationInfo::NA_METHOD, line);
}

class ZnLoggerImpl final : public ZnLogger {
 public:
  explicit ZnLoggerImpl(LoggerPtr logger) : logger_(std::move(logger)) {}
  ~ZnLoggerImpl() = default;

  int getLevel() override {
    try {
      // The lowest of our levels whose records pass the effective level.
      const int threshold = logger_->getEffectiveLevel()->toInt();
      for (int level = kZnLogTrace; level <= kZnLogError; ++level) {
        if (toLog4cxx(level)->toInt() >= threshold) return level;
      }
      return kZnLogError + 1;
    } catch (...) {
      return kZnLogError + 1;
    }
  }

  void log(int level, const char* file, int line, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    vlog(level, file, line, format, args);
    va_end(args);
  }

  void vlog(int level, const char* file, int line, const char* format, va_list args) override {
    if (format == nullptr) return;
    try {
      const LevelPtr& target = toLog4cxx(level);
      if (!logger_->isEnabledFor(target)) return;
      char stackText[kStackText];
      va_list again;
      va_copy(again, args);
      const int length = std::vsnprintf(stackText, sizeof stackText, format, args);
      if (length < 0) {
        // vsnprintf refuses only unrepresentable wide text; keep the record.
        va_end(again);
        write(target, file, line, std::string("(unformattable record) ") + format);
      } else if (static_cast<size_t>(length) < sizeof stackText) {
        va_end(again);
        write(target, file, line, std::string(stackText, static_cast<size_t>(length)));
      } else {
        std::string text(static_cast<size_t>(length), '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        va_end(again);
        write(target, file, line, text);
      }
    } catch (...) {
      // Logging never throws into its caller; a record lost to a failing
      // appender or to memory exhaustion is dropped.
    }
  }

  void logMessage(int level, const char* file, int line, int messageNumber, ...) override {
    va_list args;
    va_start(args, messageNumber);
    vlogMessage(level, file, line, messageNumber, args);
    va_end(args);
  }

  void vlogMessage(int level, const char* file, int line, int messageNumber, va_list args) override {
    try {
      const LevelPtr& target = toLog4cxx(level);
      if (!logger_->isEnabledFor(target)) return;
      char text[kZnMsgBufferSize];
      // On failure the catalog leaves its explanation in `text`; that is
      // what gets logged.
      znmsg112_get_vmessage(file, line, kCatalogComponent, messageNumber, text, args);  // catalog-forward
      write(target, file, line, text);
    } catch (...) {
    }
  }

  void setLevel(int level) override {
    try {
      if (level <= 0) {
        logger_->setLevel(LevelPtr());
      } else if (level > kZnLogError) {
        logger_->setLevel(Level::getOff());
      } else {
        logger_->setLevel(toLog4cxx(level));
      }
    } catch (...) {
    }
  }

 private:
  void write(const LevelPtr& level, const char* file, int line, const std::string& text) {
    // forcedLogLS takes the text as it is; our texts are already UTF-8, which
    // is log4cxx's own character type here, so nothing is re-encoded.
    logger_->forcedLogLS(level, text, locationOf(file, line));
  }

  const LoggerPtr logger_;
};

static_assert(sizeof(log4cxx::logchar) == 1, "log4cxx must be built with UTF-8 log strings");

// Global state; the mutexes and maps are never destroyed so that a logger
// call from a late static destructor still finds them.
struct State {
  std::mutex lifecycle;  // guards initCount and configuration changes
  int initCount = 0;
  std::shared_mutex loggersMutex;
  std::unordered_map<std::string, std::unique_ptr<ZnLoggerImpl>> loggers;
};

// Built in static storage rather than on the heap: the first call comes from
// znlogInitialize, which must report running out of memory by its result, and
// none of the members allocates when constructed.
State& state() {
  alignas(State) static unsigned char storage[sizeof(State)];
  static State* const s = new (storage) State;
  return *s;
}

log4cxx::spi::LoggerRepositoryPtr repository() { return log4cxx::LogManager::getLoggerRepository(); }

// REQUIRES: state().lifecycle is held.
void applyDefaultConfiguration() {
  auto repo = repository();
  repo->resetConfiguration();
  LoggerPtr root = repo->getRootLogger();
  root->setLevel(Level::getInfo());
  auto layout = std::make_shared<log4cxx::PatternLayout>(kDefaultPattern);
  auto appender = std::make_shared<log4cxx::ConsoleAppender>(layout, log4cxx::ConsoleAppender::getSystemErr());
  appender->setName("stderr");
  log4cxx::helpers::Pool pool;
  appender->activateOptions(pool);
  root->addAppender(appender);
  // Marks the repository as configured, which also keeps log4cxx from
  // looking for a configuration file of its own on first use.
  repo->setConfigured(true);
}

bool endsWithXml(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view suffix = path.substr(path.size() - 4);
  return suffix[0] == '.' && (suffix[1] | 0x20) == 'x' && (suffix[2] | 0x20) == 'm' && (suffix[3] | 0x20) == 'l';
}

// REQUIRES: state().lifecycle is held.
int configureFromProperties(const std::string& path) {
  log4cxx::helpers::Properties properties;
  properties.load(std::make_shared<log4cxx::helpers::FileInputStream>(path));
  // The configurator reads only "log4j." keys. A file without one is not a
  // logging configuration (a wrong path, or a file of another kind);
  // applying it would change nothing, and the caller should hear about it.
  bool any = false;
  for (const auto& key : properties.propertyNames()) {
    if (key.rfind("log4j.", 0) == 0) any = true;
  }
  if (!any) return 1;
  log4cxx::PropertyConfigurator configurator;
  return configurator.doConfigure(properties, repository()) == log4cxx::spi::ConfigurationStatus::Configured ? 0
                                                                                                              : 1;
}

// REQUIRES: state().lifecycle is held.
int configureFromXml(const std::string& path) {
  // The configurator parses the whole document before it changes anything,
  // so a malformed file leaves the current configuration in place.
  log4cxx::xml::DOMConfigurator configurator;
  return configurator.doConfigure(log4cxx::File(path), repository()) ==
                 log4cxx::spi::ConfigurationStatus::Configured
             ? 0
             : 1;
}

}  // namespace

int znlogInitialize() {
  State& s = state();
  std::lock_guard lock(s.lifecycle);
  if (s.initCount > 0) {
    ++s.initCount;
    return 0;
  }
  try {
    applyDefaultConfiguration();
  } catch (...) {
    return 1;
  }
  s.initCount = 1;
  return 0;
}

int znlogConfigure(const char* path) {
  State& s = state();
  std::lock_guard lock(s.lifecycle);
  if (s.initCount == 0) return 1;
  try {
    if (path == nullptr) {
      applyDefaultConfiguration();
      return 0;
    }
    // log4cxx reports an unreadable file only as a warning on stderr, so
    // the file is checked here first.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 1;
    FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) return 1;
    std::fclose(probe);
    const std::string file(path);
    return endsWithXml(file) ? configureFromXml(file) : configureFromProperties(file);
  } catch (...) {
    return 1;
  }
}

void znlogTerminate() {
  State& s = state();
  std::lock_guard lock(s.lifecycle);
  if (s.initCount == 0 || --s.initCount > 0) return;
  {
    std::unique_lock loggersLock(s.loggersMutex);
    s.loggers.clear();
  }
  try {
    log4cxx::LogManager::shutdown();
  } catch (...) {
  }
}

ZnLogger* znlogGetLogger(const char* name) {
  if (name == nullptr) return nullptr;
  State& s = state();
  try {
    const std::string key(name);
    {
      std::shared_lock lock(s.loggersMutex);
      const auto it = s.loggers.find(key);
      if (it != s.loggers.end()) return it->second.get();
    }
    // Creation holds the lifecycle lock so that it cannot race with the
    // last znlogTerminate.
    std::lock_guard lifecycleLock(s.lifecycle);
    if (s.initCount == 0) return nullptr;
    std::unique_lock lock(s.loggersMutex);
    auto& slot = s.loggers[key];
    if (slot == nullptr) slot = std::make_unique<ZnLoggerImpl>(repository()->getLogger(key));
    return slot.get();
  } catch (...) {
    return nullptr;
  }
}
