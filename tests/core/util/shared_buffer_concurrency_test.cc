// Shared buffers between threads: a pipeline with results flowing back,
// waking by post, cancelling and releasing under waiting threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "znb/shared_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives up once a deadline has passed, so that a lost wake-up fails the
// test instead of hanging it.
class Deadline : public SharedBufferCheck {
 public:
  explicit Deadline(std::chrono::seconds limit) : end_(Clock::now() + limit) {}
  int check() override { return Clock::now() >= end_ ? 1 : 0; }

 private:
  Clock::time_point end_;
};

// Gives up once told to; counts the questions.
class Switch : public SharedBufferCheck {
 public:
  int check() override {
    asked.fetch_add(1);
    return cancel.load() ? 1 : 0;
  }
  std::atomic<bool> cancel{false};
  std::atomic<int> asked{0};
};

void waitUntilAsked(const Switch& s, int times) {
  while (s.asked.load() < times) std::this_thread::yield();
}

std::string textOf(int64_t id) { return "row " + std::to_string(id); }

// One producer sends rows (id, text) through the forward pool to two
// consumers, which check each row and send (id, 3 * id) back through the
// return pool. The producer reads results whenever it waits for a forward
// buffer. Buffers of different sizes in the two pools make results cross
// buffer boundaries. Every row must come back exactly once.
TEST(SharedBufferConcurrency, ProducerAndTwoConsumersAccountForEveryRow) {
  constexpr int kRows = 100000;
  constexpr int kConsumers = 2;
  SharedBufferManager* m = ssSharedBufferManager(4, 256, 2, 3, 100, 2);
  ASSERT_NE(m, nullptr);

  std::atomic<int> badRows{0};
  auto consumer = [&] {
    Deadline deadline(std::chrono::seconds(120));
    SharedBuffer* out = nullptr;
    for (;;) {
      SharedBuffer* in = m->waitForwardReady(&deadline);
      if (in == nullptr) {
        badRows.fetch_add(1);  // timed out
        break;
      }
      const bool end = in->getRowCount() == 0;  // the producer's end mark
      while (ZnbDatavar* row = in->nextRow()) {
        const int64_t id = row[0].asInt64();
        if (textOf(id) != row[1].asString().asCstr()) badRows.fetch_add(1);
        ZnbDatavar* result = out != nullptr ? out->nextRow() : nullptr;
        if (result == nullptr) {
          if (out != nullptr) out->done();
          out = m->waitReturnFree(&deadline);
          if (out == nullptr) {
            badRows.fetch_add(1);
            break;
          }
          result = out->nextRow();
        }
        result[0].assign(id);
        result[1].assign(3 * id);
      }
      in->done();
      if (end) break;
    }
    if (out != nullptr) out->done();
  };
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i) consumers.emplace_back(consumer);

  Deadline deadline(std::chrono::seconds(120));
  std::vector<int> seen(kRows, 0);
  int sent = 0, ends = 0, received = 0, wrongResults = 0;
  while (sent < kRows || ends < kConsumers || received < kRows) {
    const bool sending = sent < kRows || ends < kConsumers;
    SharedBuffer* fwd = nullptr;
    SharedBuffer* ret = nullptr;
    if (!m->waitForwardFreeOrReturnReady(&deadline, sending ? &fwd : nullptr, received < kRows ? &ret : nullptr)) {
      ADD_FAILURE() << "wait failed: sent " << sent << ", received " << received;
      break;
    }
    if (ret != nullptr) {
      while (ZnbDatavar* row = ret->nextRow()) {
        const int64_t id = row[0].asInt64();
        if (id < 0 || id >= kRows || row[1].asInt64() != 3 * id) {
          ++wrongResults;
          continue;
        }
        ++seen[id];
        ++received;
      }
      ret->done();
    }
    if (fwd != nullptr) {
      if (sent == kRows) {
        ++ends;  // no rows
      } else {
        while (sent < kRows) {
          ZnbDatavar* row = fwd->nextRow();
          if (row == nullptr) break;
          row[0].assign(int64_t{sent});
          row[1].assign(textOf(sent).c_str());
          ++sent;
        }
      }
      fwd->done();
    }
  }
  for (std::thread& t : consumers) t.join();

  EXPECT_EQ(badRows.load(), 0);
  EXPECT_EQ(wrongResults, 0);
  EXPECT_EQ(received, kRows);
  int missing = 0, twice = 0;
  for (int n : seen) {
    missing += n == 0;
    twice += n > 1;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_TRUE(m->waitReturnAllFree(&deadline));
  int ready = -1, free = -1;
  m->getForwardCounts(&ready, &free);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(free, 4);
  m->release();
}

