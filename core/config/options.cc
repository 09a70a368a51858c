// The options store and its registry.
//
// One reader/writer lock guards the registry and every store. Store
// operations take it themselves; the helpers named ...Locked expect the
// caller to hold it.

#include "znb/options.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/config/config_file_internal.h"
#include "core/config/key_order.h"
#include "core/config/option_provenance.h"
#include "core/config/options_registry.h"
#include "core/runtime/globals.h"
#include "znb/message.h"
#include "znb/path.h"
#include "znb/txtfile.h"
#include "znbb.h"
#include "znsys.h"

// The process environment (POSIX); read only by readEnvironment.
extern "C" char** environ;

namespace {

// Null before the registry exists and after it is destroyed. Initialisation
// and shutdown run on one thread while no other uses the store, so readers
// only need to see a published value.
std::atomic<ZnLock> gLock{nullptr};

class ReadGuard {
 public:
  explicit ReadGuard(ZnLock lock) : lock_(lock) { znLockGet(lock_, 0, 1); }
  ~ReadGuard() { znLockRelease(lock_); }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  ZnLock lock_;
};

class WriteGuard {
 public:
  explicit WriteGuard(ZnLock lock) : lock_(lock) { znLockGet(lock_, 1, 1); }
  ~WriteGuard() { znLockRelease(lock_); }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  ZnLock lock_;
};

ZnLock storeLock() { return gLock.load(std::memory_order_acquire); }

ZnbString fromBytes(const char* text, size_t bytes) {
  return ZnbString(std::string(text, bytes).c_str(), false);
}

// A substitution budget: a legitimate value never needs this many, and it
// bounds the work of nested references that multiply (A = %%B%%%%B%%, B =
// %%C%%%%C%%, ...).
constexpr int kMaxSubstitutions = 10000;

// The largest expanded text, in bytes, unless the default store's
// BASE/OPTION_EXPANSION_LIMIT says otherwise: far above any real setting, far
// below what a few references that multiply can build from small values.
constexpr uint64_t kDefaultExpansionLimit = uint64_t{16} << 20;

// The text an expansion has still to read: the stored value at the bottom
// and, above it, each substituted value being read, innermost on top. A
// value's text is read before the rest of the value that referred to it.
// Frames point into the store's entries, which stay put while the lock is
// held for reading.
class PendingText {
 public:
  PendingText(int entry, const ZnbString& value) { push(entry, value); }

  // Reads the value of the store's entry at position `entry` next.
  void push(int entry, const ZnbString& value) {
    frames_.push_back(Frame{value.asCstr(), value.cStrSize() - 1, 0, entry});
  }
  // True when nothing is left. Drops finished values (never the stored
  // one), so the top frame is the one read next.
  bool atEnd() {
    while (frames_.size() > 1 && frames_.back().at == frames_.back().size) frames_.pop_back();
    return frames_.back().at == frames_.back().size;
  }
  // The next character; only when !atEnd().
  char peek() const { return frames_.back().text[frames_.back().at]; }
  char take() { return frames_.back().text[frames_.back().at++]; }
  // Appends the top frame's text up to its next '%' (or its end) to *out.
  // Only when !atEnd().
  void takePlain(std::string* out) {
    Frame& f = frames_.back();
    const void* percent = std::memchr(f.text + f.at, '%', f.size - f.at);
    const size_t stop = percent == nullptr ? f.size : static_cast<size_t>(static_cast<const char*>(percent) - f.text);
    out->append(f.text + f.at, stop - f.at);
    f.at = stop;
  }
  // Appends everything not read yet, in reading order.
  void takeRest(std::string* out) {
    for (size_t i = frames_.size(); i-- > 0;) {
      Frame& f = frames_[i];
      out->append(f.text + f.at, f.size - f.at);
      f.at = f.size;
    }
  }
  // True when the entry is the one expanded or one whose value is being
  // read: the values around the current position. Expanding it again would
  // reproduce the reference just read.
  bool isOpen(int entry) const {
    for (const Frame& f : frames_)
      if (f.entry == entry) return true;
    return false;
  }
  // How deep in substituted values the reading stands: 0 in the stored value.
  int depth() const { return static_cast<int>(frames_.size()) - 1; }

