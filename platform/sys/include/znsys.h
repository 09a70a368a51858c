// Portable system layer: characters, UTF-16 conversion, number parsing, time
// stamps, unique identifiers, dates, files, directories, dynamic libraries,
// the environment, outside processes and encodings.
//
// Character functions work on UTF-8 text terminated by a zero byte.
//
// Invalid UTF-8. A byte sequence that is not well-formed UTF-8 (a stray
// continuation byte, a lead byte 0xC0, 0xC1 or 0xF5-0xFF, an overlong form, an
// encoded surrogate, a value above U+10FFFF, or a sequence cut short by a
// non-continuation byte or the terminator) is read as its maximal subpart: the
// lead byte plus those following bytes that could still begin a well-formed
// sequence, at least one byte. Each such subpart counts as ONE character
// whose code point is -1 (np_uchar_toint). This is the same unit that ICU and
// the Unicode standard replace with one U+FFFD, so counts agree with later
// conversion. No function ever reads past the terminator, and every function
// advances at least one byte per character, so none can loop on bad input.
//
// Case mapping, case-insensitive order and character properties follow the
// Unicode data of ICU; ASCII and well-formed UTF-8 take fast paths with the
// same results.
//
// Thread safety: every function may be called from any thread.

#ifndef ZNB_PLATFORM_ZNSYS_H_
#define ZNB_PLATFORM_ZNSYS_H_

#include <cstddef>
#include <cstdint>

#define ZNSYS_API __attribute__((visibility("default")))

// ---- Characters (znschr) --------------------------------------------------

// Number of characters before the terminator. Null counts 0.
ZNSYS_API size_t np_uchar_length(const char* text);
// Number of characters in the first `bytes` bytes of `text` (which holds at
// least that many bytes, or a terminator before them). A character that runs
// past `bytes` counts as one; no byte at or after `bytes` is read. A
// terminator within the range ends the text. Null counts 0.
ZNSYS_API size_t np_uchar_nlength(const char* text, size_t bytes);

// Pointer to the first byte of character `n` (0-based). When the text has
// exactly `n` characters, the terminator; when it has fewer, or `text` is
// null, null.
ZNSYS_API const char* np_uchar_seek(const char* text, size_t n);

// Number of characters from `text` to `position`, a byte position inside the
// text or its terminator. A position inside a character counts that character.
// A position before `text`, or a null argument, gives 0; the scan never goes
// past the terminator, whatever `position` says.
ZNSYS_API size_t np_uchar_tell(const char* text, const char* position);

// Code point of the character at `position`, or -1 for an invalid sequence;
// `*width` (when not null) receives its length in bytes (0 at the terminator,
// whose code point is 0; a null position reads as a terminator).
ZNSYS_API int32_t np_uchar_toint(const char* position, int* width);

// Properties of the character at `position`: 1 when it has it, 0 when not
// (invalid sequences and the terminator have none). `*width` as np_uchar_toint.
// White space is Unicode White_Space; digits are the decimal digits of any
// script (general category Nd); letters are Unicode Alphabetic.
ZNSYS_API int np_uchar_isspace(const char* position, int* width);
ZNSYS_API int np_uchar_isdigit(const char* position, int* width);
ZNSYS_API int np_uchar_isalpha(const char* position, int* width);
// 1 for U+0000..U+007F (the terminator excluded).
ZNSYS_API int np_uchar_isascii(const char* position, int* width);

// Case-insensitive comparison by Unicode full case folding, ordered by code
// point of the folded texts: negative, 0 or positive like strcmp. Invalid
// sequences compare as their bytes, above every valid character. Null sorts
// before every text.
ZNSYS_API int np_uchar_icomp(const char* a, const char* b);
// np_uchar_icomp for texts whose byte lengths (terminator excluded) the caller
// knows; the same result, without measuring the texts first. REQUIRES: each
// text holds no zero byte before its length and a terminator at it.
ZNSYS_API int np_uchar_nicomp(const char* a, size_t aBytes, const char* b, size_t bBytes);

