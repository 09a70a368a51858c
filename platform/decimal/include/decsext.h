// Decimal arithmetic in the 192-bit interchange format: 52 significant
// digits, exponents from -98303 to 98304 (emax), clamping on (so the exponent
// of a finite value in coefficient form runs from -98354 to 98253).
//
// Every operation rounds its exact result once, to 52 digits, with the
// context's rounding mode, and records what happened in the context's status
// bits. Nothing traps: an operation always produces a value (NaN for an
// invalid operation, a signed infinity on overflow, a subnormal or signed zero
// on underflow). Quiet NaN operands propagate without a status; a signalling
// NaN operand gives a quiet NaN and DEC_Invalid_operation.
//
// The 24-byte value holds a binary coefficient, the sign, and the biased
// exponent or special kind. The layout is private to this library; a value
// round-trips through its bytes within one build and machine byte order.
//
// Thread safety: functions keep no state; a context is used by one thread.

#ifndef ZNB_PLATFORM_DECSEXT_H_
#define ZNB_PLATFORM_DECSEXT_H_

#include <cstdint>

#define ZNDEC_API __attribute__((visibility("default")))

#define DECSEXT_Bytes 24
#define DECSEXT_Pmax 52
#define DECSEXT_Emax 98304
#define DECSEXT_Emin (-98303)
#define DECSEXT_Bias 98354
// Room for any text decSextToString writes, terminator included.
#define DECSEXT_String 72

#define DEC_INIT_DECSEXT 192

// Status bits (recorded in decContext::status).
#define DEC_Conversion_syntax 0x00000001
#define DEC_Division_by_zero 0x00000002
#define DEC_Division_impossible 0x00000004
#define DEC_Division_undefined 0x00000008
#define DEC_Insufficient_storage 0x00000010
#define DEC_Inexact 0x00000020
#define DEC_Invalid_context 0x00000040
#define DEC_Invalid_operation 0x00000080
#define DEC_Lost_digits 0x00000100
#define DEC_Overflow 0x00000200
#define DEC_Clamped 0x00000400
#define DEC_Rounded 0x00000800
#define DEC_Subnormal 0x00001000
#define DEC_Underflow 0x00002000

// The conditions the IEEE standard calls "invalid operation".
#define DEC_IEEE_Invalid_operation                                                      \
  (DEC_Conversion_syntax | DEC_Division_impossible | DEC_Division_undefined | \
   DEC_Insufficient_storage | DEC_Invalid_context | DEC_Invalid_operation)

enum rounding {
  DEC_ROUND_CEILING = 0,    // toward +infinity
  DEC_ROUND_UP = 1,         // away from zero
  DEC_ROUND_HALF_UP = 2,    // nearest, ties away from zero
  DEC_ROUND_HALF_EVEN = 3,  // nearest, ties to an even last digit
  DEC_ROUND_HALF_DOWN = 4,  // nearest, ties toward zero
  DEC_ROUND_DOWN = 5,       // toward zero
  DEC_ROUND_FLOOR = 6,      // toward -infinity
  DEC_ROUND_05UP = 7,       // toward zero, then away if the last digit is 0 or 5
  DEC_ROUND_MAX = 8
};

// The operating environment. Operations read `round` and add to `status`;
// the precision and exponent limits are those of the 192-bit format whatever
// the other fields say.
struct decContext {
  int32_t digits;
  int32_t emax;
  int32_t emin;
  enum rounding round;
  uint32_t traps;   // kept for callers; this library never traps
  uint32_t status;
  uint8_t clamp;
};

// The 192-bit value.
struct decSext {
  uint8_t bytes[DECSEXT_Bytes];
};

// A decimal number in unpacked form, one decimal digit per unit, least
// significant first; it holds any value of the 192-bit format.
#define DECNUMDIGITS 52
#define DECNEG 0x80   // sign
#define DECINF 0x40   // infinity
#define DECNAN 0x20   // quiet NaN
#define DECSNAN 0x10  // signalling NaN
struct decNumber {
  int32_t digits;    // digits used in lsu, 1 to DECNUMDIGITS
  int32_t exponent;  // of the least significant digit; 0 for specials
  uint8_t bits;      // DECNEG, DECINF, DECNAN, DECSNAN
  uint8_t lsu[DECNUMDIGITS];
};