 private:
  struct Frame {
    const char* text;
    size_t size;
    size_t at;
    int entry;
  };
  std::vector<Frame> frames_;
};

// What an expansion met, for a caller that asks (the provenance snapshot).
// The plain read passes NoTrace, which costs nothing.
enum ReferenceStatus { kSubstituted = 0, kUndefined = 1, kLoop = 2, kLimit = 3 };
struct NoTrace {
  void reference(const std::string&, int, ReferenceStatus, int) {}
};

using znb::config::OriginRecord;

// The values an entry held, at most the history limit of them: a ring, so
// that recording a value over a full history replaces one record instead of
// moving them all.
class History {
 public:
  // The record to fill for a new value: a new one while fewer than `limit`
  // (>= 1) are kept, else the oldest, which is dropped. A lower limit than
  // before takes effect here. May throw std::bad_alloc (nothing changed then).
  OriginRecord& next(size_t limit) {
    if (records_.size() > limit) trim(limit);
    if (records_.size() < limit) {
      records_.emplace_back();
      return records_.back();
    }
    OriginRecord& slot = records_[oldest_];
    oldest_ = (oldest_ + 1) % records_.size();
    ++dropped_;
    return slot;
  }
  // Forgets every record (the next one starts afresh), counting them.
  void restart() {
    dropped_ += records_.size();
    records_.clear();
    oldest_ = 0;
  }
  // Oldest first.
  std::vector<OriginRecord> ordered() const {
    std::vector<OriginRecord> out;
    out.reserve(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) out.push_back(records_[(oldest_ + i) % records_.size()]);
    return out;
  }
  // The current value's record, or null.
  const OriginRecord* newest() const {
    if (records_.empty()) return nullptr;
    return &records_[(oldest_ + records_.size() - 1) % records_.size()];
  }
  uint64_t dropped() const { return dropped_; }

 private:
  // Keeps the newest `keep` records, in order from slot 0.
  void trim(size_t keep) {
    std::rotate(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(oldest_), records_.end());
    oldest_ = 0;
    const size_t drop = records_.size() - keep;
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(drop));
    dropped_ += drop;
  }

  std::vector<OriginRecord> records_;
  size_t oldest_ = 0;  // slot of the oldest record once the ring is full
  uint64_t dropped_ = 0;
};

}  // namespace

class ZnbConfigOptionsImpl final : public ZnbConfigOptions {
 public:
  ZnbConfigOptionsImpl() = default;
  ~ZnbConfigOptionsImpl() = default;
  ZnbConfigOptionsImpl(const ZnbConfigOptionsImpl&) = delete;
  ZnbConfigOptionsImpl& operator=(const ZnbConfigOptionsImpl&) = delete;

  bool setEntry(const ZnbString& key, const ZnbString& value) override;
  bool getEntry(int index, ZnbString* key, ZnbString* value, bool expand) override;
  bool getEntry(const ZnbString& key, ZnbString* value, bool expand) override;
  void deleteEntry(const ZnbString& key) override;
  int getEntryCount() override;
  void readEnvironment() override;
  bool readConfigFile(ZnbConfigFile* file) override;
  bool readDirectory(const ZnbString& directory, const ZnbString& extension) override;
  ZnbString getErrorMessage() override;

  // getEntry by key for a caller that holds the lock.
  bool getEntryLocked(const ZnbString& key, ZnbString* value, bool expand) const;
  // The provenance of `key`; false when it is not set. Lock held.
  bool snapshotLocked(const ZnbString& key, znb::config::ProvenanceSnapshot* out) const;

