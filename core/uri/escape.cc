// Percent escaping of URI components, and the small text helpers the URI
// kinds share.

#include <cstring>
#include <new>

#include "core/uri/uri_impl.h"
#include "znb/uri.h"
#include "znsys.h"

namespace znb::detail {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendEscapedByte(unsigned char c, std::string* out) {
  const char escaped[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
  out->append(escaped, 3);
}

unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Assigns the text at `text`, ended by a terminator at text[bytes], to *out.
// Throws std::bad_alloc when the string could not be made.
void assignTerminated(ZnbString* out, const char* text, size_t bytes) {
  // An empty text borrows a constant: it needs no record, and a borrowed
  // constant outlives every string that refers to it.
  if (bytes == 0) {
    *out = ZnbString("", true);
    return;
  }
  out->assign(text);
  // A string that could not be made is null; a component must never be
  // taken for absent because memory ran out.
  if (out->isNull()) throw std::bad_alloc();
}

}  // namespace

ZnbString makeString(std::string_view bytes) {
  ZnbString result;
  setString(&result, bytes);
  return result;
}

void setString(ZnbString* out, std::string_view bytes) {
  // ZnbString copies up to a terminator, so the bytes need one behind them;
  // most components are short enough to get it on the stack. Assigning in
  // place spares the count updates a copy of a temporary would cost.
  char buffer[256];
  if (bytes.size() < sizeof buffer) {
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    assignTerminated(out, buffer, bytes.size());
  } else {
    const std::string text(bytes);
    assignTerminated(out, text.c_str(), text.size());
  }
}

bool startsWithIgnoreCase(std::string_view text, std::string_view lowerAscii) {
  return text.size() >= lowerAscii.size() && equalsIgnoreCase(text.substr(0, lowerAscii.size()), lowerAscii);
}

bool equalsIgnoreCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (lowerAscii(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower[i])) return false;
  return true;
}

bool escapeAppend(std::string_view text, std::string_view extra, std::string* out) {
  bool escapeAscii[128] = {};
  for (char c : extra)
    if (static_cast<unsigned char>(c) < 0x80) escapeAscii[static_cast<unsigned char>(c)] = true;
  out->reserve(out->size() + text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A run of one-byte characters that stay as they are goes in at once (the
    // character layer would read each of them as itself).
    size_t run = i;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80 &&
           !escapeAscii[static_cast<unsigned char>(text[run])])
      ++run;
    out->append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendEscapedByte(c, out);
      ++i;
      continue;
    }
    int width = 0;
    if (np_uchar_toint(text.data() + i, &width) < 0 || width <= 0) return false;
    for (int k = 0; k < width; ++k) appendEscapedByte(static_cast<unsigned char>(text[i + k]), out);
    i += static_cast<size_t>(width);
  }
  return true;
}

ZnbString escapedOrAsIs(const ZnbString& text, std::string_view extra) {
  std::string escaped;
  if (!escapeAppend(view(text), extra, &escaped)) return text;
  return makeString(escaped);
}

size_t unescapeInto(std::string_view text, char* out) {
  char* w = out;
  size_t i = 0;
  while (i < text.size()) {
    const void* found = std::memchr(text.data() + i, '%', text.size() - i);
    const size_t percent =
        found == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(found) - text.data());
    std::memcpy(w, text.data() + i, percent - i);
    w += percent - i;
    i = percent;
    if (i == text.size()) break;
    if (text.size() - i < 3) {
      // A "%" among the last two bytes stays as it is; what follows is
      // copied by the next round.
      *w++ = '%';
      ++i;
      continue;
    }
    const int high = hexValue(static_cast<unsigned char>(text[i + 1]));
    const int low = hexValue(static_cast<unsigned char>(text[i + 2]));
    if (high >= 0 && low >= 0) {
      const int byte = high * 16 + low;
      if (byte != 0) *w++ = static_cast<char>(byte);
    } else {
      std::memcpy(w, text.data() + i, 3);
      w += 3;
    }
    i += 3;
  }
  return static_cast<size_t>(w - out);
}

void unescapeAppend(std::string_view text, std::string* out) {
  const size_t mark = out->size();
  out->resize(mark + text.size());
  out->resize(mark + unescapeInto(text, out->data() + mark));
}

void setUnescaped(ZnbString* out, std::string_view text) {
  char buffer[256];
  if (text.size() >= sizeof buffer) {
    std::string result;
    unescapeAppend(text, &result);
    setString(out, result);
    return;
  }
  const size_t n = unescapeInto(text, buffer);
  buffer[n] = '\0';
  assignTerminated(out, buffer, n);
}

ZnbString unescaped(std::string_view text) {
  ZnbString result;
  setUnescaped(&result, text);
  return result;
}

ZnbString unescaped(const ZnbString& text) {
  if (text.isNull()) return text;
  // Most components hold no escape at all: share the text instead of copying.
  if (std::memchr(text.asCstr(), '%', text.cStrSize() - 1) == nullptr) return text;
  return unescaped(view(text));
}

}  // namespace znb::detail

using znb::detail::view;

bool getEscapeStringForURI(const ZnbString& text, const char* extraChars, int64_t extraCount, ZnbString* out,
                           ZnbString* error) {
  return znb::detail::guard<bool>(false, [&]() -> bool {
    if (out == nullptr) {
      if (error != nullptr) error->assign("The output variable is not allocated or defined to be used.");
      return false;
    }
    // The one-byte characters among the first extraCount characters of
    // extraChars; the walk never passes its terminator.
    std::string extra;
    if (extraChars != nullptr) {
      const char* p = extraChars;
      for (int64_t n = 0; n < extraCount && *p != '\0'; ++n) {
        int width = 0;
        np_uchar_toint(p, &width);
        if (width <= 0) break;
        if (width == 1 && static_cast<unsigned char>(*p) < 0x80) extra.push_back(*p);
        p += width;
      }
    }
    std::string escaped;
    if (!znb::detail::escapeAppend(view(text), extra, &escaped)) return false;
    bool failed = false;
    out->append(escaped.c_str(), &failed);
    return !failed;
  });
}

bool getUnEscapeStringFromURI(const ZnbString& text, ZnbString* out) {
  return znb::detail::guard<bool>(false, [&]() -> bool {
    if (out == nullptr) return false;
    std::string result;
    znb::detail::unescapeAppend(view(text), &result);
    out->assign(result.c_str());
    return true;
  });
}
