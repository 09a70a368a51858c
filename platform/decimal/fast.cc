// Fast paths for add, subtract, multiply, divide, compare and text output.
// They work on the packed words with fixed-width integers (wide.h) and
// cover finite nonzero operands whose result is a normal number (compare
// takes zeros too); anything else (specials, zeros, subnormals, overflow,
// clamping) goes to the general path, which the fast paths match result for
// result and status for status.

#include <cstring>

#include "decimal_internal.h"
#include "decsext.h"
#include "wide.h"

namespace zndec {
namespace {

using wide::u64;

constexpr u64 kZero[3] = {0, 0, 0};

// A finite value in parts.
struct Parts {
  u64 c[3];
  int64_t exp;
  bool neg;
};

// False for a special value.
inline bool load(const decSext* v, Parts* p) {
  u64 w[3];
  std::memcpy(w, v->bytes, sizeof w);
  u64 code = (w[2] >> kCodeShift) & 0x3ffff;
  if (code >= kCodeFiniteCount) return false;
  p->c[0] = w[0];
  p->c[1] = w[1];
  p->c[2] = w[2] & kCoefMask2;
  p->exp = static_cast<int64_t>(code) + kEtiny;
  p->neg = (w[2] >> 63) != 0;
  return true;
}

// Word by word: the coefficient words often sit in registers or in separate
// stack slots, and one 16-byte copy of them would stall on store forwarding.
inline void store(decSext* v, const u64* c, int64_t exp, bool neg) {
  u64 top = c[2] | (static_cast<u64>(exp - kEtiny) << kCodeShift) | (neg ? 1ULL << 63 : 0);
  std::memcpy(v->bytes, &c[0], sizeof(u64));
  std::memcpy(v->bytes + 8, &c[1], sizeof(u64));
  std::memcpy(v->bytes + 16, &top, sizeof(u64));
}

// -1, 0 or 1 as a dropped remainder r compares with half of 10^k.
inline int halfOf(const u64* r, int k) {
  u64 twice[3] = {r[0] << 1, (r[1] << 1) | (r[0] >> 63), (r[2] << 1) | (r[1] >> 63)};
  return wide::cmp3(twice, wide::kPow10.p[k]);
}

// How the digits dropped below the kept coefficient compare with half a unit
// of its last digit (-1, 0, 1), and whether any was nonzero.
struct Dropped {
  int half;
  bool inexact;
};

// Drops the last digit of q, which holds 53 digits, with `stickyBelow` telling
// whether anything nonzero lies below that digit.
inline Dropped dropOne(u64* q, bool stickyBelow) {
  u64 digit = wide::divPow10Small(q, 1);
  int half = digit > 5 ? 1 : digit < 5 ? -1 : stickyBelow ? 1 : 0;
  return Dropped{half, digit != 0 || stickyBelow};
}

// Stores the result: q with exponent e, rounded by `dropped` when digits
// were dropped (q then holds exactly kPrec digits). False when the result is
// not a normal number in range.
inline bool finishFast(decSext* result, u64* q, int64_t e, bool neg, bool rounded,
                       Dropped dropped, decContext* ctx) {
  uint32_t status = 0;
  if (rounded) {
    if (dropped.inexact) {
      rounding mode = modeOf(ctx);
      uint32_t last =
          mode == DEC_ROUND_05UP ? wide::lastDigit3(q) : static_cast<uint32_t>(q[0] & 1);
      // Adds the rounding's 0 or 1 without a branch: it goes either way at random.
      unsigned up = roundsUp(mode, neg, last, dropped.half) ? 1 : 0;
      wide::add3(q, kZero, q, up);
      if (wide::cmp3(q, wide::kPow10.p[kPrec]) == 0) {
        // 99...9 rounded up: one digit more than the format has.
        const u64* p = wide::kPow10.p[kPrec - 1];
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        ++e;
      }
      status = DEC_Inexact | DEC_Rounded;
    } else {
      status = DEC_Rounded;
    }
    // kPrec digits: normal exactly when the exponent is in coefficient range.
    if (e < kEtiny || e > kEtop) return false;
  } else {
    // Fewer digits may make it subnormal, which only an exponent this low
    // allows.
    if (e < kEtiny || e > kEtop) return false;
    if (e < kEmin && e + wide::digits3(q) - 1 < kEmin) return false;
  }
  ctx->status |= status;
  store(result, q, e, neg);
  return true;
}

// The fast path of add (b negated for a subtraction).
__attribute__((flatten)) bool fastAdd(decSext* result, const decSext* a, const decSext* b,
                                      bool negateB, decContext* ctx) {
  Parts x;
  Parts y;
  if (!load(a, &x) || !load(b, &y)) return false;
  if (wide::isZero3(x.c) || wide::isZero3(y.c)) return false;
  y.neg = y.neg != negateB;
  // hi has the higher exponent, lo the lower. They are copies, which stay in
  // registers where references would pin both to memory, and they are
  // swapped with masks, as a branch on a random order would mispredict.
  const u64 swap = 0 - static_cast<u64>(x.exp < y.exp);
  Parts hi;
  Parts lo;
  for (int i = 0; i < 3; ++i) {
    u64 diff = (x.c[i] ^ y.c[i]) & swap;
    hi.c[i] = x.c[i] ^ diff;
    lo.c[i] = y.c[i] ^ diff;
  }
  const int64_t expDiff = (x.exp ^ y.exp) & static_cast<int64_t>(swap);
  hi.exp = x.exp ^ expDiff;
  lo.exp = y.exp ^ expDiff;
  const bool negDiff = (x.neg != y.neg) && swap != 0;
  hi.neg = x.neg != negDiff;
  lo.neg = y.neg != negDiff;
  // The window is placed by hi's top digit alone. When lo reaches higher,
  // lo.exp lies within kPrec digits of it, so nothing is dropped and the
  // exact sum has at most one digit more than the window, as after a carry.
  const int64_t top = hi.exp + wide::digits3(hi.c);
  // The signs decide add or subtract; both run the same code (a difference
  // is a sum with the complement), as they come at random.
  const bool subtract = hi.neg != lo.neg;
  const u64 sub = subtract ? 1 : 0;
  // The working window: kPrec digits below `top`. A sum may carry one digit
  // more; a difference may lose one, and when digits of lo were dropped the
  // window is then widened by a digit (`extra`) and the sum taken again,
  // rather than always working one digit wider and dropping that digit
  // afterwards, which costs a division every time. When lo reaches below
  // the window (k > 0), hi is the larger by far and fills the window from
  // its top; lo splits into a kept part lq and a dropped part worth f units,
  // 0 <= f < 1, of the window's last digit.
  for (int64_t extra = 0;; ++extra) {
    int64_t bottom = top - kPrec - extra;
    int64_t k = bottom - lo.exp;
    int64_t base = k > 0 ? bottom : lo.exp;
    u64 lq[3] = {lo.c[0], lo.c[1], lo.c[2]};
    bool nonzero = false;  // f > 0
    int half = 0;          // f against one half
    if (k > 0) {
      if (k <= 19) {
        // One divisor word: the common case.
        u64 r = wide::divPow10Small(lq, static_cast<int>(k));
        u64 halfUnit = wide::kPow10.p[k][0] / 2;
        nonzero = r != 0;
        half = r > halfUnit ? 1 : r < halfUnit ? -1 : 0;
      } else if (k > kPrec) {
        // lo, of at most kPrec digits, lies below a tenth of the window's
        // last unit.
        lq[0] = lq[1] = lq[2] = 0;
        nonzero = true;
        half = -1;
      } else {
        u64 x6[6] = {lo.c[0], lo.c[1], lo.c[2], 0, 0, 0};
        u64 r[3];
        wide::divPow10(x6, static_cast<int>(k), lq, r);
        nonzero = !wide::isZero3(r);
        half = halfOf(r, static_cast<int>(k));
      }
    }
    u64 h[3];
    int64_t shift = hi.exp - base;
    wide::mulLow3(hi.c, wide::kPow10.p[shift], h);
    // s = h + lq, or h - (lq + f) = (h - lq - 1) + (1 - f) when f > 0, as
    // h + ~(lq + 1) + 1; (1 - f) against one half is the reverse of f.
    u64 mask = 0 - sub;
    u64 t[3];
    wide::add3(lq, kZero, t, static_cast<unsigned>(sub & (nonzero ? 1 : 0)));
    t[0] ^= mask;
    t[1] ^= mask;
    t[2] ^= mask;
    u64 s[3];
    wide::add3(h, t, s, static_cast<unsigned>(sub));
    half = subtract ? -half : half;
    bool neg = hi.neg;
    if ((s[2] >> 63) != 0) {
      // Only an exact difference gets here (lo was the larger): negate.
      wide::sub3(kZero, s, s);
      neg = lo.neg;
    }
    if (wide::isZero3(s)) return false;  // an exact zero: its sign depends on the mode
    // A difference that lost its top digit while digits of lo were dropped
    // needs one digit more of lo; the wider window keeps at most kPrec.
    if (k > 0 && extra == 0 && subtract && !wide::ge3(s, wide::kPow10.p[kPrec - 1])) continue;
    // The window's kPrec digits, or one more after a carry.
    int64_t e = base;
    bool rounded = k > 0;
    Dropped dropped{half, nonzero};
    if (wide::ge3(s, wide::kPow10.p[kPrec])) {
      dropped = dropOne(s, nonzero);
      rounded = true;
      ++e;
    }
    return finishFast(result, s, e, neg, rounded, dropped, ctx);
  }
}

// Flattened: the compiler would otherwise keep the division out of line.
__attribute__((flatten)) bool fastMultiply(decSext* result, const decSext* a, const decSext* b,
                                           decContext* ctx) {
  Parts x;
  Parts y;
  if (!load(a, &x) || !load(b, &y)) return false;
  if (wide::isZero3(x.c) || wide::isZero3(y.c)) return false;
  bool neg = x.neg != y.neg;
  u64 p[6];
  wide::mul3x3(x.c, y.c, p);
  // The product has dx + dy - 1 or dx + dy digits.
  int d = wide::digits3(x.c) + wide::digits3(y.c) - 1;
  d += static_cast<int>(wide::ge6(p, wide::kPow10.p[d]));
  int64_t e = x.exp + y.exp;
  if (d <= kPrec) return finishFast(result, p, e, neg, false, Dropped{0, false}, ctx);
  int k = d - kPrec;
  u64 q[3];
  u64 r[3];
  wide::divPow10(p, k, q, r);
  Dropped dropped{halfOf(r, k), !wide::isZero3(r)};
  return finishFast(result, q, e + k, neg, true, dropped, ctx);
}

// Removes trailing zeros of q (three words, nonzero, below 2^180), at most
// `limit` of them; returns how many went. A zero needs a factor two, so the
// binary trailing zeros bound the count before any division is tried.
inline int stripZeros(u64* q, int limit) {
  const int twos = q[0] != 0   ? __builtin_ctzll(q[0])
                   : q[1] != 0 ? 64 + __builtin_ctzll(q[1])
                               : 128 + __builtin_ctzll(q[2]);
  const int most = twos < limit ? twos : limit;
  int stripped = 0;
  for (int step = 16; step >= 1; step /= 2) {
    while (stripped + step <= most) {
      u64 x6[6] = {q[0], q[1], q[2], 0, 0, 0};
      u64 rest[3];
      u64 rem[3];
      wide::divPow10(x6, step, rest, rem);
      if (!wide::isZero3(rem)) break;
      q[0] = rest[0];
      q[1] = rest[1];
      q[2] = rest[2];
      stripped += step;
    }
  }
  return stripped;
}

// The fast path of divide: finite nonzero operands whose quotient is a
// normal number. The dividend is scaled so that the integer quotient has
// exactly kPrec digits; the remainder then rounds it (twice the remainder
// against the divisor), with no digits to drop afterwards.
__attribute__((flatten)) bool fastDivide(decSext* result, const decSext* a, const decSext* b,
                                         decContext* ctx) {
  Parts x;
  Parts y;
  if (!load(a, &x) || !load(b, &y)) return false;
  if (wide::isZero3(x.c) || wide::isZero3(y.c)) return false;
  const int dx = wide::digits3(x.c);
  const int dy = wide::digits3(y.c);
  // x.c * 10^s / y.c has dx + s - dy digits, or one more when x's digits,
  // aligned with y's at the top, are at least y's. The shorter of the two
  // aligned copies is scaled, so both stay below 10^kPrec.
  u64 xTop[3] = {x.c[0], x.c[1], x.c[2]};
  u64 yTop[3] = {y.c[0], y.c[1], y.c[2]};
  if (dx > dy) {
    wide::mulLow3(y.c, wide::kPow10.p[dx - dy], yTop);
  } else if (dy > dx) {
    wide::mulLow3(x.c, wide::kPow10.p[dy - dx], xTop);
  }
  const int shift = kPrec - 1 - dx + dy + static_cast<int>(!wide::ge3(xTop, yTop));
  // 0 <= shift <= 2 kPrec - 1; the dividend, below 10^(dy + kPrec), fits
  // six words.
  u64 n[6];
  wide::mulLow6(x.c, wide::kPow10.p[shift], n);
  int nLen = 6;
  while (n[nLen - 1] == 0) --nLen;
  const int dLen = y.c[2] != 0 ? 3 : y.c[1] != 0 ? 2 : 1;
  u64 q[6] = {0, 0, 0, 0, 0, 0};
  u64 r[3] = {0, 0, 0};
  int64_t e = x.exp - y.exp - shift;
  const bool neg = x.neg != y.neg;
  if (!wide::divWords(n, nLen, y.c, dLen, q, r)) {
    // An exact quotient takes the exponent nearest the ideal one,
    // x.exp - y.exp, that keeps it whole: it loses trailing zeros, at most
    // `shift` of them.
    e += stripZeros(q, shift);
    return finishFast(result, q, e, neg, false, Dropped{0, false}, ctx);
  }
  // The remainder is below the divisor, under 2^173, so twice it fits.
  const u64 twice[3] = {r[0] << 1, (r[1] << 1) | (r[0] >> 63), (r[2] << 1) | (r[1] >> 63)};
  return finishFast(result, q, e, neg, true, Dropped{wide::cmp3(twice, y.c), true}, ctx);
}

// The order of two finite values (zeros of any exponent are equal): -1, 0
// or 1. Values of one sign and one exponent compare by coefficient. Others
// compare by the place of their top digit, estimated from the bit lengths
// to within one either way; only when the estimates come within one place
// are the digits compared, the coefficient with the higher exponent scaled
// to the lower one.
inline int orderFinite(const Parts& x, const Parts& y) {
  const int sx = wide::isZero3(x.c) ? 0 : x.neg ? -1 : 1;
  const int sy = wide::isZero3(y.c) ? 0 : y.neg ? -1 : 1;
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  if (x.exp == y.exp) return sx * wide::cmp3(x.c, y.c);
  const bool xHigher = x.exp > y.exp;
  const Parts& hi = xHigher ? x : y;
  const Parts& lo = xHigher ? y : x;
  // The top places differ by this, or by one more or less.
  const int64_t distance = hi.exp - lo.exp;
  const int64_t estimate = distance + wide::digitsOfBitLength(wide::bitLength3(hi.c)) -
                           wide::digitsOfBitLength(wide::bitLength3(lo.c));
  int mag;
  if (estimate >= 2) {
    mag = 1;
  } else if (estimate <= -2) {
    mag = -1;
  } else {
    // Here distance < kPrec + 3 and hi's top place is at most two above
    // lo's, so the scaled coefficient is below 10^(kPrec + 2) and fits
    // three words.
    u64 scaled[3];
    wide::mulLow3(hi.c, wide::kPow10.p[distance], scaled);
    mag = wide::cmp3(scaled, lo.c);
  }
  return sx * (xHigher ? mag : -mag);
}

// The fast path of compare: two finite operands. The result is -1, 0 or 1
// with exponent 0, and no status.
bool fastCompare(decSext* result, const decSext* a, const decSext* b) {
  Parts x;
  Parts y;
  if (!load(a, &x) || !load(b, &y)) return false;
  const int order = orderFinite(x, y);
  const u64 c[3] = {order != 0 ? 1u : 0u, 0, 0};
  store(result, c, 0, order < 0);
  return true;
}

using wide::divWide;

constexpr char kPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243"
    "4445464748495051525354555657585960616263646566676869707172737475767778798081828384858687"
    "888990919293949596979899";

inline void put2(char* p, uint32_t v) { std::memcpy(p, kPairs + 2 * v, 2); }

// Eight digits of v < 10^8, leading zeros included.
inline void put8(char* p, uint32_t v) {
  uint32_t h = v / 10000;
  uint32_t l = v % 10000;
  put2(p, h / 100);
  put2(p + 2, h % 100);
  put2(p + 4, l / 100);
  put2(p + 6, l % 100);
}

// Nineteen digits of v < 10^19, leading zeros included.
inline void put19(char* p, u64 v) {
  u64 a = v / 100000000;
  uint32_t low = static_cast<uint32_t>(v % 100000000);
  uint32_t top = static_cast<uint32_t>(a / 100000000);
  uint32_t mid = static_cast<uint32_t>(a % 100000000);
  p[0] = static_cast<char>('0' + top / 100);
  put2(p + 1, top % 100);
  put8(p + 3, mid);
  put8(p + 11, low);
}

}  // namespace

__attribute__((flatten)) bool finiteToString(const decSext* value, char* text) {
  Parts x;
  if (!load(value, &x)) return false;
  // All 57 digits of three base-10^19 chunks, then the significant ones.
  char buf[57];
  constexpr u64 k19 = 10000000000000000000ULL;
  u64 x6[6] = {x.c[0], x.c[1], x.c[2], 0, 0, 0};
  u64 high[3];
  u64 rest[3];
  wide::divPow10(x6, 38, high, rest);  // high < 10^14 fits its first word
  u64 low;
  u64 mid = divWide(rest[1], rest[0], k19, &low);
  put19(buf, high[0]);
  put19(buf + 19, mid);
  put19(buf + 38, low);
  int64_t d = wide::isZero3(x.c) ? 1 : wide::digits3(x.c);
  const char* digits = buf + 57 - d;

  char* p = text;
  if (x.neg) *p++ = '-';
  int64_t left = x.exp + d;  // digits before the point in plain notation
  int64_t dot = x.exp <= 0 && left > -6 ? left : 1;
  if (dot <= 0) {
    *p++ = '0';
    *p++ = '.';
    for (int64_t i = 0; i < -dot; ++i) *p++ = '0';
    std::memcpy(p, digits, static_cast<size_t>(d));
    p += d;
  } else if (dot >= d) {
    std::memcpy(p, digits, static_cast<size_t>(d));
    p += d;
  } else {
    std::memcpy(p, digits, static_cast<size_t>(dot));
    p += dot;
    *p++ = '.';
    std::memcpy(p, digits + dot, static_cast<size_t>(d - dot));
    p += d - dot;
  }
  int64_t ex = left - dot;
  if (ex != 0) {
    *p++ = 'E';
    *p++ = ex < 0 ? '-' : '+';
    uint32_t mag = static_cast<uint32_t>(ex < 0 ? -ex : ex);
    // Up to six digits.
    char rev[8];
    int len = 0;
    do {
      rev[len++] = static_cast<char>('0' + mag % 10);
      mag /= 10;
    } while (mag != 0);
    while (len > 0) *p++ = rev[--len];
  }
  *p = '\0';
  return true;
}

bool exactFromString(const char* text, decSext* result) {
  const char* p = text;
  bool neg = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  u64 c[3] = {0, 0, 0};
  u64 chunk = 0;  // digits not yet folded into c
  int inChunk = 0;
  int significant = 0;
  int64_t fraction = 0;  // digits after the point
  bool point = false;
  bool any = false;
  for (;; ++p) {
    char ch = *p;
    if (ch == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    unsigned digit = static_cast<unsigned>(ch - '0');
    if (digit > 9) break;
    any = true;
    fraction += point ? 1 : 0;
    if (significant == 0 && digit == 0) continue;
    if (++significant > kPrec) return false;  // needs rounding
    chunk = chunk * 10 + digit;
    if (++inChunk == 19) {
      wide::mul3by1(c, wide::kPow10.p[19][0], c);
      u64 add[3] = {chunk, 0, 0};
      wide::add3(c, add, c);
      chunk = 0;
      inChunk = 0;
    }
  }
  if (!any || significant == 0) return false;  // specials, zeros, bad syntax
  wide::mul3by1(c, wide::kPow10.p[inChunk][0], c);
  u64 add[3] = {chunk, 0, 0};
  wide::add3(c, add, c);
  int64_t e = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool eneg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (static_cast<unsigned>(*p - '0') > 9) return false;
    for (; static_cast<unsigned>(*p - '0') <= 9; ++p) {
      if (e > 1000000) return false;  // far out of range
      e = e * 10 + (*p - '0');
    }
    if (eneg) e = -e;
  }
  if (*p != '\0') return false;
  int64_t exp = e - fraction;
  if (exp < kEtiny || exp > kEtop || exp + significant - 1 < kEmin) return false;
  store(result, c, exp, neg);
  return true;
}

}  // namespace zndec

