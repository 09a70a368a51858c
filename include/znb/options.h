// The options store: process-wide named key/value settings tables.
//
// Start-up fills the default store (name "") from configuration files, the
// environment and the command line; every part of the system reads its
// settings from it by key ("BASE/TEMP", ...).
//
//   ZnbConfigOptions* opts = znbGetConfigOptions(ZnbString("", true));
//   ZnbString temp;
//   if (opts != nullptr && opts->getEntry(ZnbString("BASE/TEMP", true), &temp, true)) { ... }
//
// A store keeps its entries in insertion order and looks keys up without
// regard to case; the key text kept is that of the first setEntry. Store
// names are case-sensitive ("A" and "a" are two stores).
//
// Expansion: a value may refer to other options of the same store as
// %%NAME%%. An expanded read replaces the first reference by NAME's value and
// scans again from the start, until no pair of "%%" markers is left (a lone
// "%%" stays as it is). A reference to a name that is not set ends the
// expansion with a failure, the text then holding what was expanded so far.
// A name that refers back to itself, directly or through other names, fails
// the same way, as does an expansion that needs more than 10,000
// substitutions or makes a text longer than the default store's
// BASE/OPTION_EXPANSION_LIMIT (bytes; 16 MiB when unset or not a positive
// number), so that no value can make a read loop or grow without end. Going
// past the size limit also sets the store's error text. Expansion takes time
// in proportion to the text it reads and builds.
//
// Lifetime: stores belong to a registry that library initialisation creates
// and the last shutdown destroys. Before the registry exists (and after it is
// gone) znbGetConfigOptions returns null, znbGetOption returns 1 and
// znbClearConfigOptions does nothing. A store pointer stays valid until
// znbClearConfigOptions of its name or the final shutdown.
//
// Thread safety: every operation may be called from any thread. One
// reader/writer lock guards the registry and all stores: reads share it,
// changes take it alone. Composite operations (readEnvironment,
// readConfigFile, readDirectory, a caller's sequence of calls) are not atomic
// as a whole.

#ifndef ZNB_OPTIONS_H_
#define ZNB_OPTIONS_H_

#include "znb/configfile.h"
#include "znb/export.h"
#include "znb/string.h"

// A named key/value store. Implemented by the core library only; destroyed
// only by the registry, hence no virtual destructor. The slot order is part
// of the library's interface.
class ZnbConfigOptions {
 public:
  // Replaces the value of an existing key in place, else appends the pair.
  // True (false only when memory runs out).
  virtual bool setEntry(const ZnbString& key, const ZnbString& value) = 0;
  // The entry at `index` (0-based, insertion order). Out of range: false,
  // outputs untouched. `key` may be null. With `expand` the value is
  // expanded; the result stays true even when the expansion fails.
  virtual bool getEntry(int index, ZnbString* key, ZnbString* value, bool expand) = 0;
  // The value of `key`. Absent: *value null, false. With `expand`, false
  // when the expansion fails (*value then holds the text expanded so far).
  // A null `value` only asks whether the key is set.
  virtual bool getEntry(const ZnbString& key, ZnbString* value, bool expand) = 0;
  // Removes the key; later entries move down one position.
  virtual void deleteEntry(const ZnbString& key) = 0;
  virtual int getEntryCount() = 0;
  // Sets one entry per environment variable of the process (decoded from the
  // locale's character set to UTF-8, split at the first "=").
  virtual void readEnvironment() = 0;
  // Sets one entry per entry of `file`, in the file's key order (this uses
  // the file's getNextEntry iteration). False for a null file or when a
  // setEntry fails.
  virtual bool readConfigFile(ZnbConfigFile* file) = 0;
  // Reads every file of `directory` whose name ends in "." + `extension`
  // (without regard to case; an empty extension takes every file) into one
  // configuration file and applies it with readConfigFile. Files that cannot
  // be read are passed over. False, with the listing's error in
  // getErrorMessage(), when the directory cannot be listed.
  virtual bool readDirectory(const ZnbString& directory, const ZnbString& extension) = 0;
  // The store's error text (set by a failed readDirectory or an expansion
  // cut at the size limit).
  virtual ZnbString getErrorMessage() = 0;

 protected:
  ~ZnbConfigOptions() = default;
};

// The store called `name`, created empty on first use. Null before library
// initialisation or when a new store cannot be allocated.
ZNB_CORE_API ZnbConfigOptions* znbGetConfigOptions(const ZnbString& name);

// Destroys the store called `name`; nothing when there is none.
ZNB_CORE_API void znbClearConfigOptions(const ZnbString& name);

// Plain-text read of an unexpanded value. A null or empty storeName is the
// default store. 0: copied (with its terminator); 1: no store available
// (before initialisation); 2: the key is not set (a null key, or a store
// never made); -n: `buffer` is null or smaller than n, the value's size in
// bytes with its terminator. An empty value copies just the terminator when
// there is room and returns 0. The store is looked up and read under one
// hold of the lock, so a concurrent znbClearConfigOptions is safe.
extern "C" ZNB_CORE_API int znbGetOption(const char* storeName, const char* key, char* buffer,
                                         int bufferSize);

#endif  // ZNB_OPTIONS_H_
