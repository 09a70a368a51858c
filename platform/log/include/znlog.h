// Logging: dotted, hierarchical named loggers with five levels.
//
//   1 tracing, 2 progress, 3 notable events, 4 survivable failures, 5 errors.
//
// Loggers are configured from a log4j-style configuration file (properties
// or XML) or, with no file, by a default configuration that writes level 3
// and above to standard error as
//   2024-05-01 12:00:00,123 INFO  ZN.Base startup.cc:42 - text
// In a configuration file the levels are TRACE, DEBUG, INFO, WARN and ERROR
// for 1 to 5; a logger without a level of its own takes its parent's ("ZN"
// is the parent of "ZN.Base"). Records carry the caller's source file and
// line, so layouts can show them (%F or %f, and %L).
//
//   ZnLogger* log = znlogGetLogger("ZN.Base");
//   ZN_LOG(log, 2, "Load %s", path);
//   ZN_LOG_MESSAGE(log, 4, 1455, path);
//
// The level is tested before the text is formatted, so a disabled record
// costs one comparison and its arguments are never read. Texts of any length
// are written whole. Thread safety: every function and logger operation may
// be called from any thread once znlogInitialize has returned.

#ifndef ZNB_PLATFORM_ZNLOG_H_
#define ZNB_PLATFORM_ZNLOG_H_

#include <cstdarg>

#define ZNLOG_API __attribute__((visibility("default")))

// The levels the system uses.
enum ZnLogLevel {
  kZnLogTrace = 1,
  kZnLogProgress = 2,
  kZnLogNotable = 3,
  kZnLogWarning = 4,
  kZnLogError = 5,
};

class ZNLOG_API ZnLogger {
 public:
  // The lowest level (1 to 5) whose records the logger writes, taking the
  // level it inherits when it has none of its own; 6 when it writes none
  // (level OFF, or FATAL from a configuration file).
  virtual int getLevel() = 0;

  // Writes a printf-style record when `level` is at or above the logger's
  // level; levels outside 1 to 5 count as the nearest of them. `file` (may
  // be null) and `line` name the caller's position.
  virtual void log(int level, const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6))) = 0;
  virtual void vlog(int level, const char* file, int line, const char* format, va_list args) = 0;

  // Writes the "Base Services" catalog message `messageNumber` with `args`
  // inserted, when `level` is enabled. When the catalog cannot deliver the
  // message, its explanation is written instead.
  virtual void logMessage(int level, const char* file, int line, int messageNumber, ...) = 0;
  virtual void vlogMessage(int level, const char* file, int line, int messageNumber, va_list args) = 0;

  // Sets the logger's own level: 1 to 5 as above; 6 or more turns it off;
  // 0 or less removes its own level, so that it inherits its parent's again
  // (start-up does that before it applies the configuration file).
  virtual void setLevel(int level) = 0;

 protected:
  ~ZnLogger() = default;
};

// Sets up logging with the default configuration. Non-zero on failure. Calls
// nest: each successful call needs one znlogTerminate.
ZNLOG_API int znlogInitialize();

// Configures logging from `path` (".xml" files, compared without regard to
// case, as XML, anything else as properties), or resets to the default
// configuration for null. A file is applied over the current configuration
// the log4j way: loggers it names take its levels and appenders, others keep
// theirs. 0 on success; non-zero when logging is not initialised, or when
// the file does not exist, cannot be read, holds no logging settings or is
// not well-formed XML; the previous configuration then stays.
ZNLOG_API int znlogConfigure(const char* path);

// Undoes one znlogInitialize; the last one shuts logging down, closing the
// appenders and destroying every logger object.
ZNLOG_API void znlogTerminate();

// The logger of that dotted name; the same name always yields the same
// object, valid until the last znlogTerminate. Null when `name` is null or
// logging is not initialised.
ZNLOG_API ZnLogger* znlogGetLogger(const char* name);

// Logs a record with the caller's source position.
#define ZN_LOG(logger, level, ...) (logger)->log((level), __FILE__, __LINE__, __VA_ARGS__)
#define ZN_LOG_MESSAGE(logger, level, number, ...) \
  (logger)->logMessage((level), __FILE__, __LINE__, (number) __VA_OPT__(, ) __VA_ARGS__)

#endif  // ZNB_PLATFORM_ZNLOG_H_
