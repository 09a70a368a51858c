// The singleton registry: shared instances by name (ZnbAutoSingleton) and
// the unsynchronised table of counted pointers (ZnbSingleton).

#include "znb/singleton.h"

#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "core/runtime/globals.h"
#include "znb/runtime.h"
#include "znbb.h"

using znb::detail::SingletonGuard;

// One per name, shared by every attached handle. `count` is guarded by the
// singleton mutex. `object` is written once by the creator inside `lock`,
// before it sets `ready`: a user that finds `ready` set reads `object`
// straight away, one that does not waits on `lock` for the creator.
// `settled` is the creator's last touch of the record, after it has released
// `lock`: the creator's reference may be given back by another thread
// (cleanupOnly) as soon as `ready` is set, and the record must outlive the
// creator's release of the lock.
struct ZnbAutoSingleton::Instance {
  ZnLock lock;
  std::string id;
  int count;
  void* object;
  std::atomic<bool> ready;
  std::atomic<bool> settled;
};

namespace {

constexpr size_t kMaxIdBytes = 254;

// Ordered by unsigned byte-wise comparison (std::string's order). Exists
// only while it holds a record. Guarded by the singleton mutex.
using InstanceTable = std::map<std::string, ZnbAutoSingleton::Instance*, std::less<>>;
InstanceTable* gInstances = nullptr;

std::string_view tableKey(const char* id) { return std::string_view(id, strnlen(id, kMaxIdBytes)); }

ZnbAutoSingleton::Instance* findInstance(std::string_view key) {
  if (gInstances == nullptr) return nullptr;
  const auto found = gInstances->find(key);
  return found == gInstances->end() ? nullptr : found->second;
}

// Removes and frees `record` and its lock, and the table when it empties.
// Waits for a creator that is still releasing the lock (a moment: it is past
// createObject by then, and needs no singleton mutex to finish).
// REQUIRES: the singleton mutex is held and no one waits for the lock.
void removeInstance(ZnbAutoSingleton::Instance* record) {
  gInstances->erase(record->id);
  if (gInstances->empty()) {
    delete gInstances;
    gInstances = nullptr;
  }
  while (!record->settled.load(std::memory_order_acquire)) std::this_thread::yield();
  znLockDestroy(record->lock);
  delete record;
}

// Waits until a creator still inside createObject has finished.
void waitForCreator(ZnbAutoSingleton::Instance* record) {
  if (record->ready.load(std::memory_order_acquire)) return;
  znLockGet(record->lock, 1, 1);
  znLockRelease(record->lock);
}

}  // namespace

ZnbAutoSingleton::ZnbAutoSingleton() : instance(nullptr), object(nullptr) {}

ZnbAutoSingleton::ZnbAutoSingleton(const ZnbAutoSingleton& other) = default;

ZnbAutoSingleton& ZnbAutoSingleton::operator=(const ZnbAutoSingleton& other) = default;

bool ZnbAutoSingleton::initialize(bool* created) {
  if (created != nullptr) *created = false;
  if (instance != nullptr) return false;

  SingletonGuard guard;
  const char* id = getId();
  if (id == nullptr || id[0] == '\0') return false;
  Instance* record;
  try {
    const std::string_view key = tableKey(id);
    record = findInstance(key);
    if (record != nullptr) {
      ++record->count;
      guard.release();
      waitForCreator(record);
      instance = record;
      object = record->object;
      return true;
    }
    if (gInstances == nullptr) gInstances = new InstanceTable;
    record = new Instance{nullptr, std::string(key), 0, nullptr, false, false};
    try {
      gInstances->emplace(record->id, record);
    } catch (...) {
      delete record;
      throw;
    }
  } catch (const std::bad_alloc&) {
    if (gInstances != nullptr && gInstances->empty()) {
      delete gInstances;
      gInstances = nullptr;
    }
    return false;
  }
  // Held by this thread until the object exists: later users of the name
  // wait on it in waitForCreator.
  record->lock = znLockCreate(1, 0);
  if (record->lock == nullptr) {
    record->settled.store(true, std::memory_order_release);
    removeInstance(record);
    return false;
  }
  record->count = 1;
  guard.release();

  void* made = createObject();
  record->object = made;
  record->ready.store(true, std::memory_order_release);
  znLockRelease(record->lock);
  // From here on the record may be removed by another thread.
  record->settled.store(true, std::memory_order_release);
  if (created != nullptr) *created = true;
  instance = record;
  object = made;
  return true;
}

