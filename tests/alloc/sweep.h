// The allocation-failure sweep: runs an operation again and again with the
// Nth allocation failing, for N = 0, 1, 2, ... until a run meets no injected
// failure, and checks every run against a run without injection.

#ifndef ZNB_TESTS_ALLOC_SWEEP_H_
#define ZNB_TESTS_ALLOC_SWEEP_H_

#include <functional>
#include <string>
#include <vector>

#include "znb/string.h"

namespace znb_test {

// What one run of an operation did.
struct Outcome {
  bool failed = false;  // the operation reported a failure
  bool hasText = true;  // the operation has an error text ...
  ZnbString error;      // ... and this is it
  std::string result;   // everything it produced, rendered for comparison
};

// Where the failure is injected.
enum class FaultSource {
  kPool,      // ZnbMemPool::getBytes: the Nth and every later request fails
  kPoolOnce,  // ZnbMemPool::getBytes: the Nth request alone fails
  kNew,       // operator new: the Nth call alone fails
};

const char* sourceName(FaultSource source);

// "null" or the text in quotes, so that null and empty differ.
std::string show(const ZnbString& s);

// The failure injection of one run, handed to the operation: it calls
// start() where the operation proper begins (after any preparation of its
// own) and stop() where it ends, so that what it then reads back to describe
// the outcome is made with memory available again. Between the two it must
// not use the heap itself (every operator new call counts); std::bad_alloc
// escaping it is a fault. The sweep stops a run the operation left running.
class Injection {
 public:
  // n < 0: nothing is injected.
  Injection(FaultSource source, int n) : source_(source), n_(n) {}
  Injection(const Injection&) = delete;
  Injection& operator=(const Injection&) = delete;
  ~Injection() { stop(); }

  void start();
  void stop();
  // Whether a request was refused, and how many pooled ones.
  bool hit() const { return hit_; }
  long pooledRefused() const { return pooledRefused_; }

 private:
  FaultSource source_;
  int n_;
  bool running_ = false;
  bool hit_ = false;
  long pooledRefused_ = 0;
};

using Operation = std::function<Outcome(Injection& fault)>;

// Runs `op` with the Nth allocation from `source` failing, N = 0, 1, ...,
// until a run meets no injected failure. Each run must either report a
// failure (an error text, when the operation has one, that is message 444;
// while the pool stays empty a null text passes, since none can be made) or
// produce exactly what the run without injection produced; and it must give
// back every pool block it took. `alsoAccepted` lists the operation's own
// documented texts for running out of memory. Returns the number of runs.
int sweep(FaultSource source, const Operation& op,
          const std::vector<std::string>& alsoAccepted = {});

// The text of message 444 ("Base Services").
std::string outOfMemoryText();

}  // namespace znb_test

#endif  // ZNB_TESTS_ALLOC_SWEEP_H_
