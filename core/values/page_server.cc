// The blob page server: memory and file pages, free lists and chains.

#include "core/values/page_server.h"

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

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
constexpr int kLinkBytes = 8;
constexpr int64_t kLongListReport = 1000000;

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
  for (int64_t page = 1; page <= memPages; ++page) appendRun(page, page);
  PS_LOG(2, "Startup succeeded");
  return true;
}

char* PageServer::memPage(int64_t page) const {
  return pageArea + static_cast<size_t>(page - 1) * static_cast<size_t>(pageBytes + kLinkBytes);
}

bool PageServer::seek(int64_t offset) {
  if (np_fio_seek64(pageFile, offset, 0) != offset) {
    PS_LOG(5, "Seek to %" PRId64 " failed", offset);
    return false;
  }
  return true;
}

bool PageServer::readLink(int64_t page, int64_t* link, bool freeing) {
  if (isMemory(page)) {
    std::memcpy(link, memPage(page) + pageBytes, kLinkBytes);
    return true;
  }
  const int64_t offset = fileOffset(page) + pageBytes;
  if (!seek(offset) || np_fio_getb(pageFile, link, kLinkBytes) != kLinkBytes) {
    if (freeing) {
      PS_LOG(5, "Seek/read failed at offset %" PRId64, offset);
    } else {
      PS_LOG(5, "File read failed during read page id: %s", failureText(pageFile));
    }
    return false;
  }
  return true;
}

bool PageServer::writeLink(int64_t page, int64_t link, bool freeing) {
  if (isMemory(page)) {
    std::memcpy(memPage(page) + pageBytes, &link, kLinkBytes);
    return true;
  }
  if (!seek(fileOffset(page) + pageBytes) ||
      np_fio_putb(pageFile, &link, kLinkBytes) != kLinkBytes) {
    if (freeing) {
      PS_LOG(5, "Seek failed in page file while freeing page %" PRId64, page);
    } else {
      PS_LOG(5, "File write failed during write page id: %s", failureText(pageFile));
    }
    return false;
  }
  return true;
}

bool PageServer::takeHead(int64_t* head, int64_t* tail, int64_t* id) {
  const int64_t page = *head;
  int64_t next = 0;
  if (page != *tail && !readLink(page, &next, false)) return false;
  if (page == *tail) {
    *head = *tail = 0;
  } else {
    *head = next;
  }
  *id = page;
  return true;
}

bool PageServer::addFilePage(int64_t* id) {
  const bool traced = tracing();
  if (traced) enter();
  bool ok = false;
  const int64_t end = np_fio_seek64(pageFile, 0, 2);
  if (end < 0) {
    PS_LOG(5, "Seek end failed in file: %s", failureText(pageFile));
  } else {
    if (zeroPage == nullptr) {
      zeroPage = static_cast<char*>(std::calloc(1, static_cast<size_t>(pageBytes) + kLinkBytes));
    }
    if (zeroPage == nullptr) {
      PS_LOG(5, "Out of mem");
    } else if (np_fio_putb(pageFile, zeroPage, pageBytes + kLinkBytes) != pageBytes + kLinkBytes) {
      // A partly written page only wastes room: the next page starts at the
      // file's end whatever it is, since ids are byte offsets.
      PS_LOG(5, "File write failed at %" PRId64 ": %s", end, failureText(pageFile));
    } else {
      *id = end + memPages + 1;
      ok = true;
    }
  }
  if (traced) exit("ADD_FILE_PAGE");
  return ok;
}

bool PageServer::acquireUnprofiled(bool first, int64_t previous, int64_t* id) {
  if (previous < 0) {
    ZNB_ASSERT_FAILURE("blob page id");
    return false;
  }
  int64_t page = 0;
  bool fromList = true;
  if (first && memHead != 0) {
    if (!takeHead(&memHead, &memTail, &page)) return false;
  } else if (fileHead != 0) {
    if (!takeHead(&fileHead, &fileTail, &page)) return false;
  } else if (!addFilePage(&page)) {
    return false;
  } else {
    fromList = false;
  }
  // A page taken from a free list carries its old link; a blob's last page
  // links to 0 (a new file page is all zeros already).
  if (fromList && !writeLink(page, 0, false)) {
    appendRun(page, page);
    return false;
  }
  if (previous != 0 && !writeLink(previous, page, false)) {
    appendRun(page, page);
    return false;
  }
  *id = page;
  return true;
}

bool PageServer::acquirePage(bool first, int64_t previous, int64_t* id) {
  const bool traced = tracing();
  if (traced) enter();
  const bool ok = acquireUnprofiled(first, previous, id);
  if (traced) exit("ACQUIRE_PAGE");
  return ok;
}

bool PageServer::write(int64_t page, int offset, const char* data, int count) {
  if (page < 1) {
    ZNB_ASSERT_FAILURE("blob page id");
    return false;
  }
  const bool traced = tracing();
  if (traced) enter();
  bool ok = true;
  if (isMemory(page)) {
    std::memcpy(memPage(page) + offset, data, static_cast<size_t>(count));
  } else if (!seek(fileOffset(page) + offset) || np_fio_putb(pageFile, data, count) != count) {
    PS_LOG(5, "Failed to write %d bytes to file: %s", count, failureText(pageFile));
    ok = false;
  }
  if (traced) exit("WRITE");
  return ok;
}

bool PageServer::read(int64_t page, int offset, char* data, int count) {
  if (page < 1) {
    ZNB_ASSERT_FAILURE("blob page id");
    return false;
  }
  const bool traced = tracing();
  if (traced) enter();
  bool ok = true;
  if (isMemory(page)) {
    std::memcpy(data, memPage(page) + offset, static_cast<size_t>(count));
  } else if (!seek(fileOffset(page) + offset) || np_fio_getb(pageFile, data, count) != count) {
    PS_LOG(5, "File read failed while read page: %s", failureText(pageFile));
    ok = false;
  }
  if (traced) exit("READ");
  return ok;
}

bool PageServer::nextPage(int64_t page, int64_t* next) {
  if (page < 1) {
    PS_LOG(5, "Invalid page ID supplied to nextPage");
    return false;
  }
  const bool traced = tracing();
  if (traced) enter();
  const bool ok = readLink(page, next, false);
  if (traced) exit("NEXT_PAGE");
  return ok;
}

bool PageServer::appendRun(int64_t runFirst, int64_t runLast) {
  int64_t* head = isMemory(runFirst) ? &memHead : &fileHead;
  int64_t* tail = isMemory(runFirst) ? &memTail : &fileTail;
  if (*head == 0) {
    *head = runFirst;
  } else if (!writeLink(*tail, runFirst, true)) {
    return false;
  }
  *tail = runLast;
  return true;
}

bool PageServer::freeUnprofiled(int64_t first, int64_t last) {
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
    if (!readLink(page, &next, true)) return false;
    if (next < 1) {
      // The chain ended before `last`: give back what was walked.
      PS_LOG(5, "Invalid page id %" PRId64 " while freeing page", next);
      appendRun(runFirst, page);
      return false;
    }
    if (isMemory(next) != isMemory(page)) {
      if (!appendRun(runFirst, page)) return false;
      runFirst = next;
    }
    page = next;
  }
  return appendRun(runFirst, last);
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
