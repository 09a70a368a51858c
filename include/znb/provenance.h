// Option provenance: where an option's value came from, what it replaced,
// and which layers start-up read.
//
// Every entry of an options store remembers the source of its current value
// (a configuration file with its path and line, a file of a macros
// directory, the environment, an option the host recorded for start-up, a
// value start-up derived itself, or a setEntry call of the host) and the
// values it replaced, each with its source, oldest first. The number of
// values kept per key is bounded by the default store's
// "BASE/OPTION_HISTORY_LIMIT" (1 to 1024; 8 when unset or not a number in
// that range); older ones are dropped and counted.
//
//   ZnbOptionProvenance p;
//   if (p.load(ZnbString("", true), ZnbString("BASE/TEMP", true))) {
//     for (int i = 0; i < p.getCount(); ++i) {       // the current value last
//       ZnbOptionOrigin origin;
//       p.getOrigin(i, &origin);
//       printf("%s\n", znbDescribeOptionOrigin(origin).asCstr());
//     }
//   }
//
// Values are handed out as stored: a host that shows them should pass them
// through znbStartupMaskValue (startup.h) first.
//
// Thread safety: load() and the layer calls take the options lock for
// reading and may run in any thread; a ZnbOptionProvenance object is a
// snapshot used by one thread at a time.

#ifndef ZNB_PROVENANCE_H_
#define ZNB_PROVENANCE_H_

#include "znb/export.h"
#include "znb/string.h"

// The kind of source that set a value.
enum ZnbOptionSourceKind : int {
  ZnbOptionFromHost = 0,         // setEntry by the host (path: the call, when known)
  ZnbOptionFromConfigFile = 1,   // a configuration file (path, line)
  ZnbOptionFromMacrosFile = 2,   // a file of a macros directory (path, line)
  ZnbOptionFromEnvironment = 3,  // the process environment (path: the variable)
  ZnbOptionFromCommandLine = 4,  // an option recorded for start-up (path: its key)
  ZnbOptionFromStartup = 5,      // a value start-up set itself (path: why)
};

// One value a key held and where it came from.
struct ZnbOptionOrigin {
  ZnbString value;
  int kind = ZnbOptionFromHost;
  // The file, variable or call; null when there is none. Bytes as the
  // source named them: a path need not be valid UTF-8.
  ZnbString path;
  int line = 0;     // 1-based line in the file; 0 when not from a file
  ZnbString layer;  // the start-up layer that set it; null outside start-up
};

// One %%NAME%% reference met while expanding a value, in the order the
// expansion met them.
struct ZnbOptionReference {
  ZnbString name;
  int depth = 0;    // 0: in the value itself; n: inside the value of a name at depth n-1
  // 0 substituted; 1 NAME is not set; 2 NAME refers back to a value being
  // expanded; 3 the expansion's substitution or size limit was reached.
  int status = 0;
  ZnbOptionOrigin origin;  // NAME's current value and its source (status 0, 2, 3)
};

// A snapshot of one key's provenance. Copying is not offered: load again.
class ZNB_CORE_API ZnbOptionProvenance {
 public:
  ZnbOptionProvenance();
  ~ZnbOptionProvenance();
  ZnbOptionProvenance(const ZnbOptionProvenance&) = delete;
  ZnbOptionProvenance& operator=(const ZnbOptionProvenance&) = delete;

  // Takes the history of `key` in the store called `storeName` and traces
  // the expansion of its current value. False (the snapshot then empty)
  // when the store or key does not exist or memory runs out.
  bool load(const ZnbString& storeName, const ZnbString& key);

  // The key as stored (the spelling of its first setEntry).
  ZnbString getKey() const;
  // Values kept, oldest first; the last is the current value.
  int getCount() const;
  // False, *origin untouched, when `index` is out of range.
  bool getOrigin(int index, ZnbOptionOrigin* origin) const;
  // Earlier values dropped because of the bound.
  int getDroppedCount() const;

  // The expanded value and whether the expansion succeeded.
  ZnbString getExpandedValue() const;
  bool isExpansionComplete() const;
  int getReferenceCount() const;
  bool getReference(int index, ZnbOptionReference* reference) const;

  struct Impl;

 private:
  Impl* impl_;
};

// One layer the last start-up read, in the order read.
struct ZnbStartupLayer {
  ZnbString name;  // "installation app.cfg", "environment", ...
  int kind = ZnbOptionFromConfigFile;
  ZnbString path;  // the file or directory; null for the environment and the command line
  bool read = false;   // false: the file or directory could not be read
  int keysSet = 0;     // values the layer set
  int keysOverridden = 0;  // of those, values that replaced an earlier one
};

// The layers of the last znbStartup (of the current initialisation); 0
// before start-up.
ZNB_CORE_API int znbGetStartupLayerCount();
// False, *layer untouched, when `index` is out of range.
ZNB_CORE_API bool znbGetStartupLayer(int index, ZnbStartupLayer* layer);

// One line of text for a source: "configuration file '/opt/etc/app.cfg'
// line 3 [installation app.cfg]", "environment variable 'TEMP'", "start-up
// (default: the TEMP variable)", "the host", ... Bytes
// that are not valid UTF-8 and control characters in paths are shown as
// \xNN, so the text is always printable UTF-8.
ZNB_CORE_API ZnbString znbDescribeOptionOrigin(const ZnbOptionOrigin& origin);

// `text` with bytes that are not valid UTF-8 and control characters as
// \xNN, for showing a value or path on one line of a terminal or log.
ZNB_CORE_API ZnbString znbOptionPrintable(const ZnbString& text);

#endif  // ZNB_PROVENANCE_H_
