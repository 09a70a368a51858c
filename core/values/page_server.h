// The shared state behind ZnbBlobPageServer: fixed-size pages in memory and
// in an unnamed temporary page file, their free lists, and blob chains.
// Internal to the core library.
//
// Every page is `pageSize` data bytes followed by an 8-byte link (the next
// page of its chain, 0 for none; native byte order). Ids 1..M are memory
// pages, page k at byte (k - 1) * (pageSize + 8) of the page area; an id i
// above M is the file page at byte offset i - (M + 1) of the page file. The
// file only grows (by whole zero pages at its end); freed pages wait on the
// free list of their kind, linked head to tail (the tail's link is not
// kept).
//
// The links of file pages are also kept in memory (8 bytes per file page),
// so walking a chain or a free list never reads the file: the file's links
// are written with every change, and read by nobody. That lets a blob's
// bytes move in few system calls: the pages an append takes are written
// with their links (and a new page's zero tail) in one positional write per
// run of adjacent pages, and a read fetches such a run in one positional
// read.
//
// Thread safety: every operation except pageSize() requires the page server
// lock (the singleton instance lock of the handle) to be held.

#ifndef ZNB_CORE_VALUES_PAGE_SERVER_H_
#define ZNB_CORE_VALUES_PAGE_SERVER_H_

#include <cstdint>
#include <vector>

#include "znb/export.h"
#include "znb/profiler.h"
#include "znsys_fio.h"

class ZnLogger;

namespace znb::values {

class PageServer : public RTProfiler {
 public:
  PageServer() = default;
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Reads the options, makes the page area and the page file and frees the
  // memory pages in order. True at once when already started; a failure logs
  // why and leaves nothing allocated, so a later call may try again.
  bool ensureStarted();
  bool started() const { return pageFile != nullptr; }

  // Data bytes per page. Fixed once started; read without the lock by blobs
  // that saw the start-up finish under it.
  int pageSize() const { return pageBytes; }

  // Appends the start of `size` (> 0) bytes at `data` to a blob's chain:
  // `*first` and `*last` are its first and last page (0 when it has none)
  // and `*used` the bytes used in the last page (the page size when it is
  // full). Fills the last page's room, then pages taken behind it (at most
  // about a megabyte a call, so other blobs wait on the lock briefly) and
  // updates the three. *appended receives the bytes appended. On failure it
  // logs why, gives back what it took and leaves the chain as it was.
  bool appendSome(int64_t* first, int64_t* last, int32_t* used, const char* data, int64_t size,
                  int64_t* appended);
  // Copies up to `size` bytes (and at most about a megabyte) of the chain
  // from `*page` at `*offset` on into `out` and moves the two past them. The
  // chain starts at `first` and ends at `last`, of which `lastUsed` bytes are
  // used; *page 0 means before the first page. *copied is 0 at the end.
  bool readSome(int64_t first, int64_t last, int lastUsed, int64_t* page, int32_t* offset,
                char* out, int64_t size, int64_t* copied);
  // Gives the chain from `first` to `last` back to the free lists.
  bool freeChain(int64_t first, int64_t last);

  // For tests: the free lists' ends and the page file's size.
  ZNB_CORE_TEST_API void freeLists(int64_t* memHead, int64_t* memTail, int64_t* fileHead,
                                   int64_t* fileTail) const;
  ZNB_CORE_TEST_API int64_t fileSize();
  int memPageCount() const { return memPages; }

 private:
  bool isMemory(int64_t page) const { return page <= memPages; }
  char* memPage(int64_t page) const;
  int64_t fileOffset(int64_t page) const { return page - (memPages + 1); }
  int64_t stride() const { return int64_t{pageBytes} + kLinkBytes; }
  bool readLink(int64_t page, int64_t* link);
  bool writeLink(int64_t page, int64_t link);
  bool takeHead(int64_t* head, int64_t* tail, int64_t* id);
  bool appendRun(int64_t runFirst, int64_t runLast);
  bool prepareBatch();
  bool takePages(bool firstOfBlob, int wanted, int* taken, int* added);
  void giveBack(int taken, int added);
  bool queue(int64_t at, const void* data, size_t size, bool* ok);
  bool flushWrites();
  bool flushReads();
  bool freeUnprofiled(int64_t first, int64_t last);
  void release();
  bool tracing() const;

  static constexpr int kLinkBytes = 8;

  ZnLogger* logger = nullptr;
  char* pageArea = nullptr;
  int pageBytes = 0;
  int memPages = 0;
  NpFile* pageFile = nullptr;
  char* zeroPage = nullptr;
  int64_t memHead = 0, memTail = 0;
  int64_t fileHead = 0, fileTail = 0;
  // Bytes of whole pages in the page file; a failed write may leave a part
  // of a page beyond, which the next new page overwrites.
  int64_t fileEnd = 0;
  // The link of every file page, by its number (offset / stride()).
  std::vector<int64_t> fileLinks;

  // One batch of a transfer, reused: the pages taken, the links they get,
  // and the pieces of the positional transfer being gathered (the run of
  // adjacent file bytes from `runStart` to `runEnd`).
  int batchPages = 0;
  std::vector<int64_t> batchIds;
  std::vector<int64_t> batchLinks;
  std::vector<NpFioPiece> pieces;
  int64_t runStart = 0, runEnd = -1;
  int64_t linkSink = 0;  // where reads put the links between data they skip
  bool runHasNewPage = false;
};

}  // namespace znb::values

#endif  // ZNB_CORE_VALUES_PAGE_SERVER_H_
