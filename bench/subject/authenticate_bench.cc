// Signing on (asAuthenticate: open the directory, find the user, derive the
// scrypt hash at the directory's default cost and compare it in constant
// time) beside the bare key derivation it is built on: OpenSSL's scrypt with
// the same parameters and output length. The ratio is what the directory
// look-up, the lockout bookkeeping and the subject cost on top of the hash,
// which is meant to dominate.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "hvtk.h"

namespace {

const std::string kUser = "bench-user";
const std::string kPassword = "a typical user password: Tr0ub4dor&3";

// A directory with one user at the default settings, made once per run in
// a folder of its own under the temporary folder.
struct Fixture {
  std::string folder;
  std::string location;
  DkDirectorySettings settings;
  bool ready = false;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "znb-auth-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder = pattern;
    location = std::string("sqlite://").append(folder).append("/directory.db");
    setenv("ZNEXEC_HOME", folder.c_str(), 1);  // the key file of stored credentials
    DkDirectory* directory = nullptr;
    ready = dkDirectoryCreate(location.c_str(), &settings, &directory) == 0 &&
            dkDirectoryAddUser(directory, kUser.c_str(), kPassword.c_str(), "", nullptr) == 0;
    if (!ready) std::fprintf(stderr, "directory: %s\n", directory != nullptr ? dkDirectoryGetErrorMessage(directory)
                                                                               : dkDirectoryLastOpenError());
    dkDirectoryClose(directory);
  }
  ~Fixture() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Authenticate(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("no directory");
    return;
  }
  for (auto _ : state) {
    ASSubject* subject = nullptr;
    const int result = asAuthenticate(f.location.c_str(), -1, kUser.c_str(), -1, kPassword.c_str(), -1, 0.0, &subject);
    if (result != 0) {
      state.SkipWithError(subject != nullptr ? asSubjectGetErrorMessage(subject) : "authentication failed");
      asSubjectDestroy(subject);
      break;
    }
    asSubjectDestroy(subject);
  }
}
BENCHMARK(BM_Authenticate)->Unit(benchmark::kMillisecond);

void BM_BareScrypt(benchmark::State& state) {
  const DkDirectorySettings settings;
  unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char out[32];
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  for (auto _ : state) {
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    uint64_t n = uint64_t{1} << settings.scryptLogN;
    uint32_t r = static_cast<uint32_t>(settings.scryptR);
    uint32_t p = static_cast<uint32_t>(settings.scryptP);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(kPassword.data()),
                                          kPassword.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out, sizeof out, params) == 1;
    EVP_KDF_CTX_free(ctx);
    if (!ok) {
      state.SkipWithError("scrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  EVP_KDF_free(kdf);
}
BENCHMARK(BM_BareScrypt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