 private:
  using Index = std::map<znb::config::CaseKey, int, znb::config::CaseKeyLess>;
  // Position of `key`, or -1.
  int findLocked(const ZnbString& key) const { return findLocked(znb::config::KeyView(key)); }
  int findLocked(znb::config::KeyView key) const {
    znb::config::HashedKey hashed;
    if (nonAsciiKeys_ == 0 && znb::config::HashedKey::make(key.text, key.bytes, &hashed)) {
      auto hit = asciiIndex_.find(hashed);
      return hit == asciiIndex_.end() ? -1 : hit->second->second;
    }
    auto found = index_.find(key);
    return found == index_.end() ? -1 : found->second;
  }
  // Adds the key at `at` to the hash index (or counts it as beyond ASCII);
  // takes it out again. Throws std::bad_alloc.
  void hashKeyLocked(Index::iterator at);
  void unhashKeyLocked(Index::iterator at);
  // Expands the value of the entry at `position` into *out; false when a
  // reference is undefined or loops. `trace` hears of every reference.
  template <typename Trace>
  bool expandLocked(int position, ZnbString* out, Trace& trace) const;
  bool expandLocked(int position, ZnbString* out) const {
    NoTrace none;
    return expandLocked(position, out, none);
  }
  // What a set records besides the value, borrowed for the call.
  struct Source {
    int kind = ZnbOptionFromHost;
    const ZnbString* path = nullptr;  // none when null
    int line = 0;
    int layer = -1;  // the start-up layer to count the set for; -1: none
  };
  // setEntry recording `source`.
  bool setEntryFrom(const ZnbString& key, const ZnbString& value, const Source& source);
  // Records `value` from `source` (layer named `layerName`) in the history
  // at `position`, dropping the oldest records beyond the limit. Never
  // fails: a record that cannot be kept restarts the history.
  void recordLocked(size_t position, const ZnbString& value, const Source& source, const ZnbString& layerName);
  // The default store's BASE/OPTION_HISTORY_LIMIT when it is a number from
  // 1 to kMaxHistoryLimit, else kDefaultHistoryLimit.
  static size_t historyLimitLocked();
  // The default store's BASE/OPTION_EXPANSION_LIMIT when it is a positive
  // number, else kDefaultExpansionLimit.
  static uint64_t expansionLimitLocked();
  // Sets the error text for an expansion of `name` cut at `limit` bytes.
  void setExpansionError(const ZnbString& name, uint64_t limit) const;
  void setError(const ZnbString& text) const;

  std::vector<std::pair<ZnbString, ZnbString>> entries_;
  Index index_;
  // The keys of index_ made of ASCII alone, hashed: found at the cost of one
  // comparison. Used only while no key holds other characters
  // (nonAsciiKeys_ is 0), as only then can no key of another spelling be
  // equal to an ASCII one.
  std::unordered_map<znb::config::HashedKey, Index::iterator, znb::config::HashedKeyHash,
                     znb::config::HashedKeyEqual>
      asciiIndex_;
  size_t nonAsciiKeys_ = 0;
  // Where each entry's values came from, by position beside entries_. Kept
  // apart so that reads never touch it.
  std::vector<History> history_;
  // Has a lock of its own: an expansion sets it while the store's lock is
  // held only for reading.
  mutable std::mutex errorLock_;
  mutable ZnbString error_;
};

namespace {

// Registered name ("ZNB_CONF_OPT/" + store name) to store, byte order.
using Registry = std::map<ZnbString, ZnbConfigOptionsImpl*, ZnbStringLess>;
Registry* gRegistry = nullptr;  // guarded by gLock

// Forms the registered name of `name` in `buffer` (or in `heap` when it does
// not fit) and borrows it: no allocation for ordinary names.
class RegisteredName {
 public:
  explicit RegisteredName(const char* name) {
    static const char kPrefix[] = "ZNB_CONF_OPT/";
    const size_t prefix = sizeof kPrefix - 1;
    const size_t bytes = name == nullptr ? 0 : std::strlen(name);
    char* text = buffer_;
    if (prefix + bytes + 1 > sizeof buffer_) {
      heap_.resize(prefix + bytes + 1);
      text = heap_.data();
    }
    std::memcpy(text, kPrefix, prefix);
    if (bytes > 0) std::memcpy(text + prefix, name, bytes);
    text[prefix + bytes] = '\0';
    name_ = ZnbString(text, true);
  }
  RegisteredName(const RegisteredName&) = delete;
  RegisteredName& operator=(const RegisteredName&) = delete;
  const ZnbString& get() const { return name_; }

