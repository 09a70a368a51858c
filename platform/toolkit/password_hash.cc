/*
 * Derives, stores and checks scrypt password hashes through OpenSSL's KDF interface. hashPassword
 * validates the cost, draws a random salt, derives a 32-byte key and writes cost, salt and key
 * into one text. verifyPassword parses that text back, derives again under the stored salt and
 * cost, and compares in constant time. A text that does not parse goes to burnPasswordCheck, which
 * spends a derivation at the fallback cost. Every derivation attempt, failed or not, is counted in
 * one process-wide atomic that passwordDerivations reads.
 */
#include "password_hash.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace hvtk {

namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = 32;
// The memory ceiling. checkScryptCost and derive both allow this plus 1 MiB.
constexpr uint64_t kMaxMemory = uint64_t{1} << 30;

std::atomic<uint64_t> derivations{0};

using Key = std::array<unsigned char, kKeySize>;

// Wipes a derived key when it goes away.
struct WipedKey {
  Key bytes{};
  ~WipedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

uint64_t memoryOf(const ScryptCost& cost) {
  // 128 · r · (N + p + 2) bytes; the default cost 15, 8, 1 gives 1024 · 32771 = 33,557,504 bytes,
  // about 32 MiB.
  return uint64_t{128} * static_cast<uint64_t>(cost.r) * ((uint64_t{1} << cost.logN) + static_cast<uint64_t>(cost.p) + 2);
}

// The algorithm, fetched once; OpenSSL's objects are safe to share.
EVP_KDF* scrypt() {
  // A failed fetch stays null for the life of the process, and derive then returns false.
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  return kdf;
}

bool derive(const Secret& password, const unsigned char* salt, const ScryptCost& cost, Key* key) {
  // Counted before any failure check, so failed derivations are counted too.
  derivations.fetch_add(1, std::memory_order_relaxed);
  if (scrypt() == nullptr) return false;
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(scrypt());
  if (context == nullptr) return false;
  uint64_t n = uint64_t{1} << cost.logN;
  uint32_t r = static_cast<uint32_t>(cost.r);
  uint32_t p = static_cast<uint32_t>(cost.p);
  // OpenSSL's own memory cap is set to the same ceiling checkScryptCost applies. Otherwise OpenSSL
  // would apply its own cap to the costs the directory accepts.
  uint64_t maxMemory = kMaxMemory + (uint64_t{1} << 20);
  // The parameter list names the password's bytes; nothing is copied here.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.text().data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt), kSaltSize),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMemory),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = EVP_KDF_derive(context, key->data(), key->size(), params) == 1;
  EVP_KDF_CTX_free(context);  // clears its copy of the password
  return ok;
}

std::string base64(const unsigned char* bytes, size_t size) {
  // EVP_EncodeBlock writes 4 characters per started 3 bytes plus a terminator: 24 for the 16-byte
  // salt, 44 for the 32-byte key.
  std::vector<unsigned char> out((size + 2) / 3 * 4 + 1);
  const int written = EVP_EncodeBlock(out.data(), bytes, static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written));
}

// Decodes exactly `size` bytes from padded base64 `text`.
bool unbase64(const std::string& text, unsigned char* bytes, size_t size) {
  // Only the exact padded length is accepted: 24 characters for a salt, 44 for a key.
  if (text.size() != (size + 2) / 3 * 4) return false;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the padding as zero bytes.
  const size_t padding = (size % 3 == 0) ? 0 : 3 - size % 3;
  // For the 32-byte key, 44 characters decode to a count of 33, which is 32 plus 1 for padding.
  // Any other count, or an invalid character (a negative result), fails.
  if (written < 0 || static_cast<size_t>(written) != size + padding) return false;
  std::memcpy(bytes, out.data(), size);
  return true;
}

// Reads `name` and a decimal number of 1 to 6 digits at *at.
bool field(const std::string& text, const char* name, size_t* at, int* value) {
  const size_t length = std::strlen(name);
  if (text.compare(*at, length, name) != 0) return false;
  *at += length;
  int number = 0;
  size_t digits = 0;
  // At most six digits are read, so the value stays below 1,000,000 and cannot overflow. A seventh
  // digit is left in place and makes the next field or the end check fail.
  for (; *at < text.size() && text[*at] >= '0' && text[*at] <= '9' && digits < 6; ++*at, ++digits) {
    number = number * 10 + (text[*at] - '0');
  }
  *value = number;
  return digits > 0;
}

struct ParsedHash {
  ScryptCost cost;
  unsigned char salt[kSaltSize];
  Key key;
};