// Copies the first `n` characters of `source` (fewer when it ends first) to
// `dest` with a terminator, cutting before a character that would not fit in
// `destSize` bytes with the terminator. Returns the bytes copied, terminator
// excluded. `dest` may equal or overlap `source`; `destSize` 0 (or a null
// `dest`) writes nothing; a null `source` copies as an empty text.
ZNSYS_API size_t np_uchar_bufncopy(char* dest, const char* source, size_t destSize, size_t n);

// Unicode full case mapping (so "ß" upper-cases to "SS"). With `dest` null
// (and `destSize` -1) only measures. Returns the byte length of the mapped
// text, terminator excluded; writes it with a terminator when `dest` is given
// and the text fits in `destSize` bytes, otherwise writes nothing and returns
// -1. Invalid sequences are copied unchanged. A null source maps as an empty
// text. `dest` may equal or overlap `source`.
ZNSYS_API int np_uchar_upper(const char* source, char* dest, int destSize);
ZNSYS_API int np_uchar_lower(const char* source, char* dest, int destSize);

// Writes the UTF-8 form of `codePoint` (no terminator) into `dest`, which has
// room for 4 bytes. Returns the bytes written; 0 for a value that is not a
// Unicode scalar value (a surrogate, negative or above U+10FFFF).
ZNSYS_API int np_uchar_intcopy(char* dest, int32_t codePoint);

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

// ---- UTF-16 conversion (znschr) -----------------------------------------------
//
// UTF-16 here is a sequence of 16-bit units in the platform's byte order;
// characters above U+FFFF take a surrogate pair. Both converters work on
// explicit lengths: a zero byte or unit is a character like any other (pass
// the terminator in the length to convert it too), and no byte or unit at or
// after the source length is read. Conversion never fails: each invalid UTF-8
// sequence (its maximal subpart, as defined at the top of this header)
// becomes one U+FFFD, and so does each surrogate unit that is not half of a
// high-low pair.
//
// Each returns the units (bytes) the whole source converts to, and writes the
// longest prefix of whole characters that fits in the destination: a
// character that does not fit whole (a surrogate pair with one unit left, a
// three-byte sequence with two bytes left) is not written, and nothing after
// it is. `*written` (when not null) receives the units (bytes) written, which
// is less than the result exactly when the destination was too small. Nothing
// is written at or after `dest + destUnits` (`destBytes`); the units (bytes)
// between the written ones and that bound may be overwritten too, since text
// moves in whole blocks. A null `dest` only measures, whatever its size says;
// a null source converts as an empty one.
//
//   size_t units = np_utf8_to_utf16(text, bytes, nullptr, 0, nullptr);
//   std::vector<uint16_t> out(units);
//   np_utf8_to_utf16(text, bytes, out.data(), out.size(), nullptr);
ZNSYS_API size_t np_utf8_to_utf16(const char* src, size_t srcBytes, uint16_t* dest, size_t destUnits,
                                  size_t* written);
ZNSYS_API size_t np_utf16_to_utf8(const uint16_t* src, size_t srcUnits, char* dest, size_t destBytes,
                                  size_t* written);

// Number of units before the first zero unit among the first `maxUnits` units
// of `text` (`maxUnits` when there is none); reads no unit at or after
// `text + maxUnits`. Null counts 0.
ZNSYS_API size_t np_utf16_length(const uint16_t* text, size_t maxUnits);

// ---- Time stamps and identifiers (znssys) ------------------------------------
//
// A time stamp is a point in time or the span between two, to the
// microsecond: value = seconds + millis / 1000 + micros / 1000000. In a
// normalized stamp millis and micros are 0..999 and only `seconds` carries
// the sign, so a negative span of 1.5 ms is {-1, 998, 500}.
//
// Clocks. By default stamps are wall-clock time, seconds since 1970-01-01
// UTC; that clock jumps (possibly backwards) when the system time is set.
// In safe mode stamps come from the system's monotonic clock instead: it
// never goes back and setting the system time does not move it, but its zero
// is an unspecified moment (the system's start). Both have at least
// microsecond resolution. A span is only meaningful between two stamps of the
// same mode, so safe mode is meant to be switched on at start-up, before any
// stamp is taken; it cannot be switched off again.
//
// Thread safety: every function may be called from any thread.

