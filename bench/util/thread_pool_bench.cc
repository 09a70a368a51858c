// ZnbThreadPool running many items and waiting for them, against two peers
// with the same number of workers: a plain pool of std::threads sharing one
// std::mutex-guarded queue, and oneTBB's task_group.
//
// Two loads: 1,000,000 empty items (the cost of queueing and handing out an
// item) and 10,000 items of about 10 microseconds each (how well the
// workers are kept busy). Every iteration queues the whole load from one
// thread and waits for it; items are made beforehand, so no run measures
// allocation, except where a peer allocates per task by design.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "znb/thread_pool.h"

#ifdef ZNB_BENCH_WITH_TBB
#include <tbb/global_control.h>
#include <tbb/task_group.h>
#endif

namespace {

constexpr int kEmptyItems = 1000000;
constexpr int kTimedItems = 10000;
constexpr auto kItemTime = std::chrono::microseconds(10);

int workerCount() { return static_cast<int>(std::max(2u, std::thread::hardware_concurrency())); }

// About 10 microseconds of work, spent on the worker's own clock reads.
void spinItemTime() {
  auto end = std::chrono::steady_clock::now() + kItemTime;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// A load is a count of items, empty or timed; every run checks that each
// item ran once.
struct Load {
  int items;
  bool timed;
};
Load loadOf(const benchmark::State& state) { return {static_cast<int>(state.range(0)), state.range(1) != 0}; }

void checkRan(benchmark::State& state, long ran, long expected) {
  if (ran != expected) {
    std::fprintf(stderr, "%ld items ran, %ld expected\n", ran, expected);
    std::abort();
  }
  state.SetItemsProcessed(state.items_processed() + expected);
}

// ---- Ours -------------------------------------------------------------------

class CountingWork : public ZnbThreadPoolWork {
 public:
  bool timed = false;
  std::atomic<long>* ran = nullptr;
  int run(bool, ZnbThreadPoolCallback*, intptr_t) override {
    if (timed) spinItemTime();
    ran->fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
};

void BM_ZnbThreadPool(benchmark::State& state) {
  Load load = loadOf(state);
  ZnbThreadPool pool;
  if (!pool.start(workerCount(), 0, 0)) state.SkipWithError("pool did not start");
  std::atomic<long> ran{0};
  std::vector<CountingWork> works(load.items);
  for (CountingWork& work : works) {
    work.timed = load.timed;
    work.ran = &ran;
  }
  for (auto _ : state) {
    ran = 0;
    for (CountingWork& work : works) pool.enqueue(&work, false);
    pool.wait();
    checkRan(state, ran.load(), load.items);
  }
}

// ---- Peer: std::thread workers around one std::mutex-guarded queue -----------

struct PlainTask {
  bool timed = false;
  std::atomic<long>* ran = nullptr;
  void run() {
    if (timed) spinItemTime();
    ran->fetch_add(1, std::memory_order_relaxed);
  }
};

class PlainPool {
 public:
  explicit PlainPool(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~PlainPool() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  void enqueue(PlainTask* task) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      queue_.push_back(task);
      ++pending_;
    }
    ready_.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      PlainTask* task = queue_.front();
      queue_.pop_front();
      lock.unlock();
      task->run();
      lock.lock();
      if (--pending_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_, idle_;
  std::deque<PlainTask*> queue_;
  long pending_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

void BM_PlainMutexPool(benchmark::State& state) {
  Load load = loadOf(state);
  PlainPool pool(workerCount());
  std::atomic<long> ran{0};
  std::vector<PlainTask> tasks(load.items);
  for (PlainTask& task : tasks) {
    task.timed = load.timed;
    task.ran = &ran;
  }
  for (auto _ : state) {
    ran = 0;
    for (PlainTask& task : tasks) pool.enqueue(&task);
    pool.wait();
    checkRan(state, ran.load(), load.items);
  }
}

// ---- Peer: oneTBB task_group --------------------------------------------------

#ifdef ZNB_BENCH_WITH_TBB
void BM_TbbTaskGroup(benchmark::State& state) {
  Load load = loadOf(state);
  // The calling thread joins in on wait(), so it makes up one of the workers.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, workerCount());
  std::atomic<long> ran{0};
  tbb::task_group group;
  for (auto _ : state) {
    ran = 0;
    for (int i = 0; i < load.items; ++i)
      group.run([&ran, timed = load.timed] {
        if (timed) spinItemTime();
        ran.fetch_add(1, std::memory_order_relaxed);
      });
    group.wait();
    checkRan(state, ran.load(), load.items);
  }
}
#endif

void loads(benchmark::internal::Benchmark* b) {
  b->ArgNames({"items", "timed"})->Args({kEmptyItems, 0})->Args({kTimedItems, 1});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ZnbThreadPool)->Apply(loads);
BENCHMARK(BM_PlainMutexPool)->Apply(loads);
#ifdef ZNB_BENCH_WITH_TBB
BENCHMARK(BM_TbbTaskGroup)->Apply(loads);
#endif

}  // namespace

BENCHMARK_MAIN();
