// Fixed-width unsigned integers for the fast paths: a coefficient in three
// 64-bit words (least significant first), an exact product of two in six.
// Everything here is inline; the general Big arithmetic stays for the rare
// wide cases.

#ifndef ZNB_PLATFORM_DECIMAL_WIDE_H_
#define ZNB_PLATFORM_DECIMAL_WIDE_H_

#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace zndec {
namespace wide {

using u64 = uint64_t;
using u128 = unsigned __int128;

// 10^k in six words for 0 <= k <= kMaxPow10 (10^105 < 2^349).
constexpr int kMaxPow10 = 105;
struct Pow10Words {
  u64 p[kMaxPow10 + 1][6];
};
constexpr Pow10Words makePow10() {
  Pow10Words t{};
  t.p[0][0] = 1;
  for (int k = 1; k <= kMaxPow10; ++k) {
    u64 carry = 0;
    for (int i = 0; i < 6; ++i) {
      u128 v = static_cast<u128>(t.p[k - 1][i]) * 10 + carry;
      t.p[k][i] = static_cast<u64>(v);
      carry = static_cast<u64>(v >> 64);
    }
  }
  return t;
}
inline constexpr Pow10Words kPow10 = makePow10();

// Reciprocals for dividing by 10^k (1 <= k <= kMaxDivPow): with t the bit
// length of 10^k less one, mu = floor(2^(t + 192) / 10^k), which lies in
// (2^191, 2^192).
constexpr int kMaxDivPow = 57;
struct Recip {
  int shift;  // t
  u64 mu[3];
};
struct RecipTable {
  Recip r[kMaxDivPow + 1];
};
constexpr RecipTable makeRecips() {
  RecipTable t{};
  for (int k = 1; k <= kMaxDivPow; ++k) {
    const u64* d = kPow10.p[k];
    int bits = 0;
    for (int i = 5; i >= 0; --i) {
      if (d[i] != 0) {
        int b = 64;
        while ((d[i] >> (b - 1)) == 0) --b;
        bits = 64 * i + b;
        break;
      }
    }
    int shift = bits - 1;
    // Long division of 2^(shift + 192) by d, one bit at a time; the
    // remainder stays below 2d < 2^(shift + 2), within four words.
    u64 rem[4] = {0, 0, 0, 0};
    u64 q[3] = {0, 0, 0};
    for (int bit = shift + 192; bit >= 0; --bit) {
      u64 in = bit == shift + 192 ? 1 : 0;
      for (int i = 3; i > 0; --i) rem[i] = (rem[i] << 1) | (rem[i - 1] >> 63);
      rem[0] = (rem[0] << 1) | in;
      bool ge = true;
      for (int i = 3; i >= 0; --i) {
        u64 di = i < 6 ? d[i] : 0;
        if (rem[i] != di) {
          ge = rem[i] > di;
          break;
        }
      }
      if (ge) {
        u64 borrow = 0;
        for (int i = 0; i < 4; ++i) {
          u128 s = static_cast<u128>(rem[i]) - d[i] - borrow;
          rem[i] = static_cast<u64>(s);
          borrow = static_cast<u64>(s >> 64) & 1;
        }
        if (bit < 192) q[bit / 64] |= u64{1} << (bit % 64);
      }
    }
    t.r[k].shift = shift;
    t.r[k].mu[0] = q[0];
    t.r[k].mu[1] = q[1];
    t.r[k].mu[2] = q[2];
  }
  return t;
}
inline constexpr RecipTable kRecips = makeRecips();

// Digits of 2^(b-1): floor((b-1) log10 2) + 1, exact for 1 <= b <= 1400
// (log10 2 in 32-bit fixed point, a hair below it).
inline int digitsOfBitLength(int b) {
  return static_cast<int>((static_cast<u64>(b - 1) * 1292913986u) >> 32) + 1;
}

inline bool isZero3(const u64* x) { return (x[0] | x[1] | x[2]) == 0; }

// r = a + b + carry; returns the carry out (0 or 1).
inline unsigned addCarry(unsigned carry, u64 a, u64 b, u64* r) {
#if defined(__x86_64__)
  unsigned long long t;
  unsigned out = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &t);
  *r = t;
  return out;
#else
  u128 s = static_cast<u128>(a) + b + carry;
  *r = static_cast<u64>(s);
  return static_cast<unsigned>(s >> 64);
#endif
}

