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
// Thread safety: every operation except pageSize() requires the page server
// lock (the singleton instance lock of the handle) to be held.

#ifndef ZNB_CORE_VALUES_PAGE_SERVER_H_
#define ZNB_CORE_VALUES_PAGE_SERVER_H_

#include <cstdint>

#include "znb/export.h"
#include "znb/profiler.h"

class ZnLogger;
struct NpFile;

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

  // A page for a blob (its first page when `first`), linked behind
  // `previous` (0 for none), into *id.
  bool acquirePage(bool first, int64_t previous, int64_t* id);
  // Copies `count` bytes into or out of `page` at `offset`.
  bool write(int64_t page, int offset, const char* data, int count);
  bool read(int64_t page, int offset, char* data, int count);
  // The link of `page` into *next.
  bool nextPage(int64_t page, int64_t* next);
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
  bool seek(int64_t offset);
  bool readLink(int64_t page, int64_t* link, bool freeing);
  bool writeLink(int64_t page, int64_t link, bool freeing);
  bool takeHead(int64_t* head, int64_t* tail, int64_t* id);
  bool addFilePage(int64_t* id);
  bool appendRun(int64_t runFirst, int64_t runLast);
  bool acquireUnprofiled(bool first, int64_t previous, int64_t* id);
  bool freeUnprofiled(int64_t first, int64_t last);
  void release();
  bool tracing() const;

  ZnLogger* logger = nullptr;
  char* pageArea = nullptr;
  int pageBytes = 0;
  int memPages = 0;
  NpFile* pageFile = nullptr;
  char* zeroPage = nullptr;
  int64_t memHead = 0, memTail = 0;
  int64_t fileHead = 0, fileTail = 0;
};

}  // namespace znb::values

#endif  // ZNB_CORE_VALUES_PAGE_SERVER_H_
