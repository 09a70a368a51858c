// The LDIF reader on any bytes. A file it refuses gets a text that names a
// line of the file; a file it accepts, written out again with every value
// in base64 and folded at 76 columns, reads back to the same entries.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ldif.h"

namespace {

std::string base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// "name:: base64" folded: continuation lines start with one space.
void line(std::string* out, const std::string& name, const std::string& value) {
  const std::string text = name + ":: " + base64(value);
  for (size_t i = 0; i < text.size(); i += 76) {
    if (i > 0) *out += ' ';
    *out += text.substr(i, 76);
    *out += '\n';
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<hvtk::ldif::Entry> entries;
  std::string error;
  if (!hvtk::ldif::parse(text, &entries, &error)) {
    if (error.compare(0, 5, "line ") != 0) abort();
    const long number = std::strtol(error.c_str() + 5, nullptr, 10);
    long lines = 1;
    for (char c : text) lines += c == '\n';
    if (number < 1 || number > lines) abort();
    return 0;
  }
  std::string again = "version: 1\n";
  for (const hvtk::ldif::Entry& e : entries) {
    again += '\n';
    line(&again, "dn", e.dn);
    for (const hvtk::ldif::Attribute& a : e.attributes) line(&again, a.type + a.options, a.value);
  }
  std::vector<hvtk::ldif::Entry> back;
  if (!hvtk::ldif::parse(again, &back, &error) || back.size() != entries.size()) abort();
  for (size_t i = 0; i < back.size(); ++i) {
    if (back[i].dn != entries[i].dn || back[i].attributes.size() != entries[i].attributes.size()) abort();
    for (size_t j = 0; j < back[i].attributes.size(); ++j) {
      const hvtk::ldif::Attribute& x = back[i].attributes[j];
      const hvtk::ldif::Attribute& y = entries[i].attributes[j];
      if (x.type != y.type || x.options != y.options || x.value != y.value) abort();
    }
  }
  return 0;
}
