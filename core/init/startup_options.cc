// The start-up options a host records before znbStartup, and the calls that
// set, restore and delete default-store options afterwards.

#include "znb/startup.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "core/config/option_provenance.h"
#include "core/init/lifecycle.h"
#include "core/runtime/globals.h"
#include "znb/cursor.h"
#include "znb/options.h"
#include "znb/parse.h"
#include "znb/string.h"
#include "znlog.h"

namespace {

// At most 259 bytes of text and the terminator.
constexpr size_t kUserPathSize = 260;
char gUserPath[kUserPathSize] = "";

constexpr char kFilesStore[] = ".@=Files=@.";
constexpr char kCommandArgsStore[] = ".@=CommandArgs=@.";
// The file number in "FilePrefix_NNNN" has four digits.
constexpr int kMaxConfigFiles = 9999;
constexpr int kNoStore = -1;

// Puts `message` into the start-up error text, points *errorText at it and
// returns `result`.
int fail(char** errorText, int result, const char* message) {
  char* text = znb::detail::startupErrorText();
  std::snprintf(text, znb::detail::kStartupErrorSize, "%s", message);
  if (errorText != nullptr) *errorText = text;
  return result;
}

int failNoStore(char** errorText) { return fail(errorText, kNoStore, "The options store is not available."); }

void clearError(char** errorText) {
  if (errorText != nullptr) *errorText = nullptr;
}

ZnbConfigOptions* store(const char* name) { return znbGetConfigOptions(ZnbString(name, true)); }

// setEntry in ".@=CommandArgs=@."; the caller holds the global mutex. An
// empty key (an attribute "=") names no option and is passed over.
int addOptionLocked(const ZnbString& key, const ZnbString& value, char** errorText) {
  if (key.length() == 0) return 0;
  ZnbConfigOptions* args = store(kCommandArgsStore);
  if (args == nullptr) return failNoStore(errorText);
  if (!args->setEntry(key, value)) return fail(errorText, 1, "Failed to record option.");
  return 0;
}

// When `value` is exactly "%%NAME%%" (NAME not empty) and the default store
// holds NAME, its stored value (unexpanded); otherwise `value` itself.
ZnbString resolveReference(ZnbConfigOptions* defaults, const ZnbString& value) {
  if (value.length() < 5 || std::strncmp(value.asCstr(), "%%", 2) != 0) return value;
  static const ZnbString kMarker("%%", true);
  const int close = value.find(kMarker, 3);
  if (close < 0 || static_cast<unsigned int>(close) + 2 != value.length()) return value;
  ZnbString name = ZnbString(value).mid(2, close - 2);
  ZnbString stored;
  if (defaults->getEntry(name, &stored, false)) return stored;
  return value;
}

// The rows of a ZNWF cursor from the start, at most its row count of them
// (so an outside cursor whose `next` never ends cannot hold the caller).
template <typename Row>
void walkRows(ZnwfCursor* cursor, Row&& row) {
  if (cursor == nullptr || cursor->functions == nullptr) return;
  const ZnwfCursorFunctions* f = cursor->functions;
  const int count = f->getRowCount(cursor);
  f->rewind(cursor);
  for (int i = 0; i < count && f->next(cursor) == 0; ++i) {
    const char* key = nullptr;
    if (f->getValue(cursor, 0, &key) != 0 || key == nullptr) continue;
    row(f, ZnbString(key, false));
  }
}

}  // namespace

int znbStartupAddConfigFile(const char* path, char** errorText) {
  clearError(errorText);
  znb::detail::GlobalGuard guard;
  ZnbConfigOptions* files = store(kFilesStore);
  if (files == nullptr) return failNoStore(errorText);
  static const ZnbString kCountKey("FileCount", true);
  ZnbString count;
  int n = 1;
  if (files->getEntry(kCountKey, &count, false)) n = count.asInt() + 1;
  if (n < 1) n = 1;
  // A fifth digit would be cut off the key and overwrite an earlier file.
  if (n > kMaxConfigFiles) return fail(errorText, 1, "Too many configuration files registered.");
  char key[32];
  std::snprintf(key, sizeof key, "FilePrefix_%4.4d", n);
  ZnbString countText;
  countText.assign(n);
  if (!files->setEntry(kCountKey, countText) || !files->setEntry(ZnbString(key, false), ZnbString(path, false))) {
    return fail(errorText, 1, "Failed to register configuration file.");
  }
  return 0;
}

int znbStartupAddOption(const char* key, const char* value, char** errorText) {
  clearError(errorText);
  znb::detail::GlobalGuard guard;
  return addOptionLocked(ZnbString(key, false), ZnbString(value, false), errorText);
}

int znbStartupAddParsedOptions(const char* text, char** errorText) {
  clearError(errorText);
  ZnbParse parser;
  if (!parser.parse(ZnbString(text, true), 0)) return fail(errorText, 1, "Failed to parse options string.");
  // One hold for the whole text, so that start-up sees all of it or none.
  znb::detail::GlobalGuard guard;
  ZnbString name;
  ZnbString value;
  for (int i = 0; i < parser.getAttributeCount(); ++i) {
    if (!parser.getAttribute(i, &name, &value)) return fail(errorText, 2, "Failed to retrieve parsed option.");
    // Without a name the text is a key without value ("VERBOSE").
    const int result = name.isNull() ? addOptionLocked(value, ZnbString(), errorText)
                                     : addOptionLocked(name, value, errorText);
    if (result != 0) return result;
  }
  return 0;
}

