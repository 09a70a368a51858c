#include "znb/shared_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/shared_buffer_faults.h"

namespace {

// Releases the manager at the end of a test, whatever the test left out.
struct ManagerHolder {
  explicit ManagerHolder(SharedBufferManager* m) : manager(m) {}
  ~ManagerHolder() {
    if (manager != nullptr) manager->release();
  }
  SharedBufferManager* operator->() const { return manager; }
  SharedBufferManager* manager;
};

// A check that gives up every time it is asked, counting the questions.
class AlwaysCancel : public SharedBufferCheck {
 public:
  int check() override {
    ++asked;
    return 1;
  }
  int asked = 0;
};

struct Counts {
  int ready = -1;
  int free = -1;
  bool operator==(const Counts&) const = default;
};
Counts forwardCounts(SharedBufferManager* m) {
  Counts c;
  m->getForwardCounts(&c.ready, &c.free);
  return c;
}
Counts returnCounts(SharedBufferManager* m) {
  Counts c;
  m->getReturnCounts(&c.ready, &c.free);
  return c;
}

// Writes rows whose first value is first, first + 1, ...; the buffer is left
// for the caller to hand back.
void writeIds(SharedBuffer* b, int64_t first, int rows) {
  for (int r = 0; r < rows; ++r) {
    ZnbDatavar* row = b->nextRow();
    ASSERT_NE(row, nullptr);
    row[0].assign(first + r);
  }
}

// The first value of each remaining row.
std::vector<int64_t> readIds(SharedBuffer* b) {
  std::vector<int64_t> ids;
  while (ZnbDatavar* row = b->nextRow()) ids.push_back(row[0].asInt64());
  return ids;
}

TEST(SharedBuffer, RowsWrittenAreTheRowsRead) {
  ManagerHolder m(ssSharedBufferManager(2, 3, 2, 1, 4, 1));
  ASSERT_NE(m.manager, nullptr);
  EXPECT_EQ(forwardCounts(m.manager), (Counts{0, 2}));
  EXPECT_EQ(returnCounts(m.manager), (Counts{0, 1}));

  SharedBuffer* w = m->takeFreeForward();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->getColumnCount(), 2);
  EXPECT_EQ(w->getRowCapacity(), 3);
  EXPECT_EQ(w->getRowCount(), 0);
  ZnbDatavar* first = w->nextRow();
  ASSERT_NE(first, nullptr);
  first[0].assign(int64_t{7});
  first[1].assign("seven");
  ZnbDatavar* second = w->nextRow();
  ASSERT_EQ(second, first + 2);
  second[0].assign(int64_t{8});
  EXPECT_EQ(w->getRowCount(), 2);
  EXPECT_EQ(forwardCounts(m.manager), (Counts{0, 1}));  // being written is neither
  w->done();
  EXPECT_EQ(forwardCounts(m.manager), (Counts{1, 1}));

  SharedBuffer* r = m->waitForwardReady(nullptr);
  ASSERT_EQ(r, w);
  EXPECT_EQ(r->getRowCount(), 2);
  ZnbDatavar* row = r->nextRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row[0].asInt64(), 7);
  EXPECT_STREQ(row[1].asString().asCstr(), "seven");
  EXPECT_EQ(r->getRowCount(), 1);
  row = r->nextRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row[0].asInt64(), 8);
  EXPECT_TRUE(row[1].isNull());
  EXPECT_EQ(r->getRowCount(), 0);
  EXPECT_EQ(r->nextRow(), nullptr);  // past the rows written, not the capacity
  r->done();
  EXPECT_EQ(forwardCounts(m.manager), (Counts{0, 2}));
}

TEST(SharedBuffer, WritingStopsAtTheCapacity) {
  ManagerHolder m(ssSharedBufferManager(1, 2, 1, 0, 0, 0));
  SharedBuffer* w = m->takeFreeForward();
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->nextRow(), nullptr);
  EXPECT_NE(w->nextRow(), nullptr);
  EXPECT_EQ(w->nextRow(), nullptr);
  EXPECT_EQ(w->getRowCount(), 2);
  w->done();
  SharedBuffer* r = m->waitForwardReady(nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getRowCount(), 2);
  r->done();
}

