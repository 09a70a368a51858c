/*
 * Checks the texts a directory stores and folds ASCII case. checkName and checkText first compare
 * the byte length with their cap, then pass the string to utf8Problem, which decodes it one
 * sequence at a time and returns the first reason to refuse it. refuse turns that reason into a
 * sentence naming the field and returns false. checkName also refuses an empty value, while
 * checkText accepts one and keeps tab and line feed.
 */
#include "directory_text.h"

#include <cstdint>

namespace hvtk {

namespace {

// Limits count bytes, not characters; the error texts below repeat 256 and 4096 literally, so
// change them together.
constexpr size_t kMaxNameBytes = 256;
constexpr size_t kMaxTextBytes = 4096;

// Why `value` is not well-formed UTF-8 without controls, or nullptr when it
// is. Overlong forms, surrogates and code points above U+10FFFF are refused;
// `allowTabAndNewline` lets free texts keep their layout.
const char* utf8Problem(const std::string& value, bool allowTabAndNewline) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  const size_t size = value.size();
  for (size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    uint32_t code = 0;
    size_t length = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // Lead bytes 0xC0 and 0xC1 reach the else branch and are refused, since they could only
      // start overlong two-byte forms.
      code = lead & 0x1Fu;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0Fu;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07u;
      length = 4;
    } else {
      return "is not valid UTF-8";
    }
    // A sequence cut off by the end of the string, such as a lone trailing 0xE2, is refused before
    // any byte past the end is read.
    if (size - i < length) return "is not valid UTF-8";
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return "is not valid UTF-8";
      code = code << 6 | (bytes[i + k] & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is refused as overlong; F4 90 80 80 decodes to
    // 0x110000 and is refused as too large.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return "is not valid UTF-8";
    }
    // Also covers DEL and the C1 range U+0080 to U+009F, which arrive as two-byte sequences.
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    if (control && !(allowTabAndNewline && (code == '\t' || code == '\n'))) return "holds a control character";
    i += length;
  }
  return nullptr;
}

bool refuse(const std::string& field, const std::string& why, std::string* error) {
  *error = "The " + field + " " + why + ".";
  return false;
}

}  // namespace

bool checkName(const std::string& field, const std::string& value, std::string* error) {
  if (value.empty()) return refuse(field, "is empty", error);
  if (value.size() > kMaxNameBytes) {
    return refuse(field, "is " + std::to_string(value.size()) + " bytes long; at most 256 are allowed", error);
  }
  if (const char* problem = utf8Problem(value, false)) return refuse(field, problem, error);
  return true;
}

bool checkText(const std::string& field, const std::string& value, std::string* error) {
  if (value.size() > kMaxTextBytes) {
    return refuse(field, "is " + std::to_string(value.size()) + " bytes long; at most 4096 are allowed", error);
  }
  if (const char* problem = utf8Problem(value, true)) return refuse(field, problem, error);
  return true;
}

// Bytes of multibyte UTF-8 sequences are all 0x80 or above, so folding never alters them.
std::string asciiLower(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string asciiUpper(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

}  // namespace hvtk
