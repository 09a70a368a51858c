// Serialized subjects (signed tokens) and the credentials made of them.
//
// Token: "{ZNST1}" base64(payload) "." base64(HMAC-SHA256(tokenKey, "{ZNST1}" base64(payload))).
// tokenKey = HKDF-SHA256(password key, info "znb subject token v1"), so a
// token is good in the installation whose key file signed it.
//
// The payload is a sequence of fields, each a 4-byte big-endian length and
// that many bytes, in this order: format version ("1"), directory location,
// user identifier, user name, domain, authentication time (the 16 hex digits
// of the double's bits, so it comes back exact), identity type ("0" or "1"),
// expiry (decimal seconds since the epoch), nonce (hex of 16 random bytes,
// so no two tokens are alike). Nothing may follow the last field.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

#include "base64.h"
#include "password_key.h"
#include "settings_private.h"
#include "subject_private.h"

namespace hvtk {
namespace {

// Every token starts with this prefix, and the signature covers it together with the base64
// payload, so a token whose prefix is changed fails the check.
constexpr char kPrefix[] = "{ZNST1}";
constexpr size_t kPrefixSize = sizeof(kPrefix) - 1;
constexpr char kKeyInfo[] = "znb subject token v1";
constexpr size_t kMacSize = 32;
// The lifetime in seconds used when the setting is absent or empty: 28800 seconds is eight hours.
constexpr int64_t kDefaultLifetime = 28800;
// Far longer than any real token; bounds the work spent on hostile input.
constexpr size_t kMaxTokenSize = 64 * 1024;
// The payload has nine fields: version, location, identifier, name, domain, authentication time,
// identity type, expiry and nonce. splitFields rejects any other count.
constexpr size_t kFieldCount = 9;
constexpr char kAltered[] =
    "The serialized subject's signature does not match: it was altered or made elsewhere.";
constexpr char kMalformed[] = "The serialized subject is malformed.";

using Mac = std::array<unsigned char, kMacSize>;

// 32 bytes wiped when they go.
struct KeyBytes {
  // 32 bytes, the size both the password key and the derived token key are read into.
  std::array<unsigned char, 32> bytes{};
  ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The token key, derived from the installation's password key.
bool tokenKey(KeyBytes* out, std::string* error) {
  // The password key stays in a KeyBytes, so it is wiped however this function returns.
  KeyBytes base;
  if (!hvtkPasswordKey(base.bytes.data(), error)) return false;
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  // The OSSL_PARAM constructors take non-const pointers, so the digest name and the info text are
  // copied into local arrays.
  char digest[] = "SHA256";
  char info[sizeof kKeyInfo];
  std::memcpy(info, kKeyInfo, sizeof kKeyInfo);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, base.bytes.data(), base.bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof kKeyInfo - 1),
      OSSL_PARAM_construct_end(),
  };
  // Any failure yields false: a failed fetch, a failed context or a failed derivation. The key is
  // only usable when this is true.
  const bool derived = ctx != nullptr && EVP_KDF_derive(ctx, out->bytes.data(), out->bytes.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!derived) *error = "The key for serialized subjects could not be derived.";
  return derived;
}

bool sign(const KeyBytes& key, const std::string& text, Mac* mac) {
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
  EVP_MAC_free(hmac);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  size_t size = 0;
  // A MAC shorter than 32 bytes also counts as a failure, so callers always get a full Mac.
  const bool signedOk = ctx != nullptr && EVP_MAC_init(ctx, key.bytes.data(), key.bytes.size(), params) == 1 &&
                        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1 &&
                        EVP_MAC_final(ctx, mac->data(), &size, mac->size()) == 1 && size == mac->size();
  EVP_MAC_CTX_free(ctx);
  return signedOk;
}

// ---- Payload fields

void putField(std::string* out, const std::string& value) {
  // Each field gets a 4-byte big-endian length prefix. For example, 300 bytes gives the prefix 00
  // 00 01 2C before the value.
  const uint32_t size = static_cast<uint32_t>(value.size());
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(size >> shift & 0xff));
  out->append(value);
}

