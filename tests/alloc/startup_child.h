// The start-up sweep runs in a fresh copy of the test binary, and each of its
// attempts in a process forked from that copy: initialisation brings up
// process-wide services (the base runtime, logging, the catalog, the
// dependency library) whose state after a start-up that failed halfway is
// exactly what is being tested, so no attempt may inherit another's, and the
// test binary's own process has those services running for the other tests.
// The copy is told what to do through the environment.

#ifndef ZNB_TESTS_ALLOC_STARTUP_CHILD_H_
#define ZNB_TESTS_ALLOC_STARTUP_CHILD_H_

#include <cstdlib>

namespace znb_test {

// Names the variable that makes this process the start-up sweep's copy; its
// value is the fixture home.
inline constexpr const char kStartupChildVariable[] = "ZNB_ALLOC_STARTUP_CHILD";

inline bool isStartupChild() { return std::getenv(kStartupChildVariable) != nullptr; }

}  // namespace znb_test

#endif  // ZNB_TESTS_ALLOC_STARTUP_CHILD_H_
