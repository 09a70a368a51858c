// Operations beyond the four basic ones: quantize, integral values,
// remainders, fused multiply-add, square root, reduce, and the decNumber
// form used for square roots.

#include "decsext.h"

#include "decimal_internal.h"

namespace zndec {
namespace {

// Builds the quiet NaN that every failing operation below returns, and adds `status` to the
// context's status bits.
Num invalid(decContext* ctx, uint32_t status) {
  Num x;
  makeNaN(x);
  ctx->status |= status;
  return x;
}

// True only for a finite zero; an infinity or a NaN never counts as zero, whatever its coefficient
// holds.
bool isZero(const Num& x) { return x.kind == Kind::kFinite && x.coef.isZero(); }

// Digits of a finite nonzero coefficient plus its exponent: the adjusted
// exponent plus one.
int64_t top(const Num& x) { return x.exp + x.coef.digits(); }

// x (finite) expressed at exponent `exp`: padded with zeros, or rounded with
// `mode` when digits are dropped; *inexact tells whether a nonzero digit went.
// Padding stays small: callers bound exp from below.
Num rescale(const Num& x, int64_t exp, rounding mode, bool* inexact) {
  Num out = x;
  *inexact = false;
  out.exp = exp;
  // A zero coefficient takes any exponent exactly, with no rounding.
  if (x.coef.isZero()) return out;
  // Moving to a lower exponent multiplies by 10^(x.exp - exp) and is exact: 12 at exponent 0
  // rescaled to -2 becomes 1200.
  if (x.exp >= exp) {
    out.coef.mulPow10(static_cast<int>(x.exp - exp));
    return out;
  }
  // The number of digits dropped: 12345 at exponent -4 rescaled to -2 drops 2, leaving 123 with
  // the digits 45 deciding the rounding.
  int64_t drop = exp - x.exp;
  int d = x.coef.digits();
  *inexact = true;
  // Every digit lies below the new last place, so the result is 0 or one unit at `exp`, as
  // roundsUp decides for this mode and sign.
  if (drop > d) {
    out.coef.n = 0;
    if (roundsUp(mode, x.neg, 0, -1)) out.coef.setU64(1);
    return out;
  }
  *inexact = roundOff(out.coef, static_cast<int>(drop), mode, x.neg);
  return out;
}

Num quantizeNum(const Num& a, const Num& b, decContext* ctx) {
  Num out;
  if (propagateNaN(a, &b, out, ctx)) return out;
  if (a.kind == Kind::kInf || b.kind == Kind::kInf) {
    // Both operands infinite: a comes back unchanged and no status is set.
    if (a.kind == Kind::kInf && b.kind == Kind::kInf) return a;
    return invalid(ctx, DEC_Invalid_operation);
  }
  // b's exponent is within the format's range by construction.
  if (a.coef.isZero()) {
    // A zero takes b's exponent exactly; finish still fits it to the format.
    out = a;
    out.exp = b.exp;
    finish(out, ctx);
    return out;
  }
  // This rejects the operation before rescaling when a is already above emax or would need too
  // many digits at b's exponent. For example, 123 (top 3) quantized to exponent -50 needs 53
  // digits.
  if (top(a) - 1 > kEmax || top(a) - b.exp > kPrec) return invalid(ctx, DEC_Invalid_operation);
  bool inexact;
  Num r = rescale(a, b.exp, modeOf(ctx), &inexact);
  // Rounding can carry into a new digit (52 nines rounding up), so the digit count and range are
  // checked again on the result.
  if (r.coef.digits() > kPrec || (!r.coef.isZero() && top(r) - 1 > kEmax)) {
    return invalid(ctx, DEC_Invalid_operation);
  }
  if (!r.coef.isZero() && top(r) - 1 < kEmin) ctx->status |= DEC_Subnormal;
  // Rounded, and Inexact when a nonzero digit went, are set only when digits were dropped; padding
  // to a lower exponent is silent.
  if (r.exp > a.exp) {
    if (inexact) ctx->status |= DEC_Inexact;
    ctx->status |= DEC_Rounded;
  }
  finish(r, ctx);
  return r;
}

Num toIntegralNum(const Num& a, rounding mode, decContext* ctx) {
  Num out;
  if (propagateNaN(a, nullptr, out, ctx)) return out;
  // Infinities and values already at exponent 0 or above are integral and return unchanged. The
  // rescale's inexact flag is discarded, so no status is set here.
  if (a.kind == Kind::kInf || a.exp >= 0) return a;
  bool inexact;
  return rescale(a, 0, mode, &inexact);
}

// Integer quotient and remainder of a and b (finite, b nonzero, a not
// infinite); false when the quotient needs more than 52 digits.
// The exact integer quotient and remainder of two finite coefficients
// brought to one exponent. `y` receives the aligned divisor.
void alignedDivmod(const Num& a, const Num& b, Big* y, Big* q, Big* r) {
  Big x = a.coef;
  *y = b.coef;
  // Both coefficients are brought to the lower exponent, so q and r are exact integers there. For
  // example, 7.5 (75, -1) and 2 (2, 0) give y = 20, q = 3 and r = 15.
  if (a.exp >= b.exp) {
    x.mulPow10(static_cast<int>(a.exp - b.exp));
  } else {
    y->mulPow10(static_cast<int>(b.exp - a.exp));
  }
  Big::divmod(x, *y, q, r);
}

bool divideParts(const Num& a, const Num& b, Num* quotient, Num* remainder,
                 decContext* ctx) {
  bool neg = a.neg != b.neg;
  // The remainder's exponent is the smaller of the two, or a's own when b is infinite.
  int64_t ideal = b.kind == Kind::kInf ? a.exp : (a.exp < b.exp ? a.exp : b.exp);
  // The quotient is 0, with no division, when a is zero, b is infinite, or top(a) <= top(b) - 2,
  // which means |a| < |b| / 10 (e.g. 0.03 against 2). The remainder is then a at the ideal
  // exponent, which is never above a's, so rescale only pads.
  if (a.coef.isZero() || b.kind == Kind::kInf || top(a) - top(b) <= -2) {
    quotient->neg = neg;
    quotient->exp = 0;
    quotient->coef.n = 0;
    bool inexact;
    if (a.coef.isZero()) {
      *remainder = a;
      remainder->exp = ideal;
    } else {
      *remainder = rescale(a, ideal, modeOf(ctx), &inexact);
    }
    return true;
  }
  // This cheap early exit applies because a difference above kPrec means |a / b| is at least
  // 10^kPrec, a quotient of at least 53 digits.
  if (top(a) - top(b) > kPrec) return false;
  Big y;
  Big q;
  Big r;
  alignedDivmod(a, b, &y, &q, &r);
  // The exact test: a quotient of 10^52 or more has 53 digits.
  if (Big::cmp(q, Big::pow10(kPrec)) >= 0) return false;
  quotient->neg = neg;
  quotient->exp = 0;
  quotient->coef = q;
  remainder->kind = Kind::kFinite;
  // The remainder takes a's sign, whatever b's sign is.
  remainder->neg = a.neg;
  remainder->exp = ideal;
  remainder->coef = r;
  return true;
}

Num divideIntegerNum(const Num& a, const Num& b, decContext* ctx) {
  Num out;
  if (propagateNaN(a, &b, out, ctx)) return out;
  // An infinite dividend over a finite divisor gives a signed infinity with no status; two
  // infinities are invalid.
  if (a.kind == Kind::kInf) {
    if (b.kind == Kind::kInf) return invalid(ctx, DEC_Invalid_operation);
    out.kind = Kind::kInf;
    out.neg = a.neg != b.neg;
    return out;
  }
  // 0/0 is Division_undefined; any other value over zero gives a signed infinity and
  // Division_by_zero.
  if (isZero(b)) {
    if (a.coef.isZero()) return invalid(ctx, DEC_Division_undefined);
    ctx->status |= DEC_Division_by_zero;
    out.kind = Kind::kInf;
    out.neg = a.neg != b.neg;
    return out;
  }
  Num r;
  // Only the quotient is kept; every path in divideParts gives it exponent 0.
  if (!divideParts(a, b, &out, &r, ctx)) return invalid(ctx, DEC_Division_impossible);
  return out;
}

Num remainderNum(const Num& a, const Num& b, decContext* ctx) {
  Num out;
  if (propagateNaN(a, &b, out, ctx)) return out;
  // An infinite dividend has no remainder. An infinite divisor goes through divideParts, which
  // returns a unchanged.
  if (a.kind == Kind::kInf) return invalid(ctx, DEC_Invalid_operation);
  if (isZero(b)) {
    return invalid(ctx, a.coef.isZero() ? DEC_Division_undefined : DEC_Invalid_operation);
  }
  Num q;
  if (!divideParts(a, b, &q, &out, ctx)) return invalid(ctx, DEC_Division_impossible);
  finish(out, ctx);
  return out;
}

Num remainderNearNum(const Num& a, const Num& b, decContext* ctx) {
  Num out;
  if (propagateNaN(a, &b, out, ctx)) return out;
  if (a.kind == Kind::kInf) return invalid(ctx, DEC_Invalid_operation);
  if (isZero(b)) {
    return invalid(ctx, a.coef.isZero() ? DEC_Division_undefined : DEC_Invalid_operation);
  }
  // With an infinite divisor the nearest multiple is 0, so the remainder is a.
  if (b.kind == Kind::kInf) {
    out = a;
    finish(out, ctx);
    return out;
  }
  int64_t ideal = a.exp < b.exp ? a.exp : b.exp;
  if (a.coef.isZero()) {
    out = a;
    out.exp = ideal;
    finish(out, ctx);
    return out;
  }
  // As in divideParts, a difference of kPrec + 1 or more means a quotient of at least 53 digits.
  int64_t expdiff = top(a) - top(b);
  if (expdiff >= kPrec + 1) return invalid(ctx, DEC_Division_impossible);
  // |a| < |b| / 10, so the integer nearest a / b is 0 and a itself is the remainder.
  if (expdiff <= -2) {
    bool inexact;
    out = rescale(a, ideal, modeOf(ctx), &inexact);
    finish(out, ctx);
    return out;
  }
  Big y;
  Big q;
  Big r;
  alignedDivmod(a, b, &y, &q, &r);
  // Take the nearer multiple (the even quotient on a tie): then the
  // remainder is y - r with the opposite sign.
  Big twice = r;
  // twice = 2r, plus 1 when q is odd, so an exact tie (2r == y) flips only for an odd q. For
  // example, 7 and 2 give q 3, r 1, twice 3 > 2, hence q 4 and remainder -1. Instead, 5 and 2 give
  // q 2 and twice 2, so there is no flip and the remainder is 1.
  twice.add(r);
  twice.addSmall(q.lastDigit() & 1);
  bool flip = Big::cmp(twice, y) > 0;
  if (flip) {
    Big t = y;
    t.sub(r);
    r = t;
    q.addSmall(1);
  }
  // This is checked after the increment, which can bring q up to 10^52.
  if (Big::cmp(q, Big::pow10(kPrec)) >= 0) return invalid(ctx, DEC_Division_impossible);
  out.kind = Kind::kFinite;
  out.neg = flip ? !a.neg : a.neg;
  out.exp = ideal;
  out.coef = r;
  finish(out, ctx);
  return out;
}

Num fmaNum(const Num& a, const Num& b, const Num& c, decContext* ctx) {
  // A signalling NaN anywhere wins over a quiet one.
  const Num* ops[3] = {&a, &b, &c};
  // All three operands are scanned for a signalling NaN before any quiet NaN is returned; the
  // first found, in a, b, c order, gives the payload.
  for (const Num* p : ops) {
    if (p->kind == Kind::kSNaN) {
      Num out = *p;
      out.kind = Kind::kNaN;
      ctx->status |= DEC_Invalid_operation;
      return out;
    }
  }
  for (const Num* p : ops) {
    if (p->kind == Kind::kNaN) return *p;
  }
  Num product;
  product.neg = a.neg != b.neg;
  if (a.kind == Kind::kInf || b.kind == Kind::kInf) {
    // Infinity times zero is invalid, whatever c is.
    if (isZero(a) || isZero(b)) return invalid(ctx, DEC_Invalid_operation);
    product.kind = Kind::kInf;
  } else {
    // The product is exact and unrounded, so addNum does the only rounding. For example, 1.5 × 2.5
    // is coefficient 375 at exponent -2.
    product.exp = a.exp + b.exp;
    product.coef = Big::mul(a.coef, b.coef);
  }
  return addNum(product, c, ctx);
}

}  // namespace

Num sqrtNum(const Num& a, decContext* ctx) {
  Num out;
  if (propagateNaN(a, nullptr, out, ctx)) return out;
  if (a.kind == Kind::kInf) {
    if (!a.neg) return a;
    return invalid(ctx, DEC_Invalid_operation);
  }
  if (a.coef.isZero()) {
    out = a;
    // Floor of half the exponent; the sign of zero stays.
    out.exp = a.exp >> 1;
    finish(out, ctx);
    return out;
  }
  // Negative nonzero operands are invalid; a negative zero was handled above.
  if (a.neg) return invalid(ctx, DEC_Invalid_operation);
  // Scale the coefficient to an even exponent and exactly kPrec + 1 base-100
  // digits; the integer square root then has kPrec + 1 decimal digits.
  const int prec = kPrec + 1;
  int d = a.coef.digits();
  int64_t e = a.exp >> 1;  // floor of half
  Big c = a.coef;
  int l;
  // An odd exponent gives the coefficient one more factor of ten so the exponent becomes even; l
  // counts base-100 digits. For example, 123 becomes 1230, two pairs, and 123 at an even exponent
  // is also two pairs.
  if ((a.exp & 1) != 0) {
    c.mulSmall(10);
    l = (d >> 1) + 1;
  } else {
    l = (d + 1) >> 1;
  }
  // c is brought to exactly 53 pairs, tracking with `exact` whether a division drops anything
  // nonzero. For example, 2 at exponent 0 gives l 1, shift 52, c = 2·10^104 and e = -52, so the
  // root 14142… has 53 digits.
  int shift = prec - l;
  bool exact = true;
  if (shift >= 0) {
    c.mulPow10(2 * shift);
  } else {
    Big r;
    Big q;
    Big::divmod(c, Big::pow10(-2 * shift), &q, &r);
    c = q;
    exact = r.isZero();
  }
  e -= shift;
  // Newton's iteration from above converges to floor(sqrt(c)). Start from
  // the square root of c's leading 64 bits, enlarged past any error.
  Big n;
  {
    // t is made even so that shifting c right by t and the root left by t/2 match; head then fits
    // in the two low words read into `top`.
    int t = c.bitLength() - 64;
    if (t < 0) t = 0;
    t += t & 1;
    Big head = c;
    head.shiftRight(t);
    uint64_t top = head.n == 0 ? 0
                   : head.n == 1 ? head.w[0]
                                 : head.w[0] | (static_cast<uint64_t>(head.w[1]) << 32);
    double root = __builtin_sqrt(static_cast<double>(top) + 1.0);
    n.setU64(static_cast<uint64_t>(root * (1.0 + 1e-9)) + 2);
    n.shiftLeft(t / 2);
  }
  // Each step sets n to floor((n + floor(c/n)) / 2), which decreases while n is above the root. It
  // stops once n <= floor(c/n), leaving n = floor(sqrt(c)).
  for (;;) {
    Big q;
    Big::divmod(c, n, &q, nullptr);
    if (Big::cmp(n, q) <= 0) break;
    n.add(q);
    n.shiftRight(1);
  }
  exact = exact && Big::cmp(Big::mul(n, n), c) == 0;
  // An exact root is moved back to the exponent floor(exp / 2). For example, 4 at exponent 0 gives
  // n = 2·10^52 and then 2, not 2.000…0.
  if (exact) {
    if (shift >= 0) {
      Big q;
      Big::divmod(n, Big::pow10(shift), &q, nullptr);
      n = q;
    } else {
      n.mulPow10(-shift);
    }
    e += shift;
  } else if (n.lastDigit() % 5 == 0) {
    // A nonzero remainder folded into the last digit for the one rounding.
    n.addSmall(1);
  }
  // n keeps 53 digits for finish's one rounding to 52. An inexact root ending in 0 or 5 was bumped
  // to 1 or 6, since the true root exceeds n and must not look exact or like an exact half.
  out.kind = Kind::kFinite;
  out.neg = false;
  out.exp = e;
  out.coef = n;
  finish(out, ctx);
  return out;
}

namespace {

Num reduceNum(const Num& a, decContext* ctx) {
  Num out;
  if (propagateNaN(a, nullptr, out, ctx)) return out;
  out = a;
  // finish runs first so that stripping starts from a value inside the format.
  finish(out, ctx);
  if (out.kind == Kind::kInf) return out;
  // A zero of either sign gets exponent 0 and keeps its sign.
  if (out.coef.isZero()) {
    out.exp = 0;
    return out;
  }
  // Trailing zeros are removed on a copy, one at a time, until a nonzero remainder or until the
  // exponent reaches kEtop. For example, 1200 at exponent -1 becomes 12 at exponent 1.
  while (out.exp < kEtop) {
    Big t = out.coef;
    if (t.divSmall(10) != 0) break;
    out.coef = t;
    ++out.exp;
  }
  return out;
}

}  // namespace

Num fromNumber(const decNumber* number) {
  Num x;
  x.neg = (number->bits & DECNEG) != 0;
  if ((number->bits & DECINF) != 0) {
    x.kind = Kind::kInf;
  } else if ((number->bits & DECSNAN) != 0) {
    x.kind = Kind::kSNaN;
  } else if ((number->bits & DECNAN) != 0) {
    x.kind = Kind::kNaN;
  }
  int digits = number->digits;
  // Digits beyond DECNUMDIGITS are ignored; each unit is read modulo 10, most significant first.
  if (digits > DECNUMDIGITS) digits = DECNUMDIGITS;
  for (int i = digits - 1; i >= 0; --i) {
    x.coef.mulSmall(10);
    x.coef.addSmall(number->lsu[i] % 10);
  }
  // An infinity drops any digits, and a NaN keeps them as its payload. Only a finite value takes
  // the decNumber's exponent.
  if (x.kind == Kind::kInf) x.coef.n = 0;
  if (x.kind == Kind::kFinite) x.exp = number->exponent;
  return x;
}

}  // namespace zndec

