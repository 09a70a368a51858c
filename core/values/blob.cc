// ZnbBlob: an appendable binary value in pages of the shared page server.

#include "znb/blob.h"

#include <algorithm>
#include <new>

#include "core/values/page_server.h"
#include "znb/mempool.h"
#include "znbb.h"
#include "znlog.h"

using znb::values::PageServer;

namespace {

// Runs `op` on the page server with its lock held.
template <typename Op>
bool locked(ZnbBlobPageServer& handle, Op op) {
  handle.lock();
  const bool ok = op(*static_cast<PageServer*>(handle.getObject()));
  handle.unlock();
  return ok;
}

}  // namespace

// ---- ZnbBlobPageServer ----------------------------------------------------------

const char* ZnbBlobPageServer::getId() { return "BLOBPAGESERVER"; }

void* ZnbBlobPageServer::createObject() {
  PageServer* server = nullptr;
  try {
    server = new PageServer;
  } catch (const std::bad_alloc&) {
    server = nullptr;
  }
  if (server == nullptr) {
    if (ZnLogger* logger = znlogGetLogger("ZN.Base.Blob.PageServer")) {
      logger->log(5, "znbblob_pageserver", __LINE__, "Out of memory");
    }
  }
  return server;
}

void ZnbBlobPageServer::deleteObject(void* object) {
  // The state's destructor frees the zero page, closes the page file (which
  // has no name, so it is gone with it), frees the page area and the
  // profiler.
  delete static_cast<PageServer*>(object);
}

// ---- ZnbBlob ----------------------------------------------------------------------

struct ZnbBlob::Record {
  ZnAtom count;
  int64_t firstPage = 0;
  int64_t lastPage = 0;
  int32_t usedInLast = 0;  // equals the page size when a new page is needed
  int32_t readOffset = 0;  // starts at the page size: nothing read yet
  int64_t readPage = 0;
  ZnbBlobPageServer server;
  int64_t total = 0;

  PageServer& pages() const { return *static_cast<PageServer*>(server.getObject()); }
};

ZnbBlob::ZnbBlob(const ZnbBlob& other) : record(other.record) {
  if (record != nullptr) znAtomAdd(&record->count);
}

ZnbBlob::~ZnbBlob() { release(record); }

const ZnbBlob& ZnbBlob::operator=(const ZnbBlob& other) {
  Record* shared = other.record;
  if (shared != nullptr) znAtomAdd(&shared->count);
  release(record);
  record = shared;
  return *this;
}

void ZnbBlob::release(Record* r) {
  if (r == nullptr || znAtomSub(&r->count) >= 1) return;
  if (r->firstPage != 0) {
    const int64_t first = r->firstPage, last = r->lastPage;
    locked(r->server, [&](PageServer& s) { return s.freeChain(first, last); });
  }
  // The last blob of the process takes the page server and its file along.
  r->server.terminate();
  r->~Record();
  ZnbMemPool::freeBytes(r);
}

bool ZnbBlob::isNull() const { return record == nullptr; }

int64_t ZnbBlob::size() const { return record == nullptr ? 0 : record->total; }

bool ZnbBlob::append(const char* data, int64_t size) {
  if (record == nullptr) {
    void* memory = nullptr;
    if (!ZnbMemPool::getBytes(sizeof(Record), &memory)) return false;
    Record* r = new (memory) Record;
    bool created = false;
    if (!r->server.initialize(&created)) {
      r->~Record();
      ZnbMemPool::freeBytes(r);
      return false;
    }
    // Whoever locks an unstarted page server first starts it, so no blob
    // uses the page size or a page before start-up has finished, even when
    // the creator has not reached the lock yet.
    int pageSize = 0;
    const bool started = r->server.getObject() != nullptr && locked(r->server, [&](PageServer& s) {
                           if (!s.ensureStarted()) return false;
                           pageSize = s.pageSize();
                           return true;
                         });
    if (!started) {
      r->server.terminate();
      r->~Record();
      ZnbMemPool::freeBytes(r);
      return false;
    }
    znAtomInit(&r->count, 1);
    r->usedInLast = pageSize;
    r->readOffset = pageSize;
    record = r;
  }
  if (size < 0 || (size > 0 && data == nullptr)) return false;

  // The page server moves the bytes a batch at a time, each under the lock:
  // whole runs of pages in one transfer, other blobs in between.
  Record* r = record;
  while (size > 0) {
    int64_t appended = 0;
    const bool ok = locked(r->server, [&](PageServer& s) {
      return s.appendSome(&r->firstPage, &r->lastPage, &r->usedInLast, data, size, &appended);
    });
    r->total += appended;
    if (!ok) return false;
    data += appended;
    size -= appended;
  }
  return true;
}

int64_t ZnbBlob::read(char* buffer, int64_t size) {
  Record* r = record;
  if (r == nullptr) return -1;
  if (size <= 0 || r->firstPage == 0) return 0;
  if (buffer == nullptr) return -1;
  int64_t copied = 0;
  while (copied < size) {
    int64_t got = 0;
    if (!locked(r->server, [&](PageServer& s) {
          return s.readSome(r->firstPage, r->lastPage, r->usedInLast, &r->readPage,
                            &r->readOffset, buffer + copied, size - copied, &got);
        })) {
      return -1;
    }
    if (got == 0) break;
    copied += got;
  }
  return copied;
}

bool ZnbBlob::rewind() {
  Record* r = record;
  if (r == nullptr) return false;
  if (r->firstPage != 0) {
    r->readPage = r->firstPage;
    r->readOffset = 0;
  } else {
    r->readOffset = r->pages().pageSize();
  }
  return true;
}
