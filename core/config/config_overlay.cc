// ZnbConfigOverlay: a merged view of a base and an overlay ZnbConfigFile.
//
// The merged index maps each key to where it is marked (base, overlay). A
// cursor remembers the last position getEntry reached, so that walking the
// list by index costs one step per entry instead of a walk from the start.

#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <utility>

#include "core/config/key_order.h"
#include "znb/configfile.h"
#include "znb/message.h"
#include "znsys.h"

namespace {

using znb::config::CaseKey;
using znb::config::KeyView;

struct Marks {
  bool inBase;
  bool inOverlay;
};

using MergedIndex = std::map<CaseKey, Marks, znb::config::CaseKeyLess>;

bool samePath(const ZnbString& a, const ZnbString& b) {
  return a.cStrSize() == b.cStrSize() && std::memcmp(a.asCstr(), b.asCstr(), a.cStrSize()) == 0;
}

// Whether `path` names something in the local file system (a URI or a
// missing file does not).
bool existsLocally(const ZnbString& path) {
  return !path.isNull() && np_fio_stat64(path.asCstr(), nullptr) == 0;
}

}  // namespace

struct ZnbConfigOverlay::Impl {
  ZnbConfigFile base;
  ZnbConfigFile overlay;
  MergedIndex index;
  ZnbString error;
  // An overlay file that exists but was not read whole; null when none.
  ZnbString unreadOverlay;

  // getEntry's last position; valid until the index changes.
  bool cursorValid = false;
  int cursorPos = 0;
  MergedIndex::iterator cursor;

  void indexChanged() { cursorValid = false; }

  MergedIndex::iterator at(int pos) {
    if (!cursorValid || pos < cursorPos / 2) {
      cursor = index.begin();
      cursorPos = 0;
      cursorValid = true;
    }
    // From the cursor, forward or back, whichever is nearer.
    cursor = std::next(cursor, pos - cursorPos);
    cursorPos = pos;
    return cursor;
  }

  void mark(const ZnbString& key, bool inBase, bool inOverlay) {
    auto found = index.find(KeyView(key));
    if (found == index.end()) {
      index.emplace(CaseKey(key), Marks{inBase, inOverlay});
      indexChanged();
      return;
    }
    found->second.inBase = found->second.inBase || inBase;
    found->second.inOverlay = found->second.inOverlay || inOverlay;
  }
};

ZnbConfigOverlay::ZnbConfigOverlay() : impl_(new Impl) {}

ZnbConfigOverlay::~ZnbConfigOverlay() { delete impl_; }

ZnbConfigOverlay::ZnbConfigOverlay(const ZnbConfigOverlay& other) : impl_(nullptr) {
  try {
    impl_ = new Impl(*other.impl_);
    impl_->indexChanged();  // the cursor points into the other index
  } catch (const std::bad_alloc&) {
    impl_ = new Impl;
  }
}

ZnbConfigOverlay& ZnbConfigOverlay::operator=(const ZnbConfigOverlay& other) {
  if (this == &other) return *this;
  try {
    Impl copy(*other.impl_);
    *impl_ = std::move(copy);
  } catch (const std::bad_alloc&) {
    *impl_ = Impl();
  }
  impl_->indexChanged();
  return *this;
}

bool ZnbConfigOverlay::readBase(const ZnbString& path) {
  if (!impl_->base.read(path)) {
    impl_->error = impl_->base.getErrorMessage();
    return false;
  }
  try {
    impl_->index.clear();
    impl_->indexChanged();
    ZnbString key;
    for (bool more = impl_->base.getNextEntry(true, &key, nullptr); more;
         more = impl_->base.getNextEntry(false, &key, nullptr)) {
      if (key.isNull()) throw std::bad_alloc();  // the key could not be copied out
      impl_->index.emplace_hint(impl_->index.end(), CaseKey(key), Marks{true, false});
    }
  } catch (const std::bad_alloc&) {
    impl_->error = ZNB_MESSAGE(444);
    return false;
  }
  return true;
}