 private:
  char buffer_[256];
  std::string heap_;
  ZnbString name_;
};

ZnbConfigOptionsImpl* findStoreLocked(const ZnbString& registered) {
  if (gRegistry == nullptr) return nullptr;
  auto found = gRegistry->find(registered);
  return found == gRegistry->end() ? nullptr : found->second;
}

}  // namespace

// ---- Store --------------------------------------------------------------

bool ZnbConfigOptionsImpl::setEntry(const ZnbString& key, const ZnbString& value) {
  Source source;
  if (const znb::config::OriginScope* scope = znb::config::OriginScope::current(this)) {
    source.kind = scope->kind();
    source.path = &scope->path();
    source.layer = scope->layer();
  }
  return setEntryFrom(key, value, source);
}

bool ZnbConfigOptionsImpl::setEntryFrom(const ZnbString& key, const ZnbString& value, const Source& source) {
  const ZnbString layerName = source.layer >= 0 ? znb::config::startupLayerName(source.layer) : ZnbString();
  WriteGuard guard(storeLock());
  const int position = findLocked(key);
  if (position >= 0) {
    entries_[static_cast<size_t>(position)].second = value;
    recordLocked(static_cast<size_t>(position), value, source, layerName);
    if (source.layer >= 0) znb::config::countStartupLayerSet(source.layer, true);
    return true;
  }
  try {
    entries_.emplace_back(key, value);
  } catch (const std::bad_alloc&) {
    znb::detail::noteAllocationFailure();
    return false;
  }
  try {
    history_.emplace_back();
  } catch (const std::bad_alloc&) {
    entries_.pop_back();
    znb::detail::noteAllocationFailure();
    return false;
  }
  try {
    auto made = index_.emplace(znb::config::CaseKey(entries_.back().first), static_cast<int>(entries_.size() - 1));
    try {
      hashKeyLocked(made.first);
    } catch (const std::bad_alloc&) {
      index_.erase(made.first);
      throw;
    }
  } catch (const std::bad_alloc&) {
    entries_.pop_back();
    history_.pop_back();
    znb::detail::noteAllocationFailure();
    return false;
  }
  recordLocked(entries_.size() - 1, value, source, layerName);
  if (source.layer >= 0) znb::config::countStartupLayerSet(source.layer, false);
  return true;
}

// Fields are assigned into the record in place: strings share their text,
// so this costs a few reference counts and no allocation once the history
// is full.
void ZnbConfigOptionsImpl::recordLocked(size_t position, const ZnbString& value, const Source& source,
                                        const ZnbString& layerName) {
  History& history = history_[position];
  try {
    OriginRecord& record = history.next(historyLimitLocked());
    record.value = value;
    if (source.path != nullptr) {
      record.path = *source.path;
    } else if (!record.path.isNull()) {
      record.path.setNull(false);
    }
    record.layer = layerName;
    record.line = source.line;
    record.kind = source.kind;
  } catch (const std::bad_alloc&) {
    // The value is set; only its source is not known. The previous record
    // would claim a source it did not come from, so the history restarts.
    history.restart();
  }
}

size_t ZnbConfigOptionsImpl::historyLimitLocked() {
  const RegisteredName registered("");
  const ZnbConfigOptionsImpl* store = findStoreLocked(registered.get());
  ZnbString value;
  uint64_t limit = 0;
  if (store != nullptr && store->getEntryLocked(ZnbString("BASE/OPTION_HISTORY_LIMIT", true), &value, false) &&
      zns_numparseU64(value.asCstr(), &limit, 0, 0) > 0 && limit >= 1 &&
      limit <= static_cast<uint64_t>(znb::config::kMaxHistoryLimit))
    return static_cast<size_t>(limit);
  return static_cast<size_t>(znb::config::kDefaultHistoryLimit);
}

