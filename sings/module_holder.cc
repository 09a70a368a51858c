// The module holder: plug-in libraries loaded once by base name and kept
// for the life of the process.
//
// Every load, lookup and insertion runs under the "SINGMODHOLDER" entry's
// lock, so concurrent first calls for one name load it once. Because
// entries are never removed or changed, each insertion also publishes an
// immutable sorted copy of the table; a call for a library that is loaded
// already finds it there without attaching to the registry or taking a
// lock, and logs exactly what the locked path would have logged.

#include "znb/sings/module_holder.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "znb/options.h"
#include "znb/string.h"
#include "znlog.h"
#include "znsys.h"

#define MH_LOG(logger, level, ...) \
  do {                             \
    if ((logger) != nullptr) ZN_LOG((logger), (level), __VA_ARGS__); \
  } while (false)

namespace {

constexpr const char* kLoggerName = "ZN.Base.Modules";
constexpr size_t kFileNameSize = 255;
constexpr size_t kPathSize = 260;

// An immutable, sorted copy of the table as it stood after one insertion.
// Copies are never freed (a reader may still hold an older one); each keeps
// the one before it reachable.
struct Snapshot {
  std::vector<std::pair<std::string, NpDso*>> modules;
  const Snapshot* previous = nullptr;
};

struct ModuleTable {
  // Base name -> loaded library, ordered case-sensitively; only successful
  // loads. Reached only under the holder entry's lock.
  std::map<std::string, NpDso*> modules;
  // What lock-free readers see.
  std::atomic<const Snapshot*> published{nullptr};
};

// The one table of the process. Set once by createObject, never freed.
std::atomic<ModuleTable*> gTable{nullptr};

NpDso* findPublished(const char* module) {
  const ModuleTable* table = gTable.load(std::memory_order_acquire);
  if (table == nullptr) return nullptr;
  const Snapshot* snapshot = table->published.load(std::memory_order_acquire);
  if (snapshot == nullptr) return nullptr;
  const auto& modules = snapshot->modules;
  const auto found = std::lower_bound(modules.begin(), modules.end(), module,
      [](const std::pair<std::string, NpDso*>& entry, const char* name) {
        return std::strcmp(entry.first.c_str(), name) < 0;
      });
  if (found == modules.end() || std::strcmp(found->first.c_str(), module) != 0) return nullptr;
  return found->second;
}

// Under the entry's lock: makes the current table visible to readers.
// Failing to allocate only costs readers the fast path for the new entry.
void publish(ModuleTable* table) {
  auto* snapshot = new (std::nothrow) Snapshot;
  if (snapshot == nullptr) return;
  try {
    snapshot->modules.assign(table->modules.begin(), table->modules.end());
  } catch (...) {
    delete snapshot;
    return;
  }
  snapshot->previous = table->published.load(std::memory_order_relaxed);
  table->published.store(snapshot, std::memory_order_release);
}

// The directory of "BASE/PLUGIN_PATH" as stored; empty when it is not set.
std::string pluginDirectory() {
  ZnbConfigOptions* options = znbGetConfigOptions(ZnbString("", true));
  if (options == nullptr) return std::string();
  ZnbString value;
  if (!options->getEntry(ZnbString("BASE/PLUGIN_PATH", true), &value, false) || value.isNull()) {
    return std::string();
  }
  return value.asCstr();
}

// Under the entry's lock: loads `module` from the plug-in directory and
// enters it in the table. Null (logged) when it cannot be loaded.
NpDso* loadLocked(ModuleTable* table, const char* module, ZnLogger* logger) {
  const std::string directory = pluginDirectory();
  char fileName[kFileNameSize];
  int rc = np_dso_mkfname(module, fileName, sizeof fileName);
  if (rc != 0) {
    MH_LOG(logger, 4, "Error loading %s, rc=%d", module, rc);
    return nullptr;
  }
  char path[kPathSize];
  rc = np_fio_pcat(directory.c_str(), fileName, path, sizeof path);
  if (rc != 0) {
    MH_LOG(logger, 4, "Error loading %s, rc=%d", fileName, rc);
    return nullptr;
  }
  MH_LOG(logger, 1, "Load %s", path);
  NpDso* handle = nullptr;
  rc = np_dso_load(path, NP_DSO_NOW, &handle);
  if (rc != 0) {
    if (rc == NP_DSO_LOAD_FAILED) {
      MH_LOG(logger, 4, "Load %s failed with: %s", fileName, np_dso_loaderr(handle));
    } else {
      MH_LOG(logger, 4, "Error loading %s, rc=%d", fileName, rc);
    }
    if (handle != nullptr) np_dso_unload(handle);
    return nullptr;
  }
  try {
    table->modules.emplace(module, handle);
  } catch (...) {
    // Not entered: give the library back so that the next call starts over.
    MH_LOG(logger, 4, "Error loading %s, rc=%d", fileName, ENOMEM);
    np_dso_unload(handle);
    return nullptr;
  }
  publish(table);
  return handle;
}

}  // namespace

const char* ModuleHolder::getId() { return "SINGMODHOLDER"; }

void* ModuleHolder::createObject() {
  ModuleTable* table = gTable.load(std::memory_order_acquire);
  if (table != nullptr) return table;
  // Creation runs inside the entry's lock, but a new entry may be created
  // while an older caller still works on the table it left: make it once.
  auto* fresh = new (std::nothrow) ModuleTable;
  if (fresh == nullptr) return nullptr;
  if (!gTable.compare_exchange_strong(table, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    return table;
  }
  return fresh;
}

void ModuleHolder::deleteObject(void* /*object*/) {}

extern "C" void* znbGetModuleFunction(const char* module, const char* symbol) {
  ZnLogger* logger = znlogGetLogger(kLoggerName);
  if (module == nullptr || symbol == nullptr) {
    MH_LOG(logger, 4, "Get function without a module or symbol name");
    return nullptr;
  }
  // One level check serves the two records of the common path; at the usual
  // levels neither is written.
  const int level = logger != nullptr ? logger->getLevel() : kZnLogError + 1;
  if (level <= 2) ZN_LOG(logger, 2, "Get function %s from %s", symbol, module);

  NpDso* handle = findPublished(module);
  if (handle != nullptr) {
    if (level <= 1) ZN_LOG(logger, 1, "Using previously loaded module");
  } else {
    ModuleHolder holder;
    if (!holder.initialize(nullptr)) {
      MH_LOG(logger, 4, "Error loading %s, rc=%d", module, ENOMEM);
      return nullptr;
    }
    if (holder.getObject() == nullptr) {  // the table could not be made
      holder.terminate();
      MH_LOG(logger, 4, "Error loading %s, rc=%d", module, ENOMEM);
      return nullptr;
    }
    auto* table = static_cast<ModuleTable*>(holder.getObject());
    holder.lock();
    const auto found = table->modules.find(module);
    if (found != table->modules.end()) {
      MH_LOG(logger, 1, "Using previously loaded module");
      handle = found->second;
    } else {
      handle = loadLocked(table, module, logger);
    }
    holder.unlock();
    holder.terminate();
    if (handle == nullptr) return nullptr;
  }

  void* address = np_dso_getsym(handle, symbol);
  if (address == nullptr) MH_LOG(logger, 4, "Symbol %s not found", symbol);
  return address;
}
