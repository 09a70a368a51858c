// Portable system layer: characters and number parsing (files, directories,
// encodings, dates and processes join this header as the system needs them).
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

#endif  // ZNB_PLATFORM_ZNSYS_H_
