// Escaping and unescaping of URI components: any bytes unescape without
// harm, and a valid UTF-8 text escaped with "%" among the extra characters
// reads back unchanged.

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

  // The caller's extra characters, used as a count into an arbitrary text.
  ZnbString escaped;
  if (getEscapeStringForURI(source, extra.c_str(), static_cast<int64_t>(extra.size()), &escaped, nullptr)) {
    for (const char c : bytes(escaped)) ZNB_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, bytes(escaped));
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