// r = a - b - borrow; returns the borrow out (0 or 1).
inline unsigned subBorrow(unsigned borrow, u64 a, u64 b, u64* r) {
#if defined(__x86_64__)
  unsigned long long t;
  unsigned out = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &t);
  *r = t;
  return out;
#else
  u128 s = static_cast<u128>(a) - b - borrow;
  *r = static_cast<u64>(s);
  return static_cast<unsigned>(s >> 64) & 1;
#endif
}

// Bit length of a nonzero x below 2^173 (a coefficient). Coefficients of
// 33 digits or more, the usual case, have bits in the top 64 of those 173,
// which one test finds.
inline int bitLength3(const u64* x) {
  u64 top = (x[2] << 19) | (x[1] >> 45);
  if (top != 0) return 173 - __builtin_clzll(top);
  if (x[1] != 0) return 128 - __builtin_clzll(x[1]);
  return 64 - __builtin_clzll(x[0] | 1);
}

// x >= y for six words, from the borrow of x - y.
inline bool ge6(const u64* x, const u64* y) {
  u64 t;
  unsigned b = subBorrow(0, x[0], y[0], &t);
  b = subBorrow(b, x[1], y[1], &t);
  b = subBorrow(b, x[2], y[2], &t);
  b = subBorrow(b, x[3], y[3], &t);
  b = subBorrow(b, x[4], y[4], &t);
  b = subBorrow(b, x[5], y[5], &t);
  return b == 0;
}

// -1, 0 or 1 as x is below, equal to or above y (three words each).
inline int cmp3(const u64* x, const u64* y) {
  if (x[2] != y[2]) return x[2] < y[2] ? -1 : 1;
  if (x[1] != y[1]) return x[1] < y[1] ? -1 : 1;
  if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
  return 0;
}

// x >= y, from the borrow of x - y.
inline bool ge3(const u64* x, const u64* y) {
  u64 t;
  unsigned b = subBorrow(0, x[0], y[0], &t);
  b = subBorrow(b, x[1], y[1], &t);
  b = subBorrow(b, x[2], y[2], &t);
  return b == 0;
}

// Decimal digits of a nonzero x below 2^173.
inline int digits3(const u64* x) {
  int d = digitsOfBitLength(bitLength3(x));
  return d + static_cast<int>(ge3(x, kPow10.p[d]));
}

// r = x + y + carryIn (the sum fits three words).
inline void add3(const u64* x, const u64* y, u64* r, unsigned carryIn = 0) {
  unsigned c = addCarry(carryIn, x[0], y[0], &r[0]);
  c = addCarry(c, x[1], y[1], &r[1]);
  addCarry(c, x[2], y[2], &r[2]);
}

// r = x - y - borrowIn, modulo 2^192.
inline void sub3(const u64* x, const u64* y, u64* r, unsigned borrowIn = 0) {
  unsigned b = subBorrow(borrowIn, x[0], y[0], &r[0]);
  b = subBorrow(b, x[1], y[1], &r[1]);
  subBorrow(b, x[2], y[2], &r[2]);
}

// The low three words of x * y.
inline void mulLow3(const u64* x, const u64* y, u64* r) {
  u128 t = static_cast<u128>(x[0]) * y[0];
  r[0] = static_cast<u64>(t);
  t = static_cast<u128>(x[0]) * y[1] + static_cast<u64>(t >> 64);
  u64 a1 = static_cast<u64>(t);
  u64 a2 = static_cast<u64>(t >> 64) + x[0] * y[2];
  t = static_cast<u128>(x[1]) * y[0] + a1;
  r[1] = static_cast<u64>(t);
  r[2] = a2 + static_cast<u64>(t >> 64) + x[1] * y[1] + x[2] * y[0];
}

// The low three words of x * m for a one-word m.
inline void mul3by1(const u64* x, u64 m, u64* r) {
  u128 t = static_cast<u128>(x[0]) * m;
  r[0] = static_cast<u64>(t);
  t = static_cast<u128>(x[1]) * m + static_cast<u64>(t >> 64);
  r[1] = static_cast<u64>(t);
  r[2] = x[2] * m + static_cast<u64>(t >> 64);
}

