// The UTF-8 lead-byte table shared by the character scanner and the UTF-16
// converter, so that both read exactly the same sequences as well-formed.
// It exists purely as an implementation detail of the portable layer.

#ifndef ZNB_PLATFORM_SYS_UTF8_LEAD_H_
#define ZNB_PLATFORM_SYS_UTF8_LEAD_H_

#include <array>
#include <cstddef>

namespace znb::detail {

// What a lead byte allows: the sequence length (0 for a byte that cannot start
// a character) and the range of the second byte, which is where overlong
// forms, encoded surrogates and values above U+10FFFF are ruled out. Later
// bytes are plain continuation bytes 80..BF. Four bytes wide, so one load
// fetches it.
struct alignas(4) Utf8Lead {
  unsigned char length;
  unsigned char low;
  unsigned char high;
};

constexpr std::array<Utf8Lead, 256> makeUtf8LeadTable() {
  std::array<Utf8Lead, 256> table{};
  for (int b = 0; b < 256; ++b) {
    Utf8Lead lead{0, 0x80, 0xBF};
    if (b < 0x80) {
      lead.length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      lead.length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      lead.length = 3;
      if (b == 0xE0) lead.low = 0xA0;   // shorter forms are overlong
      if (b == 0xED) lead.high = 0x9F;  // ED A0..BF encodes surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      lead.length = 4;
      if (b == 0xF0) lead.low = 0x90;   // overlong
      if (b == 0xF4) lead.high = 0x8F;  // above U+10FFFF
    }
    table[static_cast<size_t>(b)] = lead;
  }
  return table;
}

inline constexpr std::array<Utf8Lead, 256> kUtf8Lead = makeUtf8LeadTable();

}  // namespace znb::detail

#endif  // ZNB_PLATFORM_SYS_UTF8_LEAD_H_
