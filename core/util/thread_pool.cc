/*
 * Bridges ZnbThreadPool and its work objects onto the runtime's ZnTP pool. Copies of a
 * ZnbThreadPool share one heap Shared record counted by `owners`, and the last copy released
 * destroys the runtime pool. Each work object carries a header that prepare fills with a ZnTPItem
 * pointing at the bridge table and back at the work, so the runtime's drop and run calls reach the
 * work's virtual methods. While it runs, a work gets a ThreadPoolCB that forwards done, enqueue
 * and ask to the runtime context.
 */
#include "znb/thread_pool.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "znbb.h"

// The flag and question values pass to the runtime unchanged, so they must equal its constants.
static_assert(ZnbThreadPool::kStartPaused == kZnTPStartPaused, "start flags are the runtime's");
static_assert(ZnbThreadPoolCallback::kAskStopping == kZnTPAskStopping &&
                  ZnbThreadPoolCallback::kAskIdle == kZnTPAskIdle,
              "questions are the runtime's");

// One pool shared by the copies of a ZnbThreadPool.
struct ZnbThreadPool::Shared {
  ZnTP handle;
  std::atomic<int> owners;
};

// The callback a work object gets while it runs: the runtime's context for
// the running item, and whether the work reported itself done.
class ThreadPoolCB final : public ZnbThreadPoolCallback {
 public:
  explicit ThreadPoolCB(ZnTPContext* pool) : pool_(pool) {}

  void done(bool finished, intptr_t a, intptr_t b) override {
    // Once the work has reported itself, runWork neither reports again nor touches the work.
    completed_ = finished;
    pool_->report(finished ? 1 : 0, a, b);
  }
  bool enqueue(ZnbThreadPoolWork* work, int waitForRoom, intptr_t reserved) override {
    return pool_->enqueue(static_cast<ZnTPItem*>(ZnbThreadPool::prepare(work)), waitForRoom, reserved) == 0;
  }
  bool ask(int question, intptr_t a, intptr_t b) override { return pool_->ask(question, a, b) != 0; }

  bool completed() const { return completed_; }

 private:
  ZnTPContext* pool_;
  bool completed_ = false;
};

namespace {

ZnbThreadPoolWork* workOf(const ZnTPItem* item) { return static_cast<ZnbThreadPoolWork*>(item->owner); }

void dropWork(ZnTPItem* item, int destroying, intptr_t a, intptr_t b) {
  workOf(item)->dropped(destroying != 0, a, b);
}

// The work either reports itself done (and may be gone once run returns) or
// the bridge reports it and asks the work for its result.
int runWork(ZnTPItem* item, int stopping, ZnTPContext* context, intptr_t worker) {
  ZnbThreadPoolWork* work = workOf(item);
  ThreadPoolCB callback(context);
  int result = work->run(stopping != 0, &callback, worker);
  if (callback.completed()) return result;
  // Reports completion on the work's behalf, with both extra values zero, and only then asks the
  // work for its result.
  context->report(1, 0, 0);
  return work->result();
}

constexpr ZnTPItemTable kBridgeTable = {dropWork, runWork};

}  // namespace

// ---- ZnbThreadPoolWork -----------------------------------------------------

static_assert(sizeof(ZnTPItem) == 2 * sizeof(void*), "the work header holds one runtime item");

ZnbThreadPoolWork::ZnbThreadPoolWork() : header_() {}
// A copy is a new work object: it is not queued, whatever the original is.
ZnbThreadPoolWork::ZnbThreadPoolWork(const ZnbThreadPoolWork&) : header_() {}
// Assignment keeps this object's own header, so a queued work stays linked to its own item.
ZnbThreadPoolWork& ZnbThreadPoolWork::operator=(const ZnbThreadPoolWork&) { return *this; }
ZnbThreadPoolWork::~ZnbThreadPoolWork() = default;
void ZnbThreadPoolWork::dropped(bool, intptr_t, intptr_t) {}
int ZnbThreadPoolWork::result() { return 0; }