// Splits `payload` into exactly kFieldCount fields; false when the lengths do
// not add up.
bool splitFields(const std::vector<unsigned char>& payload, std::vector<std::string>* fields) {
  size_t at = 0;
  while (at < payload.size()) {
    // This rejects a length prefix cut short and any tenth field, so trailing data after the ninth
    // field makes the split fail.
    if (payload.size() - at < 4 || fields->size() == kFieldCount) return false;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | payload[at + i];
    at += 4;
    // The declared length must fit in the bytes left. This is checked before the copy, so a large
    // length cannot read past the payload.
    if (size > payload.size() - at) return false;
    fields->emplace_back(reinterpret_cast<const char*>(payload.data() + at), size);
    at += size;
  }
  // A payload that ends cleanly but has fewer than nine fields is still rejected, and so is an
  // empty payload.
  return fields->size() == kFieldCount;
}

std::string hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so the byte 0x3c becomes "3c". The nonce's 16 bytes give 32
    // lowercase digits.
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// A whole number of `text` in `base` (no sign, no space, no overflow).
bool parseUnsigned(const std::string& text, int base, size_t maxDigits, uint64_t* value) {
  // maxDigits bounds the text before any work is done. An empty text is never a number.
  if (text.empty() || text.size() > maxDigits) return false;
  uint64_t result = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    // This rejects a digit that does not fit the base, such as 'a' in base 10, and checks for
    // overflow before multiplying. For example, base 10 with digit 6 fails once result exceeds
    // (2^64-1-6)/10.
    if (digit >= base || result > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / base) {
      return false;
    }
    result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *value = result;
  return true;
}