bool ZnbConfigOverlay::readOverlay(const ZnbString& path) {
  if (!impl_->overlay.read(path)) {
    impl_->error = impl_->overlay.getErrorMessage();
    // A file that is there but could not be read whole must not be replaced
    // by what was read of it (or by the edits alone).
    if (existsLocally(path)) impl_->unreadOverlay = path;
    return false;
  }
  try {
    ZnbString key;
    for (bool more = impl_->overlay.getNextEntry(true, &key, nullptr); more;
         more = impl_->overlay.getNextEntry(false, &key, nullptr)) {
      if (key.isNull()) throw std::bad_alloc();  // the key could not be copied out
      impl_->mark(key, false, true);
    }
  } catch (const std::bad_alloc&) {
    impl_->error = ZNB_MESSAGE(444);
    return false;
  }
  return true;
}

bool ZnbConfigOverlay::writeOverlay(const ZnbString& path) {
  if (!impl_->unreadOverlay.isNull() && samePath(path, impl_->unreadOverlay)) {
    impl_->error = ZNB_MESSAGE(1359, path.asCstr());
    return false;
  }
  if (!impl_->overlay.write(path)) {
    impl_->error = impl_->overlay.getErrorMessage();
    return false;
  }
  return true;
}

int ZnbConfigOverlay::getEntryCount() { return static_cast<int>(impl_->index.size()); }

bool ZnbConfigOverlay::getEntry(int index, ZnbString* key, ZnbString* baseValue,
                                ZnbString* overlayValue) {
  if (index < 0 || static_cast<size_t>(index) >= impl_->index.size()) {
    for (ZnbString* out : {key, baseValue, overlayValue}) {
      if (out != nullptr) out->setNull(false);
    }
    return false;
  }
  const auto it = impl_->at(index);
  if (key != nullptr) *key = it->first.key;
  if (baseValue != nullptr && it->second.inBase) *baseValue = impl_->base.getEntry(it->first.key);
  if (overlayValue != nullptr && it->second.inOverlay) {
    *overlayValue = impl_->overlay.getEntry(it->first.key);
  }
  return true;
}

ZnbString ZnbConfigOverlay::getEntryComment(const ZnbString& key) {
  const auto found = impl_->index.find(KeyView(key));
  if (found == impl_->index.end()) return ZnbString();
  ZnbString comment;
  if (found->second.inOverlay) comment = impl_->overlay.getEntryComment(key);
  if (comment.length() == 0 && found->second.inBase) comment = impl_->base.getEntryComment(key);
  return comment;
}

// A key counts as overridden while the overlay holds an entry for it; a base
// key whose overlay entry was removed keeps its mark but is set afresh, its
// base comment taken along again.
void ZnbConfigOverlay::setOverlayEntry(const ZnbString& key, const ZnbString& value) {
  try {
    auto found = impl_->index.find(KeyView(key));
    if (value.length() == 0) {
      if (found == impl_->index.end() || !found->second.inOverlay) return;
      impl_->overlay.deleteEntry(key);
      if (!found->second.inBase) {
        impl_->index.erase(found);
        impl_->indexChanged();
      }
      return;
    }
    ZnbString carried;
    if (found == impl_->index.end()) {
      impl_->mark(key, false, true);
    } else {
      if (found->second.inBase && impl_->overlay.getEntry(key).isNull()) {
        carried = impl_->base.getEntryComment(key);
      }
      found->second.inOverlay = true;
    }
    impl_->overlay.setEntry(key, value);
    if (carried.length() > 0) impl_->overlay.setEntryComment(key, carried);
  } catch (const std::bad_alloc&) {
    // No failure channel: the key is left as it was.
  }
}

void ZnbConfigOverlay::setEntryComment(const ZnbString& key, const ZnbString& comment) {
  try {
    auto found = impl_->index.find(KeyView(key));
    if (found == impl_->index.end()) return;
    if (impl_->overlay.getEntry(key).isNull()) {
      // Only a base key can lack an overlay entry here.
      impl_->overlay.setEntry(key, impl_->base.getEntry(key));
      found->second.inOverlay = true;
    }
    impl_->overlay.setEntryComment(key, comment);
  } catch (const std::bad_alloc&) {
    // No failure channel: the comment is not set.
  }
}

ZnbString ZnbConfigOverlay::getErrorMessage() { return impl_->error; }