struct NpStamp {
  int64_t seconds;
  uint16_t millis;  // 0..999
  uint16_t micros;  // 0..999
};

// Fills `*stamp` (normalized) with the current time of the clock of the
// current mode. Returns 0; -1 with `*stamp` untouched when `stamp` is null or
// the clock cannot be read.
ZNSYS_API int np_stamp_current(NpStamp* stamp);

// Stores a - b, normalized, in `*result`, borrowing from the larger units as
// needed; negative differences are represented as described above. Inputs
// need not be normalized (millis or micros above 999 carry into the larger
// unit). A difference beyond the range of a stamp is clamped to
// {INT64_MAX, 999, 999} or {INT64_MIN, 0, 0}. `result` may be `a` or `b`.
// Returns 0; -1 with nothing stored when an argument is null.
ZNSYS_API int np_stamp_diff(const NpStamp* a, const NpStamp* b, NpStamp* result);

// Switches every later np_stamp_current of the process to the monotonic
// clock (see above). Calling it again changes nothing.
ZNSYS_API void np_stamp_set_safe_mode();

// Writes into `buffer` (24 bytes) a zero-terminated text that no other call in
// this process run returns: at most 23 characters of [0-9a-z-], a 9-character
// prefix made once per process from its start time, its process id and random
// bits (renewed in a child after fork), a '-', and a counter in base 36. The
// prefix makes a clash with another process's identifiers unlikely, but only
// uniqueness within the process is promised. Returns 0; -1 when `buffer` is
// null.
ZNSYS_API int np_uniq_s64(char* buffer);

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

// ---- Files (znsfio) ------------------------------------------------------------
//
// Paths are UTF-8. Operations that can fail return 0 on success and a failure
// code otherwise; a failure code is the operating system's error number
// (errno), which np_fio_errdesc turns into a text. Handles are opaque and
// belong to the caller until np_fio_close.
//
// Thread safety: every function may be called from any thread; one handle is
// used by one thread at a time.

struct NpFile;

// Open flags (a bit set). The text layer opens for append with 14 (write,
// create, shared), for reading with 9 (read, shared), for writing with 78
// (write, create, shared, truncate), and probes writability with 0x82.
enum : int {
  NP_FIO_READ = 0x01,        // open for reading
  NP_FIO_WRITE = 0x02,       // open for writing
  NP_FIO_CREATE = 0x04,      // create the file when missing (mode 0666 less umask)
  NP_FIO_SHARED = 0x08,      // others may open the file too (always so here)
  NP_FIO_TRUNCATE = 0x40,    // empty the file at open
  NP_FIO_UNBUFFERED = 0x80,  // every transfer reaches the system (so does every handle here)
  NP_FIO_EXCLUSIVE = 0x100,  // create the file, failing (EEXIST) when it exists
};

// Opens `path` with `flags`, writing the handle to `*handle` on success (null
// `handle`: opens and closes again, as a probe; a probe never waits, so a
// FIFO without a reader fails it with ENXIO). A directory cannot be opened
// (EISDIR). Returns 0 or the failure code (EINVAL for a null path).
ZNSYS_API int np_fio_open(const char* path, int flags, NpFile** handle);
// Closes; a standard-stream handle stays usable (only the C stream on its
// descriptor is flushed). Returns 0, or the failure code of the flush or
// close (the handle is freed either way). A null handle gives 0.
ZNSYS_API int np_fio_close(NpFile* handle);
// Reads up to `count` bytes straight from the system (the layer keeps no
// buffer); returns the bytes read or -1 on failure (np_fio_syserr tells why).
// On a file fewer than `count` means the end (0 there): interrupted and
// partial system reads are retried. On a pipe, terminal or socket a read
// returns what has arrived (at least 1 byte, waiting for it), so interactive
// input is not held back; 0 is the end there.
ZNSYS_API int np_fio_getb(NpFile* handle, void* buffer, int count);
// Writes `count` bytes; returns `count` or -1 on failure. On the standard
// output and error handles, text the process printed through the C streams
// is flushed first, so the two keep their order.
ZNSYS_API int np_fio_putb(NpFile* handle, const void* buffer, int count);
// Moves by `offset` from `origin` (0 start, 1 current position, 2 end);
// returns the new position or a negative number on failure.
ZNSYS_API int64_t np_fio_seek64(NpFile* handle, int64_t offset, int origin);

