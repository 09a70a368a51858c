// Password encoding: AES-256-GCM under a per-installation key file, wrapped
// in a versioned base64 text (format in hvtk.h).

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base64.h"
#include "hvtk.h"
#include "password_key.h"
#include "settings_private.h"

namespace {

using hvtk::base64Decode;
using hvtk::base64Encode;
using hvtk::base64Size;

// Every encoded text is this prefix followed by base64 of nonce, cipher text and tag in that
// order. The cipher text is as long as the password, so a 6-byte password gives 12 + 6 + 16 = 34
// raw bytes.
constexpr char kPrefix[] = "{ZNPW1}";
constexpr size_t kPrefixSize = sizeof(kPrefix) - 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

// Each thread keeps its own last error, so asPWLastError reports the outcome of the calling
// thread's latest call. Every fail and succeed overwrites it.
thread_local std::string lastError;

int fail(int code, std::string text) {
  lastError = std::move(text);
  return code;
}

int succeed() {
  lastError.clear();
  return 0;
}

// Bytes wiped when the holder goes away, for key copies and plain texts.
class SecretBytes {
 public:
  explicit SecretBytes(size_t size) : bytes_(size) {}
  // Wipes the whole vector before it is freed, on every return path, early error returns in the
  // callers included.
  ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  unsigned char* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

// ---- Key file -------------------------------------------------------------

std::string keyFilePath() {
  // A PW_KEY_FILE setting overrides the default; TKN/PW_KEY_FILE is looked up first, then the bare
  // name. An empty value counts as unset. Without the setting or ZNEXEC_HOME the empty result
  // makes loadKey fail.
  std::optional<std::string> named;
  if (hvtkToolkitKey("PW_KEY_FILE", &named) && named && !named->empty()) return *named;
  const char* home = std::getenv("ZNEXEC_HOME");
  if (home == nullptr || home[0] == '\0') return std::string();
  return std::string(home) + "/etc/pwkey.bin";
}

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Loops because write may accept fewer bytes than asked. EINTR retries. A zero or negative count
// otherwise ends in false, with errno left for the caller's message.
bool writeAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Makes a new key file at `path` unless one appears first. The key is written
// to a private temporary file and linked into place, so no process ever sees
// a partly written key file; when two processes race, link refuses the
// second and both go on to read the first one's key.
int createKeyFile(const std::string& path) {
  // The temporary name is the key path plus .tmp and 16 random hex digits, so creators racing each
  // other never share a temporary file. hex holds the 16 digits and the terminator.
  std::string temp = path + ".tmp";
  std::array<unsigned char, 8> tag;
  if (RAND_bytes(tag.data(), static_cast<int>(tag.size())) != 1) return fail(kAsPWCrypto, "No random bytes.");
  char hex[20];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3], tag[4],
                tag[5], tag[6], tag[7]);
  temp += hex;
  // O_EXCL refuses an existing file and O_NOFOLLOW a symbolic link at the name. Mode 0600 matches
  // what readKeyFile demands.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(kAsPWKeyFile, errnoText("Cannot create the password key file", temp));
  SecretBytes key(kKeySize);
  bool written = RAND_bytes(key.data(), static_cast<int>(key.size())) == 1;
  // fsync before the link makes the key bytes durable before the name can point at them.
  written = written && writeAll(fd, key.data(), key.size()) && ::fsync(fd) == 0;
  const std::string writeError = written ? std::string() : errnoText("Cannot write the password key file", temp);
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return fail(kAsPWKeyFile, writeError);
  }
  // link, unlike rename, fails with EEXIST instead of replacing a key file another process placed
  // first, and that case counts as success below. errno is saved because the unlink may change it.
  const int linked = ::link(temp.c_str(), path.c_str());
  const int linkErrno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && linkErrno != EEXIST) {
    errno = linkErrno;
    return fail(kAsPWKeyFile, errnoText("Cannot create the password key file", path));
  }
  // The directory is synced so the new link itself survives a crash; for /x/etc/pwkey.bin that is
  // /x/etc, and a bare file name uses the current directory. A failed directory sync is ignored.
  const std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