// A buffer goes round again; its next writer must not see the old values.
TEST(SharedBuffer, RowsHandedOutForWritingAreNull) {
  ManagerHolder m(ssSharedBufferManager(1, 2, 2, 0, 0, 0));
  SharedBuffer* w = m->takeFreeForward();
  ASSERT_NE(w, nullptr);
  for (int r = 0; r < 2; ++r) {
    ZnbDatavar* row = w->nextRow();
    row[0].assign("old");
    row[1].assign(int64_t{r});
  }
  w->done();
  SharedBuffer* r = m->waitForwardReady(nullptr);
  ASSERT_EQ(r, w);
  ASSERT_NE(r->nextRow(), nullptr);  // read one row of two
  r->done();

  w = m->takeFreeForward();
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 2; ++i) {
    ZnbDatavar* row = w->nextRow();
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row[0].isNull() && row[1].isNull()) << "row " << i;
  }
  // Prepared for writing again without a reader in between: the rows are
  // cleared as they are handed out.
  w->prepare(true);
  w->nextRow()[0].assign("stale");
  w->prepare(true);
  EXPECT_TRUE(w->nextRow()[0].isNull());
  w->done();
}

// Readers get buffers in the order writers hand them in, even when writers
// finish out of the order they took them in.
TEST(SharedBuffer, ReadyBuffersAreReadInTheOrderTheyWereDone) {
  ManagerHolder m(ssSharedBufferManager(3, 4, 1, 3, 4, 1));
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "return");
    auto take = [&] { return forward ? m->takeFreeForward() : m->waitReturnFree(nullptr); };
    auto ready = [&] { return forward ? m->waitForwardReady(nullptr) : m->takeReadyReturn(); };
    SharedBuffer* a = take();
    SharedBuffer* b = take();
    SharedBuffer* c = take();
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    writeIds(a, 100, 1);
    writeIds(b, 200, 2);
    writeIds(c, 300, 3);
    b->done();
    SharedBuffer* r = ready();
    ASSERT_EQ(r, b);  // a is still being written
    EXPECT_EQ(readIds(r), (std::vector<int64_t>{200, 201}));
    r->done();
    c->done();
    a->done();
    r = ready();
    ASSERT_EQ(r, c);
    EXPECT_EQ(readIds(r), (std::vector<int64_t>{300, 301, 302}));
    r->done();
    r = ready();
    ASSERT_EQ(r, a);
    EXPECT_EQ(readIds(r), (std::vector<int64_t>{100}));
    r->done();
  }
}

TEST(SharedBuffer, TakingWithoutWaitingReturnsNullAtOnce) {
  ManagerHolder m(ssSharedBufferManager(2, 1, 1, 1, 1, 1));
  EXPECT_EQ(m->takeReadyReturn(), nullptr);
  for (int i = 0; i < 2; ++i) {
    SharedBuffer* w = m->takeFreeForward();
    ASSERT_NE(w, nullptr);
    w->done();  // ready with no rows
  }
  EXPECT_EQ(forwardCounts(m.manager), (Counts{2, 0}));
  EXPECT_EQ(m->takeFreeForward(), nullptr);
  // A buffer without rows is still handed on.
  SharedBuffer* r = m->waitForwardReady(nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getRowCount(), 0);
  EXPECT_EQ(r->nextRow(), nullptr);
  r->done();
}

TEST(SharedBuffer, WaitsWithNothingToWaitForEndAtOnce) {
  AlwaysCancel never;  // must not even be asked
  ManagerHolder m(ssSharedBufferManager(1, 1, 1, 1, 1, 1));
  EXPECT_FALSE(m->waitForwardFreeOrReturnReady(nullptr, nullptr, nullptr));
  EXPECT_TRUE(m->waitReturnAllFree(&never));

  ManagerHolder empty(ssSharedBufferManager(0, 10, 2, 0, 10, 2));
  ASSERT_NE(empty.manager, nullptr);
  EXPECT_EQ(forwardCounts(empty.manager), (Counts{0, 0}));
  EXPECT_EQ(empty->takeFreeForward(), nullptr);
  EXPECT_EQ(empty->waitForwardReady(&never), nullptr);
  EXPECT_EQ(empty->waitReturnFree(&never), nullptr);
  EXPECT_TRUE(empty->waitReturnAllFree(&never));
  // The outputs are cleared even so.
  SharedBuffer* elsewhere = m->takeFreeForward();
  SharedBuffer* f = elsewhere;
  SharedBuffer* r = elsewhere;
  EXPECT_FALSE(empty->waitForwardFreeOrReturnReady(&never, &f, &r));
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(never.asked, 0);
  elsewhere->done();
}