// What np_fio_stat64 and the directory listing report of a file system entry.
struct NpStatRecord {
  int64_t size;     // bytes
  int64_t mtime;    // last change, seconds since 1970-01-01 UTC
  int32_t time;     // the same as a 32-bit count (saturated at INT32_MAX)
  uint32_t status;  // the entry's permission and type bits (st_mode)
  int32_t type;     // 0 a regular file or other entry, 1 a directory
};
// 0 when `path` exists (following links), filling `*record` when given;
// otherwise the failure code.
ZNSYS_API int np_fio_stat64(const char* path, NpStatRecord* record);
// `size` -1: the preferred transfer size for the handle: 64 KiB, or the file
// system's block size when larger (at most 1 MiB). A positive `size` is
// recorded as the handle's size. The result is the size in use; a null
// handle gives the default.
ZNSYS_API int np_fio_bufsize(NpFile* handle, int size);
// A handle on standard input (0), output (1) or error (2), created on first use
// and shared by the process; null for any other number. Closing it only flushes.
ZNSYS_API NpFile* np_fio_stdstream(int stream);
// The text of a failure code; null when the code has none (0 or unknown).
ZNSYS_API const char* np_fio_errdesc(int code);
// The error number of the last failed operation on `handle` (0 when none).
ZNSYS_API int np_fio_syserr(NpFile* handle);
// Removes a file; 0 or the failure code.
ZNSYS_API int np_fio_unlink(const char* path);
// Renames `from` to `to`, replacing an existing `to` in one step (both in one
// file system); 0 or the failure code.
ZNSYS_API int np_fio_rename(const char* from, const char* to);
// Makes the handle's data and size durable on the storage (fsync); 0 or the
// failure code (also kept for np_fio_syserr).
ZNSYS_API int np_fio_sync(NpFile* handle);
// Cuts the file at the handle's current position (after np_fio_seek64(h,
// 0, 0) it is emptied); 0 or the failure code (also kept for np_fio_syserr).
ZNSYS_API int np_fio_trunc(NpFile* handle);
// Gives the open file the permission bits of the file at `model`, and its
// owner and group as far as the process may change them (a change it may not
// make is skipped). 0 or the failure code.
ZNSYS_API int np_fio_copyattrs(NpFile* handle, const char* model);
// Makes the entries of directory `path` (an empty path: the current one)
// durable, so that a rename or a new file in it survives a crash; 0 or the
// failure code. A file system that cannot flush a directory counts as done.
ZNSYS_API int np_fio_syncdir(const char* path);
// The path a write to `path` reaches: while the path names a symbolic link,
// its target (a relative target taken from the link's directory); a path
// that is no link, or does not exist, as it is. 0 and the path in `buffer`
// of `size` bytes, or the failure code (ELOOP for more than 40 links,
// ENAMETOOLONG when it does not fit, EINVAL for a null argument).
ZNSYS_API int np_fio_resolve(const char* path, char* buffer, size_t size);

