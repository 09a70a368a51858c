// The long division behind the divide fast path, checked by multiplying
// back: q * d + r == n with r < d. Operand words are drawn from edge values
// (0, 1, 2^63, 2^64 - 1 and neighbours) as well as at random, since the
// rare steps of the algorithm (an estimate of 2^64 - 1, a divisor added
// back) need nearly equal leading words, which random words almost never
// have.

#include "wide.h"

#include <cstdint>
#include <random>

#include <gtest/gtest.h>

namespace {

using zndec::wide::u128;
using zndec::wide::u64;

class Words {
 public:
  explicit Words(u64 seed) : rng_(seed) {}
  u64 next() { return rng_(); }
  u64 word() {
    static constexpr u64 kEdges[] = {0, 1, 2, 0x7fffffffffffffffULL, 0x8000000000000000ULL,
                                     0x8000000000000001ULL, 0xfffffffffffffffeULL,
                                     0xffffffffffffffffULL};
    u64 pick = next();
    return pick % 3 == 0 ? next() : kEdges[(pick >> 8) % 8];
  }

 private:
  std::mt19937_64 rng_;
};

// q * d + r over n words, compared with n; false on any carry out.
bool multipliesBack(const u64* q, int qLen, const u64* d, int dLen, const u64* r, const u64* n,
                    int nLen) {
  u64 acc[8] = {};
  for (int i = 0; i < qLen; ++i) {
    u64 carry = 0;
    for (int j = 0; j < dLen; ++j) {
      u128 t = static_cast<u128>(q[i]) * d[j] + acc[i + j] + carry;
      acc[i + j] = static_cast<u64>(t);
      carry = static_cast<u64>(t >> 64);
    }
    acc[i + dLen] += carry;
  }
  unsigned carry = 0;
  for (int i = 0; i < 8; ++i) {
    u128 t = static_cast<u128>(acc[i]) + (i < dLen ? r[i] : 0) + carry;
    acc[i] = static_cast<u64>(t);
    carry = static_cast<unsigned>(t >> 64);
  }
  for (int i = 0; i < 8; ++i) {
    if (acc[i] != (i < nLen ? n[i] : 0)) return false;
  }
  return carry == 0;
}

bool below(const u64* r, const u64* d, int len) {
  for (int i = len - 1; i >= 0; --i) {
    if (r[i] != d[i]) return r[i] < d[i];
  }
  return false;
}

TEST(DecimalWideTest, LongDivisionMultipliesBackForEveryShape) {
  Words words(52);
  for (int round = 0; round < 200000; ++round) {
    const int dLen = 1 + static_cast<int>(words.next() % 3);
    const int nLen = dLen + static_cast<int>(words.next() % (7 - dLen));
    u64 d[3];
    u64 n[6];
    for (int i = 0; i < dLen; ++i) d[i] = words.word();
    if (d[dLen - 1] == 0) d[dLen - 1] = 1 + (words.next() >> 1);
    for (int i = 0; i < nLen; ++i) n[i] = words.word();
    // Often the dividend's top words copy the divisor's, the case that
    // drives the estimate to its limits.
    if (words.next() % 2 == 0) {
      for (int i = 0; i < dLen; ++i) n[nLen - dLen + i] = d[i] - (words.next() % 2);
    }
    u64 q[6] = {};
    u64 r[3] = {};
    bool nonzero = zndec::wide::divWords(n, nLen, d, dLen, q, r);
    const int qLen = nLen - dLen + 1;
    ASSERT_TRUE(multipliesBack(q, qLen, d, dLen, r, n, nLen)) << "round " << round;
    ASSERT_TRUE(below(r, d, dLen)) << "round " << round;
    ASSERT_EQ(nonzero, (r[0] | r[1] | r[2]) != 0) << "round " << round;
  }
}

}  // namespace