bool ZnbConfigOptionsImpl::getEntry(int index, ZnbString* key, ZnbString* value, bool expand) {
  ReadGuard guard(storeLock());
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return false;
  const auto& entry = entries_[static_cast<size_t>(index)];
  if (key != nullptr) *key = entry.first;
  if (value != nullptr) {
    if (expand) {
      expandLocked(index, value);
    } else {
      *value = entry.second;
    }
  }
  return true;
}

bool ZnbConfigOptionsImpl::getEntry(const ZnbString& key, ZnbString* value, bool expand) {
  ReadGuard guard(storeLock());
  return getEntryLocked(key, value, expand);
}

bool ZnbConfigOptionsImpl::getEntryLocked(const ZnbString& key, ZnbString* value,
                                          bool expand) const {
  const int position = findLocked(key);
  if (position < 0) {
    if (value != nullptr) value->setNull(false);
    return false;
  }
  if (value == nullptr) return true;
  if (expand) return expandLocked(position, value);
  *value = entries_[static_cast<size_t>(position)].second;
  return true;
}

// Expansion in one pass: the text before the first "%%" is final, as no
// reference can start in it any more, so the result grows at its end while a
// stack of values still to read (PendingText) stands for the rest of the
// text. Reading a substituted value before the text after its reference
// gives what scanning the whole text again would, references formed across
// a value's edges included. A reference is held by the value its last
// character came from; naming that value or one around it would loop.
template <typename Trace>
bool ZnbConfigOptionsImpl::expandLocked(int position, ZnbString* out, Trace& trace) const {
  const auto& root = entries_[static_cast<size_t>(position)];
  const char* stored = root.second.asCstr();
  if (std::strstr(stored, "%%") == nullptr) {
    *out = root.second;
    return true;
  }
  PendingText pending(position, root.second);
  std::string text;  // the final part of the result
  std::string name;
  uint64_t size = root.second.cStrSize() - 1;  // of the whole text so far
  uint64_t limit = 0;                          // read at the first substitution
  int substitutions = 0;
  bool ok = true;
  while (!pending.atEnd()) {
    pending.takePlain(&text);
    if (pending.atEnd() || pending.peek() != '%') continue;
    pending.take();
    if (pending.atEnd() || pending.peek() != '%') {
      text += '%';
      continue;
    }
    pending.take();
    // The name runs to the next "%%", which may lie past the current value.
    name.clear();
    bool closed = false;
    while (!closed && !pending.atEnd()) {
      pending.takePlain(&name);
      if (pending.atEnd()) break;
      const char c = pending.take();
      closed = c == '%' && !name.empty() && name.back() == '%';
      if (closed) {
        name.pop_back();
      } else {
        name += c;
      }
    }
    const size_t referenceBytes = name.size() + 4;
    if (!closed) {  // a lone "%%" stays as it is
      text += "%%";
      text += name;
      break;
    }
    const int target = findLocked(znb::config::KeyView(name.data(), name.size()));
    bool fits = true;
    const int depth = pending.depth();
    ReferenceStatus status = target < 0 ? kUndefined : kLimit;
    if (target >= 0 && ++substitutions <= kMaxSubstitutions) {
      if (pending.isOpen(target)) {
        status = kLoop;
      } else {
        const auto& entry = entries_[static_cast<size_t>(target)];
        if (limit == 0) limit = expansionLimitLocked();
        size = size - referenceBytes + (entry.second.cStrSize() - 1);
        fits = size <= limit;
        if (fits) {
          trace.reference(name, depth, kSubstituted, target);
          pending.push(target, entry.second);
          continue;
        }
      }
    }
    trace.reference(name, depth, status, target);
    // An undefined name, a loop, too many substitutions or too long a
    // result: the text stays as expanded so far, this reference in it.
    if (!fits) setExpansionError(root.first, limit);
    text += "%%";
    text += name;
    text += "%%";
    pending.takeRest(&text);
    ok = false;
    break;
  }
  *out = ZnbString(text.c_str(), false);  // stored values hold no NUL byte
  return ok;
}

