// Plug-in libraries bound at run time by base name.
//
//   using OpenFn = int (*)(const char*);
//   auto open = reinterpret_cast<OpenFn>(znbGetModuleFunction("zndac114", "dacOpen"));
//   if (open == nullptr) { /* why is in the log "ZN.Base.Modules" */ }
//
// The library is looked for in the directory of the option "BASE/PLUGIN_PATH"
// of the default options store (taken as stored; without it the loader's own
// search applies) under the platform's file name for the base name
// ("libzndac114.so"). The first successful load is kept for the life of the
// process; later calls for the same name, compared case-sensitively, reuse it.
// A load that fails is not remembered, so the next call tries again.
//
// Thread safety: any thread may call znbGetModuleFunction at any time after
// the host initialised the core library; concurrent first calls for one name
// load it once.

#ifndef ZNB_SINGS_MODULE_HOLDER_H_
#define ZNB_SINGS_MODULE_HOLDER_H_

#include "znb/singleton.h"
#include "znb/sings/export.h"

// The address of `symbol` in the plug-in library `module` (a base name,
// without platform prefix or suffix). Null when the library cannot be loaded
// or lacks the symbol, or when either name is null; the reason is logged at
// level 4, never returned.
extern "C" ZNB_SINGS_API void* znbGetModuleFunction(const char* module, const char* symbol);

// The process-wide table of loaded plug-in libraries, shared under the name
// "SINGMODHOLDER". The table is made once and never freed: deleteObject does
// nothing, so libraries stay loaded until the process ends.
class ZNB_SINGS_API ModuleHolder : public ZnbAutoSingleton {
 public:
  ModuleHolder() = default;
  ModuleHolder(const ModuleHolder& other) = default;
  ModuleHolder(ModuleHolder&& other) = default;
  ModuleHolder& operator=(const ModuleHolder& other) = default;
  ModuleHolder& operator=(ModuleHolder&& other) = default;

  const char* getId() override;
  // The one table of the process, made on first use; the same pointer on
  // every later call, also after the registry entry went away.
  void* createObject() override;
  void deleteObject(void* object) override;
};

#endif  // ZNB_SINGS_MODULE_HOLDER_H_