// The full six-word product x * y, row by row: each step is a product plus
// two words, which cannot overflow 128 bits.
inline void mul3x3(const u64* x, const u64* y, u64* r) {
  u128 t = static_cast<u128>(x[0]) * y[0];
  r[0] = static_cast<u64>(t);
  t = static_cast<u128>(x[0]) * y[1] + static_cast<u64>(t >> 64);
  u64 a1 = static_cast<u64>(t);
  t = static_cast<u128>(x[0]) * y[2] + static_cast<u64>(t >> 64);
  u64 a2 = static_cast<u64>(t);
  u64 a3 = static_cast<u64>(t >> 64);

  t = static_cast<u128>(x[1]) * y[0] + a1;
  r[1] = static_cast<u64>(t);
  t = static_cast<u128>(x[1]) * y[1] + a2 + static_cast<u64>(t >> 64);
  a2 = static_cast<u64>(t);
  t = static_cast<u128>(x[1]) * y[2] + a3 + static_cast<u64>(t >> 64);
  a3 = static_cast<u64>(t);
  u64 a4 = static_cast<u64>(t >> 64);

  t = static_cast<u128>(x[2]) * y[0] + a2;
  r[2] = static_cast<u64>(t);
  t = static_cast<u128>(x[2]) * y[1] + a3 + static_cast<u64>(t >> 64);
  r[3] = static_cast<u64>(t);
  t = static_cast<u128>(x[2]) * y[2] + a4 + static_cast<u64>(t >> 64);
  r[4] = static_cast<u64>(t);
  r[5] = static_cast<u64>(t >> 64);
}

// floor(x * y / 2^192), or one less: the product x[0] * y[0], below 2^128,
// is left out, so only a carry from it can be missed.
inline void mulHigh3(const u64* x, const u64* y, u64* r) {
  u128 t = static_cast<u128>(x[0]) * y[1];
  u64 a1 = static_cast<u64>(t);
  t = static_cast<u128>(x[0]) * y[2] + static_cast<u64>(t >> 64);
  u64 a2 = static_cast<u64>(t);
  u64 a3 = static_cast<u64>(t >> 64);

  t = static_cast<u128>(x[1]) * y[0] + a1;
  t = static_cast<u128>(x[1]) * y[1] + a2 + static_cast<u64>(t >> 64);
  a2 = static_cast<u64>(t);
  t = static_cast<u128>(x[1]) * y[2] + a3 + static_cast<u64>(t >> 64);
  a3 = static_cast<u64>(t);
  u64 a4 = static_cast<u64>(t >> 64);

  t = static_cast<u128>(x[2]) * y[0] + a2;
  t = static_cast<u128>(x[2]) * y[1] + a3 + static_cast<u64>(t >> 64);
  r[0] = static_cast<u64>(t);
  t = static_cast<u128>(x[2]) * y[2] + a4 + static_cast<u64>(t >> 64);
  r[1] = static_cast<u64>(t);
  r[2] = static_cast<u64>(t >> 64);
}

// q = floor(x / 10^k), r = x mod 10^k, for 1 <= k <= kMaxDivPow, x of six
// words (high ones zero when unused), and a quotient below 2^180.
// Barrett's method: the estimate from the reciprocal is q or q - 1 (the
// reciprocal's error and the truncated product stay below the least distance
// of 2^t / 10^k from 1, about 0.0096, so one correction suffices).
inline void divPow10(const u64* x, int k, u64* q, u64* r) {
  const Recip& rc = kRecips.r[k];
  const u64* d = kPow10.p[k];
  int o = rc.shift >> 6;
  int b = rc.shift & 63;
  // o <= 2 for every table entry, so the words read stay within x.
  u64 x1[3];
  for (int i = 0; i < 3; ++i) {
    // (hi << 1) << (63 - b) is hi << (64 - b), and zero when b is zero.
    x1[i] = (x[o + i] >> b) | ((x[o + i + 1] << 1) << (63 - b));
  }
  mulHigh3(x1, rc.mu, q);
  u64 qd[3];
  mulLow3(q, d, qd);
  sub3(x, qd, r);
  // The correction, without a branch.
  unsigned fix = ge3(r, d) ? 1 : 0;
  u64 m = 0 - static_cast<u64>(fix);
  u64 dm[3] = {d[0] & m, d[1] & m, d[2] & m};
  static constexpr u64 kZero[3] = {0, 0, 0};
  sub3(r, dm, r);
  add3(q, kZero, q, fix);
}

