// The writer of the older block form of stored secrets, which the library
// only reads (zns_xc_read; the form is described in znsys.h). Kept apart from
// the reader on purpose: a change to either that breaks texts written by
// earlier installations shows up as a failed round trip.
#pragma once

#include <cstdint>
#include <string>

namespace znb::testing {

// "*X" and two upper-case hex digits per byte of `plain`, each byte XORed
// with the key stream. An empty secret is written as the empty text.
inline std::string xcEncode(const std::string& plain) {
  if (plain.empty()) return "";
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "*X";
  uint32_t stream = 0x5A17C0DEu;
  for (const char c : plain) {
    stream = stream * 1103515245u + 12345u;
    const auto byte = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ ((stream >> 16) & 0xFF));
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

}  // namespace znb::testing
