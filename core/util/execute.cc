#include "znb/execute.h"

#include <stdlib.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "znb/message.h"
#include "znsys.h"

namespace {

constexpr const char* kComponent = "Event Plugin";
// The output log holds at most this many bytes of what the program printed.
constexpr int64_t kMaxOutputBytes = 8191;

// The option as it goes into a shell line: wrapped in double quotation marks
// when it holds a space and is not quoted already.
std::string shellWord(const ZnbString& text) {
  const char* bytes = text.isNull() ? "" : text.asCstr();
  if (bytes[0] != '"' && std::string(bytes).find(' ') != std::string::npos) {
    return '"' + std::string(bytes) + '"';
  }
  return bytes;
}

// The text the program printed, each white-space character turned into as
// many spaces as it has bytes, up to the first NUL. Null when nothing usable
// was read.
ZnbString readOutputLog(NpFile* file, int64_t size) {
  const auto want = static_cast<int>(std::min(size, kMaxOutputBytes));
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(want) + 1));
  ZnbString log;
  if (buffer == nullptr) {
    log.assign("Failed to allocate memory to read program output");
    return log;
  }
  const int got = np_fio_seek64(file, 0, 0) == 0 ? np_fio_getb(file, buffer, want) : -1;
  if (got > 0 && buffer[0] != '\0') {
    buffer[got] = '\0';
    for (char* at = buffer; *at != '\0';) {
      int width = 1;
      if (np_uchar_isspace(at, &width) != 0) std::fill(at, at + width, ' ');
      at += std::max(width, 1);
    }
    log.assign(buffer);
  }
  free(buffer);
  return log;
}

}  // namespace

struct ZnbExecute::Impl {
  ZnbString error;
  ZnbString command;
  std::vector<ZnbString> options;
  std::vector<ZnbString> environment;
  ZnbString outputLog;

  void outOfMemory() { error = ZNB_COMPONENT_MESSAGE(kComponent, 29, ""); }
  void notStarted(const char* why) { error = ZNB_COMPONENT_MESSAGE(kComponent, 380, why); }
  void waitFailed(const char* why) { error = ZNB_COMPONENT_MESSAGE(kComponent, 377, why); }
  bool start(bool useShell, int options, const NpProcRedirect& record, NpProc** process);
};

ZnbExecute::ZnbExecute() : impl(new (std::nothrow) Impl) {}

ZnbExecute::~ZnbExecute() { delete impl; }

void ZnbExecute::setCommand(const ZnbString& command) {
  if (impl != nullptr) impl->command = command;
}

void ZnbExecute::addOption(const ZnbString& option) {
  if (impl == nullptr) return;
  try {
    impl->options.push_back(option);
  } catch (const std::bad_alloc&) {
    impl->outOfMemory();
  }
}

void ZnbExecute::addEnvironment(const ZnbString& setting) {
  if (impl == nullptr) return;
  try {
    impl->environment.push_back(setting);
  } catch (const std::bad_alloc&) {
    impl->outOfMemory();
  }
}

ZnbString ZnbExecute::getErrorMessage() { return impl != nullptr ? impl->error : ZnbString(); }

ZnbString ZnbExecute::getOutputLog() { return impl != nullptr ? impl->outputLog : ZnbString(); }

// Starts the program; false (with the error text set) when it could not be.
bool ZnbExecute::Impl::start(bool useShell, int processOptions, const NpProcRedirect& record,
                             NpProc** process) {
  int result;
  try {
    const char* program = command.isNull() ? "" : command.asCstr();
    if (useShell) {
      std::string line = shellWord(command);
      for (const ZnbString& option : options) line += ' ' + shellWord(option);
      result = np_proc_shellexec(line.c_str(), processOptions, &record, process);
    } else {
      if (program[0] == '\0') {
        notStarted("no program was named");
        return false;
      }
      std::vector<const char*> argv{program};
      for (const ZnbString& option : options) argv.push_back(option.isNull() ? "" : option.asCstr());
      argv.push_back(nullptr);
      result = np_proc_execute(argv.data(), processOptions, &record, process);
    }
  } catch (const std::bad_alloc&) {
    outOfMemory();
    return false;
  }
  if (result != 0) notStarted(np_proc_geterr(*process));
  return result == 0;
}

bool ZnbExecute::run(bool useShell, bool captureOutput, int timeout) {
  if (impl == nullptr) return false;
  // A time-out ends the program's group before its output is read, so the
  // log never races with a program still writing.
  int processOptions = NP_PROC_INHERIT_ENV | NP_PROC_KILL_ON_TIMEOUT;
  if (!impl->environment.empty()) processOptions |= NP_PROC_ENVIRONMENT;
  if (captureOutput) processOptions |= NP_PROC_REDIRECT;

  std::vector<const char*> environment;
  try {
    for (const ZnbString& setting : impl->environment) {
      if (!setting.isNull()) environment.push_back(setting.asCstr());
    }
    environment.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    impl->outOfMemory();
    return false;
  }

  char outputPath[1024] = "";
  NpFile* output = nullptr;
  if (captureOutput) {
    const int code = np_fio_tmpfile(nullptr, "runprog", outputPath, sizeof outputPath, &output);
    if (code != 0) {
      impl->error = ZNB_COMPONENT_MESSAGE(kComponent, 332, code, "", np_fio_errdesc(code));
      return false;
    }
  }

  NpProcRedirect record{nullptr, nullptr, captureOutput ? outputPath : nullptr,
                        (processOptions & NP_PROC_ENVIRONMENT) != 0 ? environment.data() : nullptr};
  NpProc* process = nullptr;
  bool ok = impl->start(useShell, processOptions, record, &process);
  if (ok) {
    int status = NP_PROC_ENDED;
    int exitCode = 0;
    if (np_proc_wait(process, timeout, &status, &exitCode) != 0) {
      impl->waitFailed(np_proc_geterr(process));
      ok = false;
    } else if (status == NP_PROC_ABNORMAL) {
      impl->error = ZNB_COMPONENT_MESSAGE(kComponent, 378, exitCode);
      ok = false;
    } else if (status != NP_PROC_ENDED) {
      // A time-out is a failure, never a normal end: the process layer's
      // text says how long the program had.
      impl->waitFailed(np_proc_geterr(process));
      ok = false;
    }
    NpStatRecord info{};
    if (captureOutput && np_fio_stat64(outputPath, &info) == 0 && info.size > 0) {
      ZnbString log = readOutputLog(output, info.size);
      if (!log.isNull()) impl->outputLog = log;
    }
  }

  if (output != nullptr) {
    np_fio_close(output);
    np_fio_unlink(outputPath);
  }
  if (process != nullptr) np_proc_destroy(process);
  return ok;
}