void ZnbAutoSingleton::terminate() {
  SingletonGuard guard;
  if (instance == nullptr) return;
  Instance* record = instance;
  if (record->count >= 2) {
    --record->count;
    return;
  }
  void* last = record->object;
  instance = nullptr;
  removeInstance(record);
  guard.release();
  deleteObject(last);
}

bool ZnbAutoSingleton::cleanupOnly() {
  if (instance != nullptr) return false;
  SingletonGuard guard;
  const char* id = getId();
  if (id == nullptr || id[0] == '\0') return false;
  Instance* record;
  try {
    record = findInstance(tableKey(id));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (record == nullptr) return true;
  // Waiting for a creator must not hold the singleton mutex (the creator may
  // itself use singletons), so pin the record with a count of our own while
  // waiting.
  ++record->count;
  guard.release();
  waitForCreator(record);
  SingletonGuard again;
  --record->count;
  if (record->count >= 2) {
    --record->count;
    return true;
  }
  // This gives back the last reference (or, when other users gave theirs
  // back while we waited, the record is only still here for our pin).
  void* last = record->object;
  removeInstance(record);
  again.release();
  object = last;
  deleteObject(last);
  return true;
}

void ZnbAutoSingleton::lock() {
  if (instance != nullptr) znLockGet(instance->lock, 1, 1);
}

void ZnbAutoSingleton::unlock() {
  if (instance != nullptr) znLockRelease(instance->lock);
}

// ---- ZnbSingleton -----------------------------------------------------------

ZnbSingleton::SingleItem* ZnbSingleton::mPool = nullptr;
int ZnbSingleton::mCount = 0;

namespace {

constexpr size_t kMaxNameBytes = sizeof(ZnbSingleton::SingleItem::name) - 1;

// A slot keeps the first 255 bytes of its id, so ids are compared on those.
bool sameName(const ZnbSingleton::SingleItem& item, const char* id) {
  return item.name[0] != '\0' && std::strncmp(item.name, id, kMaxNameBytes) == 0;
}

bool badId(const char* id) { return id == nullptr || id[0] == '\0'; }

}  // namespace

bool ZnbSingleton::resize(int count) {
  if (count < mCount) return false;
  auto* table = new (std::nothrow) SingleItem[static_cast<size_t>(count)]();
  if (table == nullptr) return false;
  int used = 0;
  for (int i = 0; i < mCount; ++i) {
    if (mPool[i].name[0] != '\0') table[used++] = mPool[i];
  }
  delete[] mPool;
  mPool = table;
  mCount = count;
  return true;
}

void ZnbSingleton::createRef(const char* id, void* data) {
  if (badId(id)) {
    ZNB_ASSERT_FAILURE("bad id");
    return;
  }
  SingleItem* free = nullptr;
  for (int i = 0; i < mCount; ++i) {
    if (sameName(mPool[i], id)) {
      ZNB_ASSERT_FAILURE("id already exists");
      return;
    }
    if (free == nullptr && mPool[i].name[0] == '\0') free = &mPool[i];
  }
  if (free == nullptr) {
    if (!resize(mCount + 1)) return;
    free = &mPool[mCount - 1];
  }
  const size_t length = strnlen(id, kMaxNameBytes);
  std::memcpy(free->name, id, length);
  free->name[length] = '\0';
  free->count = 1;
  free->data = data;
}

void* ZnbSingleton::getRef(const char* id) {
  if (badId(id)) return nullptr;
  for (int i = 0; i < mCount; ++i) {
    if (sameName(mPool[i], id)) {
      ++mPool[i].count;
      return mPool[i].data;
    }
  }
  return nullptr;
}

bool ZnbSingleton::decRef(const char* id) {
  SingleItem* item = nullptr;
  for (int i = 0; !badId(id) && i < mCount && item == nullptr; ++i) {
    if (sameName(mPool[i], id)) item = &mPool[i];
  }
  if (item == nullptr) {
    ZNB_ASSERT_FAILURE("bad id");
    return false;
  }
  if (item->count == 0) {
    ZNB_ASSERT_FAILURE("refcount");
    return false;
  }
  const bool last = --item->count == 0;
  if (last) item->name[0] = '\0';
  bool anyUsed = false;
  for (int i = 0; i < mCount && !anyUsed; ++i) anyUsed = mPool[i].name[0] != '\0';
  if (!anyUsed) {
    delete[] mPool;
    mPool = nullptr;
    mCount = 0;
  }
  return last;
}
