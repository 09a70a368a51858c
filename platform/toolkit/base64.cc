/*
 * Encodes bytes as padded base64 and decodes such text back. Encoding packs each group of up to
 * three bytes into 24 bits and writes four alphabet characters, with '=' for the missing ones.
 * Decoding reverses this one group of four at a time, appending to a cleared vector.
 */
#include "base64.h"

#include <cstdint>

namespace hvtk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void base64Encode(const unsigned char* in, size_t size, char* out) {
  for (size_t i = 0; i < size; i += 3) {
    const size_t left = size - i;
    // A short final group is filled with zero bits: the single byte 0x4D gives group 0x4D0000,
    // written as "TQ==".
    const uint32_t group = uint32_t{in[i]} << 16 | (left > 1 ? uint32_t{in[i + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{in[i + 2]} : 0);
    *out++ = kAlphabet[group >> 18 & 63];
    *out++ = kAlphabet[group >> 12 & 63];
    *out++ = left > 1 ? kAlphabet[group >> 6 & 63] : '=';
    *out++ = left > 2 ? kAlphabet[group & 63] : '=';
  }
}

std::string base64Encode(const unsigned char* in, size_t size) {
  std::string out(base64Size(size), '\0');
  base64Encode(in, size, out.data());
  return out;
}

bool base64Decode(const char* in, size_t size, std::vector<unsigned char>* out) {
  // A length that is not a multiple of four fails before out is cleared; a failure later on leaves
  // the groups decoded so far in out.
  if (size % 4 != 0) return false;
  out->clear();
  out->reserve(size / 4 * 3);
  for (size_t i = 0; i < size; i += 4) {
    const bool last = i + 4 == size;
    // pad counts '=' only in the last group; a '=' in any earlier position reaches base64Value
    // below and fails there.
    const int pad = last ? (in[i + 3] == '=') + (in[i + 3] == '=' && in[i + 2] == '=') : 0;
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      const int value = j < 4 - static_cast<size_t>(pad) ? base64Value(in[i + j]) : 0;
      if (value < 0) return false;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    // The bits past the kept bytes must be zero, so "TR==" is rejected while "TQ==" decodes to
    // 0x4D.
    if ((pad == 1 && (group & 0xff) != 0) || (pad == 2 && (group & 0xffff) != 0)) return false;
    out->push_back(static_cast<unsigned char>(group >> 16));
    if (pad < 2) out->push_back(static_cast<unsigned char>(group >> 8 & 0xff));
    if (pad < 1) out->push_back(static_cast<unsigned char>(group & 0xff));
  }
  return true;
}

}  // namespace hvtk