using zndec::Kind;
using zndec::Num;
using zndec::pack;
using zndec::unpack;

extern "C" {

decSext* decSextQuantize(decSext* result, const decSext* a, const decSext* b, decContext* ctx) {
  pack(zndec::quantizeNum(unpack(a), unpack(b), ctx), result);
  return result;
}

decSext* decSextToIntegralValue(decSext* result, const decSext* value, decContext* ctx,
                                enum rounding round) {
  // A rounding mode outside the enum falls back to half-even; through the unsigned cast, negative
  // values are outside it too.
  unsigned r = static_cast<unsigned>(round);
  pack(zndec::toIntegralNum(unpack(value), r < DEC_ROUND_MAX ? round : DEC_ROUND_HALF_EVEN, ctx),
       result);
  return result;
}

decSext* decSextDivideInteger(decSext* result, const decSext* a, const decSext* b,
                              decContext* ctx) {
  pack(zndec::divideIntegerNum(unpack(a), unpack(b), ctx), result);
  return result;
}

decSext* decSextRemainder(decSext* result, const decSext* a, const decSext* b, decContext* ctx) {
  pack(zndec::remainderNum(unpack(a), unpack(b), ctx), result);
  return result;
}

decSext* decSextRemainderNear(decSext* result, const decSext* a, const decSext* b,
                              decContext* ctx) {
  pack(zndec::remainderNearNum(unpack(a), unpack(b), ctx), result);
  return result;
}

decSext* decSextFMA(decSext* result, const decSext* a, const decSext* b, const decSext* c,
                    decContext* ctx) {
  pack(zndec::fmaNum(unpack(a), unpack(b), unpack(c), ctx), result);
  return result;
}

decSext* decSextSquareRoot(decSext* result, const decSext* value, decContext* ctx) {
  pack(zndec::sqrtNum(unpack(value), ctx), result);
  return result;
}

decSext* decSextReduce(decSext* result, const decSext* value, decContext* ctx) {
  pack(zndec::reduceNum(unpack(value), ctx), result);
  return result;
}

decSext* decSextSetExponent(decSext* value, decContext* ctx, int32_t exponent) {
  Num x = unpack(value);
  // Infinities and NaNs are left as they are, with no status.
  if (x.kind != Kind::kFinite) return value;
  x.exp = exponent;
  zndec::finish(x, ctx);
  pack(x, value);
  return value;
}

// ---- decNumber form ---------------------------------------------------------

decNumber* decimal192ToNumber(const decSext* value, decNumber* number) {
  Num x = unpack(value);
  number->bits = x.neg ? DECNEG : 0;
  switch (x.kind) {
    case Kind::kInf: number->bits |= DECINF; break;
    case Kind::kNaN: number->bits |= DECNAN; break;
    case Kind::kSNaN: number->bits |= DECSNAN; break;
    default: break;
  }
  number->exponent = x.kind == Kind::kFinite ? static_cast<int32_t>(x.exp) : 0;
  int n = 0;
  zndec::Big t = x.coef;
  if (x.kind == Kind::kInf) t.n = 0;
  // The do-while writes at least one unit, so zero gives digits 1 with lsu[0] = 0; at most
  // DECNUMDIGITS digits are written, least significant first.
  do {
    number->lsu[n++] = static_cast<uint8_t>(t.divSmall(10));
  } while (!t.isZero() && n < DECNUMDIGITS);
  number->digits = n;
  return number;
}

decSext* decimal192FromNumber(decSext* value, const decNumber* number, decContext* ctx) {
  Num x = zndec::fromNumber(number);
  // finish fits the exponent and digit count to the format, rounding with the context's mode and
  // recording status.
  zndec::finish(x, ctx);
  pack(x, value);
  return value;
}

decNumber* decNumberSquareRoot(decNumber* result, const decNumber* number, decContext* ctx) {
  // The operand is taken exactly, whatever its exponent: one rounding only.
  decSext v;
  pack(zndec::sqrtNum(zndec::fromNumber(number), ctx), &v);
  return decimal192ToNumber(&v, result);
}

}  // extern "C"
