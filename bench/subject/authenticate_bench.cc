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

#include <cstdint>

#include "bench/subject/bench_directory.h"
#include "hvtk.h"

namespace {

using znb::bench::BenchDirectory;
using znb::bench::kBenchPassword;
using znb::bench::kBenchUser;

// A directory at the default settings, made once per run.
BenchDirectory& directory() {
  static BenchDirectory d("znb-auth-bench", DkDirectorySettings());
  return d;
}

void BM_Authenticate(benchmark::State& state) {
  const BenchDirectory& d = directory();
  if (!d.ok()) {
    state.SkipWithError("no directory");
    return;
  }
  for (auto _ : state) {
    ASSubject* subject = nullptr;
    const int result = asAuthenticate(d.location().c_str(), -1, kBenchUser, -1, kBenchPassword, -1, 0.0, &subject);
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
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(kBenchPassword),
                                          sizeof kBenchPassword - 1),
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