// Joins `directory` and `name` with one "/" into `buffer` of `size` bytes: an
// empty directory gives the name alone; a directory already ending in "/"
// gets none added; an absolute `name` is returned as it is. 0 on success;
// ENAMETOOLONG (buffer untouched beyond a terminator at [0]) when the result
// does not fit; EINVAL for a null argument.
ZNSYS_API int np_fio_pcat(const char* directory, const char* name, char* buffer, size_t size);
// Splits `path` at its last "/" into the directory (without that "/", except
// that the root stays "/") and the name after it; a path without "/" has an
// empty directory. 0 on success; ENAMETOOLONG when a part does not fit its
// buffer (both then hold empty texts); EINVAL for a null argument.
ZNSYS_API int np_fio_pparse(const char* path, char* directory, size_t directorySize, char* name,
                            size_t nameSize);

// Creates and opens (read and write) a new file readable and writable by its
// owner only (mode 0600), named `prefix` followed by six random characters,
// in `directory` (null or empty: the system's temporary directory, the
// environment's TMPDIR, else TEMP, else "/tmp"). With a `path` buffer of
// `pathSize` bytes the file's path is written there and the file stays
// until the caller removes it. Without one (null or size 0) the file has no
// name: it is removed as soon as it is made (or never gets a name where the
// file system allows it), so it disappears when closed and nothing is left
// after a crash. 0 and the handle, or the failure code (ENOENT for a missing
// directory, ENAMETOOLONG when the path does not fit `path`, EINVAL for a
// null prefix or handle); on failure nothing is left on disk.
ZNSYS_API int np_fio_tmpfile(const char* directory, const char* prefix, char* path,
                             size_t pathSize, NpFile** handle);

// ---- Directories (znsfio) --------------------------------------------------------

struct NpDir;

// Directory-open flags: which entries the listing reports. "." and ".." are
// reported only with NP_DIR_DOTS; names starting with "." only with
// NP_DIR_HIDDEN.
enum : int {
  NP_DIR_FILES = 0x01,   // regular files and other non-directories
  NP_DIR_HIDDEN = 0x02,  // entries whose name starts with "."
  NP_DIR_DIRS = 0x04,    // subdirectories
  NP_DIR_DOTS = 0x10,    // the "." and ".." entries
};
// Status codes of the directory functions besides 0 (success) and errno-based
// failures, which are reported as NP_DIR_SYSERR_BASE + errno.
enum : int {
  NP_DIR_NOT_FOUND = 2,    // the directory does not exist
  NP_DIR_NOT_A_DIR = 3,    // the path is not a directory
  NP_DIR_ACCESS = 4,       // access denied
  NP_DIR_END = 5,          // np_dir_next*: no more entries
  NP_DIR_SYSERR_BASE = 1000,
};
// Opens a listing of `path`; 0 and the handle, or a status code (an empty
// path: NP_DIR_NOT_FOUND; a null argument: NP_DIR_SYSERR_BASE + EINVAL).
ZNSYS_API int np_dir_open(const char* path, int flags, NpDir** handle);
// The next entry that the flags admit: its full path (directory joined with
// the name) into `buffer` of `size` bytes. 0, NP_DIR_END, or a status code
// (an entry whose path does not fit gives NP_DIR_SYSERR_BASE + ENAMETOOLONG
// and is skipped). np_dir_next_stat also fills `*record` (lstat of the entry:
// a link is reported as itself).
ZNSYS_API int np_dir_next(NpDir* handle, char* buffer, size_t size);
ZNSYS_API int np_dir_next_stat(NpDir* handle, char* buffer, size_t size, NpStatRecord* record);
ZNSYS_API int np_dir_close(NpDir* handle);
// The longest entry path the layer produces, in bytes without the terminator
// (PATH_MAX - 1).
ZNSYS_API size_t np_dir_pathlen();
// The text of a directory status code; null when it has none.
ZNSYS_API const char* np_dir_errdesc(int code);

// ---- Dynamic libraries and the environment (znssys) -------------------------------

struct NpDso;

// np_dso_load option: resolve every symbol at load time (without it symbols
// are resolved on first use). A library always keeps its symbols to itself.
enum : int { NP_DSO_NOW = 4 };
enum : int { NP_DSO_LOAD_FAILED = 3 };