// ---- ZnbThreadPool ---------------------------------------------------------

void* ZnbThreadPool::prepare(ZnbThreadPoolWork* work) {
  if (work == nullptr) return nullptr;
  // The item is built inside the work's own header storage, so queuing allocates nothing, and its
  // owner is the work that workOf reads back.
  return new (work->header_) ZnTPItem{&kBridgeTable, work};
}

ZnbThreadPool::ZnbThreadPool() : pool_(nullptr) {}

ZnbThreadPool::ZnbThreadPool(const ZnbThreadPool& other) : pool_(other.pool_) {
  if (pool_ != nullptr) pool_->owners.fetch_add(1, std::memory_order_relaxed);
}

ZnbThreadPool& ZnbThreadPool::operator=(const ZnbThreadPool& other) {
  // When both already share the same pool, including self-assignment, the counts stay as they are.
  if (other.pool_ == pool_) return *this;
  // The new pool is counted before the old one is released.
  if (other.pool_ != nullptr) other.pool_->owners.fetch_add(1, std::memory_order_relaxed);
  release();
  pool_ = other.pool_;
  return *this;
}

ZnbThreadPool::~ZnbThreadPool() { release(); }

void ZnbThreadPool::release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last owner; acq_rel
  // makes the other owners' writes visible before the destroy.
  if (pool_ != nullptr && pool_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    znTPDestroy(pool_->handle);
    delete pool_;
  }
  pool_ = nullptr;
}

bool ZnbThreadPool::start(int threads, int maxQueued, unsigned int flags) {
  // A pool already holding a runtime pool, including a copy that shares one, cannot start again
  // until it is released.
  if (pool_ != nullptr) return false;
  ZnTPParams params = {threads, maxQueued, 0, flags, kZnTPParamsTag};
  ZnTP handle = znTPCreate(&params);
  if (handle == nullptr) return false;
  // The owner count starts at 1, for this object alone.
  pool_ = new Shared{handle, {1}};
  return true;
}

bool ZnbThreadPool::enqueue(ZnbThreadPoolWork* work, bool waitForRoom) {
  if (pool_ == nullptr) return false;
  return znTPEnqueue(pool_->handle, static_cast<ZnTPItem*>(prepare(work)), waitForRoom ? 1 : 0) == 0;
}

bool ZnbThreadPool::wait() { return pool_ != nullptr && znTPWait(pool_->handle) == 0; }

void ZnbThreadPool::quiesce(bool pause, bool waitForRunning) {
  if (pool_ != nullptr) znTPQuiesce(pool_->handle, pause ? 1 : 0, waitForRunning ? 1 : 0);
}

bool ZnbThreadPool::reset() { return pool_ != nullptr && znTPReset(pool_->handle) == 0; }

bool ZnbThreadPool::getStats(int64_t* completed, int64_t* failed, int* threads, int* running,
                             int* queued, int* maxQueued, int* paused, int* idle) {
  if (pool_ == nullptr) return false;
  ZnTPStatsRec stats = {};
  znTPStats(pool_->handle, &stats);
  // The record is copied to bytes and fields are read by offset: for example, completed comes from
  // bytes 16 to 23, and the 32-bit counters sit at bytes 32 to 55, four bytes apart.
  unsigned char record[sizeof stats];
  std::memcpy(record, &stats, sizeof stats);
  // The fields callers get, by their place in the record.
  auto copy64 = [&record](int64_t* out, std::size_t offset) {
    if (out != nullptr) std::memcpy(out, record + offset, sizeof *out);
  };
  auto copy32 = [&record](int* out, std::size_t offset) {
    if (out != nullptr) std::memcpy(out, record + offset, sizeof *out);
  };
  copy64(completed, 16);
  copy64(failed, 24);
  copy32(threads, 32);
  copy32(running, 36);
  copy32(queued, 40);
  copy32(maxQueued, 44);
  copy32(paused, 48);
  copy32(idle, 52);
  return true;
}
