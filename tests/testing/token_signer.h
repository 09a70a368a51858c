// Makes serialized-subject tokens with any payload, signed independently of
// the toolkit (HKDF-SHA256 of a key file's bytes, then HMAC-SHA256), so tests
// and fuzz targets can reach the payload reader behind the signature check.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>
#include <string>
#include <vector>

namespace znb::testing {

inline std::string tokenBase64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// HMAC-SHA256 of `text` under the token key derived from the 32 bytes of
// `passwordKey`; empty when OpenSSL fails.
inline std::string tokenSignature(const std::string& passwordKey, const std::string& text) {
  unsigned char key[32];
  char digest[] = "SHA256";
  char info[] = "znb subject token v1";
  std::string base = passwordKey;
  const OSSL_PARAM kdfParams[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, base.data(), base.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, std::strlen(info)), OSSL_PARAM_construct_end()};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* kctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  const bool derived = kctx != nullptr && EVP_KDF_derive(kctx, key, sizeof key, kdfParams) == 1;
  EVP_KDF_CTX_free(kctx);
  EVP_KDF_free(kdf);
  if (!derived) return std::string();
  unsigned char mac[32];
  size_t size = 0;
  const OSSL_PARAM macParams[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                  OSSL_PARAM_construct_end()};
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mctx = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
  const bool made = mctx != nullptr && EVP_MAC_init(mctx, key, sizeof key, macParams) == 1 &&
                    EVP_MAC_update(mctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1 &&
                    EVP_MAC_final(mctx, mac, &size, sizeof mac) == 1;
  EVP_MAC_CTX_free(mctx);
  EVP_MAC_free(hmac);
  return made ? std::string(reinterpret_cast<char*>(mac), size) : std::string();
}

// One payload field: a 4-byte big-endian length, then the bytes.
inline std::string tokenField(const std::string& value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value.size() >> shift & 0xff));
  return out + value;
}

inline std::string tokenPayload(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& field : fields) out += tokenField(field);
  return out;
}

// "{ZNST1}" base64(payload) "." base64(signature).
inline std::string signedToken(const std::string& passwordKey, const std::string& payload) {
  const std::string text = "{ZNST1}" + tokenBase64(payload);
  return text + "." + tokenBase64(tokenSignature(passwordKey, text));
}

}  // namespace znb::testing