TEST(SharedBuffer, ForwardFreeOrReturnReadyHandsOutWhatThereIs) {
  ManagerHolder m(ssSharedBufferManager(1, 1, 1, 1, 1, 1));
  SharedBuffer* ret = m->waitReturnFree(nullptr);
  ASSERT_NE(ret, nullptr);
  ret->done();

  // Both to be had: both handed out.
  SharedBuffer* f = nullptr;
  SharedBuffer* r = nullptr;
  ASSERT_TRUE(m->waitForwardFreeOrReturnReady(nullptr, &f, &r));
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(r, ret);
  r->done();

  // The forward buffer is out: a return buffer alone satisfies the wait.
  ret = m->waitReturnFree(nullptr);
  ret->done();
  SharedBuffer* f2 = nullptr;
  ASSERT_TRUE(m->waitForwardFreeOrReturnReady(nullptr, &f2, &r));
  EXPECT_EQ(f2, nullptr);
  EXPECT_EQ(r, ret);
  r->done();

  // Only a return buffer asked for, none ready: the check ends the wait.
  AlwaysCancel cancel;
  EXPECT_FALSE(m->waitForwardFreeOrReturnReady(&cancel, nullptr, &r));
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(cancel.asked, 1);
  f->done();
}

// A check that gives up every time ends each kind of wait at its first
// question, with nothing handed out and nothing left counted as out.
TEST(SharedBuffer, CancelledWaitsHandOutNothing) {
  ManagerHolder m(ssSharedBufferManager(1, 1, 1, 1, 1, 1));
  SharedBuffer* ret = m->waitReturnFree(nullptr);  // the only return buffer is out
  SharedBuffer* fwd = m->takeFreeForward();        // and the only forward one
  ASSERT_TRUE(ret != nullptr && fwd != nullptr);

  AlwaysCancel cancel;
  EXPECT_EQ(m->waitForwardReady(&cancel), nullptr);
  EXPECT_EQ(m->waitReturnFree(&cancel), nullptr);
  EXPECT_FALSE(m->waitReturnAllFree(&cancel));
  SharedBuffer* f = nullptr;
  SharedBuffer* r = nullptr;
  EXPECT_FALSE(m->waitForwardFreeOrReturnReady(&cancel, &f, &r));
  EXPECT_EQ(cancel.asked, 4);

  ret->done();
  fwd->done();
  EXPECT_EQ(returnCounts(m.manager), (Counts{1, 0}));
  EXPECT_EQ(forwardCounts(m.manager), (Counts{1, 0}));
}

TEST(SharedBuffer, StorageShrinksByQuartersWhenMemoryIsShort) {
  struct Case {
    int failures;
    int rows;
    int capacity;  // 0: no buffer
  };
  const Case cases[] = {
      {0, 1000, 1000}, {1, 1000, 250}, {2, 1000, 62}, {3, 1000, 15}, {4, 1000, 3},
      {5, 1000, 0},  // 3 rows failed too: below 4 rows nothing is tried further
      {1, 3, 0},     // fewer than 4 rows: no second try
      {1, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failures << " failures of " << c.rows << " rows");
    ManagerHolder m(ssSharedBufferManager(1, c.rows, 3, 0, 0, 0));
    znb::testing::setSharedBufferStorageFailures(c.failures);
    SharedBuffer* w = m->takeFreeForward();
    znb::testing::setSharedBufferStorageFailures(0);
    if (c.capacity == 0) {
      EXPECT_EQ(w, nullptr);
      EXPECT_EQ(forwardCounts(m.manager), (Counts{0, 1}));  // stays free
      // The next attempt, with memory back, gets the whole buffer.
      w = m->takeFreeForward();
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->getRowCapacity(), c.rows);
      w->done();
      continue;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getRowCapacity(), c.capacity);
    int rows = 0;
    while (ZnbDatavar* row = w->nextRow()) {
      row[2].assign(rows);
      ++rows;
    }
    EXPECT_EQ(rows, c.capacity);
    w->done();
    // The storage is kept: the capacity does not change on the next round.
    SharedBuffer* r = m->waitForwardReady(nullptr);
    r->done();
    w = m->takeFreeForward();
    EXPECT_EQ(w->getRowCapacity(), c.capacity);
    w->done();
  }
}

TEST(SharedBuffer, WaitsFailWhenStorageCannotBeHad) {
  ManagerHolder m(ssSharedBufferManager(1, 2, 1, 1, 2, 1));
  znb::testing::setSharedBufferStorageFailures(100);
  AlwaysCancel cancel;
  SharedBuffer* f = nullptr;
  EXPECT_FALSE(m->waitForwardFreeOrReturnReady(&cancel, &f, nullptr));
  EXPECT_EQ(m->waitReturnFree(&cancel), nullptr);
  znb::testing::setSharedBufferStorageFailures(0);
  EXPECT_EQ(cancel.asked, 0);  // failed, not cancelled
  EXPECT_EQ(forwardCounts(m.manager), (Counts{0, 1}));
  EXPECT_EQ(returnCounts(m.manager), (Counts{0, 1}));
}

