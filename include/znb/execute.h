// ZnbExecute: runs an outside program with arguments and environment strings,
// directly or through the command shell, waits for it with a time-out and
// can keep what it printed as a one-line output log.
//
//   ZnbExecute run;
//   run.setCommand(ZnbString("/usr/bin/convert", true));
//   run.addOption(ZnbString("in.png", true));
//   run.addOption(ZnbString("out.jpg", true));
//   if (!run.run(false, true, 30)) report(run.getErrorMessage(), run.getOutputLog());
//
// The program runs in a process group of its own with standard input from
// /dev/null and inherits no descriptor besides its standard streams (see
// np_proc_execute). Without output capture its standard output and error
// are the caller's; with it both go to a temporary file that is removed
// after the run. Environment strings ("NAME=value") are added to the
// caller's environment, replacing variables of the same name.
//
// Failures give false and a catalog message of the component "Event Plugin"
// in the error text: 29 no memory for the argument or environment arrays,
// 332 temporary output file not created, 380 program not started, 377 the
// wait failed or the program did not end within the time-out (the program
// and everything it started are then ended), 378 the program ended with a
// non-zero exit code (or by a signal, reported as minus its number).
//
// When the record behind the object could not be allocated every operation
// does nothing and run returns false.
//
// Thread safety: none; an object belongs to one thread at a time. Different
// objects may run programs on different threads at once.

#ifndef ZNB_EXECUTE_H_
#define ZNB_EXECUTE_H_

#include "znb/export.h"
#include "znb/string.h"

class ZNB_CORE_API ZnbExecute {
 public:
  ZnbExecute();
  ~ZnbExecute();
  ZnbExecute(const ZnbExecute&) = delete;
  ZnbExecute& operator=(const ZnbExecute&) = delete;

  // The program to run: a path, or a name looked up in PATH.
  void setCommand(const ZnbString& command);
  // Appends one argument.
  void addOption(const ZnbString& option);
  // Appends one environment string, "NAME=value" (one without "=" is
  // ignored; a later string wins over an earlier one of the same name).
  void addEnvironment(const ZnbString& setting);

  // Runs the program and waits up to `timeout` seconds (negative: no limit).
  // `useShell`: runs "/bin/sh -c" with one line made of the command and the
  // options separated by spaces, each wrapped in double quotation marks when
  // it holds a space and does not already begin with one (the shell then
  // interprets the line, metacharacters included). Otherwise the options
  // reach the program unchanged, one argument each.
  // `captureOutput`: what the program printed (standard output and error,
  // at most its first 8191 bytes, up to a NUL byte) becomes the output log
  // with each white-space character turned into spaces, also when the run
  // fails after the start. The error text and the output log are replaced
  // only when this run sets them. True when the program ended with exit
  // code 0 within the time-out.
  bool run(bool useShell, bool captureOutput, int timeout);

  ZnbString getErrorMessage();
  ZnbString getOutputLog();

 private:
  struct Impl;
  Impl* impl;
};

#endif  // ZNB_EXECUTE_H_
