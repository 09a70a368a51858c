// The attribute parser: any text and separator split without harm, into as
// many attributes as the text has non-empty pieces; a piece with nothing to
// trim or unescape is its own raw attribute, and splitting it into name and
// value loses nothing.

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "znb/parse.h"

using znb::fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  znb::fuzz::Input in(data, size);
  const char given = static_cast<char>(in.byte());
  const std::string text = in.rest().c_str();  // the parser sees the text up to a NUL
  const char separator = given == '\0' ? ';' : given;

  ZnbParse parser;
  ZNB_FUZZ_CHECK(parser.parse(znb::fuzz::owned(text), given));

  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t cut; (cut = text.find(separator, start)) != std::string::npos; start = cut + 1)
    if (cut > start) pieces.push_back(text.substr(start, cut - start));
  if (start < text.size()) pieces.push_back(text.substr(start));
  ZNB_FUZZ_CHECK(parser.getAttributeCount() == static_cast<int>(pieces.size()), text);

  ZnbParse copy(parser);
  for (int i = 0; i < parser.getAttributeCount(); ++i) {
    ZnbString raw, name, value;
    ZNB_FUZZ_CHECK(parser.getAttributeRaw(i, &raw));
    ZNB_FUZZ_CHECK(parser.getAttribute(i, &name, &value));
    ZnbString copied;
    ZNB_FUZZ_CHECK(copy.getAttributeRaw(i, &copied) && bytes(copied) == bytes(raw));
    const std::string& piece = pieces[static_cast<size_t>(i)];
    // Only ASCII graphic pieces without "%": nothing to trim or unescape.
    bool plain = true;
    for (const char c : piece) plain = plain && c > ' ' && c < 0x7F && c != '%';
    if (!plain) continue;
    ZNB_FUZZ_CHECK(bytes(raw) == piece, piece, bytes(raw));
    const std::string n = bytes(name), v = bytes(value);
    if (name.isNull()) {
      // No name: all value, or an "=" with nothing (or blanks) before it.
      ZNB_FUZZ_CHECK(v == piece || "=" + v == piece || (value.isNull() && piece.back() == '='), piece, v);
    } else {
      ZNB_FUZZ_CHECK(n + "=" + v == piece, piece, n + "=" + v);
    }
  }
  ZnbString ignored;
  ZNB_FUZZ_CHECK(!parser.getAttributeRaw(parser.getAttributeCount(), &ignored));
  ZNB_FUZZ_CHECK(!parser.getAttribute(-1, &ignored, &ignored));
  return 0;
}