// The entry points of the operations with fast paths live here, so that the
// fast paths inline into them; the general paths are out of line (arith.cc).
extern "C" {

decSext* decSextAdd(decSext* result, const decSext* a, const decSext* b, decContext* ctx) {
  if (zndec::fastAdd(result, a, b, false, ctx)) return result;
  return zndec::generalAdd(result, a, b, false, ctx);
}

decSext* decSextSubtract(decSext* result, const decSext* a, const decSext* b, decContext* ctx) {
  if (zndec::fastAdd(result, a, b, true, ctx)) return result;
  return zndec::generalAdd(result, a, b, true, ctx);
}

decSext* decSextMultiply(decSext* result, const decSext* a, const decSext* b, decContext* ctx) {
  if (zndec::fastMultiply(result, a, b, ctx)) return result;
  return zndec::generalMultiply(result, a, b, ctx);
}

decSext* decSextDivide(decSext* result, const decSext* a, const decSext* b, decContext* ctx) {
  if (zndec::fastDivide(result, a, b, ctx)) return result;
  return zndec::generalDivide(result, a, b, ctx);
}

decSext* decSextCompare(decSext* result, const decSext* a, const decSext* b, decContext* ctx) {
  if (zndec::fastCompare(result, a, b)) return result;
  return zndec::generalCompare(result, a, b, ctx);
}

}  // extern "C"
