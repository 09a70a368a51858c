// Origin scopes, the start-up layer list and the public read interface.

#include "znb/provenance.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/config/option_provenance.h"

namespace znb::config {
namespace {

// This is the innermost live OriginScope of this thread. Each scope links to the one that was
// innermost when it was built, so scopes must end in reverse order of creation, on the thread that
// made them.
thread_local OriginScope* tInnermost = nullptr;

// The layers of the last start-up. The lock is taken inside the options
// lock (by countStartupLayerSet) and never the other way round.
struct Layers {
  std::mutex lock;
  std::vector<ZnbStartupLayer> list;
};

Layers& layers() {
  static Layers* l = new Layers;  // never destroyed: no order of destruction to get wrong
  return *l;
}

}  // namespace

// Construction makes this scope the thread's innermost, and the destructor restores outer_.
OriginScope::OriginScope(ZnbConfigOptions* store, int kind, const ZnbString& path, int layer)
    : store_(store), kind_(kind), path_(path), layer_(layer), outer_(tInnermost) {
  tInnermost = this;
}

OriginScope::~OriginScope() { tInnermost = outer_; }

// Walks outward from the innermost scope and returns the nearest one for `store`, skipping scopes
// of other stores. For example, with a scope for store A live around one for store B, current(A)
// returns the outer scope. Returns null when there is none.
const OriginScope* OriginScope::current(const ZnbConfigOptions* store) {
  for (const OriginScope* s = tInnermost; s != nullptr; s = s->outer_)
    if (s->store_ == store) return s;
  return nullptr;
}

void resetStartupLayers() {
  Layers& l = layers();
  std::lock_guard<std::mutex> guard(l.lock);
  l.list.clear();
}

// Returns the new layer's index, which the other layer functions take, or -1 when memory runs out
// and nothing is added.
int addStartupLayer(const ZnbString& name, int kind, const ZnbString& path) {
  Layers& l = layers();
  std::lock_guard<std::mutex> guard(l.lock);
  try {
    ZnbStartupLayer layer;
    layer.name = name;
    layer.kind = kind;
    layer.path = path;
    l.list.push_back(layer);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return static_cast<int>(l.list.size() - 1);
}

// Indices outside the list are ignored, here and in countStartupLayerSet.
void setStartupLayerRead(int layer, bool read) {
  Layers& l = layers();
  std::lock_guard<std::mutex> guard(l.lock);
  if (layer >= 0 && static_cast<size_t>(layer) < l.list.size()) l.list[static_cast<size_t>(layer)].read = read;
}

// Each call counts one key set by the layer, plus one overridden key when `overrode` is true.
void countStartupLayerSet(int layer, bool overrode) {
  Layers& l = layers();
  std::lock_guard<std::mutex> guard(l.lock);
  if (layer < 0 || static_cast<size_t>(layer) >= l.list.size()) return;
  ZnbStartupLayer& entry = l.list[static_cast<size_t>(layer)];
  ++entry.keysSet;
  if (overrode) ++entry.keysOverridden;
}

// Returns a default ZnbString for an index outside the list.
ZnbString startupLayerName(int layer) {
  Layers& l = layers();
  std::lock_guard<std::mutex> guard(l.lock);
  if (layer < 0 || static_cast<size_t>(layer) >= l.list.size()) return ZnbString();
  return l.list[static_cast<size_t>(layer)].name;
}

}  // namespace znb::config

namespace {

ZnbOptionOrigin toOrigin(const znb::config::OriginRecord& record) {
  ZnbOptionOrigin origin;
  origin.value = record.value;
  origin.kind = record.kind;
  origin.path = record.path;
  origin.line = record.line;
  origin.layer = record.layer;
  return origin;
}

// `text` with every byte that does not start a valid UTF-8 character, and
// every control character, as \xNN; a backslash stays as it is.
std::string printable(const ZnbString& text) {
  // Reads cStrSize() - 1 bytes, the text without its terminator. Each lead byte is classed by the
  // width of the character it starts: printable ASCII 1, C2 to DF 2, E0 to EF 3, F0 to F4 4.
  // Control bytes, DEL, bytes 80 to C1 and bytes F5 to FF get width 0 and are escaped.
  const auto* p = reinterpret_cast<const unsigned char*>(text.asCstr());
  const size_t size = text.cStrSize() - 1;
  std::string out;
  out.reserve(size);
  // Holds "\xNN" and its terminator.
  char hex[8];
  for (size_t i = 0; i < size;) {
    const unsigned char c = p[i];
    size_t width = 0;
    if (c >= 0x20 && c < 0x7F) {
      width = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
    }
    // A sequence cut short by the end of the text, or with a following byte outside 80 to BF, is
    // invalid. For example, E2 82 at the end gives "\xE2\x82", one byte per pass.
    bool valid = width > 0 && i + width <= size;
    for (size_t k = 1; valid && k < width; ++k) valid = (p[i + k] & 0xC0) == 0x80;
    // Overlong forms, surrogates and code points above U+10FFFF.
    if (valid && width == 3) {
      valid = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
    }
    if (valid && width == 4) valid = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
    // C1 controls (U+0080 to U+009F).
    if (valid && width == 2 && c == 0xC2 && p[i + 1] < 0xA0) valid = false;
    if (!valid) {
      // A C1 control escapes both its bytes, so C2 85 becomes "\xC2\x85". Every other invalid case
      // escapes one byte and resumes at the next.
      const size_t n = width == 2 && c == 0xC2 && i + 1 < size ? 2 : 1;
      for (size_t k = 0; k < n; ++k) {
        std::snprintf(hex, sizeof hex, "\\x%02X", p[i + k]);
        out += hex;
      }
      i += n;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p + i), width);
    i += width;
  }
  return out;
}

}  // namespace

