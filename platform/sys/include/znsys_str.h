// Portable system layer, strings and dates: number parsing, base64, the
// date number and its texts, and the older secret texts.
//
// Thread safety: every function may be called from any thread.

#ifndef ZNB_PLATFORM_ZNSYS_STR_H_
#define ZNB_PLATFORM_ZNSYS_STR_H_

#include <cstddef>
#include <cstdint>

#include "znsys_api.h"

// ---- Number parsing (znsstr) -----------------------------------------------
//
// A valid integer text is: optional white space, an optional '+' or '-', one
// or more ASCII digits 0-9, optional white space, and nothing else. No
// thousands separators, no base prefixes; "-0" is 0. A valid floating-point
// text is: optional white space, an optional sign, digits with an optional
// '.' and fraction (at least one digit in all), an optional exponent ('e' or
// 'E', optional sign, one or more digits), optional white space, and nothing
// else; '.' is the decimal point whatever the C locale says, and "inf" or
// "nan" are not numbers. White space here is ASCII space, tab, CR, LF, VT, FF.
//
// Each returns 1 and stores the value when the text is valid and in range;
// 0 when it is not a number of that kind; -1 when it is one but out of range
// (a double that overflows to infinity; underflow to 0 or a subnormal is in
// range). Nothing is stored on failure; `value` may be null to only check the
// text. The two option arguments are reserved and must be 0: other values,
// like a null text, give 0.
ZNSYS_API int zns_numparse(const char* text, int32_t* value, int options, int reserved);
ZNSYS_API int zns_numparse64(const char* text, int64_t* value, int options, int reserved);
// Unsigned: a '-' sign is accepted only for zero; any other negative value is
// out of range (-1).
ZNSYS_API int zns_numparseU64(const char* text, uint64_t* value, int options, int reserved);
ZNSYS_API int zns_numparsedbl(const char* text, double* value);

// ---- Base64 (znsstr) ------------------------------------------------------------
//
// Encodes `count` bytes at `data` as base64 (RFC 4648 alphabet, "=" padding,
// no line breaks) and returns the number of characters, 4 * ceil(count / 3).
// With a null `output` (or `outputSize` 0) nothing is written: the result
// tells the size to allocate (plus 1 for the terminator). Otherwise the text
// and a terminator are written when they fit in `outputSize` bytes; when they
// do not, nothing but an empty text (at [0]) is written and the result is -1.
// A negative count, a null `data` with a positive count, or a count whose
// text would not fit in an int give -1.
ZNSYS_API int zns_b64_encode(const void* data, int count, char* output, int outputSize);

// ---- Dates (znsstr) ------------------------------------------------------------
//
// The date number. A date and time of day is one double: the days since
// 0001-01-01 00:00:00 in the proleptic Gregorian calendar, whose fraction is
// the time of day (0.5 is noon of 0001-01-01, 730119.75 is 2000-01-01 18:00).
// Later times have larger numbers. The number carries no time zone: it is
// the clock time of whatever zone its fields were read in. The range is
// 0001-01-01 00:00:00.000 to 9999-12-31 23:59:59.999. Every millisecond of
// that range round-trips exactly: compose_milli followed by decompose_milli
// gives back the same fields. The decompose functions round a number to the
// nearest millisecond first, so a number computed by arithmetic (a day
// added, a difference taken) still reads back as clean fields.
//
// Fields are checked as a calendar: year 1-9999, month 1-12, day 1 to the
// length of that month (February 29 only in leap years: divisible by 4, but
// not by 100 unless by 400), hour 0-23, minute 0-59, second 0-59 (no leap
// seconds), millisecond 0-999.
//
// Thread safety: every function may be called from any thread.

// Composes a date number from calendar fields. Returns non-zero and stores
// the number (when `number` is not null) when the fields form a valid date
// and time; returns 0 and stores nothing otherwise.
ZNSYS_API int zns_compose_date(int year, int month, int day, int hour, int minute, int second,
                               double* number);
ZNSYS_API int zns_compose_date_milli(int year, int month, int day, int hour, int minute, int second,
                                     int millisecond, double* number);