bool parse(const std::string& stored, ParsedHash* parsed) {
  const std::string prefix = "$scrypt$";
  if (stored.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t costEnd = stored.find('$', prefix.size());
  if (costEnd == std::string::npos) return false;
  const size_t saltEnd = stored.find('$', costEnd + 1);
  if (saltEnd == std::string::npos) return false;
  const std::string costText = stored.substr(prefix.size(), costEnd - prefix.size());
  size_t at = 0;
  // Fields must appear in the order ln, r, p with nothing after them, as in ln=15,r=8,p=1.
  if (!field(costText, "ln=", &at, &parsed->cost.logN) || !field(costText, ",r=", &at, &parsed->cost.r) ||
      !field(costText, ",p=", &at, &parsed->cost.p) || at != costText.size()) {
    return false;
  }
  std::string ignored;
  // The stored cost is range-checked before any derivation, so a stored text cannot demand more
  // memory than hashPassword accepts. The key is all text after the salt's closing '$', so a stray
  // extra '$' breaks its length check.
  return checkScryptCost(parsed->cost, &ignored) &&
         unbase64(stored.substr(costEnd + 1, saltEnd - costEnd - 1), parsed->salt, kSaltSize) &&
         unbase64(stored.substr(saltEnd + 1), parsed->key.data(), kKeySize);
}

}  // namespace

bool checkScryptCost(const ScryptCost& cost, std::string* error) {
  // Example: logN 23, r 1, p 1 needs 1,073,742,208 bytes and passes. The same with r 2 needs twice
  // that and is refused.
  if (cost.logN < 1 || cost.logN > 24 || cost.r < 1 || cost.r > 64 || cost.p < 1 || cost.p > 16 ||
      memoryOf(cost) > kMaxMemory + (uint64_t{1} << 20)) {
    *error = "The password hash cost (log2 N " + std::to_string(cost.logN) + ", r " + std::to_string(cost.r) +
             ", p " + std::to_string(cost.p) +
             ") is out of range: log2 N 1 to 24, r 1 to 64, p 1 to 16, at most 1 GiB of memory.";
    return false;
  }
  return true;
}

bool hashPassword(const Secret& password, const ScryptCost& cost, std::string* stored, std::string* error) {
  if (!checkScryptCost(cost, error)) return false;
  unsigned char salt[kSaltSize];
  // A fresh salt per call, so equal passwords give different stored texts.
  if (RAND_bytes(salt, sizeof salt) != 1) {
    *error = "No random bytes for a password salt.";
    return false;
  }
  WipedKey key;
  if (!derive(password, salt, cost, &key.bytes)) {
    *error = "The password hash could not be computed.";
    return false;
  }
  *stored = "$scrypt$ln=" + std::to_string(cost.logN) + ",r=" + std::to_string(cost.r) +
            ",p=" + std::to_string(cost.p) + "$" + base64(salt, sizeof salt) + "$" +
            base64(key.bytes.data(), key.bytes.size());
  return true;
}

bool verifyPassword(const Secret& password, const std::string& stored, const ScryptCost& fallback) {
  ParsedHash parsed;
  if (!parse(stored, &parsed)) {
    // Spends a derivation at fallback, so an unparsable text takes about as long as a real check.
    burnPasswordCheck(password, fallback);
    return false;
  }
  WipedKey key;
  const bool derived = derive(password, parsed.salt, parsed.cost, &key.bytes);
  // CRYPTO_memcmp takes the same time wherever the bytes differ. A failed derivation gives false
  // without comparing.
  const bool match = derived && CRYPTO_memcmp(key.bytes.data(), parsed.key.data(), kKeySize) == 0;
  // parsed.key is a local copy of the stored key and is wiped before returning.
  OPENSSL_cleanse(parsed.key.data(), parsed.key.size());
  return match;
}

void burnPasswordCheck(const Secret& password, const ScryptCost& cost) {
  // A fixed salt and an all-zero expected key: the comparison runs like a
  // real one and never matches a real derivation.
  static const unsigned char dummySalt[kSaltSize] = {0x5a, 0x4e, 0x44, 0x31, 0x9c, 0x17, 0xe2, 0x08,
                                                     0x41, 0xb3, 0x6f, 0xd0, 0x2a, 0x85, 0x73, 0xee};
  static const Key dummyKey{};
  std::string ignored;
  ScryptCost used = cost;
  // An out-of-range fallback is replaced by the default cost, so the burn never runs at an
  // unchecked cost.
  if (!checkScryptCost(used, &ignored)) used = ScryptCost();
  WipedKey key;
  if (derive(password, dummySalt, used, &key.bytes)) {
    // volatile keeps the comparison from being dropped as unused, so its time is spent as in
    // verifyPassword.
    [[maybe_unused]] volatile int same = CRYPTO_memcmp(key.bytes.data(), dummyKey.data(), kKeySize);
  }
}

// Relaxed ordering suffices: the count is read as a total and orders no other memory.
uint64_t passwordDerivations() { return derivations.load(std::memory_order_relaxed); }

}  // namespace hvtk
