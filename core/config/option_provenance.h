// Where option values come from: the source a store's setEntry records, the
// scope through which start-up names the layer it is applying, and the list
// of layers start-up read. It exists purely as an implementation detail of
// the core library.
//
// The store's interface has no room for a source (its slots are fixed), so
// the caller names one for the calls it makes on its own thread with an
// OriginScope; a setEntry made outside any scope comes from the host.

#ifndef ZNB_CORE_CONFIG_OPTION_PROVENANCE_H_
#define ZNB_CORE_CONFIG_OPTION_PROVENANCE_H_

#include <cstdint>
#include <vector>

#include "znb/export.h"
#include "znb/options.h"
#include "znb/provenance.h"
#include "znb/string.h"

namespace znb::config {

// A source as recorded with each value; ZnbStrings share their text, so a
// path or layer name costs one reference per record.
struct OriginRecord {
  ZnbString value;
  ZnbString path;
  ZnbString layer;
  int line = 0;
  int kind = ZnbOptionFromHost;
};

// The sets a thread makes on `store` while this scope lives come from
// `kind` / `path`, within layer `layer` (-1: none). Scopes nest; the
// innermost wins. Sets on other stores are not affected.
class ZNB_CORE_TEST_API OriginScope {
 public:
  OriginScope(ZnbConfigOptions* store, int kind, const ZnbString& path, int layer);
  ~OriginScope();
  OriginScope(const OriginScope&) = delete;
  OriginScope& operator=(const OriginScope&) = delete;

  // The innermost scope of this thread for `store`, or null.
  static const OriginScope* current(const ZnbConfigOptions* store);

  int kind() const { return kind_; }
  const ZnbString& path() const { return path_; }
  int layer() const { return layer_; }

 private:
  ZnbConfigOptions* store_;
  int kind_;
  ZnbString path_;
  int layer_;
  OriginScope* outer_;
};

// ---- Start-up layers (process-wide; their own lock) -----------------------

// Forgets the layers of an earlier start-up.
ZNB_CORE_TEST_API void resetStartupLayers();
// Appends a layer and returns its index (-1 when memory runs out).
ZNB_CORE_TEST_API int addStartupLayer(const ZnbString& name, int kind, const ZnbString& path);
// Marks layer `layer` as read (or not).
ZNB_CORE_TEST_API void setStartupLayerRead(int layer, bool read);
// Counts one value set by `layer`, which replaced an earlier one when
// `overrode`. Called with the options lock held.
ZNB_CORE_TEST_API void countStartupLayerSet(int layer, bool overrode);
// The name of layer `layer`, or null.
ZNB_CORE_TEST_API ZnbString startupLayerName(int layer);

// ---- Snapshots taken by the store -----------------------------------------

struct ReferenceRecord {
  ZnbString name;
  int depth = 0;
  int status = 0;
  OriginRecord origin;
};

struct ProvenanceSnapshot {
  ZnbString key;
  std::vector<OriginRecord> history;  // oldest first, current last
  uint64_t dropped = 0;
  ZnbString expanded;
  bool expansionComplete = true;
  std::vector<ReferenceRecord> references;
};

// Fills *out for `key` of the store called `storeName`; false when there is
// no such store or key. Implemented by the store.
bool snapshotProvenance(const ZnbString& storeName, const ZnbString& key, ProvenanceSnapshot* out);

// Values kept per key unless the default store's BASE/OPTION_HISTORY_LIMIT
// says otherwise, and the most it may say.
inline constexpr int kDefaultHistoryLimit = 8;
inline constexpr int kMaxHistoryLimit = 1024;

}  // namespace znb::config

#endif  // ZNB_CORE_CONFIG_OPTION_PROVENANCE_H_