std::string utcText(int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm parts;
  char text[64];
  // When the time cannot be split or formatted, the message falls back to the raw second count.
  if (gmtime_r(&when, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return std::to_string(seconds) + " seconds after 1970";
  }
  return text;
}

// The token lifetime in seconds, from TKN/SUBJECT_TOKEN_LIFETIME.
bool lifetime(int64_t* seconds, std::string* error) {
  std::optional<std::string> value;
  // A missing setting, a failed read and an empty value all select the default lifetime rather
  // than an error.
  if (!hvtkToolkitKey("SUBJECT_TOKEN_LIFETIME", &value) || !value || value->empty()) {
    *seconds = kDefaultLifetime;
    return true;
  }
  uint64_t parsed = 0;
  // Up to ten years; a larger value is almost surely a mistake.
  if (!parseUnsigned(*value, 10, 10, &parsed) || parsed == 0 || parsed > 10ull * 366 * 86400) {
    *error = "TKN/SUBJECT_TOKEN_LIFETIME must be a number of seconds from 1 to 316224000, not \"" + *value + "\".";
    return false;
  }
  *seconds = static_cast<int64_t>(parsed);
  return true;
}

// A new token for `subject`'s identity.
bool makeToken(const ASSubject& subject, std::string* token, std::string* error) {
  int64_t seconds = 0;
  if (!lifetime(&seconds, error)) return false;
  KeyBytes key;
  if (!tokenKey(&key, error)) return false;
  // 16 random bytes make each token differ, even for the same subject signed in the same second.
  unsigned char nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) {
    *error = "No random bytes for the serialized subject.";
    return false;
  }
  const double authTime = subject.authTime.load();
  uint64_t bits = 0;
  // The double's bits are copied, not its printed value, so readToken restores exactly the same
  // authTime.
  std::memcpy(&bits, &authTime, sizeof bits);
  char bitsText[17];
  std::snprintf(bitsText, sizeof bitsText, "%016" PRIx64, bits);
  const Identity& who = subject.identity;
  std::string payload;
  // The order here must match the field indexes that readToken reads, 0 to 8. The expiry is the
  // current time plus the lifetime.
  for (const std::string& field :
       {std::string("1"), who.uri, who.id, who.name, who.domain, std::string(bitsText),
        std::string(who.trustedAccount ? "1" : "0"), std::to_string(static_cast<int64_t>(std::time(nullptr)) + seconds),
        hex(nonce, sizeof nonce)}) {
    putField(&payload, field);
  }
  // The signed text is the prefix plus the base64 payload. readToken recomputes the MAC over
  // exactly this part, which is everything before the dot.
  std::string text = kPrefix + base64Encode(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  Mac mac;
  if (!sign(key, text, &mac)) {
    *error = "The serialized subject could not be signed.";
    return false;
  }
  text += '.';
  text += base64Encode(mac.data(), mac.size());
  *token = std::move(text);
  return true;
}

// What a verified token says.
struct TokenContent {
  std::string location;
  Identity identity;
  double authTime = 0;
};

// Checks form and signature, then reads the payload.
bool readToken(const std::string& token, TokenContent* content, std::string* error) {
  // The size cap is checked first, so oversized input costs no decoding or key derivation.
  if (token.size() > kMaxTokenSize) {
    *error = "The serialized subject is too long.";
    return false;
  }
  if (token.compare(0, kPrefixSize, kPrefix) != 0) {
    *error = "The serialized subject is not in a known form (it must begin with {ZNST1}).";
    return false;
  }
  // The search starts after the prefix. The first dot splits the payload from the MAC, since
  // base64 text has no dots.
  const size_t dot = token.find('.', kPrefixSize);
  if (dot == std::string::npos) {
    *error = "The serialized subject is truncated: it has no signature.";
    return false;
  }
  std::vector<unsigned char> mac;
  if (!base64Decode(token.data() + dot + 1, token.size() - dot - 1, &mac)) {
    *error = "The serialized subject is not valid base64.";
    return false;
  }
  // A wrong-sized MAC is reported as an altered token, before the key is derived.
  if (mac.size() != kMacSize) {
    *error = kAltered;
    return false;
  }
  KeyBytes key;
  if (!tokenKey(&key, error)) return false;
  Mac expected;
  if (!sign(key, token.substr(0, dot), &expected)) {
    *error = "The serialized subject's signature could not be checked.";
    return false;
  }
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how much
  // of a forged MAC matched.
  if (CRYPTO_memcmp(expected.data(), mac.data(), kMacSize) != 0) {
    *error = kAltered;
    return false;
  }
  // Signed by this installation: the rest is still read with care, as a
  // format of an older or newer build may differ.
  std::vector<unsigned char> payload;
  std::vector<std::string> fields;
  uint64_t bits = 0;
  uint64_t expiry = 0;
  // The conditions run left to right, so fields[...] is only read after splitFields proved there
  // are nine. A hex time shorter than 16 digits parses, but the size test rejects it.
  if (!base64Decode(token.data() + kPrefixSize, dot - kPrefixSize, &payload) || !splitFields(payload, &fields) ||
      fields[0] != "1" || !parseUnsigned(fields[5], 16, 16, &bits) || fields[5].size() != 16 ||
      (fields[6] != "0" && fields[6] != "1") || !parseUnsigned(fields[7], 10, 19, &expiry) ||
      expiry > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    *error = kMalformed;
    return false;
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A token is already expired in the second that equals its expiry.
  if (now >= static_cast<int64_t>(expiry)) {
    *error = "The serialized subject expired at " + utcText(static_cast<int64_t>(expiry)) + " UTC.";
    return false;
  }
  // Only these fields are taken. The nonce is signed but is not kept.
  content->location = fields[1];
  content->identity.id = fields[2];
  content->identity.name = fields[3];
  content->identity.domain = fields[4];
  content->identity.trustedAccount = fields[6] == "1";
  std::memcpy(&content->authTime, &bits, sizeof bits);
  return true;
}

int reanimate(const char* text, int length, ASSubject** subject) {
  std::string token;
  // textArgument reads null data as the empty text, so null is rejected here separately.
  if (!textArgument(text, length, &token) || text == nullptr) {
    *subject = errorSubject("The serialized subject is not a valid text.");
    return kSubjectBadArgument;
  }
  TokenContent content;
  std::string error;
  if (!readToken(token, &content, &error)) {
    *subject = errorSubject(error);
    return kSubjectFailed;
  }
  std::shared_ptr<DirectoryBackend> backend;
  UserRecord user;
  // The directory is reopened from the token's location, and the user is checked again there. A
  // user who is disabled since signing makes reanimation fail.
  if (!openDirectory(content.location, &backend, &error) ||
      recheckUser(*backend, content.identity, &user, &error) != AuthFailure::kNone) {
    *subject = errorSubject(error);
    return kSubjectFailed;
  }
  *subject = new ASSubject(identityOf(user, *backend, content.identity.trustedAccount), backend, user.admin,
                           content.authTime);
  return kSubjectOk;
}

}  // namespace
}  // namespace hvtk

