// Arithmetic on unpacked values. Each operation forms the exact result, or an
// exact stand-in that rounds the same way, and rounds once in finish().

#include "decsext.h"

#include "decimal_internal.h"

namespace zndec {
namespace {

Num infinity(bool neg) {
  Num x;
  x.kind = Kind::kInf;
  x.neg = neg;
  return x;
}

Num invalid(decContext* ctx, uint32_t status) {
  Num x;
  makeNaN(x);
  ctx->status |= status;
  return x;
}

Num addNums(Num a, Num b, decContext* ctx) {
  Num out;
  if (propagateNaN(a, &b, out, ctx)) return out;
  if (a.kind == Kind::kInf) {
    if (b.kind == Kind::kInf && a.neg != b.neg) return invalid(ctx, DEC_Invalid_operation);
    return a;
  }
  if (b.kind == Kind::kInf) return b;
  bool floorMode = modeOf(ctx) == DEC_ROUND_FLOOR;
  int64_t exp = a.exp < b.exp ? a.exp : b.exp;
  if (a.coef.isZero() && b.coef.isZero()) {
    out.neg = (a.neg && b.neg) || (floorMode && a.neg != b.neg);
    out.exp = exp;
    finish(out, ctx);
    return out;
  }
  if (a.coef.isZero() || b.coef.isZero()) {
    // The sum is the nonzero operand; its ideal exponent is the lower one,
    // but padding stops one digit beyond the precision.
    Num& x = a.coef.isZero() ? b : a;
    if (exp < x.exp - kPrec - 1) exp = x.exp - kPrec - 1;
    x.coef.mulPow10(static_cast<int>(x.exp - exp));
    x.exp = exp;
    finish(x, ctx);
    return x;
  }
  Num* hi = a.exp >= b.exp ? &a : &b;
  Num* lo = a.exp >= b.exp ? &b : &a;
  int dhi = hi->coef.digits();
  int dlo = lo->coef.digits();
  // An operand wholly below every digit the rounded sum can keep, and below
  // half a unit of it, rounds as any other such value: stand in a single
  // unit at that position so the aligned integers stay small.
  int64_t limit = hi->exp + dhi - kPrec - 3;
  if (hi->exp < limit) limit = hi->exp;
  limit -= 1;
  if (lo->exp + dlo - 1 < limit) {
    lo->coef.setU64(1);
    lo->exp = limit;
  }
  hi->coef.mulPow10(static_cast<int>(hi->exp - lo->exp));
  out.exp = lo->exp;
  if (a.neg == b.neg) {
    out.coef = hi->coef;
    out.coef.add(lo->coef);
    out.neg = a.neg;
  } else {
    int c = Big::cmp(hi->coef, lo->coef);
    if (c == 0) {
      out.neg = floorMode;
      out.exp = exp;
      finish(out, ctx);
      return out;
    }
    const Num* big = c > 0 ? hi : lo;
    const Num* small = c > 0 ? lo : hi;
    out.coef = big->coef;
    out.coef.sub(small->coef);
    out.neg = big->neg;
  }
  finish(out, ctx);
  return out;
}

Num multiplyNums(const Num& a, const Num& b, decContext* ctx) {
  Num out;
  if (propagateNaN(a, &b, out, ctx)) return out;
  bool neg = a.neg != b.neg;
  if (a.kind == Kind::kInf || b.kind == Kind::kInf) {
    const Num& other = a.kind == Kind::kInf ? b : a;
    if (other.kind == Kind::kFinite && other.coef.isZero()) {
      return invalid(ctx, DEC_Invalid_operation);
    }
    return infinity(neg);
  }
  out.neg = neg;
  out.exp = a.exp + b.exp;
  out.coef = Big::mul(a.coef, b.coef);
  finish(out, ctx);
  return out;
}

Num divideNums(const Num& a, const Num& b, decContext* ctx) {
  Num out;
  if (propagateNaN(a, &b, out, ctx)) return out;
  bool neg = a.neg != b.neg;
  if (a.kind == Kind::kInf) {
    if (b.kind == Kind::kInf) return invalid(ctx, DEC_Invalid_operation);
    return infinity(neg);
  }
  if (b.kind == Kind::kInf) {
    ctx->status |= DEC_Clamped;
    out.neg = neg;
    out.exp = kEtiny;
    return out;
  }
  if (b.coef.isZero()) {
    if (a.coef.isZero()) return invalid(ctx, DEC_Division_undefined);
    ctx->status |= DEC_Division_by_zero;
    return infinity(neg);
  }
  out.neg = neg;
  if (a.coef.isZero()) {
    out.exp = a.exp - b.exp;
    finish(out, ctx);
    return out;
  }
  // A quotient of kPrec + 1 or more digits; a nonzero remainder is folded
  // into its last digit (made odd-of-five) so the single rounding sees it.
  int shift = b.coef.digits() - a.coef.digits() + kPrec + 1;
  out.exp = a.exp - b.exp - shift;
  Big q;
  Big r;
  if (shift >= 0) {
    Big num = a.coef;
    num.mulPow10(shift);
    Big::divmod(num, b.coef, &q, &r);
  } else {
    Big den = b.coef;
    den.mulPow10(-shift);
    Big::divmod(a.coef, den, &q, &r);
  }
  if (!r.isZero()) {
    if (q.lastDigit() % 5 == 0) q.addSmall(1);
  } else {
    int64_t ideal = a.exp - b.exp;
    while (out.exp < ideal) {
      Big t = q;
      if (t.divSmall(10) != 0) break;
      q = t;
      ++out.exp;
    }
  }
  out.coef = q;
  finish(out, ctx);
  return out;
}

// Orders two non-NaN values: -1, 0 or 1.
int compareNums(const Num& a, const Num& b) {
  bool aZero = a.kind == Kind::kFinite && a.coef.isZero();
  bool bZero = b.kind == Kind::kFinite && b.coef.isZero();
  if (aZero && bZero) return 0;
  int sa = aZero ? 0 : a.neg ? -1 : 1;
  int sb = bZero ? 0 : b.neg ? -1 : 1;
  if (sa != sb) return sa < sb ? -1 : 1;
  // Same sign, both nonzero.
  int mag;
  if (a.kind == Kind::kInf || b.kind == Kind::kInf) {
    if (a.kind == b.kind) return 0;
    mag = a.kind == Kind::kInf ? 1 : -1;
  } else {
    int64_t adjA = a.exp + a.coef.digits();
    int64_t adjB = b.exp + b.coef.digits();
    if (adjA != adjB) {
      mag = adjA < adjB ? -1 : 1;
    } else {
      Big ca = a.coef;
      Big cb = b.coef;
      if (a.exp > b.exp) ca.mulPow10(static_cast<int>(a.exp - b.exp));
      if (b.exp > a.exp) cb.mulPow10(static_cast<int>(b.exp - a.exp));
      mag = Big::cmp(ca, cb);
    }
  }
  return sa > 0 ? mag : -mag;
}

Num negateNum(const Num& a, decContext* ctx, bool absolute) {
  Num out;
  if (propagateNaN(a, nullptr, out, ctx)) return out;
  out = a;
  bool zero = a.kind == Kind::kFinite && a.coef.isZero();
  if (zero) {
    out.neg = absolute ? false : (modeOf(ctx) == DEC_ROUND_FLOOR ? !a.neg : false);
  } else {
    out.neg = absolute ? false : !a.neg;
  }
  finish(out, ctx);
  return out;
}

}  // namespace

Num addNum(const Num& a, const Num& b, decContext* ctx) { return addNums(a, b, ctx); }

Num multiplyNum(const Num& a, const Num& b, decContext* ctx) {
  return multiplyNums(a, b, ctx);
}

Num divideNum(const Num& a, const Num& b, decContext* ctx) { return divideNums(a, b, ctx); }

int compareNum(const Num& a, const Num& b) { return compareNums(a, b); }

// The general paths behind the C entry points, kept out of line so the
// entry points stay small for the fast paths.
__attribute__((noinline)) decSext* generalAdd(decSext* result, const decSext* a,
                                              const decSext* b, bool negateB, decContext* ctx) {
  Num nb = unpack(b);
  // A NaN keeps its sign when it propagates.
  if (negateB && nb.kind != Kind::kNaN && nb.kind != Kind::kSNaN) nb.neg = !nb.neg;
  pack(addNums(unpack(a), nb, ctx), result);
  return result;
}

__attribute__((noinline)) decSext* generalMultiply(decSext* result, const decSext* a,
                                                   const decSext* b, decContext* ctx) {
  pack(multiplyNums(unpack(a), unpack(b), ctx), result);
  return result;
}

__attribute__((noinline)) decSext* generalCompare(decSext* result, const decSext* a,
                                                  const decSext* b, decContext* ctx) {
  Num na = unpack(a);
  Num nb = unpack(b);
  Num out;
  if (!propagateNaN(na, &nb, out, ctx)) {
    int c = compareNums(na, nb);
    out.neg = c < 0;
    out.coef.setU64(c != 0 ? 1 : 0);
  }
  pack(out, result);
  return result;
}

__attribute__((noinline)) decSext* generalDivide(decSext* result, const decSext* a,
                                                 const decSext* b, decContext* ctx) {
  pack(divideNums(unpack(a), unpack(b), ctx), result);
  return result;
}

}  // namespace zndec

using zndec::Kind;
using zndec::Num;

extern "C" {

decSext* decSextMinus(decSext* result, const decSext* value, decContext* ctx) {
  zndec::pack(zndec::negateNum(zndec::unpack(value), ctx, false), result);
  return result;
}

decSext* decSextAbs(decSext* result, const decSext* value, decContext* ctx) {
  zndec::pack(zndec::negateNum(zndec::unpack(value), ctx, true), result);
  return result;
}

decSext* decSextCopyAbs(decSext* result, const decSext* value) {
  Num x = zndec::unpack(value);
  x.neg = false;
  zndec::pack(x, result);
  return result;
}

decSext* decSextCopyNegate(decSext* result, const decSext* value) {
  Num x = zndec::unpack(value);
  x.neg = !x.neg;
  zndec::pack(x, result);
  return result;
}

}  // extern "C"