// The platform's file name of library `base`: "lib" + base + ".so". 0, or
// ENAMETOOLONG when it does not fit `size` bytes.
ZNSYS_API int np_dso_mkfname(const char* base, char* buffer, size_t size);
// Loads the library at `path`. 0 and a handle; NP_DSO_LOAD_FAILED with a
// handle that carries only the loader's text (np_dso_loaderr), to be freed
// with np_dso_unload; EINVAL for a null argument (no handle).
ZNSYS_API int np_dso_load(const char* path, int options, NpDso** handle);
// The address of `name` in a loaded library; null when absent or when the
// handle carries a failure.
ZNSYS_API void* np_dso_getsym(NpDso* handle, const char* name);
// Unloads (or frees a failure handle). 0, or EINVAL for a null handle.
ZNSYS_API int np_dso_unload(NpDso* handle);
// The loader's text for a failure handle; "" for a loaded library.
ZNSYS_API const char* np_dso_loaderr(NpDso* handle);

// The environment. Reads and changes through these two functions are safe
// from any thread at once: they share one process-wide lock (readers share
// it, a change excludes everyone), because setenv may move the environment
// block under a concurrent getenv. Code that calls getenv or setenv directly
// is not covered by the lock.
//
// Copies the value of environment variable `name` into `buffer` of `size`
// bytes. 0 when set; ENOENT when not set (buffer then holds an empty text);
// ENAMETOOLONG when the value does not fit (likewise); EINVAL for a null or
// empty name, a name holding "=", or a null buffer.
ZNSYS_API int np_env_get(const char* name, char* buffer, size_t size);
// Sets (`value` not null) or removes (`value` null) a variable; 0 or errno
// (EINVAL for a name as above). Removing an unset variable succeeds.
ZNSYS_API int np_env_set(const char* name, const char* value);
// The name of the process's character set (the locale's codeset, as
// nl_langinfo(CODESET) gives it) into `buffer` of `size` bytes; 0 or
// ENAMETOOLONG.
ZNSYS_API int np_lcinfo_charset(char* buffer, size_t size);
// The encoding identifier (see Encodings below) of the process's character
// set; 24 (every byte a character) when the character layer does not know it.
ZNSYS_API int np_lcinfo_encoding();

// ---- Processes (znssys) ---------------------------------------------------------------
//
// A started program always runs in a process group of its own (so a time-out
// can end it together with everything it started), with its signal mask
// emptied and every signal at its default action. It inherits no descriptor
// of the caller besides the three standard ones set up below: descriptors
// above 2 are closed in the child whatever their close-on-exec flag.

// Thread safety: different handles may be used from different threads at
// once; one handle is used by one thread at a time.

struct NpProc;

// Execution option bits of np_proc_execute and np_proc_shellexec. The core
// passes 128 (the parent's environment), 128 + 32 (the parent's environment
// extended by the record's strings), 128 + 4 = 132 (with the output sent to
// the record's file) and 128 + 32 + 4.
enum : int {
  // The record's file entries apply (input, error and output below). Without
  // it standard input is /dev/null and standard output and error are the
  // caller's own.
  NP_PROC_REDIRECT = 4,
  // The record's fourth entry, a null-terminated array of "NAME=value"
  // strings, joins the child's environment; a later string replaces an
  // earlier one of the same name, and one without "=" is ignored.
  NP_PROC_ENVIRONMENT = 32,
  // The child's environment starts from a copy of the caller's (read under
  // the lock of np_env_get / np_env_set). Without it the child's environment
  // holds only the record's strings (empty without NP_PROC_ENVIRONMENT).
  NP_PROC_INHERIT_ENV = 128,
  // When np_proc_wait times out, the whole process group is ended: SIGTERM,
  // then SIGKILL after a grace of NP_PROC_GRACE_MS milliseconds (or as soon
  // as the program has ended), and the program is reaped.
  NP_PROC_KILL_ON_TIMEOUT = 256,
};
enum : int { NP_PROC_GRACE_MS = 500 };

