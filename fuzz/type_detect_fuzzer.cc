// determineType over any bytes: never a crash, always one of the five kinds,
// and a kind the text can plausibly hold: a number has a digit and only
// number characters, a decimal number a ".", a boolean word at most five
// characters.

#include <string>

#include "fuzz/fuzz_support.h"
#include "znb/type_detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ZnbString source = znb::fuzz::owned(text);
  const determinedType type = determineType(source);
  // Texts end at their first zero byte.
  const std::string c = text.substr(0, text.find('\0'));
  switch (type) {
    case kDeterminedBoolean:
      if (c.size() > 5) znb::fuzz::fail("long boolean word", c);
      break;
    case kDeterminedInteger:
    case kDeterminedDecimal: {
      bool digit = false;
      for (char ch : c) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u >= 0x80) continue;  // digits of other scripts
        digit = digit || (ch >= '0' && ch <= '9');
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == ' ' || ch == '+' || ch == '-' || ch == 'e' ||
              ch == 'E'))
          znb::fuzz::fail("number with a foreign character", c);
      }
      const bool point = c.find('.') != std::string::npos;
      if (point != (type == kDeterminedDecimal)) znb::fuzz::fail("decimal point and kind disagree", c);
      if (!digit && c.find_first_of("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f"
                                    "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f"
                                    "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xab\xac\xad\xae\xaf"
                                    "\xb0\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xbb\xbc\xbd\xbe\xbf") ==
                        std::string::npos)
        znb::fuzz::fail("number without a digit", c);
      break;
    }
    case kDeterminedDate:
    case kDeterminedString:
      break;
    default:
      znb::fuzz::fail("kind out of range", std::to_string(static_cast<int>(type)));
  }
  // The same text gives the same kind.
  if (determineType(source) != type) znb::fuzz::fail("kind changed between calls", c);
  return 0;
}