struct ZnbOptionProvenance::Impl {
  znb::config::ProvenanceSnapshot snapshot;
};

ZnbOptionProvenance::ZnbOptionProvenance() : impl_(new Impl) {}
ZnbOptionProvenance::~ZnbOptionProvenance() { delete impl_; }

// On any failure, including running out of memory, the previous snapshot is replaced by an empty
// one, so getCount then reports zero.
bool ZnbOptionProvenance::load(const ZnbString& storeName, const ZnbString& key) {
  try {
    znb::config::ProvenanceSnapshot fresh;
    if (!znb::config::snapshotProvenance(storeName, key, &fresh)) {
      impl_->snapshot = znb::config::ProvenanceSnapshot();
      return false;
    }
    impl_->snapshot = std::move(fresh);
    return true;
  } catch (const std::bad_alloc&) {
    impl_->snapshot = znb::config::ProvenanceSnapshot();
    return false;
  }
}

ZnbString ZnbOptionProvenance::getKey() const { return impl_->snapshot.key; }

int ZnbOptionProvenance::getCount() const { return static_cast<int>(impl_->snapshot.history.size()); }

bool ZnbOptionProvenance::getOrigin(int index, ZnbOptionOrigin* origin) const {
  const auto& history = impl_->snapshot.history;
  if (origin == nullptr || index < 0 || static_cast<size_t>(index) >= history.size()) return false;
  *origin = toOrigin(history[static_cast<size_t>(index)]);
  return true;
}

// Clamped to INT_MAX, so 3000000000 dropped entries read as 2147483647.
int ZnbOptionProvenance::getDroppedCount() const {
  const uint64_t dropped = impl_->snapshot.dropped;
  return dropped > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(dropped);
}

ZnbString ZnbOptionProvenance::getExpandedValue() const { return impl_->snapshot.expanded; }

bool ZnbOptionProvenance::isExpansionComplete() const { return impl_->snapshot.expansionComplete; }

int ZnbOptionProvenance::getReferenceCount() const { return static_cast<int>(impl_->snapshot.references.size()); }

bool ZnbOptionProvenance::getReference(int index, ZnbOptionReference* reference) const {
  const auto& references = impl_->snapshot.references;
  if (reference == nullptr || index < 0 || static_cast<size_t>(index) >= references.size()) return false;
  const auto& record = references[static_cast<size_t>(index)];
  reference->name = record.name;
  reference->depth = record.depth;
  reference->status = record.status;
  reference->origin = toOrigin(record.origin);
  return true;
}

int znbGetStartupLayerCount() {
  auto& l = znb::config::layers();
  std::lock_guard<std::mutex> guard(l.lock);
  return static_cast<int>(l.list.size());
}

// The layer is copied out under the same lock the counting functions take.
bool znbGetStartupLayer(int index, ZnbStartupLayer* layer) {
  auto& l = znb::config::layers();
  std::lock_guard<std::mutex> guard(l.lock);
  if (layer == nullptr || index < 0 || static_cast<size_t>(index) >= l.list.size()) return false;
  *layer = l.list[static_cast<size_t>(index)];
  return true;
}

// A null text comes back as it is; any other text comes back with printable's escapes.
ZnbString znbOptionPrintable(const ZnbString& text) {
  if (text.isNull()) return text;
  return ZnbString(printable(text).c_str(), false);
}

ZnbString znbDescribeOptionOrigin(const ZnbOptionOrigin& origin) {
  std::string text;
  const std::string path = printable(origin.path);
  switch (origin.kind) {
    case ZnbOptionFromConfigFile:
    case ZnbOptionFromMacrosFile:
      text = origin.kind == ZnbOptionFromConfigFile ? "configuration file '" : "macros file '";
      text += path + "'";
      if (origin.line > 0) text += " line " + std::to_string(origin.line);
      break;
    case ZnbOptionFromEnvironment:
      text = "environment variable '" + path + "'";
      break;
    case ZnbOptionFromCommandLine:
      text = "command-line option '" + path + "'";
      break;
    case ZnbOptionFromStartup:
      text = "start-up";
      if (!origin.path.isNull()) text += " (" + path + ")";
      break;
    default:
      text = "the host";
      if (!origin.path.isNull()) text += " (" + path + ")";
      break;
  }
  if (!origin.layer.isNull() && origin.kind != ZnbOptionFromStartup) text += " [" + printable(origin.layer) + "]";
  return ZnbString(text.c_str(), false);
}