// floor((hi * 2^64 + lo) / d) for hi < d, and the remainder: on x86-64 one
// divide instruction (the compiler would call a 128-bit division routine).
inline u64 divWide(u64 hi, u64 lo, u64 d, u64* rem) {
#if defined(__x86_64__)
  u64 q;
  u64 r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  *rem = r;
  return q;
#else
  u128 n = (static_cast<u128>(hi) << 64) | lo;
  *rem = static_cast<u64>(n % d);
  return static_cast<u64>(n / d);
#endif
}

// floor((2^128 - 1) / d) - 2^64 for d with its top bit set: the reciprocal
// that divByReciprocal divides with (*rem is scratch).
inline u64 reciprocal(u64 d, u64* rem) { return divWide(~d, ~u64{0}, d, rem); }

// floor((hi * 2^64 + lo) / d) and the remainder for hi < d, d with its top
// bit set and v = reciprocal(d): a multiplication and two rare corrections
// in place of a divide instruction (Moller and Granlund, "Improved division
// by invariant integers").
inline u64 divByReciprocal(u64 hi, u64 lo, u64 d, u64 v, u64* rem) {
  u128 q = static_cast<u128>(v) * hi + ((static_cast<u128>(hi + 1) << 64) | lo);
  u64 q1 = static_cast<u64>(q >> 64);
  const u64 q0 = static_cast<u64>(q);
  u64 r = lo - q1 * d;
  if (r > q0) {
    --q1;
    r += d;
  }
  if (r >= d) {
    ++q1;
    r -= d;
  }
  *rem = r;
  return q1;
}

// Magic multipliers for dividing numbers below 2^50 by 10^k, 1 <= k <= 19:
// n / 10^k = (n * m) >> (64 + s) with s = floor(log2 10^k) and
// m = ceil(2^(64 + s) / 10^k), exact while n * (m 10^k - 2^(64 + s)) stays
// below 2^(64 + s), which m 10^k - 2^(64 + s) < 10^k < 2^(s + 1) ensures.
struct Magic {
  u64 m;
  int s;
};
struct MagicTable {
  Magic t[20];
};
constexpr MagicTable makeMagic() {
  MagicTable table{};
  for (int k = 1; k <= 19; ++k) {
    u64 d = kPow10.p[k][0];
    int s = 63;
    while ((d >> s) == 0) --s;
    u128 num = static_cast<u128>(1) << (64 + s);
    table.t[k] = Magic{static_cast<u64>((num + d - 1) / d), s};
  }
  return table;
}
inline constexpr MagicTable kMagic = makeMagic();

// Divides x (three words, x[2] below 2^50) by 10^k, 1 <= k <= 19, in place;
// returns the remainder. The top word, being short, divides by
// multiplication, which saves one slow divide instruction.
inline u64 divPow10Small(u64* x, int k) {
  u64 d = kPow10.p[k][0];
  const Magic& mg = kMagic.t[k];
  u64 q2 = static_cast<u64>((static_cast<u128>(x[2]) * mg.m) >> 64) >> mg.s;
  u64 r = x[2] - q2 * d;
  x[2] = q2;
  x[1] = divWide(r, x[1], d, &r);
  x[0] = divWide(r, x[0], d, &r);
  return r;
}

// The low six words of x * y for three-word x and six-word y (exact when
// the product fits six words).
inline void mulLow6(const u64* x, const u64* y, u64* r) {
  for (int i = 0; i < 6; ++i) r[i] = 0;
  for (int i = 0; i < 3; ++i) {
    u64 carry = 0;
    for (int j = 0; i + j < 6; ++j) {
      u128 t = static_cast<u128>(x[i]) * y[j] + r[i + j] + carry;
      r[i + j] = static_cast<u64>(t);
      carry = static_cast<u64>(t >> 64);
    }
  }
}

