#include "alloc/sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "alloc/heap_faults.h"
#include "core/runtime/mempool_faults.h"
#include "znb/mempool.h"
#include "znb/message.h"
#include "testing/concat.h"

namespace znb_test {
namespace {

// Upper bound on runs: an operation that still meets failures after this
// many is looping on failure rather than giving up.
constexpr int kMaxRuns = 20000;

// Pooled requests less pooled frees, from the pool's counters. A refused
// request is counted too, though it hands nothing out.
long pooledRequestsLessFrees() {
  unsigned long tiny = 0, small = 0, med = 0, large = 0, unmanaged = 0, total = 0, frees = 0;
  std::sscanf(ZnbMemPool::getStats(), "Tiny: %lu Small %lu Med: %lu Large: %lu Unmanaged: %lu Total: %lu Frees: %lu",
              &tiny, &small, &med, &large, &unmanaged, &total, &frees);
  return static_cast<long>(tiny + small + med + large) - static_cast<long>(frees);
}

}  // namespace

const char* sourceName(FaultSource source) {
  switch (source) {
    case FaultSource::kPool:
      return "pool";
    case FaultSource::kPoolOnce:
      return "pool once";
    case FaultSource::kNew:
      return "operator new";
  }
  return "?";
}

void Injection::start() {
  if (n_ < 0 || running_) return;
  running_ = true;
  if (source_ == FaultSource::kNew) {
    setNewFailAfter(n_);
  } else {
    znb::testing::setMemPoolFailAfter(n_, source_ == FaultSource::kPoolOnce);
  }
}

void Injection::stop() {
  if (!running_) return;
  running_ = false;
  if (source_ == FaultSource::kNew) {
    hit_ = newRefusals() > 0;
    setNewFailAfter(-1);
  } else {
    const znb::testing::MemPoolRefusals refused = znb::testing::memPoolRefusals();
    znb::testing::setMemPoolFailAfter(-1);
    hit_ = refused.pooled + refused.unmanaged > 0;
    pooledRefused_ = refused.pooled;
  }
}

std::string show(const ZnbString& s) { return s.isNull() ? "null" : znb::testing::concat('\'', s.asCstr(), '\''); }

std::string outOfMemoryText() { return znb_get_message(__FILE__, __LINE__, "Base Services", 444).asCstr(); }

int sweep(FaultSource source, const Operation& op, const std::vector<std::string>& alsoAccepted) {
  Injection none(source, -1);
  const Outcome reference = op(none);
  EXPECT_FALSE(reference.failed) << "without injection: " << show(reference.error);
  if (reference.failed) return 0;
  const std::string oom = outOfMemoryText();
  // A faulty operation fails most runs alike: a few reports are enough.
  const auto reports = [] {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  };
  const int reportsBefore = reports();
  for (int n = 0; n < kMaxRuns; ++n) {
    const long before = pooledRequestsLessFrees();
    Injection fault(source, n);
    Outcome run;
    try {
      run = op(fault);
    } catch (const std::bad_alloc&) {
      fault.stop();
      ADD_FAILURE() << "std::bad_alloc escaped the operation (" << sourceName(source) << " allocation " << n << ")";
      return n + 1;
    }
    fault.stop();
    const bool hit = fault.hit();
    // The error text is read out and let go, so that only blocks the
    // operation itself kept count below.
    const bool errorNull = run.error.isNull();
    const std::string errorText = show(run.error);
    const std::string text = run.error.asCstr();
    run.error.setNull(false);
    const long after = pooledRequestsLessFrees() - fault.pooledRefused();
    SCOPED_TRACE(znb::testing::concat(sourceName(source), " allocation ", n, " fails"));
    EXPECT_EQ(after, before) << "pool blocks left behind";
    if (!hit) {
      EXPECT_FALSE(run.failed) << errorText;
      EXPECT_EQ(run.result, reference.result);
      return n + 1;
    }
    if (run.failed) {
      if (run.hasText) {
        // While the pool stays empty no text can be made; a text that was
        // had must still be the one for running out of memory.
        const bool known =
            text == oom || std::find(alsoAccepted.begin(), alsoAccepted.end(), text) != alsoAccepted.end();
        if (source != FaultSource::kPool || !errorNull) {
          EXPECT_TRUE(known) << "error text " << errorText;
        }
      }
    } else {
      EXPECT_EQ(run.result, reference.result) << "success reported with different data";
    }
    if (reports() - reportsBefore >= 5) return n + 1;
  }
  ADD_FAILURE() << "still meeting failures after " << kMaxRuns << " runs";
  return kMaxRuns;
}

}  // namespace znb_test