// Splits a date number into its fields, after rounding it to the nearest
// millisecond. Returns non-zero and stores every field whose pointer is not
// null when the rounded number lies in the range above; returns 0 and stores
// nothing when it does not (negative, too large, infinite or NaN).
// zns_decompose_date drops the milliseconds (23:59:59.999 stays in its second
// and its day); it never rounds up to the next second.
ZNSYS_API int zns_decompose_date(double number, int* year, int* month, int* day, int* hour,
                                 int* minute, int* second);
ZNSYS_API int zns_decompose_date_milli(double number, int* year, int* month, int* day, int* hour,
                                       int* minute, int* second, int* millisecond);

// Date text formats, the format codes of zns_string_to_date. In every form:
// ASCII white space may surround the text; digits are ASCII; a year has
// exactly four digits (0001-9999); minutes and seconds exactly two.
//
//   ISO        YYYY-MM-DD
//              YYYY-MM-DD<sep>HH:MM[:SS[<frac>]][<zone>]
//              <sep> is 'T' (upper case) or one space; month, day and hour
//              have two digits.
//   US         M/D/YYYY[ H:MM[:SS[<frac>]][ AM|PM]]
//              With AM or PM (either case) the hour is 1-12: 12 AM is 0,
//              12 PM is 12.
//   EUROPEAN   D.M.YYYY[ H:MM[:SS[<frac>]]]   or   D/M/YYYY[ ...same]
//              In US and EUROPEAN texts month, day and hour have one or two
//              digits, and one space comes before the time.
//   TIME       H:MM[:SS[<frac>]] alone, the hour with one or two digits; the
//              year, month and day read as 0 (such fields compose into no
//              date number).
//
// <frac> is '.' or ',' and one or more digits, a fraction of the second: one
// to three digits give the milliseconds (".5" is 500); further digits are
// read and dropped (truncated, never rounded, so that the written second,
// and with it the day, stays as written). Without a fraction the
// milliseconds are 0, as are the seconds when they are absent.
//
// <zone> (ISO only) is 'Z' (upper case), or '+' or '-' followed by hh, hh:mm
// or hhmm (hours 00-23, minutes 00-59), right after the time. A zone is
// checked but not applied: the fields are the clock time as written, since a
// date number has no zone.
//
// zns_get_date_format tells the forms apart by their shape: a text that
// starts with four digits and '-' is ISO; one with '.' between day and month
// is EUROPEAN; one with '/' is US, unless its first number is above 12 and
// its second is not (13/05/2024 is EUROPEAN; 05/06/2024 is US); a time
// alone is TIME; anything else is UNKNOWN.
enum ZnsDateFormat {
  ZNS_DATE_FORMAT_UNKNOWN = -1,  // no form matched (never accepted by the parser)
  ZNS_DATE_FORMAT_ANY = 0,       // the form zns_get_date_format finds
  ZNS_DATE_FORMAT_ISO = 1,
  ZNS_DATE_FORMAT_US = 2,
  ZNS_DATE_FORMAT_EUROPEAN = 3,
  ZNS_DATE_FORMAT_TIME = 4,
};

// Failure codes of zns_string_to_date and zns_date_to_string.
enum ZnsDateStatus {
  ZNS_DATE_OK = 0,
  ZNS_DATE_ERR_SYNTAX = 1,    // the text does not have the form asked for
  ZNS_DATE_ERR_INVALID = 2,   // it has the form, but its fields are no calendar date or time
  ZNS_DATE_ERR_ARGUMENT = 3,  // null text, unknown format or form code, number out of range
  ZNS_DATE_ERR_BUFFER = 4,    // no output buffer, or one too small
};

// The form of `text` (a ZnsDateFormat value, never ZNS_DATE_FORMAT_ANY),
// judged by its shape only: the parser still checks the fields. Null text
// is UNKNOWN.
ZNSYS_API int zns_get_date_format(const char* text);

// Reads a date text in the form `format` (a ZnsDateFormat value; ANY asks
// zns_get_date_format first). Returns ZNS_DATE_OK (0) and stores every field
// whose pointer is not null on success; returns a ZnsDateStatus failure code
// and stores nothing otherwise. A text with no time gives 0 for hour,
// minute, second and millisecond. zns_string_to_date reads the same texts
// and drops the milliseconds.
ZNSYS_API int zns_string_to_date(const char* text, int* year, int* month, int* day, int* hour,
                                 int* minute, int* second, int format);
