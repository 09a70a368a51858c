// determineType: boolean words, dates, numbers, else string.

#include "znb/type_detect.h"

#include "znsys.h"

namespace {

// The width of the character at `p` (1 for an invalid sequence, so that the
// walk always moves on; 0 at the terminator).
int widthAt(const char* p) {
  if (*p == '\0') return 0;
  int width = 0;
  np_uchar_toint(p, &width);
  return width > 0 ? width : 1;
}

bool isBooleanWord(const ZnbString& text) {
  static const char* const kWords[] = {"yes", "no", "true", "false", "t", "f", "y", "n"};
  // Every word is at most five characters: longer texts skip the compares.
  if (text.length() > 5) return false;
  for (const char* word : kWords)
    if (text.compare(word, false) == 0) return true;
  return false;
}

// Optional white space, digits, optionally "." and digits, optional white
// space, and nothing else. Such texts are never taken for dates.
bool isPlainNumber(const char* p) {
  int width = 0;
  while (np_uchar_isspace(p, &width) != 0) p += width;
  while (np_uchar_isdigit(p, &width) != 0) p += width;
  if (*p == '.') {
    ++p;
    while (np_uchar_isdigit(p, &width) != 0) p += width;
  }
  while (np_uchar_isspace(p, &width) != 0) p += width;
  return *p == '\0';
}

bool isDate(const char* text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (zns_string_to_date(text, &year, &month, &day, &hour, &minute, &second, 0) != 0) return false;
  return (year != 0 && month != 0 && day != 0) || (hour != 0 && minute != 0 && second != 0);
}

determinedType classifyNumber(const char* p) {
  int letters = 0, digits = 0, exponents = 0, signs = 0, points = 0;
  char previous = '\0';  // the previous character when it was ASCII
  bool previousDigit = false;
  while (*p != '\0') {
    int width = 0;
    const char c = *p;
    bool digit = false;
    if (c == 'E' || c == 'e') {
      if (!previousDigit) return kDeterminedString;
      ++exponents;
    } else if (np_uchar_isalpha(p, &width) != 0) {
      ++letters;
    } else if (np_uchar_isdigit(p, &width) != 0) {
      ++digits;
      digit = true;
    } else if (c == '+' || c == '-') {
      if (previous != '\0' && previous != 'E' && previous != 'e') return kDeterminedString;
      ++signs;
    } else if (c == '.') {
      ++points;
    } else if (c != ' ') {
      return kDeterminedString;  // any other character is invalid
    }
    if (letters > 0) return kDeterminedString;
    previousDigit = digit;
    previous = static_cast<unsigned char>(c) < 0x80 ? c : '\x01';
    p += widthAt(p);
  }
  if (digits == 0 || exponents > 1 || signs > 2 || points > 1) return kDeterminedString;
  return points == 1 ? kDeterminedDecimal : kDeterminedInteger;
}

}  // namespace

determinedType determineType(ZnbString text) {
  if (text.isNull() || text.length() == 0) return kDeterminedString;
  if (isBooleanWord(text)) return kDeterminedBoolean;
  const char* p = text.asCstr();
  if (!isPlainNumber(p) && isDate(p)) return kDeterminedDate;
  return classifyNumber(p);
}