// Reads the key from `path` into `key`, creating the file when it is missing.
int readKeyFile(const std::string& path, Key* key) {
  // Only ENOENT triggers creation. Any other open failure, a symbolic link included, is reported
  // below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    if (const int rc = createKeyFile(path); rc != 0) return rc;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return fail(kAsPWKeyFile, errnoText("Cannot open the password key file", path));
  struct stat info;
  std::string refusal;
  if (::fstat(fd, &info) != 0) {
    refusal = errnoText("Cannot read the password key file", path);
  } else if (!S_ISREG(info.st_mode)) {
    refusal = "The password key file " + path + " is not a regular file.";
  } else if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    refusal = "The password key file " + path + " has mode " + mode +
              "; group and others must not read or write it (use 0600).";
  } else if (info.st_size != static_cast<off_t>(kKeySize)) {
    refusal = "The password key file " + path + " holds " + std::to_string(info.st_size) +
              " bytes; it must hold exactly 32.";
  }
  size_t got = 0;
  // Reads until 32 bytes arrive. End of file or an error other than EINTR ends the loop with a
  // refusal.
  while (refusal.empty() && got < kKeySize) {
    const ssize_t n = ::read(fd, key->data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) refusal = "Cannot read the 32 bytes of the password key file " + path + ".";
    else got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (refusal.empty()) return 0;
  // On refusal the partly filled key is wiped, because key points into the shared cache.
  OPENSSL_cleanse(key->data(), key->size());
  return fail(kAsPWKeyFile, refusal);
}

// The process's one copy of the key. loaded stays false until a read succeeds, so a failure is
// retried on the next call.
struct KeyCache {
  std::mutex mutex;
  bool loaded = false;
  Key key{};
};

// Never destroyed: callers may run during the exit of the process.
KeyCache& keyCache() {
  static KeyCache* instance = new KeyCache();
  return *instance;
}

// Copies the key into `out`, reading the key file on first use (and again
// after a failure).
int loadKey(SecretBytes* out) {
  KeyCache& cache = keyCache();
  // The lock is held across reading and creating the file, so threads of one process do it once.
  // Other processes are kept apart by createKeyFile's link.
  std::lock_guard<std::mutex> hold(cache.mutex);
  if (!cache.loaded) {
    const std::string path = keyFilePath();
    if (path.empty()) {
      return fail(kAsPWKeyFile, "No password key file: neither TKN/PW_KEY_FILE nor ZNEXEC_HOME is set.");
    }
    if (const int rc = readKeyFile(path, &cache.key); rc != 0) return rc;
    cache.loaded = true;
  }
  // Callers get their own copy that is wiped when it goes away, never a pointer into the cache.
  std::memcpy(out->data(), cache.key.data(), kKeySize);
  return 0;
}

// ---- Cipher ---------------------------------------------------------------

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// AES-256-GCM over `size` bytes of `in` into `out`; encrypting writes the tag
// to `tag`, decrypting checks it. False on any failure, a tag mismatch
// included.
bool gcm(bool encrypt, const unsigned char* key, const unsigned char* nonce, const unsigned char* in, size_t size,
         unsigned char* out, unsigned char* tag) {
  Cipher ctx(EVP_CIPHER_CTX_new());
  // The int limit comes from EVP_CipherUpdate taking an int length.
  if (!ctx || size > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  int n = 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce, encrypt ? 1 : 0) != 1) return false;
  // An empty plain text skips the update. n stays 0, and Final still computes or checks the tag.
  if (size > 0 && EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(size)) != 1) return false;
  // For decryption the expected tag must be set before Final, which then fails on a mismatch. For
  // encryption the tag is read only after Final.
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) return false;
  if (EVP_CipherFinal_ex(ctx.get(), out + n, &n) != 1) return false;
  return !encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
}

}  // namespace