ZNSYS_API int zns_string_to_date_milli(const char* text, int* year, int* month, int* day,
                                       int* hour, int* minute, int* second, int* millisecond,
                                       int format);

// Date text forms of zns_date_to_string; all are read back by the parser.
enum ZnsDateForm {
  ZNS_DATE_FORM_DEFAULT = 0,    // YYYY-MM-DD HH:MM:SS
  ZNS_DATE_FORM_ISO_MILLI = 1,  // YYYY-MM-DDTHH:MM:SS.mmm
  ZNS_DATE_FORM_ISO = 17,       // YYYY-MM-DDTHH:MM:SS
};
// Bytes of the longest text zns_date_to_string writes, terminator included.
inline constexpr size_t kZnsDateTextSize = 24;

// Writes the text of `number` (rounded to the nearest millisecond) in the
// form `form` (a ZnsDateForm value) into `buffer`, `size` bytes, with a
// terminator; the year has four digits, every other field two (milliseconds
// three). Returns ZNS_DATE_OK (0) on success. On failure (a number outside
// the range, an unknown form, a buffer too small for the text) returns a
// ZnsDateStatus code and, when `size` is not 0, leaves an empty text. The
// text never depends on the C locale. Callers pass 128 bytes;
// kZnsDateTextSize bytes suffice.
ZNSYS_API int zns_date_to_string(double number, int form, char* buffer, size_t size);

// The date number of now, to the millisecond (truncated): zns_timetoday in
// the process's local time zone (the TZ setting), zns_gmtimetoday in GMT.
// 0 when the system clock cannot be read or lies outside the range.
ZNSYS_API double zns_timetoday();
ZNSYS_API double zns_gmtimetoday();

// ---- Older secret texts (znsstr) ------------------------------------------------------
//
// Earlier installations stored secrets in a block form that is read here;
// nothing writes it any more. A text in that form is
//
//     "*X" HEX
//
// where HEX is an even number (at least 2) of upper-case hexadecimal digits
// ("0"-"9", "A"-"F"), two per byte. Byte i (counted from 0 over the whole
// text) is the value of its digit pair XOR the key stream byte k(i):
//
//     s(0) = 0x5A17C0DE;  s(i+1) = s(i) * 1103515245 + 12345  (mod 2^32)
//     k(i) = (s(i+1) >> 16) & 0xFF
//
// A text is read in blocks of ZNS_XC_BLOCK (72) bytes: the reader calls
// zns_xc_reset once, then zns_xc_read at the start of the text and at each
// further multiple of 72 bytes, (length / 72) + 1 calls in all, and joins the
// outputs. The state carries the key stream position from block to block.
//
// The first block decides: when it begins with "*X" and the rest of it is 2
// or more upper-case hex digits, an even number, the text is in the older
// form, and so is each later block made only of such digits (2 or more, an
// even number). Any other block (a text not in the older form,
// or a damaged later block) is copied through unchanged, so a plain text
// comes back as it was. A block ends at the terminator when that comes
// first; a block at the terminator gives 0 bytes. A decoded byte 0 is
// written like any other; callers that want a C text stop at it.

// Bytes one block covers.
enum : int { ZNS_XC_BLOCK = 72 };
// Bytes of output a read needs: a whole block copied through, plus the
// terminator.
enum : int { ZNS_XC_OUTPUT_SIZE = ZNS_XC_BLOCK + 1 };

// The reader's state between blocks; treat the fields as private.
struct ZnsXcState {
  uint32_t stream;  // key stream register s(i) of the next byte
  int32_t form;     // 0 before the first block, 1 older form, 2 copied through
};

// Prepares `state` for a new text. Null is ignored.
ZNSYS_API void zns_xc_reset(ZnsXcState* state);
// Decodes the block of up to ZNS_XC_BLOCK bytes at `position` into `output`
// (ZNS_XC_OUTPUT_SIZE bytes), terminated, and returns the number of bytes
// written before the terminator. A null argument gives 0 (and an empty
// output when `output` is not null).
ZNSYS_API int zns_xc_read(ZnsXcState* state, const char* position, char* output);

#endif  // ZNB_PLATFORM_ZNSYS_STR_H_
