// Fault injection for operator new in this test binary: every form of the
// global operator new (plain, array, nothrow, aligned) is replaced by one
// that counts calls and, once armed, refuses the one call after a given
// number of successes (throwing std::bad_alloc, or returning null for the
// nothrow forms). Calls from inside the logging back end are never refused
// (see heap_faults.cc). The libraries' own calls reach these definitions through the
// dynamic linker, so their containers and nothrow objects are covered too.
//
// malloc is not hooked: under AddressSanitizer it cannot be interposed, and
// the libraries' direct malloc use (the memory pool's chunks and large
// blocks) is reached through the pool's own injection instead.

#ifndef ZNB_TESTS_ALLOC_HEAP_FAULTS_H_
#define ZNB_TESTS_ALLOC_HEAP_FAULTS_H_

namespace znb_test {

// From now on operator new succeeds `successes` more times and then fails
// once, which disarms it; -1 disarms at once. Resets the refusal count.
void setNewFailAfter(long successes);

// Calls refused since the last setNewFailAfter.
long newRefusals();

}  // namespace znb_test

#endif  // ZNB_TESTS_ALLOC_HEAP_FAULTS_H_