// Exponents decSextGetExponent reports for special values.
#define DECSEXT_Inf_Exponent (-2147483647 - 1)
#define DECSEXT_NaN_Exponent (-2147483647)
#define DECSEXT_sNaN_Exponent (-2147483646)

extern "C" {

// Fills `ctx` for `kind`: DEC_INIT_DECSEXT (192) gives 52 digits, emax
// 98304, emin -98303, half-even rounding, clamp 1, status 0, no traps. Any
// other kind gives the same values with DEC_Invalid_context in the status.
ZNDEC_API decContext* decContextDefault(decContext* ctx, int32_t kind);
ZNDEC_API decContext* decContextSetRounding(decContext* ctx, enum rounding round);
ZNDEC_API enum rounding decContextGetRounding(const decContext* ctx);
ZNDEC_API uint32_t decContextGetStatus(const decContext* ctx);
ZNDEC_API decContext* decContextZeroStatus(decContext* ctx);

// ---- Text ------------------------------------------------------------------

// Reads the whole of `text` (no surrounding blanks): an optional sign, then
// digits with an optional point and at least one digit, with an optional
// exponent (E or e, optional sign, digits); or Inf, Infinity, NaN or sNaN
// (any case) with an optional sign, NaNs optionally followed by up to 51
// payload digits. More than 52 digits are rounded. Anything else gives a
// quiet NaN and DEC_Conversion_syntax.
ZNDEC_API decSext* decSextFromString(decSext* result, const char* text, decContext* ctx);
// Writes scientific notation (plain digits while the exponent is at most 0
// and the adjusted exponent at least -6), at most DECSEXT_String - 1
// characters and a terminator. Returns `text`.
ZNDEC_API char* decSextToString(const decSext* value, char* text);

// ---- Integers and doubles --------------------------------------------------

ZNDEC_API decSext* decSextFromInt64(decSext* result, int64_t value);
ZNDEC_API decSext* decSextFromUInt32(decSext* result, uint32_t value);
ZNDEC_API decSext* decSextFromInt32(decSext* result, int32_t value);
// The shortest decimal text that reads back as the same double, exactly.
// Infinities stay infinite, a NaN becomes the quiet NaN.
ZNDEC_API decSext* decSextFromDouble(decSext* result, double value, decContext* ctx);
// The value rounded to an integer with `round`, then converted. A NaN, an
// infinity or a rounded value out of range gives 0 and DEC_Invalid_operation.
ZNDEC_API int64_t decSextToInt64(const decSext* value, decContext* ctx, enum rounding round);
ZNDEC_API uint64_t decSextToUInt64(const decSext* value, decContext* ctx, enum rounding round);
ZNDEC_API uint32_t decSextToUInt32(const decSext* value, decContext* ctx, enum rounding round);
// The nearest double (ties to even); beyond the double range, an infinity or
// a signed zero.
ZNDEC_API double decSextToDouble(const decSext* value);

// ---- Arithmetic (each result correctly rounded) ----------------------------

ZNDEC_API decSext* decSextAdd(decSext* result, const decSext* a, const decSext* b, decContext* ctx);
ZNDEC_API decSext* decSextSubtract(decSext* result, const decSext* a, const decSext* b,
                                   decContext* ctx);
ZNDEC_API decSext* decSextMultiply(decSext* result, const decSext* a, const decSext* b,
                                   decContext* ctx);
ZNDEC_API decSext* decSextDivide(decSext* result, const decSext* a, const decSext* b,
                                 decContext* ctx);
// -1, 0 or 1 as a value (exponent 0), or a NaN when either operand is one.
ZNDEC_API decSext* decSextCompare(decSext* result, const decSext* a, const decSext* b,
                                  decContext* ctx);
// 0 - value and |value| with rounding (so -0 becomes 0 in these modes).
ZNDEC_API decSext* decSextMinus(decSext* result, const decSext* value, decContext* ctx);
ZNDEC_API decSext* decSextAbs(decSext* result, const decSext* value, decContext* ctx);
// The value with its sign cleared; no rounding, no status, NaNs included.
ZNDEC_API decSext* decSextCopyAbs(decSext* result, const decSext* value);
ZNDEC_API decSext* decSextCopyNegate(decSext* result, const decSext* value);

// Rounds a to the exponent of b (the quantum), with the context's rounding.
// Invalid when the result would need more than 52 digits or only one operand
// is infinite.
ZNDEC_API decSext* decSextQuantize(decSext* result, const decSext* a, const decSext* b,
                                   decContext* ctx);
// The value rounded to an integer (exponent 0 or above) with `round`; sets
// no status except for a signalling NaN.
ZNDEC_API decSext* decSextToIntegralValue(decSext* result, const decSext* value, decContext* ctx,
                                          enum rounding round);
// The integer part of a / b (truncated); DEC_Division_impossible when it has
// more than 52 digits.
ZNDEC_API decSext* decSextDivideInteger(decSext* result, const decSext* a, const decSext* b,
                                        decContext* ctx);
// a - b * (a / b truncated): the sign of a.
ZNDEC_API decSext* decSextRemainder(decSext* result, const decSext* a, const decSext* b,
                                    decContext* ctx);
// a - b * n where n is the integer nearest a / b, ties to even.
ZNDEC_API decSext* decSextRemainderNear(decSext* result, const decSext* a, const decSext* b,
                                        decContext* ctx);
// a * b + c with a single rounding.
ZNDEC_API decSext* decSextFMA(decSext* result, const decSext* a, const decSext* b,
                              const decSext* c, decContext* ctx);
// Correctly rounded square root; negative operands are invalid, sqrt(-0) is -0.
ZNDEC_API decSext* decSextSquareRoot(decSext* result, const decSext* value, decContext* ctx);
// The value with trailing zeros of its coefficient removed (zero becomes 0
// with exponent 0).
ZNDEC_API decSext* decSextReduce(decSext* result, const decSext* value, decContext* ctx);
// Gives a finite value the exponent `exponent`, keeping its coefficient, then
// fits it to the format (which may round or clamp). Specials stay unchanged.
ZNDEC_API decSext* decSextSetExponent(decSext* value, decContext* ctx, int32_t exponent);

// ---- decNumber form ---------------------------------------------------------

ZNDEC_API decNumber* decimal192ToNumber(const decSext* value, decNumber* number);
// Converts back, fitting the exponent to the format.
ZNDEC_API decSext* decimal192FromNumber(decSext* value, const decNumber* number, decContext* ctx);
// Square root rounded to 52 digits (the format's precision).
ZNDEC_API decNumber* decNumberSquareRoot(decNumber* result, const decNumber* number,
                                         decContext* ctx);

// ---- Parts and special values ----------------------------------------------

// Number of significant digits of the coefficient (1 for zero and specials).
ZNDEC_API uint32_t decSextDigits(const decSext* value);
// The exponent of a finite value; DECSEXT_*_Exponent for specials.
ZNDEC_API int32_t decSextGetExponent(const decSext* value);
// Writes the 52 coefficient digits (most significant first, leading zeros,
// 0 to 9 each) into bcd and the exponent into *exponent; returns nonzero
// when the value is negative. Specials give a zero coefficient.
ZNDEC_API int32_t decSextToBCD(const decSext* value, int32_t* exponent, uint8_t* bcd);
ZNDEC_API decSext* decSextNaN(decSext* result);
ZNDEC_API decSext* decSextZero(decSext* result);
ZNDEC_API uint32_t decSextIsNaN(const decSext* value);
ZNDEC_API uint32_t decSextIsSignaling(const decSext* value);
ZNDEC_API uint32_t decSextIsInfinite(const decSext* value);
ZNDEC_API uint32_t decSextIsZero(const decSext* value);
ZNDEC_API uint32_t decSextIsNegative(const decSext* value);
// Reverses the bytes of each of the three 64-bit words: the value as written
// by a machine of the opposite byte order.
ZNDEC_API decSext* decSextByteSwap(decSext* result, const decSext* value);

}  // extern "C"

#endif  // ZNB_PLATFORM_DECSEXT_H_