// The redirection record: four entries, each null when not used.
struct NpProcRedirect {
  // 1: file standard input reads from (with NP_PROC_REDIRECT); null is
  //    /dev/null.
  const char* input;
  // 2: file standard error is written to, created 0600 or emptied (with
  //    NP_PROC_REDIRECT); null sends standard error where standard output goes.
  const char* error;
  // 3: file standard output is written to, created 0600 or emptied (with
  //    NP_PROC_REDIRECT); null is /dev/null.
  const char* output;
  // 4: the environment strings (with NP_PROC_ENVIRONMENT).
  const char* const* environment;
};

// Wait statuses written by np_proc_wait.
enum : int {
  NP_PROC_ENDED = 0,     // the program ended with exit code 0
  NP_PROC_RUNNING = 1,   // time-out: the program still runs (wait again or destroy)
  NP_PROC_KILLED = 2,    // time-out: the group was ended and the program reaped
  NP_PROC_ABNORMAL = 3,  // the program ended with a non-zero exit code or by a signal
};

// Starts the program argv[0] (a name without "/" is looked up in the
// caller's PATH) with the arguments argv[0..] up to the null entry, the
// `options` bits above and `redirect` (null: every entry null). Returns 0
// and the handle of the running program in `*handle`. On failure returns the
// failure code (the errno value: ENOENT for a missing program or redirection
// file, EACCES, ...) and still writes a handle that carries only the failure
// text (np_proc_geterr), to be freed with np_proc_destroy; only EINVAL (null
// argv, empty argv or null `handle`) and ENOMEM may leave `*handle` null.
ZNSYS_API int np_proc_execute(const char* const* argv, int options, const NpProcRedirect* redirect,
                              NpProc** handle);
// Runs the command line `line` through "/bin/sh -c", the line passed as one
// argument; otherwise as np_proc_execute.
ZNSYS_API int np_proc_shellexec(const char* line, int options, const NpProcRedirect* redirect,
                                NpProc** handle);
// Waits at most `timeout` SECONDS for the program to end (0: only looks;
// negative: no limit) and writes the outcome to `*status` and `*exitCode`
// (either may be null):
//   NP_PROC_ENDED     exit code 0;
//   NP_PROC_ABNORMAL  the exit code, or minus the signal number (-9 for
//                     SIGKILL) for a program ended by a signal;
//   NP_PROC_RUNNING   time-out without NP_PROC_KILL_ON_TIMEOUT; exit code 0;
//   NP_PROC_KILLED    time-out with NP_PROC_KILL_ON_TIMEOUT; the exit code or
//                     minus the signal as the program ended.
// A time-out is never reported as NP_PROC_ENDED, and np_proc_geterr then
// describes it. A program that has ended is reaped at once (no zombie);
// waiting again repeats its outcome. Returns 0, or EINVAL for a null handle
// or one that carries a start failure, or the errno of a failed system call
// (np_proc_geterr describes it).
ZNSYS_API int np_proc_wait(NpProc* handle, int timeout, int* status, int* exitCode);
// Frees the handle. A program that has not ended and not been reaped is
// ended with its group as on a time-out with NP_PROC_KILL_ON_TIMEOUT, so
// neither a zombie nor a stray process outlives the handle. 0, or EINVAL for
// a null handle.
ZNSYS_API int np_proc_destroy(NpProc* handle);
// The text of the handle's last failure or time-out; "" when there was none.
// A null handle gives a fixed text. Valid until the next call on the handle.
ZNSYS_API const char* np_proc_geterr(NpProc* handle);
// The program's process id (also its process group id); -1 for a null handle
// or one that carries a start failure.
ZNSYS_API int np_proc_getpid(NpProc* handle);

