// ZnbBlob: a binary value of any size, written by appending and read back
// sequentially.
//
// The bytes live in fixed-size pages of one process-wide page server (the
// shared object "BLOBPAGESERVER"): a blob's first page is a memory page while
// one is free, every later page is a page of a temporary page file, so large
// values do not stay in memory. The page file is readable and writable by its
// owner only, has no name in the file system (it is removed as soon as it is
// created), and is closed with the last blob of the process.
//
//   ZnbBlob b;                 // null
//   b.append("abc", 3);        // non-null, size 3
//   b.rewind();
//   char buf[2];
//   b.read(buf, 2);            // 2: "ab"
//   b.read(buf, 2);            // 1: "c"
//   b.read(buf, 2);            // 0: end of the data
//
// Copies share one record (reference semantics): an append through one copy
// is seen by the others, and the read position is shared too.
//
// Settings (default options store, read when the page server starts):
// "BASE/BLOB/PAGESIZE" (data bytes per page, default 4096, rounded up to a
// multiple of 8), "BASE/BLOB/MEMPAGES" (memory pages, default 10) and
// "BASE/TEMP" (directory of the page file; the system's temporary directory
// when missing). Diagnostics go to the logger "ZN.Base.Blob.PageServer".
//
// Thread safety: blobs on different threads share the page server safely (it
// serialises its page operations). One blob record has no lock of its own:
// copies of one blob must not be used by different threads at the same time,
// but may be made and destroyed on any thread.

#ifndef ZNB_BLOB_H_
#define ZNB_BLOB_H_

#include <cstdint>

#include "znb/export.h"
#include "znb/singleton.h"

// A blob's attachment to the shared page server. Its object is the page
// server state (library-internal); lock/unlock serialise page operations.
class ZNB_CORE_API ZnbBlobPageServer : public ZnbAutoSingleton {
 public:
  ZnbBlobPageServer() = default;
  virtual ~ZnbBlobPageServer() = default;

  // "BLOBPAGESERVER".
  const char* getId() override;
  // A new page server state with every field zero (not yet started up); null
  // when memory runs out.
  void* createObject() override;
  // Frees the zero page buffer, closes the page file, frees the page area,
  // the profiler part and the state.
  void deleteObject(void* object) override;
};

class ZNB_CORE_API ZnbBlob {
 public:
  // A null blob.
  ZnbBlob() = default;
  // Shares other's record.
  ZnbBlob(const ZnbBlob& other);
  // Releases the record; the last holder gives its pages back.
  ~ZnbBlob();
  // Shares other's record and releases this one's; self-assignment is safe.
  const ZnbBlob& operator=(const ZnbBlob& other);

  // True while the blob has no record (before its first append).
  bool isNull() const;
  // Bytes appended so far; 0 for a null blob.
  int64_t size() const;
  // Appends `size` bytes of `data`. A null blob first gets its record, even
  // when `size` is 0 (so appending nothing makes an empty, non-null blob).
  // False when the record cannot be made (the page server cannot start) or a
  // page operation fails (the page file cannot grow); the bytes appended
  // before the failure stay, and size() counts exactly those. A negative
  // size or a null `data` with a positive size appends nothing and gives
  // false.
  bool append(const char* data, int64_t size);
  // Copies up to `size` bytes from the read position into `buffer` and
  // advances it. Returns the bytes copied: 0 at the end of the data, for a
  // `size` of 0 or below, or when the blob has no page; -1 for a null blob, a
  // null `buffer` or a failed page operation. A fresh blob (or one rewound)
  // reads from the start.
  int64_t read(char* buffer, int64_t size);
  // Moves the read position to the start. False for a null blob.
  bool rewind();

 private:
  struct Record;

  static void release(Record* record);

  Record* record = nullptr;
};

#endif  // ZNB_BLOB_H_