bool ZnbConfigOptionsImpl::snapshotLocked(const ZnbString& key, znb::config::ProvenanceSnapshot* out) const {
  const int position = findLocked(key);
  if (position < 0) return false;
  const size_t at = static_cast<size_t>(position);
  out->key = entries_[at].first;
  out->history = history_[at].ordered();
  out->dropped = history_[at].dropped();
  // The current value of each name the expansion meets, with its source.
  struct Collect {
    const ZnbConfigOptionsImpl* store;
    std::vector<znb::config::ReferenceRecord>* references;
    void reference(const std::string& name, int depth, ReferenceStatus status, int target) {
      znb::config::ReferenceRecord record;
      record.name = ZnbString(name.c_str(), false);
      record.depth = depth;
      record.status = status;
      if (target >= 0) {
        if (const OriginRecord* newest = store->history_[static_cast<size_t>(target)].newest())
          record.origin = *newest;
        record.origin.value = store->entries_[static_cast<size_t>(target)].second;
      }
      references->push_back(std::move(record));
    }
  } collect{this, &out->references};
  out->expansionComplete = expandLocked(position, &out->expanded, collect);
  return true;
}

void ZnbConfigOptionsImpl::hashKeyLocked(Index::iterator at) {
  znb::config::HashedKey hashed;
  if (znb::config::HashedKey::make(at->first.text, at->first.bytes, &hashed)) {
    asciiIndex_.emplace(hashed, at);
  } else {
    ++nonAsciiKeys_;
  }
}

void ZnbConfigOptionsImpl::unhashKeyLocked(Index::iterator at) {
  znb::config::HashedKey hashed;
  if (znb::config::HashedKey::make(at->first.text, at->first.bytes, &hashed)) {
    asciiIndex_.erase(hashed);
  } else {
    --nonAsciiKeys_;
  }
}

void ZnbConfigOptionsImpl::deleteEntry(const ZnbString& key) {
  WriteGuard guard(storeLock());
  auto found = index_.find(znb::config::KeyView(key));
  if (found == index_.end()) return;
  const int position = found->second;
  unhashKeyLocked(found);
  index_.erase(found);
  entries_.erase(entries_.begin() + position);
  history_.erase(history_.begin() + position);
  for (auto& [name, at] : index_)
    if (at > position) --at;
}

int ZnbConfigOptionsImpl::getEntryCount() {
  ReadGuard guard(storeLock());
  return static_cast<int>(entries_.size());
}

void ZnbConfigOptionsImpl::readEnvironment() {
  char charset[128] = "";
  int encoding = 24;
  if (np_lcinfo_charset(charset, sizeof charset) == 0) {
    const int known = np_uchar_getenc(charset);
    if (known >= 0) encoding = known;
  }
  const znb::config::OriginScope* scope = znb::config::OriginScope::current(this);
  const int layer = scope != nullptr ? scope->layer() : -1;
  char buffer[4096];
  std::string large;
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    const size_t bytes = std::strlen(*variable);
    const int64_t converted = np_uchar_encode(encoding, *variable, bytes, buffer, sizeof buffer, nullptr);
    if (converted < 0) continue;
    const char* text = buffer;
    if (static_cast<uint64_t>(converted) > sizeof buffer) {
      // Longer than the usual buffer: convert whole rather than cut it.
      large.resize(static_cast<size_t>(converted));
      if (np_uchar_encode(encoding, *variable, bytes, large.data(), large.size(), nullptr) !=
          converted)
        continue;
      text = large.data();
    }
    const size_t length = static_cast<size_t>(converted);
    const void* eq = std::memchr(text, '=', length);
    if (eq == nullptr) continue;
    const size_t nameBytes = static_cast<size_t>(static_cast<const char*>(eq) - text);
    const ZnbString name = fromBytes(text, nameBytes);
    Source source;
    source.kind = ZnbOptionFromEnvironment;
    source.path = &name;
    source.layer = layer;
    setEntryFrom(name, fromBytes(text + nameBytes + 1, length - nameBytes - 1), source);
  }
}

