// Moving rows of variants from a producer thread to a consumer thread
// through a shared buffer manager, beside a std::mutex + std::condition_variable
// queue of std::vector rows; and how long a sleeping reader takes to run
// after the hand-in that wakes it.
//
// Throughput: 1,000,000 rows of 5 values (integer, text, decimal, date,
// boolean) per iteration, through 4 forward buffers of 1,000 rows, against
// a queue bounded at the same 4,000 rows. Both sides assign the same
// prepared values and the consumer reads every value. The CPU column is the
// whole process's, which tells the two apart on a busy machine where the
// elapsed time does not.
//
// Latency: the reader is asleep in its wait (it has been asked its check
// and then left alone for a while) when the writer hands a buffer in; the
// time from just before done() (notify_one for the peer) to the first
// instruction after the wait returns is one sample. The time column is the
// mean; median_us and p90_us are the figures to read.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/testing/core_runtime.h"
#include "znb/date.h"
#include "znb/real.h"
#include "znb/shared_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000000;
constexpr int kColumns = 5;
constexpr int kBuffers = 4;
constexpr int kBufferRows = 1000;
constexpr int kDistinct = 1024;  // distinct texts, reused round-robin

// The prepared values a producer draws from. Made inside each benchmark:
// variant records may not outlive the memory pool.
struct Values {
  std::vector<ZnbString> texts;
  ZnbReal real{int64_t{12345}};
  ZnbDate date{2024, 5, 1, 12, 30, 0};
  Values() {
    for (int i = 0; i < kDistinct; ++i) {
      texts.emplace_back(std::string("text-").append(std::to_string(i * 7919)).c_str(), false);
    }
  }
  void fill(ZnbDatavar* row, int64_t id) const {
    row[0].assign(id);
    row[1].assign(texts[id & (kDistinct - 1)]);
    row[2].assign(real);
    row[3].assign(date);
    row[4].assign((id & 1) != 0);
  }
};

// What a consumer takes from a row: every value is looked at.
uint64_t readRow(const ZnbDatavar* row) {
  unsigned int size = 0;
  row[2].getRaw(&size);
  return static_cast<uint64_t>(row[0].asInt64()) + static_cast<unsigned>(row[1].length()) + size +
         static_cast<uint64_t>(row[3].asDate().asDouble()) + (row[4].asBool() ? 1 : 0);
}

void checkSum(uint64_t got, uint64_t expected) {
  if (got != expected) {
    std::fprintf(stderr, "consumer read %llu, expected %llu\n", static_cast<unsigned long long>(got),
                 static_cast<unsigned long long>(expected));
    std::abort();
  }
}

// The sum readRow gives over all rows, worked out once through the same code.
uint64_t expectedSum(const Values& values) {
  ZnbDatavar row[kColumns];
  uint64_t sum = 0;
  for (int64_t id = 0; id < kRows; ++id) {
    values.fill(row, id);
    sum += readRow(row);
  }
  return sum;
}

void BM_SharedBuffer_Pipeline_Manager(benchmark::State& state) {
  const Values values;
  const uint64_t expected = expectedSum(values);
  for (auto _ : state) {
    SharedBufferManager* m = ssSharedBufferManager(kBuffers, kBufferRows, kColumns, 0, 0, 0);
    uint64_t sum = 0;
    std::thread consumer([&] {
      while (SharedBuffer* in = m->waitForwardReady(nullptr)) {
        if (in->getRowCount() == 0) {  // the end
          in->done();
          break;
        }
        while (const ZnbDatavar* row = in->nextRow()) sum += readRow(row);
        in->done();
      }
    });
    int64_t id = 0;
    SharedBuffer* out = nullptr;
    while (id < kRows) {
      m->waitForwardFreeOrReturnReady(nullptr, &out, nullptr);
      for (ZnbDatavar* row; id < kRows && (row = out->nextRow()) != nullptr; ++id) values.fill(row, id);
      out->done();
    }
    m->waitForwardFreeOrReturnReady(nullptr, &out, nullptr);
    out->done();  // no rows: the end
    consumer.join();
    m->release();
    checkSum(sum, expected);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SharedBuffer_Pipeline_Manager)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A queue of rows bounded at as many rows as the manager's buffers hold.
class RowQueue {
 public:
  void push(std::vector<ZnbDatavar>&& row) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [this] { return rows_.size() < kBuffers * kBufferRows; });
    rows_.push_back(std::move(row));
    lock.unlock();
    notEmpty_.notify_one();
  }
  std::vector<ZnbDatavar> pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return !rows_.empty(); });
    std::vector<ZnbDatavar> row = std::move(rows_.front());
    rows_.pop_front();
    lock.unlock();
    notFull_.notify_one();
    return row;
  }

 private:
  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<std::vector<ZnbDatavar>> rows_;
};

