// Base runtime: process set-up, locks, atomic counters, events, thread ids.
//
// This is the only door through which the znb libraries reach threads and
// synchronisation. Every function here may be called from any thread unless
// its comment says otherwise.
//
//   ZnLock lock = znLockCreate(0, 0);
//   znLockGet(lock, 1, 1);
//   ... critical section ...
//   znLockRelease(lock);
//   znLockDestroy(lock);

#ifndef ZNB_PLATFORM_ZNBB_H_
#define ZNB_PLATFORM_ZNBB_H_

#include <atomic>
#include <cstdint>

#define ZNBB_API __attribute__((visibility("default")))

// ---- Process set-up ------------------------------------------------------

// Sets up the runtime for a program. `programName` is the host's executable
// path (may be null). Returns 0 on success; otherwise non-zero with a
// terminated text in `errorText` (at most `errorSize` bytes). Calls nest: each
// successful call must be matched by one znbbTerminate.
ZNBB_API int znbbInitialize(const char* programName, char* errorText, int errorSize);

// As znbbInitialize, for hosts that hand over their toolkit handle instead of
// a program name. The handle is kept as given and never dereferenced.
ZNBB_API int znbbInitializeWithTK(void* toolkit, char* errorText, int errorSize);

// Undoes one successful initialisation; the last one releases the runtime.
ZNBB_API void znbbTerminate();

// ---- Temporary path ------------------------------------------------------

// Sets the directory the runtime and its users (sort work files, the blob
// page file) put temporary files in. The path can be set once: the last
// znbbTerminate forgets it. `errorText` receives a terminated text of at most
// `errorSize` bytes (may be null / 0). Returns
//   0   set;
//   < 0 a path is already set (kept unchanged): the text is that path;
//   > 0 not set: the path is null or empty, is not an existing directory,
//       or is not writable; the text says why.
ZNBB_API int znbbSetTempPath(const char* path, char* errorText, int errorSize);

// Copies the temporary path, terminated, into `buffer`. Returns 0 when
// copied; 1 when no path is set; -n when `buffer` is null or smaller than n,
// the path's size in bytes with its terminator.
ZNBB_API int znbbGetTempPath(char* buffer, int bufferSize);

// ---- Locks ---------------------------------------------------------------

// An opaque lock. Holds are recursive per thread: a thread that holds a lock
// exclusively may get it again (exclusively or shared) and must release it
// once per get.
typedef struct ZnLockRec* ZnLock;

// Creates a lock. `createHeld` 1: the calling thread holds it exclusively on
// return. `sharedCapable` 1: the lock may also be taken in shared mode.
// Returns null when it cannot be created.
ZNBB_API ZnLock znLockCreate(int createHeld, int sharedCapable);

// Takes the lock: `exclusive` 1 as a writer, 0 as a shared reader (only for
// shared-capable locks; on others it is taken exclusively). `wait` 1 blocks
// until held; `wait` 0 returns at once. Returns 0 when the lock is held, non-zero
// when it is not (bad handle, or busy without waiting).
// Readers share the lock with each other; a writer excludes everyone. A thread
// holding shared must not ask for exclusive: that would wait for itself.
ZNBB_API int znLockGet(ZnLock lock, int exclusive, int wait);

// Releases one hold of the calling thread. Returns 0, or non-zero when the
// calling thread holds nothing.
ZNBB_API int znLockRelease(ZnLock lock);

// Frees the lock. REQUIRES: no thread holds or waits for it. Null is ignored.
ZNBB_API void znLockDestroy(ZnLock lock);

// ---- Atomic counters -----------------------------------------------------

// Counters shared between threads. They are inline: reference counts sit on
// the hot paths of the value types (every string copy raises one), where a
// call into this library would cost more than the atomic operation itself.
//
// Reference counts need acquire-release ordering when they drop: the thread
// that sees the count fall below 1 must see every write the other holders
// made before they let go. Raising a count needs no ordering, since the
// caller already holds a reference.
typedef std::atomic<int32_t> ZnAtom;

inline void znAtomInit(ZnAtom* atom, int32_t value) { atom->store(value, std::memory_order_relaxed); }
// Adds one and returns the value after the addition.
inline int32_t znAtomAdd(ZnAtom* atom) { return atom->fetch_add(1, std::memory_order_relaxed) + 1; }
// Subtracts one and returns the value after the subtraction; a result below 1
// tells the caller it let go of the last reference.
inline int32_t znAtomSub(ZnAtom* atom) { return atom->fetch_sub(1, std::memory_order_acq_rel) - 1; }
inline int32_t znAtomGet(const ZnAtom* atom) { return atom->load(std::memory_order_acquire); }

// ---- Events --------------------------------------------------------------

// A manual-reset event: once posted it stays posted, waking every waiter,
// until cleared.
typedef struct ZnEventRec* ZnEvent;

// Creates an event, posted at once when `initiallyPosted` is 1. Null on failure.
ZNBB_API ZnEvent znEventCreate(int initiallyPosted);
ZNBB_API int znEventPost(ZnEvent event);
ZNBB_API int znEventClear(ZnEvent event);
// Waits at most kZnEventWaitMillis for the event. Returns 0 when the event
// was posted within that time, non-zero otherwise.
ZNBB_API int znEventWait(ZnEvent event);
ZNBB_API void znEventDestroy(ZnEvent event);

inline constexpr int kZnEventWaitMillis = 250;

// ---- Threads -------------------------------------------------------------

// An identifier of the calling thread, unique among live threads, never -1.
ZNBB_API int64_t znThreadID();

#endif  // ZNB_PLATFORM_ZNBB_H_