TEST(SharedBuffer, ZeroColumnsCountRows) {
  ManagerHolder m(ssSharedBufferManager(1, 3, 0, 1, 0, 4));
  SharedBuffer* w = m->takeFreeForward();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->getColumnCount(), 0);
  int rows = 0;
  while (w->nextRow() != nullptr) ++rows;
  EXPECT_EQ(rows, 3);
  w->done();
  SharedBuffer* r = m->waitForwardReady(nullptr);
  EXPECT_EQ(r->getRowCount(), 3);
  r->done();

  SharedBuffer* noRows = m->waitReturnFree(nullptr);  // 0 rows of 4
  ASSERT_NE(noRows, nullptr);
  EXPECT_EQ(noRows->getRowCapacity(), 0);
  EXPECT_EQ(noRows->nextRow(), nullptr);
  noRows->done();
}

TEST(SharedBuffer, NegativeShapesAreRefused) {
  const int shapes[][6] = {
      {-1, 1, 1, 1, 1, 1}, {1, -1, 1, 1, 1, 1}, {1, 1, -1, 1, 1, 1},
      {1, 1, 1, -1, 1, 1}, {1, 1, 1, 1, -1, 1}, {1, 1, 1, 1, 1, -1},
  };
  for (const auto& s : shapes) {
    EXPECT_EQ(ssSharedBufferManager(s[0], s[1], s[2], s[3], s[4], s[5]), nullptr);
  }
}

// Handing a buffer back twice, or to the wrong pool or manager, changes
// nothing: no buffer is counted twice or handed to two readers.
TEST(SharedBuffer, BuffersHandedBackWronglyAreIgnored) {
  ManagerHolder m(ssSharedBufferManager(2, 1, 1, 1, 1, 1));
  ManagerHolder other(ssSharedBufferManager(1, 1, 1, 1, 1, 1));
  SharedBuffer* w = m->takeFreeForward();
  ASSERT_NE(w, nullptr);
  m->bufferDone(w, false, false);      // not a return buffer
  m->bufferDone(w, true, true);        // being written, not read
  other->bufferDone(w, true, false);   // not this manager's
  m->bufferDone(nullptr, true, true);
  EXPECT_EQ(forwardCounts(m.manager), (Counts{0, 1}));
  EXPECT_EQ(forwardCounts(other.manager), (Counts{0, 1}));
  w->done();
  w->done();  // already ready
  EXPECT_EQ(forwardCounts(m.manager), (Counts{1, 1}));

  SharedBuffer* r = m->waitForwardReady(nullptr);
  r->done();
  r->done();  // already free
  EXPECT_EQ(forwardCounts(m.manager), (Counts{0, 2}));
}

TEST(SharedBuffer, WaitReturnAllFreeSeesEveryReturnBuffer) {
  ManagerHolder m(ssSharedBufferManager(0, 0, 0, 2, 1, 1));
  EXPECT_TRUE(m->waitReturnAllFree(nullptr));
  SharedBuffer* a = m->waitReturnFree(nullptr);
  AlwaysCancel cancel;
  EXPECT_FALSE(m->waitReturnAllFree(&cancel));  // out being written
  a->done();
  EXPECT_FALSE(m->waitReturnAllFree(&cancel));  // ready, not yet read
  SharedBuffer* r = m->takeReadyReturn();
  ASSERT_EQ(r, a);
  r->done();
  EXPECT_TRUE(m->waitReturnAllFree(&cancel));
  EXPECT_EQ(cancel.asked, 2);
}

// A manager released while buffers are out stays until the last of them is
// handed back. (The sanitizer builds see any use of freed memory or a leak
// here.)
TEST(SharedBuffer, ReleasedWithBuffersOutGoesWithTheLastDone) {
  SharedBufferManager* m = ssSharedBufferManager(2, 2, 1, 1, 1, 1);
  ASSERT_NE(m, nullptr);
  SharedBuffer* written = m->takeFreeForward();
  SharedBuffer* ready = m->takeFreeForward();
  ASSERT_TRUE(written != nullptr && ready != nullptr);
  writeIds(ready, 1, 2);
  ready->done();
  SharedBuffer* read = m->waitForwardReady(nullptr);
  ASSERT_EQ(read, ready);
  SharedBuffer* ret = m->waitReturnFree(nullptr);
  ASSERT_NE(ret, nullptr);
  m->release();

  // Buffers out still work until they are handed back.
  EXPECT_EQ(readIds(read), (std::vector<int64_t>{1, 2}));
  writeIds(written, 5, 2);
  read->done();
  written->done();
  ret->done();  // the last one: the manager goes
}

}  // namespace