// Long division of words (Knuth's algorithm D): q = floor(n / d) in
// nLen - DLen + 1 words, and the remainder in DLen words when r is not null;
// returns whether the remainder is nonzero. d has DLen (1 to 3) words, its
// top word nonzero; n has DLen to 6 words. The divisor's length is fixed
// when compiling so that its words stay in registers.
template <int DLen>
inline bool divWordsOf(const u64* n, int nLen, const u64* d, u64* q, u64* r) {
  // Normalised copies: the divisor's top bit set, the dividend one word
  // longer. (v >> 1) >> (63 - s) is v >> (64 - s), and zero when s is zero;
  // (v << 1) << (63 - s) below is the same for a left shift.
  const int s = __builtin_clzll(d[DLen - 1]);
  u64 dn[3];
  for (int i = DLen - 1; i > 0; --i) dn[i] = (d[i] << s) | ((d[i - 1] >> 1) >> (63 - s));
  dn[0] = d[0] << s;
  u64 un[7];
  un[nLen] = (n[nLen - 1] >> 1) >> (63 - s);
  for (int i = nLen - 1; i > 0; --i) un[i] = (n[i] << s) | ((n[i - 1] >> 1) >> (63 - s));
  un[0] = n[0] << s;
  const u64 top = dn[DLen - 1];
  const u64 next = DLen >= 2 ? dn[DLen - 2] : 0;
  // The reciprocal of the top word, which turns each estimate below into
  // multiplications: one divide instruction instead of one per word.
  u64 unused;
  const u64 inverse = reciprocal(top, &unused);
  for (int j = nLen - DLen; j >= 0; --j) {
    // A leading quotient word of zero, common as the dividend's top word
    // often holds only the normalising shift's spill, needs no step.
    if (un[j + DLen] == 0 && un[j + DLen - 1] < top) {
      q[j] = 0;
      continue;
    }
    // The estimate from the top two words, too large by at most two; the
    // test on the next word makes it exact or one too large.
    u64 qhat;
    u64 rhat;
    bool rhatWide = false;  // rhat reached 2^64: no further test applies
    if (un[j + DLen] >= top) {
      qhat = ~u64{0};
      rhatWide = addCarry(0, un[j + DLen - 1], top, &rhat) != 0;
    } else {
      qhat = divByReciprocal(un[j + DLen], un[j + DLen - 1], top, inverse, &rhat);
    }
    while (DLen >= 2 && !rhatWide &&
           static_cast<u128>(qhat) * next > ((static_cast<u128>(rhat) << 64) | un[j + DLen - 2])) {
      --qhat;
      rhatWide = addCarry(0, rhat, top, &rhat) != 0;
    }
    // un[j .. j + DLen] -= qhat * dn.
    u64 carry = 0;
    unsigned borrow = 0;
    for (int i = 0; i < DLen; ++i) {
      u128 p = static_cast<u128>(qhat) * dn[i] + carry;
      carry = static_cast<u64>(p >> 64);
      borrow = subBorrow(borrow, un[i + j], static_cast<u64>(p), &un[i + j]);
    }
    borrow = subBorrow(borrow, un[j + DLen], carry, &un[j + DLen]);
    if (borrow != 0) {
      // One too large (rare): add the divisor back.
      --qhat;
      unsigned c = 0;
      for (int i = 0; i < DLen; ++i) c = addCarry(c, un[i + j], dn[i], &un[i + j]);
      un[j + DLen] += c;
    }
    q[j] = qhat;
  }
  u64 any = 0;
  for (int i = 0; i < DLen; ++i) any |= un[i];
  if (r != nullptr) {
    for (int i = 0; i < DLen; ++i) {
      r[i] = (un[i] >> s) | ((un[i + 1] << 1) << (63 - s));
    }
  }
  return any != 0;
}

// divWordsOf for a divisor of dLen words, 1 to 3.
inline bool divWords(const u64* n, int nLen, const u64* d, int dLen, u64* q, u64* r) {
  switch (dLen) {
    case 1: return divWordsOf<1>(n, nLen, d, q, r);
    case 2: return divWordsOf<2>(n, nLen, d, q, r);
    default: return divWordsOf<3>(n, nLen, d, q, r);
  }
}

// The last decimal digit of x.
inline unsigned lastDigit3(const u64* x) {
  return static_cast<unsigned>((x[0] % 10 + 6 * (x[1] % 10) + 6 * (x[2] % 10)) % 10);
}

}  // namespace wide
}  // namespace zndec

#endif  // ZNB_PLATFORM_DECIMAL_WIDE_H_
