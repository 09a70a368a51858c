// RTProfiler: time spent in named sections of code, less the time of the
// sections nested inside them, and how often each ran.
//
//   RTProfiler p;
//   p.enter();
//   ...                       // may hold enter()/exit("inner") pairs
//   p.exit("outer");          // outer's time excludes inner's
//   int ms, count;
//   p.getData("outer", &ms, &count);
//
// Times come from the portable layer's stamps (seconds, milliseconds,
// microseconds). Section names are compared byte-wise, case-sensitively, on
// their first 255 bytes. Diagnostics go to the logger "ZN.RTProfiler".
//
// Thread safety: none; a profiler belongs to one thread at a time.

#ifndef ZNB_PROFILER_H_
#define ZNB_PROFILER_H_

#include "znb/export.h"

class ZNB_CORE_API RTProfiler {
 public:
  // Empty stack and totals.
  RTProfiler();
  ~RTProfiler();
  // Copies the other profiler's totals (not its open sections or its walk
  // position); each profiler keeps its own state.
  RTProfiler& operator=(const RTProfiler& other);
  RTProfiler(const RTProfiler&) = delete;

  // Opens a section starting now.
  void enter();
  // Closes the innermost open section and adds its own time (its elapsed
  // time less that of the sections completed inside it) and one call to the
  // total of `name`. Without an open section logs "Inconsistent profile
  // entry/exit count for %s." (level 5) and changes nothing.
  void exit(const char* name);
  // Sets both outputs to 0, then to the total of `name` in whole
  // milliseconds and its count. False when `name` has no total. Either
  // output may be null.
  bool getData(const char* name, int* milliseconds, int* count);
  // Walks the section names in order: `first` true gives the first name,
  // false the next one; null past the last name. Names stay valid until the
  // next reset or assignment.
  const char* getId(bool first);
  // At logger level 1 or below: logs "Profiler dump %s" with `label` and one
  // record "name,milliseconds,count" per section.
  void dump(const char* label);
  // Logs "Profiler reset %s" with `label` (level 1) and forgets every open
  // section and total.
  void reset(const char* label);

 private:
  struct State;
  State* state;
};

#endif  // ZNB_PROFILER_H_
