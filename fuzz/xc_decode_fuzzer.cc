// The older block form of stored secrets: decoding any bytes, and writer ->
// reader round trips. Input: a selector byte (even: decode, odd: round
// trip), then the text (up to its first NUL).
//
// Checked: a read never writes more than one block plus its terminator (the
// output buffer is exactly ZNS_XC_OUTPUT_SIZE bytes, so the sanitizer sees
// an over-run) and terminates what it wrote; a text not beginning with "*X"
// comes back byte for byte; a text wholly in the older form gives one byte
// per digit pair. A round trip through the test writer gives the secret back.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/testing/xc_encoder.h"
#include "znsys.h"

namespace {

// Decodes as the library's users do: one read at each multiple of the block
// size up to and including the length.
std::string decodeAll(const std::string& text) {
  ZnsXcState state;
  zns_xc_reset(&state);
  std::string joined;
  for (size_t offset = 0; offset <= text.size(); offset += ZNS_XC_BLOCK) {
    std::vector<char> out(ZNS_XC_OUTPUT_SIZE, '#');
    const int n = zns_xc_read(&state, text.c_str() + offset, out.data());
    ZNB_FUZZ_CHECK(n >= 0 && n <= ZNS_XC_BLOCK, "read count out of range", text);
    ZNB_FUZZ_CHECK(out[static_cast<size_t>(n)] == '\0', "block not terminated", text);
    joined.append(out.data(), static_cast<size_t>(n));
  }
  return joined;
}

bool wholeOlderForm(const std::string& text) {
  if (text.size() < 4 || text.compare(0, 2, "*X") != 0 || text.size() % 2 != 0) return false;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  znb::fuzz::Input in(data, size);
  const bool roundTrip = (in.byte() & 1) != 0;
  const std::string text = in.text(16 * 1024);
  if (roundTrip) {
    const std::string encoded = znb::testing::xcEncode(text);
    ZNB_FUZZ_CHECK(decodeAll(encoded) == text, text, encoded);
    return 0;
  }
  const std::string decoded = decodeAll(text);
  if (text.compare(0, 2, "*X") != 0) {
    ZNB_FUZZ_CHECK(decoded == text, text, decoded);
  } else if (wholeOlderForm(text)) {
    ZNB_FUZZ_CHECK(decoded.size() == (text.size() - 2) / 2, "older form not decoded whole", text);
  }
  return 0;
}
