// SharedBufferManager and SharedBuffer: fixed-shape tables of ZnbDatavar
// values handed between threads through two pools of reusable buffers.
//
// A manager owns a fixed set of buffers in two independent pools that flow
// in opposite directions: the forward pool, which one side fills and the
// other reads, and the return pool, which carries results back. Each buffer
// is a grid of rows x columns values and goes round
//
//   free -> being written -> (done) -> ready -> being read -> (done) -> free
//
// A producer and a consumer:
//
//   SharedBufferManager* m = ssSharedBufferManager(4, 1000, 5, 2, 1000, 1);
//   // producer thread
//   SharedBuffer* out = nullptr;
//   if (m->waitForwardFreeOrReturnReady(&check, &out, nullptr) && out != nullptr) {
//     while (ZnbDatavar* row = out->nextRow()) { row[0].assign(id); ... }
//     out->done();                       // ready for a reader
//   }
//   // consumer thread
//   while (SharedBuffer* in = m->waitForwardReady(&check)) {
//     while (ZnbDatavar* row = in->nextRow()) { ... row[0] ... }
//     in->done();                        // free again
//   }
//   ...
//   m->release();
//
// Order: ready buffers of a pool are handed to readers in the order their
// writers called done(), whatever order they were taken in.
//
// Rows: each row handed out for writing starts with every value null, so a
// writer sets only the values it has. A buffer's storage is allocated when
// it is first taken and kept until the manager goes; when rows x columns
// values cannot be allocated, a quarter of the rows is tried, and so on (see
// getRowCapacity).
//
// Waiting: a wait returns as soon as what it waits for is handed back. It
// asks its SharedBufferCheck (when one is given) whether to give up each time
// it is about to sleep and at least every 250 milliseconds while asleep, so
// a cancelled wait ends within about that time. A wait fails at once when its
// pool has no buffers, and without waiting further when the storage of the
// buffer it would hand out cannot be allocated.
//
// Diagnostics go to the loggers "ZN.ZNWSVC.SharedBuffer.Manager" and
// "ZN.ZNWSVC.SharedBuffer.Buffer".
//
// Thread safety: any number of threads may call the manager at once. A
// buffer belongs to the thread that took it until that thread calls done();
// its row operations are not locked, and it must not be touched after done().

#ifndef ZNB_SHARED_BUFFER_H_
#define ZNB_SHARED_BUFFER_H_

#include "znb/datavar.h"
#include "znb/export.h"

// The caller's say in a wait: check() returning 1 asks the waiting operation
// to give up; any other value lets it go on. It is called on the waiting
// thread, never with a lock of the manager held, and may be called several
// times during one wait.
class ZNB_CORE_API SharedBufferCheck {
 public:
  virtual int check() = 0;

 protected:
  ~SharedBufferCheck() = default;
};

// One buffer of a manager. Obtained from the manager, handed back with
// done(); never deleted by the caller.
class ZNB_CORE_API SharedBuffer {
 public:
  // Values per row, as the pool was created with.
  virtual int getColumnCount() = 0;
  // Rows the storage holds: the pool's row count, or a quarter of it (or of
  // that, and so on) when memory for all of them could not be had.
  virtual int getRowCapacity() = 0;
  // While writing, the rows written so far; while reading, the rows not yet
  // read.
  virtual int getRowCount() = 0;
  // The row's first value (getColumnCount() of them follow), moving on to
  // the next row; a row for writing holds only null values. Null when
  // writing past the capacity or reading past the rows written. With 0
  // columns every row is the same address, to be counted, not read.
  virtual ZnbDatavar* nextRow() = 0;
  // Hands the buffer back: a written buffer becomes ready with the rows
  // written, a read one becomes free (its values are cleared now, on this
  // thread). The buffer must not be used afterwards. Calling done() on a
  // buffer that is neither being written nor read is logged and ignored.
  virtual void done() = 0;
  // Makes the storage ready (allocating it on first use) and moves back to
  // the first row; for writing, also forgets the rows written. False when
  // the storage cannot be allocated. The manager calls it when it hands the
  // buffer out; callers have no need to.
  virtual bool prepare(bool forWriting) = 0;

 protected:
  ~SharedBuffer() = default;
};

// A manager of two pools of buffers. Created by ssSharedBufferManager,
// destroyed by release().
class ZNB_CORE_API SharedBufferManager {
 public:
  // A free forward buffer ready for writing, or null at once when none is
  // free (or its storage cannot be allocated).
  virtual SharedBuffer* takeFreeForward() = 0;
  // Waits until it can hand out a free forward buffer into *freeForward
  // (when freeForward is not null) or a ready return buffer into
  // *readyReturn (when readyReturn is not null); when both are to be had it
  // hands out both. Each given out-parameter is set to the buffer or to
  // null. True when at least one buffer was handed out; false when
  // cancelled, when neither out-parameter is given or its pool has buffers,
  // when storage cannot be allocated, or when the manager is released.
  virtual bool waitForwardFreeOrReturnReady(SharedBufferCheck* check, SharedBuffer** freeForward,
                                            SharedBuffer** readyReturn) = 0;
  // Waits for a free return buffer and hands it out ready for writing; null
  // as waitForwardFreeOrReturnReady fails.
  virtual SharedBuffer* waitReturnFree(SharedBufferCheck* check) = 0;
  // Waits for a ready forward buffer and hands it out for reading; null as
  // waitForwardFreeOrReturnReady fails.
  virtual SharedBuffer* waitForwardReady(SharedBufferCheck* check) = 0;
  // A ready return buffer for reading, or null at once when none is ready.
  virtual SharedBuffer* takeReadyReturn() = 0;
  // The forward pool's ready and free buffers, each to its non-null pointer.
  // Buffers being written or read are neither.
  virtual void getForwardCounts(int* ready, int* free) = 0;
  // The same for the return pool.
  virtual void getReturnCounts(int* ready, int* free) = 0;
  // What SharedBuffer::done() calls: `buffer` of the pool named by
  // `forwardPool` becomes free (`toFree`, after reading) or ready (after
  // writing). A buffer of another manager or pool, or one not in the state
  // that `toFree` implies, is logged and ignored.
  virtual void bufferDone(SharedBuffer* buffer, bool forwardPool, bool toFree) = 0;
  // Destroys the manager and its buffers. When buffers are out or threads
  // wait, the manager first closes: waits in progress return as cancelled,
  // the taking operations hand out nothing more, buffers out stay usable
  // until their done(), and the last of those done() calls (or the last
  // wait to return) destroys the manager. A buffer that is never handed
  // back keeps the manager alive. REQUIRES: no call starts on the manager
  // after release() (done() on buffers out excepted).
  virtual void release() = 0;
  // Waits until every return buffer is free: true then (at once when there
  // are none), false when cancelled or the manager is released.
  virtual bool waitReturnAllFree(SharedBufferCheck* check) = 0;

 protected:
  ~SharedBufferManager() = default;
};

// Creates a manager with `forwardCount` forward buffers of forwardRows x
// forwardColumns values and `returnCount` return buffers of returnRows x
// returnColumns values; a count of 0 makes an empty pool. No row storage is
// allocated yet. When memory runs out while the buffers are made, a pool
// keeps the buffers made so far (the free counts tell how many); null when
// not even one buffer of a non-empty pool could be made, when the lock, an
// event or the bookkeeping cannot be created, or when any argument is
// negative.
ZNB_CORE_API SharedBufferManager* ssSharedBufferManager(int forwardCount, int forwardRows,
                                                        int forwardColumns, int returnCount,
                                                        int returnRows, int returnColumns);

#endif  // ZNB_SHARED_BUFFER_H_