void BM_SharedBuffer_Pipeline_MutexQueue(benchmark::State& state) {
  const Values values;
  const uint64_t expected = expectedSum(values);
  for (auto _ : state) {
    RowQueue queue;
    uint64_t sum = 0;
    std::thread consumer([&] {
      for (;;) {
        std::vector<ZnbDatavar> row = queue.pop();
        if (row.empty()) break;  // the end
        sum += readRow(row.data());
      }
    });
    for (int64_t id = 0; id < kRows; ++id) {
      std::vector<ZnbDatavar> row(kColumns);
      values.fill(row.data(), id);
      queue.push(std::move(row));
    }
    queue.push({});
    consumer.join();
    checkSum(sum, expected);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SharedBuffer_Pipeline_MutexQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// ---- Wake-up latency ----

constexpr int kSamples = 200;                         // per iteration
constexpr auto kSettle = std::chrono::microseconds(300);  // the reader is asleep by then

// Counts the waits that are about to sleep.
class Asked : public SharedBufferCheck {
 public:
  int check() override {
    count.fetch_add(1);
    return 0;
  }
  std::atomic<int> count{0};
};

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

void BM_SharedBuffer_WakeLatency_Manager(benchmark::State& state) {
  SharedBufferManager* m = ssSharedBufferManager(1, 1, 1, 0, 0, 0);
  std::vector<double> micros;
  for (auto _ : state) {
    double total = 0;
    for (int i = 0; i < kSamples; ++i) {
      Asked asked;
      Clock::time_point woke;
      Clock::time_point handedIn;
      SharedBuffer* w = m->takeFreeForward();
      std::thread reader([&] {
        SharedBuffer* r = m->waitForwardReady(&asked);
        woke = Clock::now();
        r->done();
      });
      while (asked.count.load() == 0) std::this_thread::yield();
      std::this_thread::sleep_for(kSettle);
      handedIn = Clock::now();
      w->done();
      reader.join();
      const double us = std::chrono::duration<double, std::micro>(woke - handedIn).count();
      micros.push_back(us);
      total += us;
    }
    state.SetIterationTime(total / 1e6);
  }
  m->release();
  report(state, micros);
}
BENCHMARK(BM_SharedBuffer_WakeLatency_Manager)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);

void BM_SharedBuffer_WakeLatency_CondVar(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<double> micros;
  for (auto _ : state) {
    double total = 0;
    for (int i = 0; i < kSamples; ++i) {
      bool posted = false;
      std::atomic<bool> waiting{false};
      Clock::time_point woke;
      Clock::time_point handedIn;
      std::thread reader([&] {
        std::unique_lock<std::mutex> lock(mutex);
        waiting = true;
        cv.wait(lock, [&] { return posted; });
        woke = Clock::now();
      });
      while (!waiting.load()) std::this_thread::yield();
      std::this_thread::sleep_for(kSettle);
      handedIn = Clock::now();
      {
        std::lock_guard<std::mutex> lock(mutex);
        posted = true;
      }
      cv.notify_one();
      reader.join();
      const double us = std::chrono::duration<double, std::micro>(woke - handedIn).count();
      micros.push_back(us);
      total += us;
    }
    state.SetIterationTime(total / 1e6);
  }
  report(state, micros);
}
BENCHMARK(BM_SharedBuffer_WakeLatency_CondVar)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