// The waiter is asked once before it sleeps; a done() while it sleeps must
// wake it at once, not after its time-out (which would ask again).
TEST(SharedBufferConcurrency, WaiterWakesWhenABufferIsHandedIn) {
  SharedBufferManager* m = ssSharedBufferManager(1, 1, 1, 1, 1, 1);
  ASSERT_NE(m, nullptr);
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "waitForwardReady" : "waitForwardFreeOrReturnReady");
    Switch check;
    SharedBuffer* got = nullptr;
    SharedBuffer* w = forward ? m->takeFreeForward() : m->waitReturnFree(nullptr);
    ASSERT_NE(w, nullptr);
    std::thread waiter([&] {
      if (forward) {
        got = m->waitForwardReady(&check);
      } else {
        m->waitForwardFreeOrReturnReady(&check, nullptr, &got);
      }
    });
    waitUntilAsked(check, 1);
    w->done();
    waiter.join();
    EXPECT_EQ(got, w);
    EXPECT_EQ(check.asked.load(), 1);
    if (got != nullptr) got->done();
  }
  m->release();
}

// Two threads wait for one kind of buffer; each hand-in wakes one of them
// with the buffer, and neither is left asleep past a hand-in.
TEST(SharedBufferConcurrency, EveryWaiterOfOneKindIsServed) {
  SharedBufferManager* m = ssSharedBufferManager(2, 1, 1, 0, 0, 0);
  ASSERT_NE(m, nullptr);
  SharedBuffer* a = m->takeFreeForward();
  SharedBuffer* b = m->takeFreeForward();
  Switch checks[2];
  SharedBuffer* got[2] = {nullptr, nullptr};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) waiters.emplace_back([&, i] { got[i] = m->waitForwardReady(&checks[i]); });
  waitUntilAsked(checks[0], 1);
  waitUntilAsked(checks[1], 1);
  a->done();
  b->done();
  for (std::thread& t : waiters) t.join();
  EXPECT_TRUE((got[0] == a && got[1] == b) || (got[0] == b && got[1] == a));
  // A waiter that lost the race for the first buffer may have slept again
  // and been asked once more, but never waited out a time-out for the second.
  EXPECT_LE(checks[0].asked.load() + checks[1].asked.load(), 3);
  for (SharedBuffer* g : got) {
    if (g != nullptr) g->done();
  }
  m->release();
}

// A check that turns to cancelling while the wait sleeps ends the wait
// within 300 milliseconds, for each kind of wait.
TEST(SharedBufferConcurrency, CancellingCheckEndsAWaitSoon) {
  SharedBufferManager* m = ssSharedBufferManager(1, 1, 1, 1, 1, 1);
  ASSERT_NE(m, nullptr);
  SharedBuffer* fwd = m->takeFreeForward();  // nothing free, nothing ready
  SharedBuffer* ret = m->waitReturnFree(nullptr);
  ASSERT_TRUE(fwd != nullptr && ret != nullptr);
  const char* names[] = {"waitForwardReady", "waitReturnFree", "waitReturnAllFree", "waitForwardFreeOrReturnReady"};
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(names[kind]);
    Switch check;
    std::atomic<bool> result{true};
    Clock::time_point ended;
    std::thread waiter([&] {
      SharedBuffer* f = nullptr;
      SharedBuffer* r = nullptr;
      switch (kind) {
        case 0: result = m->waitForwardReady(&check) != nullptr; break;
        case 1: result = m->waitReturnFree(&check) != nullptr; break;
        case 2: result = m->waitReturnAllFree(&check); break;
        default: result = m->waitForwardFreeOrReturnReady(&check, &f, &r); break;
      }
      ended = Clock::now();
    });
    waitUntilAsked(check, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // asleep by now
    const Clock::time_point cancelled = Clock::now();
    check.cancel = true;
    waiter.join();
    EXPECT_FALSE(result.load());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelled).count(), 300);
  }
  fwd->done();
  ret->done();
  m->release();
}

// release() while threads wait and buffers are out: the waits end at once
// with nothing, buffers out stay usable, and the last done() frees the
// manager (the sanitizer builds see a use after free or a leak).
TEST(SharedBufferConcurrency, ReleaseEndsWaitsAndOutlivesBuffersOut) {
  SharedBufferManager* m = ssSharedBufferManager(1, 2, 1, 1, 2, 1);
  ASSERT_NE(m, nullptr);
  SharedBuffer* fwd = m->takeFreeForward();
  ASSERT_NE(fwd, nullptr);
  Switch readerCheck, writerCheck;
  std::atomic<int> handedOut{0};
  std::thread reader([&] { handedOut += m->waitForwardReady(&readerCheck) != nullptr ? 1 : 0; });
  std::thread writer([&] {
    SharedBuffer* ret = m->waitReturnFree(nullptr);
    handedOut += m->waitReturnAllFree(&writerCheck) ? 1 : 0;  // its own buffer is out
    ret->nextRow()[0].assign("after release");
    ret->done();
  });
  waitUntilAsked(readerCheck, 1);
  waitUntilAsked(writerCheck, 1);
  m->release();
  reader.join();
  writer.join();
  EXPECT_EQ(handedOut.load(), 0);
  // Woken by release(), not by a time-out (which would have asked again).
  EXPECT_EQ(readerCheck.asked.load(), 1);
  EXPECT_EQ(writerCheck.asked.load(), 1);
  fwd->nextRow()[0].assign(int64_t{1});
  fwd->done();  // the last buffer out: the manager goes
}

}  // namespace
