// Authentication toolkit: the lock-free stack that the memory pool keeps its
// free blocks on, and the settings start-up hands over (toolkit keys and the
// authentication server's location).
//
// A DkAStack is a LIFO of memory blocks. While a block is on the stack its
// first word (8 bytes, suitably aligned) holds the link to the next block; the
// rest of the block is untouched. Push and pop take no lock and are safe
// against the ABA problem: the head carries a counter that every pop changes,
// and head and counter are swapped together with one double-width
// compare-and-swap.
//
// Thread safety: push and pop may be called from any number of threads at
// once; init and destroy may not run concurrently with anything else.

#ifndef ZNB_PLATFORM_HVTK_H_
#define ZNB_PLATFORM_HVTK_H_

#include <cstdint>
#include <optional>
#include <string>

#define HVTK_API __attribute__((visibility("default")))

// The stack header; its storage belongs to the caller (the memory pool keeps
// it inside its size-class records). Treat the fields as private.
struct alignas(16) DkAStack {
  void* top;
  uint64_t tag;
};

// Makes `stack` an empty stack. Returns 0 on success.
HVTK_API int dkAStackInit(DkAStack* stack);
// Pushes `block` (non-null, 8-byte aligned, at least 8 bytes).
HVTK_API void dkAStackPush(DkAStack* stack, void* block);
// Pops the most recently pushed block, or returns null when the stack is empty.
HVTK_API void* dkAStackPop(DkAStack* stack);
// Forgets every block on the stack; the blocks themselves are the caller's.
HVTK_API void dkAStackDestroy(DkAStack* stack);

// ---- Settings --------------------------------------------------------------
//
// Start-up passes the toolkit its keys ("TKN/..." options) and the location
// of the authentication server. The toolkit keeps what it is given; the
// authentication server itself is contacted only when a caller authenticates.
// Every settings call may be called from any thread.

// Sets the toolkit key `name` (kept as given, compared exactly) to `value`
// (null is kept as "no value"); a later call for the same name replaces the
// value. 0 when kept, 1 for a null or empty name.
HVTK_API int dkSetKeyValue(const char* name, const char* value);

// Keeps the authentication server's location and the account to reach it
// with. `repositoryName`, `user` and `password` may be null (not given);
// `useSspi` non-zero asks for the platform's integrated sign-on.
// `errorBuffer` holds *errorLength bytes on entry; on failure it receives a
// terminated text and *errorLength its length in bytes (0 on success).
// Returns 0 when kept; 1 when a metadata profile supplies the location
// instead (the given location is then not used); any other value on failure
// (2: no location given).
HVTK_API int dkSetAuthServerLoc(const char* location, const char* repositoryName, const char* user,
                                const char* password, int useSspi, char* errorBuffer, int* errorLength);

// ---- Settings: test support -----------------------------------------------
//
// Let tests see what the toolkit was given. Not for production callers.

// True and *value set (nullopt for a key kept without value) when `name` was
// set; false otherwise.
HVTK_API bool dkTestGetKeyValue(const std::string& name, std::optional<std::string>* value);

// The last location kept by dkSetAuthServerLoc.
struct DkAuthServerSettings {
  bool isSet = false;  // false until a dkSetAuthServerLoc call succeeded
  std::string location;
  std::optional<std::string> repositoryName;
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool useSspi = false;
};
HVTK_API DkAuthServerSettings dkTestGetAuthServerLoc();

// Forgets every key and the authentication server's location.
HVTK_API void dkTestResetSettings();

#endif  // ZNB_PLATFORM_HVTK_H_
