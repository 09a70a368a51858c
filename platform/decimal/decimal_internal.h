// Working forms shared by the decimal library's source files: unsigned
// integers of fixed capacity and the unpacked value.

#ifndef ZNB_PLATFORM_DECIMAL_INTERNAL_H_
#define ZNB_PLATFORM_DECIMAL_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decsext.h"

namespace zndec {

constexpr int kPrec = DECSEXT_Pmax;
constexpr int64_t kEmax = DECSEXT_Emax;
constexpr int64_t kEmin = DECSEXT_Emin;
constexpr int64_t kEtiny = kEmin - (kPrec - 1);  // lowest exponent in coefficient form
constexpr int64_t kEtop = kEmax - (kPrec - 1);   // highest exponent in coefficient form
// Working integers stay below 10^kMaxDigits: the widest intermediate (an
// exact product plus an aligned addend, or a widened dividend) needs about
// 230 digits.
constexpr int kMaxDigits = 300;
constexpr int kLimbs = 40;  // 1280 bits: 10^300 with room to spare

// Unsigned integer in 32-bit limbs, least significant first, n limbs used
// (no leading zero limb).
struct Big {
  uint32_t w[kLimbs];
  int n = 0;

  Big() = default;
  // Copies only the limbs in use: working values are mostly a few limbs in
  // a 40-limb array, and they are copied often.
  Big(const Big& o) : n(o.n) { std::memcpy(w, o.w, sizeof(uint32_t) * static_cast<size_t>(n)); }
  Big& operator=(const Big& o) {
    n = o.n;
    std::memmove(w, o.w, sizeof(uint32_t) * static_cast<size_t>(n));
    return *this;
  }

  bool isZero() const { return n == 0; }
  void trim() {
    while (n > 0 && w[n - 1] == 0) --n;
  }
  void setU64(uint64_t v);
  void add(const Big& b);
  // Requires *this >= b.
  void sub(const Big& b);
  void mulSmall(uint32_t m);
  void addSmall(uint32_t a);
  // Divides in place, returns the remainder; d > 0.
  uint32_t divSmall(uint32_t d);
  // The same for a divisor known when compiling, which divides by
  // multiplying with its reciprocal.
  template <uint32_t D>
  uint32_t divBy() {
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      uint64_t cur = (rem << 32) | w[i];
      w[i] = static_cast<uint32_t>(cur / D);
      rem = cur % D;
    }
    trim();
    return static_cast<uint32_t>(rem);
  }
  // Divides by 10^k (0 <= k <= 9) in place, returns the remainder.
  uint32_t divPow10Small(int k);
  // Divides by 10^k (k >= 1) in place, discarding the remainder; returns the
  // most significant discarded digit and sets *sticky when any discarded
  // digit below it is nonzero (enough to round the quotient).
  uint32_t dropDigits(int k, bool* sticky);
  // Divides by 5^k * 10 (0 <= k <= 12) in place, returns the remainder.
  uint32_t divPow5Times10(int k);
  // Shifts by whole bits.
  void shiftLeft(int bits);
  void shiftRight(int bits);
  int bitLength() const { return n == 0 ? 0 : 32 * n - __builtin_clz(w[n - 1]); }
  void mulPow10(int k);
  uint32_t lastDigit() const;
  // Decimal digits (1 for zero).
  int digits() const;
  // Writes the decimal digits and a terminator.
  void toDecimal(char* out) const;

  static int cmp(const Big& a, const Big& b);
  static Big mul(const Big& a, const Big& b);
  // q and r may be null; b not zero.
  static void divmod(const Big& a, const Big& b, Big* q, Big* r);
  // 10^k for 0 <= k <= kMaxDigits.
  static const Big& pow10(int k);
};

enum class Kind : uint8_t { kFinite, kInf, kNaN, kSNaN };

// Unpacked value: (-1)^neg * coef * 10^exp, or a special kind (NaN payloads
// in coef).
struct Num {
  bool neg = false;
  Kind kind = Kind::kFinite;
  int64_t exp = 0;
  Big coef;
};

