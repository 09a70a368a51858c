// The UTF-8 lead-byte table shared by the character scanner and the UTF-16
// converter, so that both read exactly the same sequences as well-formed.
// It exists purely as an implementation detail of the portable layer.

#ifndef ZNB_PLATFORM_SYS_UTF8_LEAD_H_
#define ZNB_PLATFORM_SYS_UTF8_LEAD_H_

#include <array>
#include <cstddef>
#include <cstdint>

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

// Bytes of the UTF-8 form of scalar value c.
inline size_t utf8Width(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Writes the UTF-8 form of scalar value c at d; returns the bytes written.
__attribute__((always_inline)) inline size_t putUtf8(uint32_t c, unsigned char* d) {
  if (c < 0x80) {
    d[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    d[0] = static_cast<unsigned char>(0xC0 | c >> 6);
    d[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    d[0] = static_cast<unsigned char>(0xE0 | c >> 12);
    d[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
    d[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  d[0] = static_cast<unsigned char>(0xF0 | c >> 18);
  d[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
  d[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
  d[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace znb::detail

#endif  // ZNB_PLATFORM_SYS_UTF8_LEAD_H_
