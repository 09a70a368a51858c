// Formatting text into a ZnbString, and unique identifiers.
//
// znbStringFormat is not printf: it knows a small fixed set of conversions,
// has no flags, widths or precisions, formats every integer in decimal through
// its 64-bit form, writes floating point with '.' whatever the C locale, and
// inserts a ZnbString directly.
//
//   ZnbString text = znbStringFormat("Failed to authenticate user '%s' (%s).", user, reason);
//   ZnbString uri = znbStringFormat("%s://%S/%I64u", scheme, &host, id);
//
// Conversions (each takes exactly one argument, in order):
//   %%            a '%' (no argument)
//   %d            int
//   %ld  %li      int (32 bits, NOT long)
//   %lu           unsigned int (32 bits, NOT unsigned long)
//   %lld %lli     int64_t (any number of further 'l's: %llld is %lld)
//   %llu          uint64_t
//   %I64i         int64_t
//   %I64u         uint64_t
//   %g            double, as ZnbString::assign(double) writes it ("%.15g", '.')
//   %s            const char*; null appends nothing
//   %S            const ZnbString* (never null)
// Anything else is copied, taking no argument:
//   '%' and any other character: both ('%5d' gives "%5d": '%5', then 'd');
//   '%l' or '%ll...' and a character that is not 'd', 'i' or 'u': "%l" and
//   that character ("%llx" gives "%lx");
//   '%I' not followed by "64i" or "64u": only '%' ("%Ix" gives "%x");
//   a '%', '%l' or '%ll...' that ends the format: "%" or "%l".
//
// Null and empty. The result starts null and every piece is appended to it
// with the rules of ZnbString::append: a format that yields no piece (the
// empty format, or only a %S of a null string) gives a null string; "%s" of an
// empty or null text gives an empty, non-null one; a %S met while the result
// is still null takes its argument's state as operator= would (sharing its
// text, or leaving the result null).
//
// Running out of memory is not reported: text that could not be appended is
// missing from the result, which stays a valid string.
//
// Thread safety: both functions may be called from any thread; a %S argument
// follows the rules of ZnbString (it must not be changed meanwhile).

#ifndef ZNB_FORMAT_H_
#define ZNB_FORMAT_H_

#include "znb/export.h"
#include "znb/string.h"

// The formatted text, as described above. A null `format` gives a null
// string. REQUIRES: the arguments match the conversions; nothing checks them.
ZNB_CORE_API ZnbString znbStringFormat(const char* format, ...);

// A new identifier, unique within this process run, as an owned string of at
// most 23 characters (np_uniq_s64 of the portable layer). Null only when
// memory runs out.
ZNB_CORE_API ZnbString znbGetUUID();

#endif  // ZNB_FORMAT_H_