// Layout of the three native 64-bit words of a decSext: word 0 and word 1
// hold coefficient bits 0 to 127, word 2 holds bits 128 to 172 in its low 45
// bits, then an 18-bit code (the exponent less kEtiny for finite values,
// kCodeInf and above for specials) and the sign in bit 63.
constexpr uint64_t kCodeFiniteCount = kEtop - kEtiny + 1;
constexpr uint64_t kCodeInf = kCodeFiniteCount;
constexpr uint64_t kCodeNaN = kCodeFiniteCount + 1;
constexpr uint64_t kCodeSNaN = kCodeFiniteCount + 2;
constexpr int kCodeShift = 45;
constexpr uint64_t kCoefMask2 = (1ULL << kCodeShift) - 1;

Num unpack(const decSext* v);
void pack(const Num& x, decSext* v);

// The rounding mode of ctx (half-even when the field holds no mode).
inline rounding modeOf(const decContext* ctx) {
  unsigned r = static_cast<unsigned>(ctx->round);
  return r < DEC_ROUND_MAX ? ctx->round : DEC_ROUND_HALF_EVEN;
}

// Whether a nonzero dropped remainder rounds the kept coefficient up; `half`
// compares the remainder with half a unit of the last kept digit `last`.
inline bool roundsUp(rounding mode, bool neg, uint32_t last, int half) {
  switch (mode) {
    case DEC_ROUND_CEILING: return !neg;
    case DEC_ROUND_UP: return true;
    case DEC_ROUND_HALF_UP: return half >= 0;
    case DEC_ROUND_HALF_DOWN: return half > 0;
    case DEC_ROUND_DOWN: return false;
    case DEC_ROUND_FLOOR: return neg;
    case DEC_ROUND_05UP: return last == 0 || last == 5;
    case DEC_ROUND_HALF_EVEN:
    default: return half > 0 || (half == 0 && (last & 1) != 0);
  }
}

// Divides coef by 10^k (k >= 1) in place and rounds the quotient by mode
// (which may leave it one digit longer, as 99 rounding to 100); returns
// whether any nonzero digit was dropped.
bool roundOff(Big& coef, int k, rounding mode, bool neg);
// Rounds an exact finite value to the format: 52 digits, subnormals,
// overflow, clamping; records the statuses.
void finish(Num& x, decContext* ctx);
void makeNaN(Num& x);
// If a or b (b may be null) is a NaN, sets out to the propagated quiet NaN
// (a signalling one first, recording DEC_Invalid_operation) and returns true.
bool propagateNaN(const Num& a, const Num* b, Num& out, decContext* ctx);

// Add, subtract, multiply, divide and compare take fast paths on the packed form
// (fast.cc, beside their entry points) for finite nonzero operands whose
// result needs no subnormal, overflow or clamping handling; the general
// paths below give the very same results and statuses for every operand.
//
// Writes a finite value's text for decSextToString; false for specials.
bool finiteToString(const decSext* value, char* text);
// Reads text holding a nonzero value of at most kPrec significant digits
// that is a normal number in range, exactly and with no status; false, with
// *result untouched, for anything else (which the general reader handles).
bool exactFromString(const char* text, decSext* result);
// The general paths of add (b negated for a subtraction), multiply, divide
// and compare.
decSext* generalAdd(decSext* result, const decSext* a, const decSext* b, bool negateB,
                    decContext* ctx);
decSext* generalMultiply(decSext* result, const decSext* a, const decSext* b, decContext* ctx);
decSext* generalDivide(decSext* result, const decSext* a, const decSext* b, decContext* ctx);
decSext* generalCompare(decSext* result, const decSext* a, const decSext* b, decContext* ctx);

// Exactly rounded operations on unpacked values (arith.cc).
Num addNum(const Num& a, const Num& b, decContext* ctx);
Num multiplyNum(const Num& a, const Num& b, decContext* ctx);
Num divideNum(const Num& a, const Num& b, decContext* ctx);
// Orders two values that are not NaNs: -1, 0 or 1.
int compareNum(const Num& a, const Num& b);
// Correctly rounded square root of any exact value (ops.cc).
Num sqrtNum(const Num& a, decContext* ctx);
// The exact value a decNumber holds (ops.cc).
Num fromNumber(const decNumber* number);

}  // namespace zndec

#endif  // ZNB_PLATFORM_DECIMAL_INTERNAL_H_