bool ZnbConfigOptionsImpl::readConfigFile(ZnbConfigFile* file) {
  if (file == nullptr) return false;
  // The scope of a caller (start-up) says what kind of file this is and in
  // which layer; the file itself knows each entry's path and line.
  const znb::config::OriginScope* scope = znb::config::OriginScope::current(this);
  const int kind = scope != nullptr && scope->kind() == ZnbOptionFromMacrosFile ? ZnbOptionFromMacrosFile
                                                                                : ZnbOptionFromConfigFile;
  const int layer = scope != nullptr ? scope->layer() : -1;
  ZnbString key;
  ZnbString value;
  ZnbString path;
  for (bool more = file->getNextEntry(true, &key, &value); more;
       more = file->getNextEntry(false, &key, &value)) {
    if (key.isNull()) {  // the key could not be copied out of the file
      znb::detail::noteAllocationFailure();
      return false;
    }
    Source source;
    source.kind = kind;
    source.layer = layer;
    if (znb::config::entryOrigin(file, key, &path, &source.line)) {
      source.path = &path;
    } else if (scope != nullptr) {
      source.path = &scope->path();
    }
    if (!setEntryFrom(key, value, source)) return false;
  }
  return true;
}

bool ZnbConfigOptionsImpl::readDirectory(const ZnbString& directory, const ZnbString& extension) {
  ZnbString error;
  ZnbDirectoryListing* listing = znbDirectoryOpen(directory, 0x40000000, &error);
  if (listing == nullptr) {
    znb::detail::noteIfOutOfMemory(error);
    setError(error);
    return false;
  }
  // An unreadable file is passed over, but running out of memory is no
  // reason to pass a file over: it fails the read (and is noted, so that
  // start-up learns of it).
  bool ok = true;
  try {
    ZnbConfigFile files;
    std::string suffix(".");
    suffix.append(extension.asCstr(), extension.cStrSize() - 1);
    const ZnbString wanted(suffix.c_str(), true);
    const int wantedChars = static_cast<int>(extension.length()) + 1;
    while (ok && listing->next()) {
      ZnbString path = listing->getPath();
      ZnbString tail = path.right(wantedChars);
      if (path.isNull() || tail.isNull()) throw std::bad_alloc();
      if (extension.length() > 0 && tail.compare(wanted, false) != 0) continue;
      if (!files.read(path) && znb::detail::noteIfOutOfMemory(files.getErrorMessage())) ok = false;
    }
    // A listing that stopped for lack of memory did not reach its end.
    const ZnbString stopped = listing->getErrorMessage();
    if (ok && stopped.length() > 0 && znb::detail::noteIfOutOfMemory(stopped)) ok = false;
    ok = ok && readConfigFile(&files);
  } catch (const std::bad_alloc&) {
    znb::detail::noteAllocationFailure();
    ok = false;
  }
  listing->release();
  if (!ok) setError(ZNB_MESSAGE(444));
  return ok;
}

ZnbString ZnbConfigOptionsImpl::getErrorMessage() {
  std::lock_guard<std::mutex> guard(errorLock_);
  return error_;
}

void ZnbConfigOptionsImpl::setError(const ZnbString& text) const {
  std::lock_guard<std::mutex> guard(errorLock_);
  error_ = text;
}

void ZnbConfigOptionsImpl::setExpansionError(const ZnbString& name, uint64_t limit) const {
  const std::string text = "Expanding option '" + std::string(name.asCstr(), name.cStrSize() - 1) +
                           "' makes a value longer than " + std::to_string(limit) +
                           " bytes (BASE/OPTION_EXPANSION_LIMIT).";
  setError(ZnbString(text.c_str(), false));
}

uint64_t ZnbConfigOptionsImpl::expansionLimitLocked() {
  const RegisteredName registered("");
  const ZnbConfigOptionsImpl* store = findStoreLocked(registered.get());
  ZnbString value;
  uint64_t limit = 0;
  if (store != nullptr && store->getEntryLocked(ZnbString("BASE/OPTION_EXPANSION_LIMIT", true), &value, false) &&
      zns_numparseU64(value.asCstr(), &limit, 0, 0) > 0 && limit > 0)
    return limit;
  return kDefaultExpansionLimit;
}

// ---- Registry -----------------------------------------------------------

