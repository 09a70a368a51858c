// Authentication toolkit: the lock-free stack that the memory pool keeps its
// free blocks on, the settings start-up hands over (toolkit keys and the
// authentication server's location), and the encoding of stored passwords.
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

// ---- Password encoding -----------------------------------------------------
//
// A password kept in a configuration file is stored in the toolkit form
//
//     "{ZNPW1}" base64(nonce || ciphertext || tag)
//
// "{ZNPW1}" names the form and its version; nonce is 12 random bytes, the
// ciphertext is the plain text (without its NUL) under AES-256-GCM, and tag
// is the 16-byte GCM tag. Base64 is the standard alphabet with '=' padding,
// one line, nothing after it. An encoded text is therefore
// 7 + 4 * ceil((28 + n) / 3) bytes for a plain text of n bytes.
//
// The 256-bit key lives in a key file: the toolkit key "TKN/PW_KEY_FILE"
// (dkSetKeyValue) names it, or "PW_KEY_FILE", the name under which start-up
// hands over the configuration's TKN/PW_KEY_FILE option (the first wins when
// both are set; the same holds for every "TKN/" key the toolkit reads);
// without either it is "$ZNEXEC_HOME/etc/pwkey.bin". The first use creates a missing key file
// with mode 0600 and 32 random bytes (two processes that race both end up
// with the one that got there first). A key file that group or others may
// read or write, that is not a regular file or whose length is not 32 bytes
// is refused. The key is read once per process; a failed read is retried on
// the next call.
//
// Capacities count text bytes: `out` must hold capacity + 1 bytes, and a
// result fits when its length is at most `capacity`; it is always ended by a
// NUL. Every call may be called from any thread.

// Results of the password calls that are not 0 and not a needed size. They
// are all below kAsPWMinEncodedSize, the size of the shortest encoded text.
enum AsPWError {
  kAsPWBadArgument = 1,     // null text or buffer, or a negative capacity
  kAsPWBadMethod = 2,       // asEncodePW: a method other than kAsPWMethodAesGcm
  kAsPWBadVersion = 3,      // begins with "{" but not with "{ZNPW1}"
  kAsPWBadBase64 = 4,       // a character, padding or length that base64 does not allow
  kAsPWTruncated = 5,       // too short to carry a nonce and a tag
  kAsPWTagMismatch = 6,     // the tag does not match: altered text or another key
  kAsPWBufferTooSmall = 7,  // asDecodePW: the plain text is longer than capacity
  kAsPWKeyFile = 8,         // the key file is missing, unreadable or refused
  kAsPWCrypto = 9,          // the cipher library failed
  kAsPWTooLong = 10,        // the plain text is too long to encode
};
constexpr int kAsPWMethodAesGcm = 11;
constexpr int kAsPWMinEncodedSize = 48;  // "{ZNPW1}" plus 40 base64 bytes, plus the NUL

// Encodes the NUL-terminated `plain` with `method` (kAsPWMethodAesGcm only)
// into `out`. 0 on success. When the encoded text is longer than `capacity`,
// returns the number of bytes it needs with its NUL (at least
// kAsPWMinEncodedSize) and leaves `out` untouched; calling again with that
// number as capacity succeeds. Other failures return an AsPWError.
HVTK_API int asEncodePW(const char* plain, int method, char* out, int capacity);

// Decodes `encoded` into `out`. A text in the toolkit form gives its plain
// text; a text that does not begin with "{" is not in the toolkit form and is
// copied through unchanged. 0 on success; otherwise an AsPWError (the output
// is then the empty text when capacity allows). Any change to an encoded
// text is refused.
HVTK_API int asDecodePW(const char* encoded, char* out, int capacity);

// A text describing the last failed password call on this thread (with the
// key file's path where it matters), or "" after a success.
HVTK_API const char* asPWLastError();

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

// Forgets the password key read from the key file, so the next password call
// reads the file again.
HVTK_API void dkTestForgetPasswordKey();

// Subjects and the user directory, and its administration.
#include "hvtk_admin.h"
#include "hvtk_subject.h"

#endif  // ZNB_PLATFORM_HVTK_H_
