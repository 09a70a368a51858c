// Logging: dotted, hierarchical named loggers with five levels.
//
//   1 tracing, 2 progress, 3 notable events, 4 survivable failures, 5 errors.
//
// Loggers are configured from a log4j-style configuration file (properties
// or XML) or, with no file, by a default configuration that writes level 3
// and above to standard error.
//
//   ZnLogger* log = znlogGetLogger("ZN.Base");
//   ZN_LOG(log, 2, "Load %s", path);
//
// The level is tested before the text is formatted, so a disabled record
// costs one comparison. Thread safety: every function and logger operation
// may be called from any thread once znlogInitialize has returned.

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
  // The level from which records are written (1 to 5; 6 when the logger is off).
  virtual int getLevel() = 0;

  // Writes a printf-style record when `level` is at or above the logger's level.
  virtual void log(int level, const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6))) = 0;
  virtual void vlog(int level, const char* file, int line, const char* format, va_list args) = 0;

  // Writes the "Base Services" catalog message `messageNumber` with `args`
  // inserted, when `level` is enabled.
  virtual void logMessage(int level, const char* file, int line, int messageNumber, ...) = 0;
  virtual void vlogMessage(int level, const char* file, int line, int messageNumber, va_list args) = 0;

  // Sets the logger's own level (values outside 1 to 5 are clamped).
  virtual void setLevel(int level) = 0;

 protected:
  ~ZnLogger() = default;
};

// Sets up logging with the default configuration. Non-zero on failure. Calls nest.
ZNLOG_API int znlogInitialize();

// Configures logging from `path` (".xml" files as XML, anything else as
// properties), or resets to the default configuration for null. 0 on
// success, non-zero when the file cannot be read or parsed (the previous
// configuration then stays).
ZNLOG_API int znlogConfigure(const char* path);

// Undoes one znlogInitialize; the last one shuts logging down.
ZNLOG_API void znlogTerminate();

// The logger of that dotted name; the same name always yields the same object,
// valid until the last znlogTerminate. Null only when `name` is null.
ZNLOG_API ZnLogger* znlogGetLogger(const char* name);

// Logs a record with the caller's source position.
#define ZN_LOG(logger, level, ...) (logger)->log((level), __FILE__, __LINE__, __VA_ARGS__)
#define ZN_LOG_MESSAGE(logger, level, number, ...) \
  (logger)->logMessage((level), __FILE__, __LINE__, (number) __VA_OPT__(, ) __VA_ARGS__)

#endif  // ZNB_PLATFORM_ZNLOG_H_