int asEncodePW(const char* plain, int method, char* out, int capacity) {
  if (plain == nullptr || out == nullptr || capacity < 0) return fail(kAsPWBadArgument, "A null text or buffer.");
  if (method != kAsPWMethodAesGcm) {
    return fail(kAsPWBadMethod, "Password encoding method " + std::to_string(method) + " is not supported.");
  }
  const size_t plainSize = std::strlen(plain);
  const size_t rawSize = kNonceSize + plainSize + kTagSize;
  // Half of INT_MAX keeps the raw size and its base64 form inside int, the type of capacity and of
  // the return value.
  const size_t limit = static_cast<size_t>(std::numeric_limits<int>::max()) / 2;
  if (plainSize > limit) return fail(kAsPWTooLong, "The password is too long to encode.");
  const size_t encodedSize = kPrefixSize + base64Size(rawSize);
  // capacity counts characters without the terminator, because out[encodedSize] is written below.
  // When the buffer is too small, the call returns encodedSize + 1, the buffer size to allocate,
  // and clears the last error instead of setting one.
  if (encodedSize > static_cast<size_t>(capacity)) {
    lastError.clear();
    return static_cast<int>(encodedSize + 1);
  }
  SecretBytes key(kKeySize);
  if (const int rc = loadKey(&key); rc != 0) return rc;
  std::vector<unsigned char> raw(rawSize, 0);
  unsigned char* nonce = raw.data();
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return fail(kAsPWCrypto, "No random bytes.");
  // A fresh random nonce per call makes two encodings of the same password differ. The tag lands
  // right after the cipher text inside raw, so one buffer is base64 encoded.
  if (!gcm(true, key.data(), nonce, reinterpret_cast<const unsigned char*>(plain), plainSize, nonce + kNonceSize,
           nonce + kNonceSize + plainSize)) {
    return fail(kAsPWCrypto, "The cipher failed to encode the password.");
  }
  std::memcpy(out, kPrefix, kPrefixSize);
  base64Encode(raw.data(), raw.size(), out + kPrefixSize);
  out[encodedSize] = '\0';
  return succeed();
}

int asDecodePW(const char* encoded, char* out, int capacity) {
  if (encoded == nullptr || out == nullptr || capacity < 0) return fail(kAsPWBadArgument, "A null text or buffer.");
  // out[0] is written before any other check, so out must hold at least one byte even when the
  // call fails.
  out[0] = '\0';
  const size_t size = std::strlen(encoded);
  // A text not starting with '{' is taken as an unencoded password and copied unchanged with its
  // terminator. An empty text takes this path too.
  if (encoded[0] != '{') {
    if (size > static_cast<size_t>(capacity)) {
      return fail(kAsPWBufferTooSmall, "The output buffer is too small for the password.");
    }
    std::memcpy(out, encoded, size + 1);
    return succeed();
  }
  // Any other text beginning with '{' is refused rather than treated as plain.
  if (size < kPrefixSize || std::memcmp(encoded, kPrefix, kPrefixSize) != 0) {
    return fail(kAsPWBadVersion, "The encoded password is not in a known form (it must begin with {ZNPW1}).");
  }
  std::vector<unsigned char> raw;
  if (!base64Decode(encoded + kPrefixSize, size - kPrefixSize, &raw)) {
    return fail(kAsPWBadBase64, "The encoded password is not valid base64.");
  }
  // Fewer than 28 raw bytes cannot hold nonce and tag. Exactly 28 decodes to an empty password.
  if (raw.size() < kNonceSize + kTagSize) return fail(kAsPWTruncated, "The encoded password is truncated.");
  const size_t plainSize = raw.size() - kNonceSize - kTagSize;
  if (plainSize > static_cast<size_t>(capacity)) {
    return fail(kAsPWBufferTooSmall, "The output buffer is too small for the password.");
  }
  SecretBytes key(kKeySize);
  if (const int rc = loadKey(&key); rc != 0) return rc;
  // Decrypted into a scratch buffer that is wiped, so a failed tag check
  // leaves no unauthenticated plain text in the caller's buffer.
  SecretBytes plain(plainSize + 1);
  // The tag is the last 16 bytes, after the nonce and the cipher text.
  unsigned char* tag = raw.data() + kNonceSize + plainSize;
  if (!gcm(false, key.data(), raw.data(), raw.data() + kNonceSize, plainSize, plain.data(), tag)) {
    return fail(kAsPWTagMismatch, "The encoded password was altered or made with another key.");
  }
  std::memcpy(out, plain.data(), plainSize);
  out[plainSize] = '\0';
  return succeed();
}

bool hvtkPasswordKey(unsigned char key[32], std::string* error) {
  SecretBytes copy(kKeySize);
  // lastError is thread-local, so the text copied is the one loadKey set on this thread.
  if (loadKey(&copy) != 0) {
    *error = lastError;
    return false;
  }
  std::memcpy(key, copy.data(), kKeySize);
  return true;
}

// The pointer stays valid until the next call on the same thread changes lastError.
const char* asPWLastError() { return lastError.c_str(); }

// Wipes the cached key and clears loaded, so the next loadKey reads the key file again, for
// example after a test replaces it.
void dkTestForgetPasswordKey() {
  KeyCache& cache = keyCache();
  std::lock_guard<std::mutex> hold(cache.mutex);
  OPENSSL_cleanse(cache.key.data(), cache.key.size());
  cache.loaded = false;
}