int znbStartupSetParsedOptions(const char* text, ZnwfCursor** previousValues, ZnwfCursor** addedKeys,
                               char** errorText) {
  clearError(errorText);
  if (previousValues != nullptr) *previousValues = nullptr;
  if (addedKeys != nullptr) *addedKeys = nullptr;
  ZnbConfigOptions* defaults = store("");
  if (defaults == nullptr) return failNoStore(errorText);

  ZnbStringZNWFCursor* previous = createStringZNWFCursor();
  ZnbStringZNWFCursor* added = createStringZNWFCursor();
  auto failReleasing = [&](int result, const char* message) {
    if (previous != nullptr) previous->release();
    if (added != nullptr) added->release();
    return fail(errorText, result, message);
  };
  if (previous == nullptr || added == nullptr) return failReleasing(1, "Failed to create options cursors.");
  added->addColumn(ZnbString("key", true));
  previous->addColumn(ZnbString("key", true));
  previous->addColumn(ZnbString("value", true));
  if (!added->endColumns() || !previous->endColumns()) return failReleasing(2, "Failed to create columns.");

  ZnbParse parser;
  if (!parser.parse(ZnbString(text, true), 0)) return failReleasing(2, "Failed to parse options string.");

  // Only a key's first change is recorded: its state before this call is
  // what an undo must bring back, whatever order the host undoes in.
  std::set<ZnbString, ZnbStringLessInsensitive> recorded;
  const znb::config::OriginScope origin(defaults, ZnbOptionFromHost, ZnbString("znbStartupSetParsedOptions", true), -1);
  ZnbString name;
  ZnbString value;
  ZnbString old;
  try {
    for (int i = 0; i < parser.getAttributeCount(); ++i) {
      if (!parser.getAttribute(i, &name, &value)) return failReleasing(3, "Failed to retrieve parsed option.");
      if (name.isNull()) {
        // Without a name the text is a key without value, as on the command line.
        name = value;
        value.setNull(false);
      } else {
        value = resolveReference(defaults, value);
      }
      if (name.length() == 0) continue;  // an attribute "=" names no option
      if (recorded.insert(name).second) {
        if (defaults->getEntry(name, &old, false)) {
          if (!previous->addRow()) return failReleasing(4, "Failed to initialize row.");
          previous->setValue(0, name);
          previous->setValue(1, old);
          if (!previous->endRow()) return failReleasing(5, "Failed to finalize row.");
        } else {
          if (!added->addRow()) return failReleasing(6, "Failed to initialize row.");
          added->setValue(0, name);
          if (!added->endRow()) return failReleasing(7, "Failed to finalize row.");
        }
      }
      defaults->setEntry(name, value);
    }
  } catch (const std::bad_alloc&) {
    return failReleasing(4, "Failed to initialize row.");
  }
  if (!previous->finish() || !added->finish()) return failReleasing(8, "Failed to finalize rows.");
  if (previousValues != nullptr) {
    *previousValues = previous->getCursor();
  } else {
    previous->release();
  }
  if (addedKeys != nullptr) {
    *addedKeys = added->getCursor();
  } else {
    added->release();
  }
  return 0;
}

int znbStartupSetOptions(ZnwfCursor* cursor, char** errorText) {
  clearError(errorText);
  if (cursor == nullptr) return 0;
  ZnbConfigOptions* defaults = store("");
  if (defaults == nullptr) return failNoStore(errorText);
  const znb::config::OriginScope origin(defaults, ZnbOptionFromHost, ZnbString("znbStartupSetOptions", true), -1);
  walkRows(cursor, [&](const ZnwfCursorFunctions* f, const ZnbString& key) {
    const char* value = nullptr;
    const bool found = f->getValue(cursor, 1, &value) == 0 && value != nullptr;
    defaults->setEntry(key, found ? ZnbString(value, false) : ZnbString());
  });
  return 0;
}

int znbStartupDeleteOptions(ZnwfCursor* cursor, char** errorText) {
  clearError(errorText);
  if (cursor == nullptr) return 0;
  ZnbConfigOptions* defaults = store("");
  if (defaults == nullptr) return failNoStore(errorText);
  walkRows(cursor, [&](const ZnwfCursorFunctions*, const ZnbString& key) { defaults->deleteEntry(key); });
  return 0;
}

void znbStartupSetUserPath(const char* path) {
  if (path == nullptr) path = "";
  const size_t length = std::strlen(path);
  znb::detail::GlobalGuard guard;
  // A path cut to fit would name another directory, whose configuration
  // start-up would then read: a path that does not fit is not kept at all.
  if (length >= kUserPathSize) {
    gUserPath[0] = '\0';
    if (ZnLogger* log = znlogGetLogger("ZN.Base"); log != nullptr) {
      ZN_LOG(log, kZnLogWarning, "User path exceeds maximum path length, ignored: %s", path);
    }
    return;
  }
  std::memcpy(gUserPath, path, length + 1);
}

const char* znbStartupGetUserPath() { return gUserPath; }