namespace znb::config {

bool createOptionsRegistry() {
  if (storeLock() != nullptr) return true;
  ZnLock lock = znLockCreate(1, 1);
  if (lock == nullptr) return false;
  gRegistry = new (std::nothrow) Registry;
  const bool ok = gRegistry != nullptr;
  if (ok) gLock.store(lock, std::memory_order_release);
  znLockRelease(lock);
  if (!ok) znLockDestroy(lock);
  return ok;
}

void destroyOptionsRegistry() {
  ZnLock lock = storeLock();
  if (lock == nullptr) return;
  znLockGet(lock, 1, 1);
  for (auto& [name, store] : *gRegistry) delete store;
  delete gRegistry;
  gRegistry = nullptr;
  gLock.store(nullptr, std::memory_order_release);
  znLockRelease(lock);
  znLockDestroy(lock);
  resetStartupLayers();  // they describe stores that are gone
}

}  // namespace znb::config

ZnbConfigOptions* znbGetConfigOptions(const ZnbString& name) {
  ZnLock lock = storeLock();
  if (lock == nullptr) return nullptr;
  const RegisteredName registered(name.asCstr());
  {
    ReadGuard guard(lock);
    if (ZnbConfigOptionsImpl* store = findStoreLocked(registered.get())) return store;
  }
  WriteGuard guard(lock);
  if (gRegistry == nullptr) return nullptr;
  auto found = gRegistry->find(registered.get());
  if (found != gRegistry->end()) return found->second;
  // The registry keeps an owned copy of the name, not the borrowed one.
  const ZnbString key(registered.get().asCstr(), false);
  auto* store = new (std::nothrow) ZnbConfigOptionsImpl;
  if (store == nullptr || key.isNull()) {
    if (store == nullptr) znb::detail::noteAllocationFailure();
    delete store;
    return nullptr;
  }
  try {
    gRegistry->emplace(key, store);
  } catch (const std::bad_alloc&) {
    znb::detail::noteAllocationFailure();
    delete store;
    return nullptr;
  }
  return store;
}

void znbClearConfigOptions(const ZnbString& name) {
  ZnLock lock = storeLock();
  if (lock == nullptr) return;
  const RegisteredName registered(name.asCstr());
  WriteGuard guard(lock);
  if (gRegistry == nullptr) return;
  auto found = gRegistry->find(registered.get());
  if (found == gRegistry->end()) return;
  delete found->second;
  gRegistry->erase(found);
}

namespace znb::config {

bool snapshotProvenance(const ZnbString& storeName, const ZnbString& key, ProvenanceSnapshot* out) {
  ZnLock lock = storeLock();
  if (lock == nullptr) return false;
  const RegisteredName registered(storeName.asCstr());
  ReadGuard guard(lock);
  const ZnbConfigOptionsImpl* store = findStoreLocked(registered.get());
  return store != nullptr && store->snapshotLocked(key, out);
}

}  // namespace znb::config

// The store lookup and the read happen under one hold of the lock, so that a
// concurrent znbClearConfigOptions cannot free the store in between. A store
// that does not exist yet holds no keys: that is result 2, without creating
// it.
int znbGetOption(const char* storeName, const char* key, char* buffer, int bufferSize) {
  ZnLock lock = storeLock();
  if (lock == nullptr) return 1;
  if (key == nullptr) return 2;
  const RegisteredName registered(storeName);
  ZnbString value;
  {
    ReadGuard guard(lock);
    if (gRegistry == nullptr) return 1;
    const ZnbConfigOptionsImpl* store = findStoreLocked(registered.get());
    if (store == nullptr || !store->getEntryLocked(ZnbString(key, true), &value, false)) return 2;
  }
  const int bytes = static_cast<int>(value.cStrSize());
  if (bytes > 1) {
    if (buffer == nullptr || bufferSize < bytes) return -bytes;
    std::memcpy(buffer, value.asCstr(), static_cast<size_t>(bytes));
    return 0;
  }
  if (buffer != nullptr && bufferSize > 0) buffer[0] = '\0';
  return 0;
}
