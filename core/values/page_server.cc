// The blob page server: memory and file pages, free lists and chains.

#include "core/values/page_server.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "znb/options.h"
#include "znb/runtime.h"
#include "znb/string.h"
#include "znlog.h"
#include "znsys.h"

namespace znb::values {
namespace {

// The source name every page server record carries.
constexpr const char* kSource = "znbblob_pageserver";
constexpr int kDefaultPageSize = 4096;
constexpr int kDefaultMemPages = 10;
// Page sizes above this are not taken from the options: a page must stay
// addressable by int offsets with its link.
constexpr int kMaxPageSize = 1 << 30;
constexpr int64_t kLongListReport = 1000000;
// One call moves at most this many bytes (or one page when pages are
// larger) and this many pages: large transfers take few system calls, and
// other blobs still get the lock between them.
constexpr int64_t kBatchBytes = 1024 * 1024;
constexpr int kMaxBatchPages = 256;

// Reads an integer option of the default store: 0 when missing, or (after
// logging `invalidMessage`) when not an integer.
int intOption(ZnLogger* logger, ZnbConfigOptions* options, const char* key,
              const char* invalidMessage) {
  if (options == nullptr) return 0;
  ZnbString value;
  if (!options->getEntry(ZnbString(key, true), &value, false)) return 0;
  bool error = false;
  const int number = value.asInt(&error);
  if (error) {
    if (logger != nullptr) logger->log(5, kSource, __LINE__, "%s", invalidMessage);
    return 0;
  }
  return number;
}

// The system's text for the last failure on the page file ("" when none).
const char* failureText(NpFile* file) {
  const char* text = np_fio_errdesc(np_fio_syserr(file));
  return text != nullptr ? text : "";
}

}  // namespace

// Logs through the page server's logger (when logging is up) with the page
// server's source name.
#define PS_LOG(level, ...)                                                     \
  do {                                                                         \
    if (logger != nullptr) logger->log((level), kSource, __LINE__, __VA_ARGS__); \
  } while (0)

PageServer::~PageServer() { release(); }

void PageServer::release() {
  std::free(zeroPage);
  zeroPage = nullptr;
  if (pageFile != nullptr) np_fio_close(pageFile);
  pageFile = nullptr;
  std::free(pageArea);
  pageArea = nullptr;
  memHead = memTail = fileHead = fileTail = 0;
  fileEnd = 0;
  std::vector<int64_t>().swap(fileLinks);
  std::vector<int64_t>().swap(batchIds);
  std::vector<int64_t>().swap(batchLinks);
  std::vector<NpFioPiece>().swap(pieces);
  batchPages = 0;
}

bool PageServer::tracing() const { return logger != nullptr && logger->getLevel() <= 1; }

bool PageServer::ensureStarted() {
  if (started()) return true;
  logger = znlogGetLogger("ZN.Base.Blob.PageServer");
  PS_LOG(2, "Startup");
  ZnbConfigOptions* options = znbGetConfigOptions(ZnbString("", true));

  int size = intOption(logger, options, "BASE/BLOB/PAGESIZE", "Invalid blob page size in config");
  if (size > kMaxPageSize) {
    PS_LOG(5, "Invalid blob page size in config");
    size = 0;
  }
  // Negative sizes and counts are taken as missing: a page needs room for
  // data, and the area's size must not wrap.
  if (size <= 0) {
    PS_LOG(2, "Default page size of %d bytes will be used", kDefaultPageSize);
    size = kDefaultPageSize;
  }
  int count = intOption(logger, options, "BASE/BLOB/MEMPAGES", "Invalid mem page count in config");
  if (count <= 0) {
    PS_LOG(2, "Default mem page count of %d will be used", kDefaultMemPages);
    count = kDefaultMemPages;
  }
  pageBytes = (size + 7) / 8 * 8;
  memPages = count;

  const size_t areaBytes = static_cast<size_t>(memPages) * static_cast<size_t>(pageBytes + kLinkBytes);
  pageArea = static_cast<char*>(std::malloc(areaBytes));
  if (pageArea == nullptr) {
    PS_LOG(5, "Page area allocation failed");
    release();
    return false;
  }

  ZnbString temp;
  const char* directory = nullptr;
  if (options != nullptr && options->getEntry(ZnbString("BASE/TEMP", true), &temp, false)) {
    directory = temp.asCstr();
  } else {
    PS_LOG(5, "No temp path configured");
  }
  NpFile* file = nullptr;
  // No path buffer: the file never keeps a name, so it goes away when closed
  // and is not left behind by a crash.
  const int status = np_fio_tmpfile(directory, "znblob", nullptr, 0, &file);
  if (status != 0) {
    const char* text = np_fio_errdesc(status);
    PS_LOG(5, "Failed to create temp file: %d %s", status, text != nullptr ? text : "");
    release();
    return false;
  }
  pageFile = file;

  memHead = memTail = fileHead = fileTail = 0;
  fileEnd = 0;
  for (int64_t page = 1; page <= memPages; ++page) appendRun(page, page);
  PS_LOG(2, "Startup succeeded");
  return true;
}

char* PageServer::memPage(int64_t page) const {
  return pageArea + static_cast<size_t>(page - 1) * static_cast<size_t>(pageBytes + kLinkBytes);
}

bool PageServer::readLink(int64_t page, int64_t* link) {
  if (isMemory(page)) {
    std::memcpy(link, memPage(page) + pageBytes, kLinkBytes);
    return true;
  }
  const int64_t offset = fileOffset(page);
  if (offset < 0 || offset >= fileEnd || offset % stride() != 0) {
    PS_LOG(5, "Invalid page ID supplied to nextPage");
    return false;
  }
  *link = fileLinks[static_cast<size_t>(offset / stride())];
  return true;
}

bool PageServer::writeLink(int64_t page, int64_t link) {
  if (isMemory(page)) {
    std::memcpy(memPage(page) + pageBytes, &link, kLinkBytes);
    return true;
  }
  // The kept link changes even when the file's copy cannot be written: the
  // chains stay whole, and only the file's record of them is behind.
  fileLinks[static_cast<size_t>(fileOffset(page) / stride())] = link;
  const NpFioPiece piece = {&link, kLinkBytes};
  if (np_fio_pwritev(pageFile, &piece, 1, fileOffset(page) + pageBytes) != kLinkBytes) {
    PS_LOG(5, "File write failed during write page id: %s", failureText(pageFile));
    return false;
  }
  return true;
}

bool PageServer::takeHead(int64_t* head, int64_t* tail, int64_t* id) {
  const int64_t page = *head;
  int64_t next = 0;
  if (page != *tail && !readLink(page, &next)) return false;
  if (page == *tail) {
    *head = *tail = 0;
  } else {
    *head = next;
  }
  *id = page;
  return true;
}

bool PageServer::prepareBatch() {
  if (batchPages > 0) return true;
  const int pages = static_cast<int>(
      std::clamp<int64_t>(kBatchBytes / pageBytes, 1, kMaxBatchPages));
  try {
    batchIds.resize(static_cast<size_t>(pages));
    batchLinks.resize(static_cast<size_t>(pages));
    // Per page: data, zero tail and link; then the last page's room and link.
    pieces.reserve(static_cast<size_t>(pages) * 3 + 2);
    if (zeroPage == nullptr) {
      zeroPage = static_cast<char*>(std::calloc(1, static_cast<size_t>(pageBytes)));
      if (zeroPage == nullptr) throw std::bad_alloc();
    }
  } catch (const std::bad_alloc&) {
    PS_LOG(5, "Out of mem");
    return false;
  }
  batchPages = pages;
  return true;
}

bool PageServer::takePages(bool firstOfBlob, int wanted, int* taken, int* added) {
  *taken = *added = 0;
  const bool traced = tracing();
  while (*taken < wanted) {
    if (traced) enter();
    int64_t page = 0;
    bool ok = true;
    if (firstOfBlob && *taken == 0 && memHead != 0) {
      ok = takeHead(&memHead, &memTail, &page);
    } else if (fileHead != 0) {
      ok = takeHead(&fileHead, &fileTail, &page);
    } else {
      // A new page at the file's end; it is written (its zero tail with it)
      // with the data.
      if (traced) enter();
      const int64_t offset = fileEnd + *added * stride();
      try {
        fileLinks.push_back(0);
      } catch (const std::bad_alloc&) {
        PS_LOG(5, "Out of mem");
        ok = false;
      }
      if (ok) {
        page = offset + memPages + 1;
        ++*added;
      }
      if (traced) exit("ADD_FILE_PAGE");
    }
    if (traced) exit("ACQUIRE_PAGE");
    if (!ok) return false;
    batchIds[static_cast<size_t>((*taken)++)] = page;
  }
  return true;
}

void PageServer::giveBack(int taken, int added) {
  // New pages are forgotten (the file's end stays where it was); pages from
  // the free lists go back to their tails, the file pages as one run (linked
  // in memory; the file's copies of those links may lag after a failed
  // write, which nothing reads).
  fileLinks.resize(static_cast<size_t>(fileEnd / stride()));
  const int reused = taken - added;
  int from = 0;
  if (reused > 0 && isMemory(batchIds[0])) {
    appendRun(batchIds[0], batchIds[0]);
    from = 1;
  }
  if (from < reused) {
    for (int i = from; i + 1 < reused; ++i) {
      fileLinks[static_cast<size_t>(fileOffset(batchIds[static_cast<size_t>(i)]) / stride())] =
          batchIds[static_cast<size_t>(i) + 1];
    }
    appendRun(batchIds[static_cast<size_t>(from)], batchIds[static_cast<size_t>(reused) - 1]);
  }
}

// Adds `size` bytes at file offset `at` to the transfer being gathered,
// first sending the gathered run when `at` does not continue it. False (and
// *ok false) when that sending failed.
bool PageServer::queue(int64_t at, const void* data, size_t size, bool* ok) {
  if (at != runEnd || pieces.size() == pieces.capacity()) {
    if (!pieces.empty() && !(*ok = flushWrites())) return false;
    runStart = runEnd = at;
  }
  pieces.push_back({const_cast<void*>(data), size});
  runEnd += static_cast<int64_t>(size);
  if (at >= fileEnd) runHasNewPage = true;
  return true;
}

bool PageServer::flushWrites() {
  const int64_t bytes = runEnd - runStart;
  const int64_t written =
      np_fio_pwritev(pageFile, pieces.data(), static_cast<int>(pieces.size()), runStart);
  pieces.clear();
  const bool grew = runHasNewPage;
  runHasNewPage = false;
  runEnd = -1;
  if (written == bytes) return true;
  // A partly written page only wastes room: the next new page starts at
  // the end of the whole pages.
  if (grew) {
    PS_LOG(5, "File write failed at %" PRId64 ": %s", std::max(runStart, fileEnd),
           failureText(pageFile));
  } else {
    PS_LOG(5, "Failed to write %" PRId64 " bytes to file: %s", bytes, failureText(pageFile));
  }
  return false;
}

bool PageServer::appendSome(int64_t* first, int64_t* last, int32_t* used, const char* data,
                            int64_t size, int64_t* appended) {
  *appended = 0;
  if (size <= 0) return true;
  if (*last < 0 || *first < 0) {
    ZNB_ASSERT_FAILURE("blob page id");
    return false;
  }
  if (!prepareBatch()) return false;
  const int room = *last != 0 ? pageBytes - *used : 0;
  const int roomCount = static_cast<int>(std::min<int64_t>(size, room));
  const int64_t rest = size - roomCount;
  const int64_t pagesNeeded = rest / pageBytes + (rest % pageBytes != 0 ? 1 : 0);
  const int wanted = static_cast<int>(std::min<int64_t>(pagesNeeded, batchPages));

  int taken = 0, added = 0;
  if (!takePages(*first == 0, wanted, &taken, &added)) {
    giveBack(taken, added);
    return false;
  }
  for (int i = 0; i < taken; ++i) {
    batchLinks[static_cast<size_t>(i)] = i + 1 < taken ? batchIds[static_cast<size_t>(i) + 1] : 0;
  }

  const bool traced = tracing();
  if (traced) enter();
  bool ok = true;
  pieces.clear();
  runEnd = -1;
  runHasNewPage = false;
  // The room in the last page, then its link to the first page taken.
  int64_t previousLink = taken > 0 ? batchIds[0] : 0;
  if (roomCount > 0) {
    if (isMemory(*last)) {
      std::memcpy(memPage(*last) + *used, data, static_cast<size_t>(roomCount));
    } else {
      queue(fileOffset(*last) + *used, data, static_cast<size_t>(roomCount), &ok);
    }
  }
  if (taken > 0 && *last != 0 && !isMemory(*last)) {
    queue(fileOffset(*last) + pageBytes, &previousLink, kLinkBytes, &ok);
  }
  // The pages taken: data, zeros after a part page, link.
  const char* next = data + roomCount;
  int64_t left = rest;
  int lastCount = 0;
  for (int i = 0; ok && i < taken; ++i) {
    const int64_t page = batchIds[static_cast<size_t>(i)];
    const int count = static_cast<int>(std::min<int64_t>(left, pageBytes));
    if (isMemory(page)) {
      char* at = memPage(page);
      std::memcpy(at, next, static_cast<size_t>(count));
      std::memcpy(at + pageBytes, &batchLinks[static_cast<size_t>(i)], kLinkBytes);
    } else {
      const int64_t at = fileOffset(page);
      if (queue(at, next, static_cast<size_t>(count), &ok) && count < pageBytes) {
        queue(at + count, zeroPage, static_cast<size_t>(pageBytes - count), &ok);
      }
      if (ok) queue(at + pageBytes, &batchLinks[static_cast<size_t>(i)], kLinkBytes, &ok);
    }
    next += count;
    left -= count;
    lastCount = count;
  }
  if (ok && !pieces.empty()) ok = flushWrites();
  pieces.clear();
  if (traced) exit("WRITE");
  if (!ok) {
    giveBack(taken, added);
    return false;
  }

  // Every byte is in place: the pages join the chain.
  fileEnd += added * stride();
  for (int i = 0; i < taken; ++i) {
    const int64_t page = batchIds[static_cast<size_t>(i)];
    if (!isMemory(page)) {
      fileLinks[static_cast<size_t>(fileOffset(page) / stride())] =
          batchLinks[static_cast<size_t>(i)];
    }
  }
  if (taken > 0) {
    if (*last != 0) {
      if (isMemory(*last)) {
        std::memcpy(memPage(*last) + pageBytes, &previousLink, kLinkBytes);
      } else {
        fileLinks[static_cast<size_t>(fileOffset(*last) / stride())] = previousLink;
      }
    }
    if (*first == 0) *first = batchIds[0];
    *last = batchIds[static_cast<size_t>(taken) - 1];
    *used = lastCount;
  } else {
    *used += roomCount;
  }
  *appended = size - left;
  return true;
}

bool PageServer::flushReads() {
  const int64_t bytes = runEnd - runStart;
  const int64_t got =
      np_fio_preadv(pageFile, pieces.data(), static_cast<int>(pieces.size()), runStart);
  pieces.clear();
  runEnd = -1;
  if (got == bytes) return true;
  PS_LOG(5, "File read failed while read page: %s", got < 0 ? failureText(pageFile) : "short read");
  return false;
}

bool PageServer::readSome(int64_t first, int64_t last, int lastUsed, int64_t* page,
                          int32_t* offset, char* out, int64_t size, int64_t* copied) {
  *copied = 0;
  if (size <= 0 || first == 0) return true;
  if (!prepareBatch()) return false;
  const bool traced = tracing();
  int64_t at = *page;
  int32_t from = *offset;
  int64_t done = 0;
  int segments = 0;
  bool ok = true;
  pieces.clear();
  runEnd = -1;
  if (traced) enter();
  while (ok && done < size) {
    const bool atLast = at == last;
    const int limit = atLast ? lastUsed : pageBytes;
    if (from < limit) {
      if (segments == batchPages) break;
      ++segments;
      const int count = static_cast<int>(std::min<int64_t>(size - done, limit - from));
      if (isMemory(at)) {
        std::memcpy(out + done, memPage(at) + from, static_cast<size_t>(count));
      } else {
        const int64_t position = fileOffset(at) + from;
        if (position != runEnd || pieces.size() + 2 > pieces.capacity()) {
          if (!pieces.empty() && !(ok = flushReads())) break;
          runStart = runEnd = position;
        }
        pieces.push_back({out + done, static_cast<size_t>(count)});
        runEnd += count;
        if (from + count == pageBytes) {
          // The link between this page's data and the next page's: read
          // past, so adjacent pages come in one transfer.
          pieces.push_back({&linkSink, kLinkBytes});
          runEnd += kLinkBytes;
        }
      }
      from += count;
      done += count;
      if (atLast && from == limit) break;
    } else if (atLast) {
      break;
    } else {
      int64_t next = first;
      if (at != 0) {
        if (traced) enter();
        ok = readLink(at, &next);
        if (traced) exit("NEXT_PAGE");
        if (ok && next < 1) {
          PS_LOG(5, "Invalid page ID supplied to nextPage");
          ok = false;
        }
      }
      at = next;
      from = 0;
    }
  }
  if (ok && !pieces.empty()) ok = flushReads();
  pieces.clear();
  if (traced) exit("READ");
  if (!ok) return false;
  *page = at;
  *offset = from;
  *copied = done;
  return true;
}

bool PageServer::appendRun(int64_t runFirst, int64_t runLast) {
  int64_t* head = isMemory(runFirst) ? &memHead : &fileHead;
  int64_t* tail = isMemory(runFirst) ? &memTail : &fileTail;
  // The run joins the list even when the file's copy of the old tail's link
  // cannot be written: the kept link is set either way.
  bool ok = true;
  if (*head == 0) {
    *head = runFirst;
  } else {
    ok = writeLink(*tail, runFirst);
  }
  *tail = runLast;
  return ok;
}

bool PageServer::freeUnprofiled(int64_t first, int64_t last) {
  bool ok = true;
  int64_t runFirst = first;
  int64_t page = first;
  for (int64_t walked = 1;; ++walked) {
    if (page < 1) {
      PS_LOG(5, "Invalid page id %" PRId64 " while freeing page", page);
      return false;
    }
    if (walked % kLongListReport == 0) PS_LOG(4, "Suspiciously long page list");
    if (page == last) break;
    int64_t next = 0;
    if (!readLink(page, &next)) return false;
    if (next < 1) {
      // The chain ended before `last`: give back what was walked.
      PS_LOG(5, "Invalid page id %" PRId64 " while freeing page", next);
      appendRun(runFirst, page);
      return false;
    }
    if (isMemory(next) != isMemory(page)) {
      ok = appendRun(runFirst, page) && ok;
      runFirst = next;
    }
    page = next;
  }
  return appendRun(runFirst, last) && ok;
}

bool PageServer::freeChain(int64_t first, int64_t last) {
  const bool traced = tracing();
  if (traced) enter();
  const bool ok = freeUnprofiled(first, last);
  if (traced) exit(first >= 1 && isMemory(first) ? "FREE_MEM_PAGES" : "FREE_FILE_PAGES");
  return ok;
}

void PageServer::freeLists(int64_t* mHead, int64_t* mTail, int64_t* fHead, int64_t* fTail) const {
  *mHead = memHead;
  *mTail = memTail;
  *fHead = fileHead;
  *fTail = fileTail;
}

int64_t PageServer::fileSize() {
  return pageFile == nullptr ? -1 : np_fio_seek64(pageFile, 0, 2);
}

}  // namespace znb::values