// ---- Encodings (znschr) -------------------------------------------------------------
//
// Encodings are named by small integers (encoding.cc holds the table):
//
//   0 UTF-8          45 UTF-16BE      46 UTF-16LE      47 UTF-32BE   48 UTF-32LE
//   7 UCS-2BE         8 UCS-2LE       (7 and 8 are read and written exactly as
//                                      45 and 46, surrogate pairs included)
//   1 US-ASCII       24 ISO-8859-1    (24 also stands for a character set
//                                      without an identifier: every byte reads)
//  25 ISO-8859-15    26 windows-1252  27 Shift_JIS     28 GB18030
//  37 IBM037         38 IBM1047       (EBCDIC, property NP_ENC_NEL)
//
// The Unicode encodings are converted here; the code pages come from ICU
// (single-byte ones, and reading Shift_JIS one character at a time, through
// tables taken from ICU once).

// Property bits of np_uchar_encprop.
enum : int {
  NP_ENC_NEL = 0x10,  // lines end with NEL (U+0085) by default (EBCDIC)
};
// Status results of np_uchar_chscan.
enum : int {
  NP_CHSCAN_INVALID = -1,     // not a character; *length bytes are to be skipped (>= 1)
  NP_CHSCAN_INCOMPLETE = -2,  // the bytes end inside a character; *length = bytes available
};

// The identifier of the encoding called `name` (its table name or an alias ICU
// knows, compared without regard to case and punctuation); -1 when unknown.
ZNSYS_API int np_uchar_getenc(const char* name);
// The table name of `encoding`; null when the identifier is unknown.
ZNSYS_API const char* np_uchar_encname(int encoding);
// The property bits of `encoding`; -1 when unknown.
ZNSYS_API int np_uchar_encprop(int encoding);
// The most bytes one character takes in `encoding`; -1 when unknown.
ZNSYS_API int np_uchar_chsize_max(int encoding);
// The most UTF-8 bytes one character of `encoding` turns into (an undecodable
// sequence counted as U+FFFD); -1 when unknown.
ZNSYS_API int np_uchar_xcsize_max(int encoding);
// Reads one character of `encoding` from the `available` bytes at `bytes`
// (never more). Returns its code point (0 for a NUL character) with its byte
// count in `*length`, or NP_CHSCAN_INVALID / NP_CHSCAN_INCOMPLETE as above.
// An invalid result always consumes at least one byte, so a caller cannot
// loop. An unknown encoding or `available` 0 gives NP_CHSCAN_INVALID with
// *length = available.
ZNSYS_API int32_t np_uchar_chscan(int encoding, const char* bytes, size_t available, int* length);
// Converts `bytes` bytes of `encoding` into UTF-8 (encoding → UTF-8). Each
// invalid or incomplete sequence becomes U+FFFD; NUL characters are kept.
// Returns the UTF-8 bytes the whole input converts to and writes as many
// whole characters as fit into `out` (`outSize` bytes; null measures);
// `*consumed` (when given) receives the input bytes behind what was written
// (0 when measuring). Bytes of `out` after those written may be overwritten;
// none at or after `out + outSize`. No byte at or after `bytes + length` is
// read. The result and the bytes agree with reading the input one character
// at a time with np_uchar_chscan. -1 for an unknown encoding.
ZNSYS_API int64_t np_uchar_encode(int encoding, const char* bytes, size_t length, char* out,
                                  size_t outSize, size_t* consumed);
// Converts UTF-8 text into `encoding` (UTF-8 → encoding), the reverse of
// np_uchar_encode, with the same result and buffer rules. Each invalid UTF-8
// sequence (its maximal subpart) is read as U+FFFD; a character the encoding
// cannot represent (U+FFFD included) is written as the encoding's "?". The
// Unicode encodings and GB18030 represent every character. Converting a
// single character into a 16-byte buffer is cheap in every encoding.
ZNSYS_API int64_t np_uchar_decode(int encoding, const char* text, size_t length, char* out,
                                  size_t outSize, size_t* consumed);

#endif  // ZNB_PLATFORM_ZNSYS_H_