using hvtk::failOn;

extern "C" {

int asSubjectSerialize(ASSubject* subject, const char** text) {
  // With no place for the result, the text is stored on the subject, if there is one.
  if (text == nullptr) return failOn(subject, "No place was given for the text.", hvtk::kSubjectBadArgument);
  *text = nullptr;
  // usable has already stored the failure text on the subject.
  if (!hvtk::usable(subject)) return hvtk::kSubjectFailed;
  try {
    std::string token;
    std::string error;
    if (!hvtk::makeToken(*subject, &token, &error)) return failOn(subject, error);
    *text = subject->tokens->set(std::move(token));
    return hvtk::kSubjectOk;
  } catch (const std::bad_alloc&) {
    return failOn(subject, "Not enough memory to serialize the subject.", hvtk::kSubjectNoMemory);
  }
}

int asReanimate(const char* text, int length, ASSubject** subject) {
  if (subject == nullptr) return hvtk::kSubjectBadArgument;
  *subject = nullptr;
  try {
    // reanimate sets *subject on every path it returns from. On failure that is an error-only
    // subject, or null.
    return hvtk::reanimate(text, length, subject);
  } catch (const std::bad_alloc&) {
    // A subject that was already set is kept, so only a missing one is replaced by an error-only
    // subject.
    if (*subject == nullptr) *subject = hvtk::errorSubject("Not enough memory to reanimate the subject.");
    return hvtk::kSubjectNoMemory;
  }
}

int asSubjectGetCredentialsByType(ASSubject* subject, const char* type, int typeLength, char** user,
                                  int* userLength, char** password, int* passwordLength) {
  if (user == nullptr || userLength == nullptr || password == nullptr || passwordLength == nullptr) {
    return failOn(subject, "No place was given for the credentials.", hvtk::kSubjectBadArgument);
  }
  *user = nullptr;
  *password = nullptr;
  *userLength = 0;
  *passwordLength = 0;
  if (!hvtk::usable(subject)) return hvtk::kSubjectFailed;
  try {
    std::string kind;
    // Only the type VEXTOKEN is accepted, compared without regard to ASCII case. An invalid type
    // text also ends here.
    if (!hvtk::textArgument(type, typeLength, &kind) || !hvtk::equalsIgnoringCase(kind, "VEXTOKEN")) {
      return failOn(subject, "Credentials of type \"" + kind + "\" are not available.");
    }
    std::string token;
    std::string error;
    if (!hvtk::makeToken(*subject, &token, &error)) return failOn(subject, error);
    *user = hvtk::copyOut(subject->identity.name);
    *password = hvtk::copyOut(token);
    // The local token is wiped once copied, and the caller's copy is all that remains.
    OPENSSL_cleanse(token.data(), token.size());
    // If either copy failed, both are released, so the caller never gets half a pair.
    if (*user == nullptr || *password == nullptr) {
      asFreeText(*user);
      asFreeText(*password);
      *user = nullptr;
      *password = nullptr;
      return failOn(subject, "Not enough memory for the credentials.", hvtk::kSubjectNoMemory);
    }
    *userLength = static_cast<int>(subject->identity.name.size());
    *passwordLength = static_cast<int>(std::strlen(*password));
    return hvtk::kSubjectOk;
  } catch (const std::bad_alloc&) {
    return failOn(subject, "Not enough memory for the credentials.", hvtk::kSubjectNoMemory);
  }
}

// The type and lengths are ignored. Both texts are released with asFreeText, matching how
// asSubjectGetCredentialsByType made them with copyOut.
void asSubjectFreeCredentialsByType(ASSubject*, const char*, int, char* user, int, char* password, int) {
  asFreeText(user);
  asFreeText(password);
}

}  // extern "C"
