// The toolkit's password encoding (asEncodePW then asDecodePW: random nonce,
// AES-256-GCM, base64 and the checks around them) beside the bare cipher:
// OpenSSL's EVP AES-256-GCM encrypt then decrypt of the same text with the
// same key and a fresh context each way. The ratio is the cost of the text
// form and of the toolkit's checks. Both sides check their round trip.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "hvtk.h"

namespace {

const std::string kPlain = "a typical service password: Tr0ub4dor&3";

// A fixed key in a private key file named by the toolkit setting.
const unsigned char* testKey() {
  static unsigned char key[32];
  static const bool ready = [] {
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::string path = "/tmp/znb-password-bench-" + std::to_string(getpid()) + ".key";
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(key), sizeof key);
    chmod(path.c_str(), 0600);
    dkSetKeyValue("TKN/PW_KEY_FILE", path.c_str());
    return true;
  }();
  (void)ready;
  return key;
}

void BM_ToolkitEncodeDecode(benchmark::State& state) {
  testKey();
  char encoded[256];
  char decoded[256];
  for (auto _ : state) {
    if (asEncodePW(kPlain.c_str(), kAsPWMethodAesGcm, encoded, 255) != 0 ||
        asDecodePW(encoded, decoded, 255) != 0 || kPlain != decoded) {
      state.SkipWithError(asPWLastError());
      break;
    }
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_ToolkitEncodeDecode);

bool gcm(bool encrypt, const unsigned char* key, const unsigned char* nonce, const unsigned char* in, int size,
         unsigned char* out, unsigned char* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out, &n, in, size) == 1 &&
            (encrypt || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1) &&
            EVP_CipherFinal_ex(ctx, out + n, &n) == 1 &&
            (!encrypt || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1);
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

void BM_BareAesGcm(benchmark::State& state) {
  const unsigned char* key = testKey();
  const auto* plain = reinterpret_cast<const unsigned char*>(kPlain.data());
  const int size = static_cast<int>(kPlain.size());
  unsigned char nonce[12];
  unsigned char cipher[256];
  unsigned char tag[16];
  unsigned char decoded[256];
  for (auto _ : state) {
    if (RAND_bytes(nonce, sizeof nonce) != 1 || !gcm(true, key, nonce, plain, size, cipher, tag) ||
        !gcm(false, key, nonce, cipher, size, decoded, tag) || std::memcmp(decoded, plain, kPlain.size()) != 0) {
      state.SkipWithError("bare AES-256-GCM round trip failed");
      break;
    }
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_BareAesGcm);

}  // namespace

BENCHMARK_MAIN();
