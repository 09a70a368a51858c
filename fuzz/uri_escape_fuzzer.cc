// Escaping and unescaping of URI components: any bytes unescape without
// harm, and a valid UTF-8 text escaped with "%" among the extra characters
// reads back unchanged.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "znb/uri.h"

using znb::fuzz::bytes;
using znb::fuzz::owned;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  znb::fuzz::Input in(data, size);
  const std::string extra = in.text(8, '\n');
  const std::string text = in.rest();
  const ZnbString source = owned(text);

  ZnbString decoded;
  ZNB_FUZZ_CHECK(getUnEscapeStringFromURI(source, &decoded));
  ZNB_FUZZ_CHECK(decoded.cStrSize() <= source.cStrSize(), bytes(source), bytes(decoded));

  // Any extra characters: the result is ASCII, and none of the extra
  // characters is left as it was (those that escapes themselves are made of
  // cannot be told apart).
  ZnbString escaped;
  if (getEscapeStringForURI(source, extra.c_str(), static_cast<int64_t>(extra.size()), &escaped, nullptr)) {
    const std::string out = bytes(escaped);
    for (const char c : out) ZNB_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, out);
    for (const char c : std::string(extra.c_str())) {  // up to a NUL
      if (static_cast<unsigned char>(c) >= 0x80 || std::strchr("%0123456789ABCDEF", c) != nullptr) continue;
      ZNB_FUZZ_CHECK(out.find(c) == std::string::npos, extra, out);
    }
  }

  // "%" escaped too: the round trip is exact for valid text (NUL ends it).
  const std::string plain = bytes(source);
  ZnbString withPercent;
  const bool ok = getEscapeStringForURI(source, "% ?#", 4, &withPercent, nullptr);
  ZNB_FUZZ_CHECK(ok == znb::fuzz::validUtf8(plain), plain);
  if (ok) {
    ZnbString back;
    ZNB_FUZZ_CHECK(getUnEscapeStringFromURI(withPercent, &back));
    ZNB_FUZZ_CHECK(bytes(back) == plain, plain, bytes(back));
  }
  return 0;
}
