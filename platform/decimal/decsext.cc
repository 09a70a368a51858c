#include "decsext.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "decimal_internal.h"

namespace zndec {

// ---- Big: unsigned integer in 32-bit limbs ---------------------------------

void Big::setU64(uint64_t v) {
  n = 0;
  while (v != 0) {
    w[n++] = static_cast<uint32_t>(v);
    v >>= 32;
  }
}

int Big::cmp(const Big& a, const Big& b) {
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  for (int i = a.n - 1; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

void Big::add(const Big& b) {
  uint64_t carry = 0;
  int m = n > b.n ? n : b.n;
  for (int i = 0; i < m; ++i) {
    uint64_t s = carry + (i < n ? w[i] : 0) + (i < b.n ? b.w[i] : 0);
    w[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  n = m;
  if (carry != 0) w[n++] = static_cast<uint32_t>(carry);
}

void Big::sub(const Big& b) {
  int64_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    int64_t d = static_cast<int64_t>(w[i]) - (i < b.n ? b.w[i] : 0) - borrow;
    borrow = d < 0 ? 1 : 0;
    w[i] = static_cast<uint32_t>(d + (borrow << 32));
  }
  trim();
}

void Big::mulSmall(uint32_t m) {
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t p = static_cast<uint64_t>(w[i]) * m + carry;
    w[i] = static_cast<uint32_t>(p);
    carry = p >> 32;
  }
  if (carry != 0) w[n++] = static_cast<uint32_t>(carry);
  if (m == 0) n = 0;
}

void Big::addSmall(uint32_t a) {
  uint64_t carry = a;
  for (int i = 0; i < n && carry != 0; ++i) {
    uint64_t s = w[i] + carry;
    w[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  if (carry != 0) w[n++] = static_cast<uint32_t>(carry);
}

uint32_t Big::divSmall(uint32_t d) {
  uint64_t rem = 0;
  for (int i = n - 1; i >= 0; --i) {
    uint64_t cur = (rem << 32) | w[i];
    w[i] = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
  trim();
  return static_cast<uint32_t>(rem);
}

Big Big::mul(const Big& a, const Big& b) {
  Big r;
  if (a.n == 0 || b.n == 0) return r;
  r.n = a.n + b.n;
  for (int i = 0; i < r.n; ++i) r.w[i] = 0;
  for (int i = 0; i < a.n; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < b.n; ++j) {
      uint64_t t = static_cast<uint64_t>(a.w[i]) * b.w[j] + r.w[i + j] + carry;
      r.w[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    r.w[i + b.n] = static_cast<uint32_t>(carry);
  }
  r.trim();
  return r;
}

// Long division of a by b (b not zero), Knuth's algorithm D.
void Big::divmod(const Big& a, const Big& b, Big* q, Big* r) {
  if (cmp(a, b) < 0) {
    if (r != nullptr) *r = a;
    if (q != nullptr) q->n = 0;
    return;
  }
  if (b.n == 1) {
    Big t = a;
    uint32_t rem = t.divSmall(b.w[0]);
    if (q != nullptr) *q = t;
    if (r != nullptr) r->setU64(rem);
    return;
  }
  // Normalise so the divisor's top limb has its high bit set.
  int s = __builtin_clz(b.w[b.n - 1]);
  uint32_t u[kLimbs + 1];
  uint32_t v[kLimbs];
  for (int i = b.n - 1; i > 0; --i) {
    v[i] = s ? (b.w[i] << s) | (b.w[i - 1] >> (32 - s)) : b.w[i];
  }
  v[0] = b.w[0] << s;
  u[a.n] = s ? a.w[a.n - 1] >> (32 - s) : 0;
  for (int i = a.n - 1; i > 0; --i) {
    u[i] = s ? (a.w[i] << s) | (a.w[i - 1] >> (32 - s)) : a.w[i];
  }
  u[0] = a.w[0] << s;
  int m = a.n - b.n;
  int nn = b.n;
  Big qq;
  qq.n = m + 1;
  for (int j = m; j >= 0; --j) {
    uint64_t num = (static_cast<uint64_t>(u[j + nn]) << 32) | u[j + nn - 1];
    uint64_t qhat = num / v[nn - 1];
    uint64_t rhat = num % v[nn - 1];
    while (qhat >= (1ULL << 32) ||
           qhat * v[nn - 2] > ((rhat << 32) | u[j + nn - 2])) {
      --qhat;
      rhat += v[nn - 1];
      if (rhat >= (1ULL << 32)) break;
    }
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (int i = 0; i < nn; ++i) {
      uint64_t p = qhat * v[i] + carry;
      carry = p >> 32;
      int64_t t = static_cast<int64_t>(u[i + j]) - static_cast<int64_t>(p & 0xffffffffULL) - borrow;
      u[i + j] = static_cast<uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    int64_t t = static_cast<int64_t>(u[j + nn]) - static_cast<int64_t>(carry) - borrow;
    u[j + nn] = static_cast<uint32_t>(t);
    if (t < 0) {
      // The estimate was one too large: add the divisor back.
      --qhat;
      uint64_t c = 0;
      for (int i = 0; i < nn; ++i) {
        uint64_t sum = static_cast<uint64_t>(u[i + j]) + v[i] + c;
        u[i + j] = static_cast<uint32_t>(sum);
        c = sum >> 32;
      }
      u[j + nn] = static_cast<uint32_t>(u[j + nn] + c);
    }
    qq.w[j] = static_cast<uint32_t>(qhat);
  }
  qq.trim();
  if (q != nullptr) *q = qq;
  if (r != nullptr) {
    r->n = nn;
    for (int i = 0; i < nn; ++i) {
      r->w[i] = s ? (u[i] >> s) | (u[i + 1] << (32 - s)) : u[i];
    }
    r->trim();
  }
}

namespace {

struct Pow10Table {
  Big p[kMaxDigits + 1];
  Pow10Table() {
    p[0].setU64(1);
    for (int i = 1; i <= kMaxDigits; ++i) {
      p[i] = p[i - 1];
      p[i].mulSmall(10);
    }
  }
};

const Pow10Table& pow10Table() {
  static const Pow10Table table;
  return table;
}

// Digits of 2^(b-1): floor((b-1) log10 2) + 1, with log10 2 in 32-bit fixed
// point (1292913986 / 2^32, a hair below it). The error stays under 3e-8 for
// every bit length a working integer can have, less than the distance of any
// (b-1) log10 2 from the integer below it for b up to 1400, so the floor is
// exact there (checked against exact powers of two).
int digitsOfBitLength(int b) {
  return static_cast<int>((static_cast<uint64_t>(b - 1) * 1292913986u) >> 32) + 1;
}

}  // namespace

const Big& Big::pow10(int k) { return pow10Table().p[k]; }

int Big::digits() const {
  if (n == 0) return 1;
  // A value of b bits lies in [2^(b-1), 2^b), a span narrower than a factor
  // of ten, so it has either as many digits as 2^(b-1) or one more; one
  // comparison with a power of ten decides.
  int d = digitsOfBitLength(bitLength());
  return d < kMaxDigits && cmp(*this, pow10Table().p[d]) >= 0 ? d + 1 : d;
}

uint32_t Big::dropDigits(int k, bool* sticky) {
  // Up to nine digits go in one pass; the remainder holds them all.
  if (k <= 9) {
    static const uint32_t kSmall[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                       100000000};
    uint32_t r = divPow10Small(k);
    *sticky = r % kSmall[k - 1] != 0;
    return r / kSmall[k - 1];
  }
  // Beyond that, the digits below the first dropped one go as
  // floor(x / 10^j) = floor(floor(x / 2^j) / 5^j): a shift removes 2^j
  // outright and leaves a shorter integer to divide by 5^j, thirteen digits
  // a pass (5^13 fits a limb; dividing by a constant is a multiplication by
  // its reciprocal). Only whether a discarded bit or remainder was nonzero
  // is kept.
  int below = k - 1;
  int limbs = below / 32;
  int bits = below % 32;
  bool rest = false;
  for (int i = 0; i < limbs && i < n; ++i) rest = rest || w[i] != 0;
  if (limbs < n && bits != 0 && (w[limbs] & ((1u << bits) - 1)) != 0) rest = true;
  shiftRight(below);
  while (below >= 13) {
    if (divBy<1220703125u>() != 0) rest = true;
    below -= 13;
  }
  // The last pass divides by 5^r * 10 (at most 5^12 * 10, within a limb):
  // the remainder splits into the dropped digit and the rest below it.
  static const uint32_t kPow5[13] = {1,       5,       25,       125,       625,
                                     3125,    15625,   78125,    390625,    1953125,
                                     9765625, 48828125, 244140625};
  uint32_t r = divPow5Times10(below);
  *sticky = rest || r % kPow5[below] != 0;
  return r / kPow5[below];
}

uint32_t Big::divPow5Times10(int k) {
  switch (k) {
    case 0: return divBy<10u>();
    case 1: return divBy<50u>();
    case 2: return divBy<250u>();
    case 3: return divBy<1250u>();
    case 4: return divBy<6250u>();
    case 5: return divBy<31250u>();
    case 6: return divBy<156250u>();
    case 7: return divBy<781250u>();
    case 8: return divBy<3906250u>();
    case 9: return divBy<19531250u>();
    case 10: return divBy<97656250u>();
    case 11: return divBy<488281250u>();
    default: return divBy<2441406250u>();
  }
}

uint32_t Big::divPow10Small(int k) {
  switch (k) {
    case 0: return 0;
    case 1: return divBy<10>();
    case 2: return divBy<100>();
    case 3: return divBy<1000>();
    case 4: return divBy<10000>();
    case 5: return divBy<100000>();
    case 6: return divBy<1000000>();
    case 7: return divBy<10000000>();
    case 8: return divBy<100000000>();
    default: return divBy<1000000000>();
  }
}

void Big::shiftLeft(int bits) {
  int limbs = bits / 32;
  int b = bits % 32;
  if (n == 0) return;
  uint32_t top = b ? w[n - 1] >> (32 - b) : 0;
  for (int i = n - 1; i >= 0; --i) {
    uint32_t lower = (b && i > 0) ? w[i - 1] >> (32 - b) : 0;
    w[i + limbs] = b ? (w[i] << b) | lower : w[i];
  }
  for (int i = 0; i < limbs; ++i) w[i] = 0;
  n += limbs;
  if (top != 0) w[n++] = top;
}

void Big::shiftRight(int bits) {
  int limbs = bits / 32;
  int b = bits % 32;
  if (limbs >= n) {
    n = 0;
    return;
  }
  for (int i = 0; i < n - limbs; ++i) {
    uint32_t upper = (b && i + limbs + 1 < n) ? w[i + limbs + 1] << (32 - b) : 0;
    w[i] = b ? (w[i + limbs] >> b) | upper : w[i + limbs];
  }
  n -= limbs;
  trim();
}

void Big::mulPow10(int k) {
  // Nineteen digits a pass: 10^19 fits a 64-bit multiplier, and a limb
  // times it plus the carry fits 96 bits, so the carry stays within 64.
  static const uint64_t kPow[20] = {1ULL,
                                    10ULL,
                                    100ULL,
                                    1000ULL,
                                    10000ULL,
                                    100000ULL,
                                    1000000ULL,
                                    10000000ULL,
                                    100000000ULL,
                                    1000000000ULL,
                                    10000000000ULL,
                                    100000000000ULL,
                                    1000000000000ULL,
                                    10000000000000ULL,
                                    100000000000000ULL,
                                    1000000000000000ULL,
                                    10000000000000000ULL,
                                    100000000000000000ULL,
                                    1000000000000000000ULL,
                                    10000000000000000000ULL};
  if (n == 0) return;
  while (k > 0) {
    int step = k < 19 ? k : 19;
    k -= step;
    uint64_t m = kPow[step];
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      unsigned __int128 p = static_cast<unsigned __int128>(w[i]) * m + carry;
      w[i] = static_cast<uint32_t>(p);
      carry = static_cast<uint64_t>(p >> 32);
    }
    while (carry != 0) {
      w[n++] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
  }
}

uint32_t Big::lastDigit() const {
  // 2^(32 i) is 6 modulo 10 for every i >= 1, so the limbs' residues add up
  // independently of one another.
  if (n == 0) return 0;
  uint64_t upper = 0;
  for (int i = 1; i < n; ++i) upper += w[i] % 10;
  return static_cast<uint32_t>((w[0] % 10 + 6 * upper) % 10);
}

void Big::toDecimal(char* out) const {
  // Collect base-1e9 chunks, least significant first.
  uint32_t chunks[kMaxDigits / 9 + 2];
  int c = 0;
  Big t = *this;
  do {
    chunks[c++] = t.divBy<1000000000u>();
  } while (t.n != 0);
  static const char kPairs[] =
      "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243"
      "4445464748495051525354555657585960616263646566676869707172737475767778798081828384858687"
      "888990919293949596979899";
  char* p = out;
  char first[10];
  int len = 0;
  uint32_t v = chunks[c - 1];
  do {
    first[len++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (len > 0) *p++ = first[--len];
  for (int i = c - 2; i >= 0; --i) {
    // Nine digits: one, then four pairs from the table.
    uint32_t chunk = chunks[i];
    uint32_t high = chunk / 100000000;
    uint32_t low = chunk % 100000000;
    p[0] = static_cast<char>('0' + high);
    for (int j = 7; j > 0; j -= 2) {
      uint32_t pair = low % 100;
      low /= 100;
      p[j] = kPairs[2 * pair];
      p[j + 1] = kPairs[2 * pair + 1];
    }
    p += 9;
  }
  *p = '\0';
}

// ---- Packing ----------------------------------------------------------------

// The layout is described beside kCodeShift in decimal_internal.h.

Num unpack(const decSext* v) {
  uint64_t w[3];
  std::memcpy(w, v->bytes, sizeof w);
  Num x;
  x.neg = (w[2] >> 63) != 0;
  uint64_t code = (w[2] >> kCodeShift) & 0x3ffff;
  uint64_t c2 = w[2] & kCoefMask2;
  uint32_t limbs[6] = {static_cast<uint32_t>(w[0]), static_cast<uint32_t>(w[0] >> 32),
                       static_cast<uint32_t>(w[1]), static_cast<uint32_t>(w[1] >> 32),
                       static_cast<uint32_t>(c2), static_cast<uint32_t>(c2 >> 32)};
  x.coef.n = 6;
  for (int i = 0; i < 6; ++i) x.coef.w[i] = limbs[i];
  x.coef.trim();
  if (code < kCodeFiniteCount) {
    x.kind = Kind::kFinite;
    x.exp = static_cast<int64_t>(code) + kEtiny;
  } else {
    x.exp = 0;
    x.kind = code == kCodeInf ? Kind::kInf : code == kCodeNaN ? Kind::kNaN : Kind::kSNaN;
    if (x.kind == Kind::kInf) x.coef.n = 0;
  }
  return x;
}

void pack(const Num& x, decSext* v) {
  uint32_t limbs[6] = {0, 0, 0, 0, 0, 0};
  if (x.kind != Kind::kInf) {
    for (int i = 0; i < x.coef.n && i < 6; ++i) limbs[i] = x.coef.w[i];
  }
  uint64_t code;
  switch (x.kind) {
    case Kind::kFinite: code = static_cast<uint64_t>(x.exp - kEtiny); break;
    case Kind::kInf: code = kCodeInf; break;
    case Kind::kNaN: code = kCodeNaN; break;
    default: code = kCodeSNaN; break;
  }
  uint64_t w[3];
  w[0] = limbs[0] | (static_cast<uint64_t>(limbs[1]) << 32);
  w[1] = limbs[2] | (static_cast<uint64_t>(limbs[3]) << 32);
  w[2] = ((limbs[4] | (static_cast<uint64_t>(limbs[5]) << 32)) & kCoefMask2) |
         (code << kCodeShift) | (x.neg ? 1ULL << 63 : 0);
  std::memcpy(v->bytes, w, sizeof w);
}

// ---- Rounding to the format -------------------------------------------------

bool roundOff(Big& coef, int k, rounding mode, bool neg) {
  // The rounding needs only the first dropped digit and whether any later
  // one is nonzero, so the quotient is formed in place and the remainder is
  // never built.
  bool sticky;
  uint32_t first = coef.dropDigits(k, &sticky);
  if (first == 0 && !sticky) return false;
  int half = first > 5 ? 1 : first < 5 ? -1 : sticky ? 1 : 0;
  // Only round-05-up looks at the whole last kept digit; the other modes
  // need at most its parity, which the lowest limb carries.
  uint32_t last = mode == DEC_ROUND_05UP ? coef.lastDigit() : (coef.n == 0 ? 0 : coef.w[0] & 1);
  if (roundsUp(mode, neg, last, half)) coef.addSmall(1);
  return true;
}

namespace {

void setOverflow(Num& x, rounding mode) {
  bool inf;
  switch (mode) {
    case DEC_ROUND_HALF_UP:
    case DEC_ROUND_HALF_EVEN:
    case DEC_ROUND_HALF_DOWN:
    case DEC_ROUND_UP: inf = true; break;
    case DEC_ROUND_CEILING: inf = !x.neg; break;
    case DEC_ROUND_FLOOR: inf = x.neg; break;
    default: inf = false; break;
  }
  if (inf) {
    x.kind = Kind::kInf;
    x.coef.n = 0;
    x.exp = 0;
  } else {
    x.coef = Big::pow10(kPrec);
    x.coef.sub(Big::pow10(0));
    x.exp = kEtop;
  }
}

}  // namespace

void finish(Num& x, decContext* ctx) {
  if (x.kind != Kind::kFinite) return;
  rounding mode = modeOf(ctx);
  if (x.coef.isZero()) {
    int64_t e = x.exp < kEtiny ? kEtiny : x.exp > kEtop ? kEtop : x.exp;
    if (e != x.exp) ctx->status |= DEC_Clamped;
    x.exp = e;
    return;
  }
  int d = x.coef.digits();
  int64_t expMin = d + x.exp - kPrec;
  if (expMin > kEtop) {
    ctx->status |= DEC_Overflow | DEC_Inexact | DEC_Rounded;
    setOverflow(x, mode);
    return;
  }
  bool subnormal = expMin < kEtiny;
  if (subnormal) expMin = kEtiny;
  if (x.exp < expMin) {
    int64_t drop = expMin - x.exp;
    bool changed;
    if (drop > d) {
      // Every digit goes; what remains is below half a unit.
      bool up = roundsUp(mode, x.neg, 0, -1);
      x.coef.n = 0;
      if (up) x.coef.setU64(1);
      changed = true;
    } else {
      changed = roundOff(x.coef, static_cast<int>(drop), mode, x.neg);
      // Rounding up 99...9 carries into one digit more than the format has.
      if (changed && Big::cmp(x.coef, Big::pow10(kPrec)) >= 0) {
        x.coef.divBy<10>();
        ++expMin;
      }
    }
    x.exp = expMin;
    if (expMin > kEtop) {
      ctx->status |= DEC_Overflow | DEC_Inexact | DEC_Rounded;
      setOverflow(x, mode);
      return;
    }
    if (changed && subnormal) ctx->status |= DEC_Underflow;
    if (subnormal) ctx->status |= DEC_Subnormal;
    if (changed) ctx->status |= DEC_Inexact;
    ctx->status |= DEC_Rounded;
    if (x.coef.isZero()) ctx->status |= DEC_Clamped;
    return;
  }
  if (subnormal) ctx->status |= DEC_Subnormal;
  if (x.exp > kEtop) {
    ctx->status |= DEC_Clamped;
    x.coef.mulPow10(static_cast<int>(x.exp - kEtop));
    x.exp = kEtop;
  }
}

void makeNaN(Num& x) {
  x.kind = Kind::kNaN;
  x.neg = false;
  x.exp = 0;
  x.coef.n = 0;
}

bool propagateNaN(const Num& a, const Num* b, Num& out, decContext* ctx) {
  const Num* pick = nullptr;
  if (a.kind == Kind::kSNaN) {
    pick = &a;
  } else if (b != nullptr && b->kind == Kind::kSNaN) {
    pick = b;
  }
  if (pick != nullptr) {
    ctx->status |= DEC_Invalid_operation;
    out = *pick;
    out.kind = Kind::kNaN;
    return true;
  }
  if (a.kind == Kind::kNaN) {
    pick = &a;
  } else if (b != nullptr && b->kind == Kind::kNaN) {
    pick = b;
  }
  if (pick != nullptr) {
    out = *pick;
    return true;
  }
  return false;
}

}  // namespace zndec

using zndec::Big;
using zndec::Kind;
using zndec::Num;
using zndec::kEtiny;
using zndec::kEtop;
using zndec::kPrec;

// ---- Context ----------------------------------------------------------------

extern "C" {

decContext* decContextDefault(decContext* ctx, int32_t kind) {
  ctx->digits = kPrec;
  ctx->emax = DECSEXT_Emax;
  ctx->emin = DECSEXT_Emin;
  ctx->round = DEC_ROUND_HALF_EVEN;
  ctx->traps = 0;
  ctx->status = kind == DEC_INIT_DECSEXT ? 0 : DEC_Invalid_context;
  ctx->clamp = 1;
  return ctx;
}

decContext* decContextSetRounding(decContext* ctx, enum rounding round) {
  ctx->round = round;
  return ctx;
}

enum rounding decContextGetRounding(const decContext* ctx) { return ctx->round; }

uint32_t decContextGetStatus(const decContext* ctx) { return ctx->status; }

decContext* decContextZeroStatus(decContext* ctx) {
  ctx->status = 0;
  return ctx;
}

// ---- Text -------------------------------------------------------------------

namespace {

bool matchWord(const char* p, const char* word) {
  for (; *word != '\0'; ++p, ++word) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *word) return false;
  }
  return *p == '\0';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps this many leading significant digits exactly; later nonzero digits
// only matter as a sticky bit far below any rounding position.
constexpr int kKeepDigits = 64;

bool parse(const char* s, Num& x) {
  x = Num();
  const char* p = s;
  if (*p == '+' || *p == '-') {
    x.neg = *p == '-';
    ++p;
  }
  if (!isDigit(*p) && !(*p == '.' && isDigit(p[1]))) {
    if (matchWord(p, "inf") || matchWord(p, "infinity")) {
      x.kind = Kind::kInf;
      return true;
    }
    const char* q = p;
    Kind k = Kind::kNaN;
    if (*q == 's' || *q == 'S') {
      k = Kind::kSNaN;
      ++q;
    }
    if (!((q[0] == 'n' || q[0] == 'N') && (q[1] == 'a' || q[1] == 'A') &&
          (q[2] == 'n' || q[2] == 'N'))) {
      return false;
    }
    q += 3;
    while (*q == '0') ++q;
    int n = 0;
    for (const char* r = q; *r != '\0'; ++r, ++n) {
      if (!isDigit(*r)) return false;
    }
    if (n > kPrec - 1) return false;
    x.kind = k;
    for (; *q != '\0'; ++q) {
      x.coef.mulSmall(10);
      x.coef.addSmall(static_cast<uint32_t>(*q - '0'));
    }
    return true;
  }
  int kept = 0;
  uint32_t pending = 0;  // digits not yet folded into the coefficient
  int pendingCount = 0;
  static const uint32_t kScale[10] = {1,      10,      100,      1000,      10000,
                                      100000, 1000000, 10000000, 100000000, 1000000000};
  int64_t dropped = 0;  // significant digits beyond kKeepDigits
  bool sticky = false;
  int64_t fracDigits = 0;
  bool seenPoint = false;
  for (;; ++p) {
    char c = *p;
    if (c == '.') {
      if (seenPoint) return false;
      seenPoint = true;
      continue;
    }
    if (!isDigit(c)) break;
    if (seenPoint) ++fracDigits;
    if (kept == 0 && c == '0') continue;
    if (kept < kKeepDigits) {
      pending = pending * 10 + static_cast<uint32_t>(c - '0');
      ++kept;
      if (++pendingCount == 9) {
        x.coef.mulSmall(kScale[9]);
        x.coef.addSmall(pending);
        pending = 0;
        pendingCount = 0;
      }
    } else {
      ++dropped;
      if (c != '0') sticky = true;
    }
  }
  if (pendingCount > 0) {
    x.coef.mulSmall(kScale[pendingCount]);
    x.coef.addSmall(pending);
  }
  int64_t e = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool eneg = false;
    if (*p == '+' || *p == '-') {
      eneg = *p == '-';
      ++p;
    }
    if (!isDigit(*p)) return false;
    for (; isDigit(*p); ++p) {
      // Saturate: any exponent this large overflows or underflows anyway.
      if (e < 1000000000000000LL) e = e * 10 + (*p - '0');
    }
    if (eneg) e = -e;
  }
  if (*p != '\0') return false;
  x.exp = e - fracDigits + dropped;
  if (sticky) {
    x.coef.mulSmall(10);
    x.coef.addSmall(1);
    --x.exp;
  }
  return true;
}

}  // namespace

decSext* decSextFromString(decSext* result, const char* text, decContext* ctx) {
  if (text != nullptr && zndec::exactFromString(text, result)) return result;
  Num x;
  if (text == nullptr || !parse(text, x)) {
    zndec::makeNaN(x);
    ctx->status |= DEC_Conversion_syntax;
  } else {
    zndec::finish(x, ctx);
  }
  zndec::pack(x, result);
  return result;
}

char* decSextToString(const decSext* value, char* text) {
  // Finite values in fast.cc; here the specials.
  if (zndec::finiteToString(value, text)) return text;
  Num x = zndec::unpack(value);
  char* p = text;
  if (x.neg) *p++ = '-';
  if (x.kind == Kind::kInf) {
    std::strcpy(p, "Infinity");
    return text;
  }
  std::strcpy(p, x.kind == Kind::kSNaN ? "sNaN" : "NaN");
  if (!x.coef.isZero()) x.coef.toDecimal(p + std::strlen(p));
  return text;
}

// ---- Integers and doubles ---------------------------------------------------

decSext* decSextFromInt64(decSext* result, int64_t value) {
  Num x;
  x.neg = value < 0;
  uint64_t mag = x.neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  x.coef.setU64(mag);
  zndec::pack(x, result);
  return result;
}

decSext* decSextFromUInt32(decSext* result, uint32_t value) {
  return decSextFromInt64(result, static_cast<int64_t>(value));
}

decSext* decSextFromInt32(decSext* result, int32_t value) {
  return decSextFromInt64(result, static_cast<int64_t>(value));
}

namespace {

// Reads the shortest text std::to_chars writes for a finite double,
// [-]digits[.digits][e(+|-)digits], straight into the packed form: the
// digits as written (leading zeros aside, trailing ones kept) make the
// coefficient, so the value is exactly what reading the text gives. Such a
// text has at most 17 significant digits, or a few more zeros before the
// point, and an exponent far inside the format's range. False, with *result
// untouched, for any other text.
bool fromShortestText(const char* p, const char* end, decSext* result) {
  const bool neg = p < end && *p == '-';
  if (neg) ++p;
  // The first 19 significant digits go into a 64-bit word, any further ones
  // (zeros before the point, mostly) into the 128-bit coefficient.
  uint64_t head = 0;
  unsigned __int128 coef = 0;
  int digits = 0;  // significant digits taken
  int64_t fraction = 0;
  bool point = false;
  bool any = false;
  for (; p < end; ++p) {
    if (*p == '.' && !point) {
      point = true;
      continue;
    }
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (digit > 9) break;
    any = true;
    if (point) ++fraction;
    if (digits == 0 && digit == 0) continue;
    if (++digits <= 19) {
      head = head * 10 + digit;
      continue;
    }
    if (digits > 38) return false;  // beyond the 128-bit coefficient
    if (digits == 20) coef = head;
    coef = coef * 10 + digit;
  }
  if (!any) return false;
  if (digits <= 19) coef = head;
  int64_t e = 0;
  if (p < end && *p == 'e') {
    ++p;
    const bool eneg = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || end - p > 4) return false;
    for (; p < end; ++p) {
      const unsigned digit = static_cast<unsigned>(*p - '0');
      if (digit > 9) return false;
      e = e * 10 + digit;
    }
    if (eneg) e = -e;
  }
  if (p != end) return false;
  const int64_t exp = e - fraction;
  if (exp < zndec::kEtiny || exp > zndec::kEtop) return false;
  const uint64_t w[3] = {static_cast<uint64_t>(coef), static_cast<uint64_t>(coef >> 64),
                         (static_cast<uint64_t>(exp - zndec::kEtiny) << zndec::kCodeShift) |
                             (neg ? 1ULL << 63 : 0)};
  std::memcpy(result->bytes, w, sizeof w);
  return true;
}

int decimalDigits(uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// The packed value of the shortest text of a nonzero finite double whose
// exact value has few digits (a whole number below 2^53, or one with at most
// ten binary places whose digits fit 64 bits), found without writing text.
// Such a value is M * 10^e (M not a multiple of 10) exactly; every decimal of
// fewer digits lies at least 10^e from it, so when half the double's spacing
// is below 10^e those digits are the shortest that read back as the double.
// The coefficient is then what std::to_chars writes: M with the exponent in
// scientific form, or in fixed form (chosen on a tie, as to_chars does) M's
// digits with e zeros, or M behind a point. False for any other double.
bool fromExactDouble(double value, decSext* result) {
  const bool neg = std::signbit(value);
  const double magnitude = neg ? -value : value;
  int places = 0;
  double scaled = magnitude;
  while (scaled != std::floor(scaled)) {
    if (++places > 10) return false;
    scaled *= 2;  // exact: the value is far from the top of the range
  }
  if (!(scaled < 9007199254740992.0) || scaled == 0) return false;
  uint64_t m = static_cast<uint64_t>(scaled);
  static constexpr uint64_t kPow5[] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625};
  if (__builtin_mul_overflow(m, kPow5[places], &m)) return false;
  int64_t e = -places;
  while (m % 10 == 0) {
    m /= 10;
    ++e;
  }
  if (e < 0) {
    // Half the spacing, 2^(E - 53) for a value in [2^E, 2^(E+1)), must be
    // below 10^e: 10^-e < 2^(53 - E).
    const int shift = 53 - std::ilogb(magnitude);
    uint64_t pow10 = 1;
    for (int64_t i = 0; i < -e; ++i) pow10 *= 10;
    if (shift < 64 && pow10 >= (uint64_t{1} << shift)) return false;
  }
  const int k = decimalDigits(m);
  const int64_t x = e + k - 1;  // the exponent in scientific form
  const int64_t ax = x < 0 ? -x : x;
  const int64_t scientific = k + (k > 1 ? 1 : 0) + 2 + (ax < 100 ? 2 : 3);
  const int64_t fixed = e >= 0 ? k + e : (k > -e ? k + 1 : 2 - e);
  unsigned __int128 coef = m;
  if (fixed <= scientific && e > 0) {
    for (int64_t i = 0; i < e; ++i) coef *= 10;  // fixed form: e <= 4 here
    e = 0;
  }
  const uint64_t w[3] = {static_cast<uint64_t>(coef), static_cast<uint64_t>(coef >> 64),
                         (static_cast<uint64_t>(e - zndec::kEtiny) << zndec::kCodeShift) |
                             (neg ? 1ULL << 63 : 0)};
  std::memcpy(result->bytes, w, sizeof w);
  return true;
}

}  // namespace

// The value of the double's shortest round-tripping text, read without the
// general text reader; infinities (and anything the direct reader refuses)
// take that reader's path, with its statuses.
decSext* decSextFromDouble(decSext* result, double value, decContext* ctx) {
  char buf[64];
  if (value != value) return decSextNaN(result);
  if (std::isfinite(value) && fromExactDouble(value, result)) return result;
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 1, value);
  if (std::isfinite(value) && fromShortestText(buf, r.ptr, result)) return result;
  *r.ptr = '\0';
  return decSextFromString(result, buf, ctx);
}

namespace {

// The value rounded to an integer with `round`: *neg and *mag, or false when
// the value is special or its magnitude does not fit 64 bits.
bool toInteger(const decSext* value, rounding round, bool* neg, uint64_t* mag) {
  Num x = zndec::unpack(value);
  if (x.kind != Kind::kFinite) return false;
  *neg = x.neg;
  if (x.coef.isZero()) {
    *mag = 0;
    return true;
  }
  if (x.exp > 0) {
    if (x.exp + x.coef.digits() > 20) return false;
    x.coef.mulPow10(static_cast<int>(x.exp));
  } else if (x.exp < 0) {
    int64_t drop = -x.exp;
    if (drop > x.coef.digits()) {
      x.coef.n = 0;
      if (zndec::roundsUp(round, x.neg, 0, -1)) x.coef.setU64(1);
    } else {
      zndec::roundOff(x.coef, static_cast<int>(drop), round, x.neg);
    }
  }
  if (x.coef.n > 2) return false;
  *mag = x.coef.n == 0 ? 0 : x.coef.n == 1 ? x.coef.w[0]
                                           : x.coef.w[0] | (static_cast<uint64_t>(x.coef.w[1]) << 32);
  return true;
}

}  // namespace

int64_t decSextToInt64(const decSext* value, decContext* ctx, enum rounding round) {
  bool neg;
  uint64_t mag;
  if (toInteger(value, round, &neg, &mag)) {
    if (!neg && mag <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(mag);
    if (neg && mag <= static_cast<uint64_t>(INT64_MAX) + 1) {
      return static_cast<int64_t>(0 - mag);
    }
  }
  ctx->status |= DEC_Invalid_operation;
  return 0;
}

uint64_t decSextToUInt64(const decSext* value, decContext* ctx, enum rounding round) {
  bool neg;
  uint64_t mag;
  if (toInteger(value, round, &neg, &mag) && (!neg || mag == 0)) return mag;
  ctx->status |= DEC_Invalid_operation;
  return 0;
}

uint32_t decSextToUInt32(const decSext* value, decContext* ctx, enum rounding round) {
  bool neg;
  uint64_t mag;
  if (toInteger(value, round, &neg, &mag) && (!neg || mag == 0) && mag <= UINT32_MAX) {
    return static_cast<uint32_t>(mag);
  }
  ctx->status |= DEC_Invalid_operation;
  return 0;
}

double decSextToDouble(const decSext* value) {
  const Num x = zndec::unpack(value);
  if (x.kind == Kind::kInf) return x.neg ? -HUGE_VAL : HUGE_VAL;
  if (x.kind != Kind::kFinite) return x.neg ? -std::nan("") : std::nan("");
  char buf[DECSEXT_String];
  decSextToString(value, buf);
  // from_chars reads '.' whatever the locale and rounds correctly. Beyond the
  // double range it leaves the value alone: the adjusted exponent tells an
  // overflow from an underflow.
  double result = 0;
  const char* end = buf + std::strlen(buf);
  if (std::from_chars(buf, end, result).ec == std::errc::result_out_of_range) {
    result = x.exp + x.coef.digits() > 0 ? HUGE_VAL : 0.0;
    if (x.neg) result = -result;
  }
  return result;
}

// ---- Parts and special values -----------------------------------------------

uint32_t decSextDigits(const decSext* value) {
  Num x = zndec::unpack(value);
  if (x.kind != Kind::kFinite) return 1;
  return static_cast<uint32_t>(x.coef.digits());
}

int32_t decSextGetExponent(const decSext* value) {
  Num x = zndec::unpack(value);
  switch (x.kind) {
    case Kind::kFinite: return static_cast<int32_t>(x.exp);
    case Kind::kInf: return DECSEXT_Inf_Exponent;
    case Kind::kNaN: return DECSEXT_NaN_Exponent;
    default: return DECSEXT_sNaN_Exponent;
  }
}

int32_t decSextToBCD(const decSext* value, int32_t* exponent, uint8_t* bcd) {
  Num x = zndec::unpack(value);
  std::memset(bcd, 0, kPrec);
  *exponent = decSextGetExponent(value);
  if (x.kind == Kind::kFinite) {
    Big t = x.coef;
    for (int i = kPrec - 1; i >= 0 && !t.isZero(); --i) {
      bcd[i] = static_cast<uint8_t>(t.divSmall(10));
    }
  }
  return x.neg ? 1 : 0;
}

decSext* decSextNaN(decSext* result) {
  Num x;
  zndec::makeNaN(x);
  zndec::pack(x, result);
  return result;
}

decSext* decSextZero(decSext* result) {
  Num x;
  zndec::pack(x, result);
  return result;
}

uint32_t decSextIsNaN(const decSext* value) {
  Kind k = zndec::unpack(value).kind;
  return k == Kind::kNaN || k == Kind::kSNaN;
}

uint32_t decSextIsSignaling(const decSext* value) {
  return zndec::unpack(value).kind == Kind::kSNaN;
}

uint32_t decSextIsInfinite(const decSext* value) {
  return zndec::unpack(value).kind == Kind::kInf;
}

uint32_t decSextIsZero(const decSext* value) {
  Num x = zndec::unpack(value);
  return x.kind == Kind::kFinite && x.coef.isZero();
}

uint32_t decSextIsNegative(const decSext* value) { return zndec::unpack(value).neg; }

decSext* decSextByteSwap(decSext* result, const decSext* value) {
  decSext t;
  for (int w = 0; w < 3; ++w) {
    for (int i = 0; i < 8; ++i) t.bytes[w * 8 + i] = value->bytes[w * 8 + 7 - i];
  }
  *result = t;
  return result;
}

}  // extern "C"
