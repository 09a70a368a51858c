// ZnbParse: attribute texts split into (name, value) pairs.

#include "znb/parse.h"

#include <cstdint>
#include <new>
#include <string_view>

#include "core/uri/uri_impl.h"
#include "znb/message.h"

using znb::detail::view;

ZnbParse::ZnbParse() = default;
ZnbParse::~ZnbParse() = default;

// The attribute list is copied element by element: each copy owns its list.
// Strings share their text copy-on-write, so the copies stay independent.
ZnbParse::ZnbParse(const ZnbParse& other) : error_(other.error_), source_(other.source_) {
  // If copying the list runs out of memory, the copy keeps the source text but holds no
  // attributes, and it reports message 444 in place of the other object's error.
  try {
    attributes_ = other.attributes_;
  } catch (const std::bad_alloc&) {
    attributes_.clear();
    error_ = ZNB_MESSAGE(444, "(attribute list)");
  }
}

ZnbParse& ZnbParse::operator=(const ZnbParse& other) {
  if (this == &other) return *this;
  error_ = other.error_;
  source_ = other.source_;
  try {
    attributes_ = other.attributes_;
  } catch (const std::bad_alloc&) {
    attributes_.clear();
    error_ = ZNB_MESSAGE(444, "(attribute list)");
  }
  return *this;
}

// Splits on `separator`, using ';' when it is 0, then trims each piece at both ends and stores it
// unescaped. Earlier attributes are dropped first. Empty stretches between separators are skipped,
// so "a;;b" gives two attributes, but "a; ;b" gives three, the middle one empty after trimming.
bool ZnbParse::parse(const ZnbString& text, char separator) {
  source_ = text;
  error_.setNull(false);
  attributes_.clear();
  const char sep = separator == 0 ? ';' : separator;
  const std::string_view all = view(text);
  try {
    size_t start = 0;
    // The loop runs while start <= size so that text after the last separator is read. Each pass
    // moves start past a separator, so for "a;" start goes 0, 2, 3 and stops.
    while (start <= all.size()) {
      size_t end = all.find(sep, start);
      if (end == std::string_view::npos) end = all.size();
      if (end > start) {
        ZnbString piece = znb::detail::makeString(all.substr(start, end - start));
        piece.trim(true, true);
        attributes_.push_back(znb::detail::unescaped(piece));
      }
      start = end + 1;
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory leaves no attributes at all, not the ones read so far.
    attributes_.clear();
    error_ = ZNB_MESSAGE(444, "(attribute list)");
    return false;
  }
  return true;
}

int ZnbParse::getAttributeCount() { return static_cast<int>(attributes_.size()); }

// An index outside [0, count) also records message 1516 for getErrorMessage.
bool ZnbParse::inRange(int index) {
  if (index >= 0 && static_cast<size_t>(index) < attributes_.size()) return true;
  error_ = ZNB_MESSAGE(1516);
  return false;
}

bool ZnbParse::getAttribute(int index, ZnbString* name, ZnbString* value) {
  // The outputs are cleared before the range check, so a failed call leaves them cleared too.
  if (name != nullptr) name->setNull(false);
  if (value != nullptr) value->setNull(false);
  if (!inRange(index)) return false;

  const ZnbString& attribute = attributes_[static_cast<size_t>(index)];
  const std::string_view bytes = view(attribute);
  // Parentheses nest; an "=" inside them belongs to the name ('f(x=1)=2').
  // After a "{" no "=" splits at all: the attribute is one value.
  int64_t depth = 0;
  size_t equals = std::string_view::npos;
  // While depth is not zero, no '=' splits. An unmatched ')' drives depth negative, so in "a)=b"
  // no '=' splits and the whole attribute becomes the value.
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '{') {
      break;
    } else if (c == '=' && depth == 0) {
      equals = i;
      break;
    }
  }
  // With no splitting '=', the whole attribute is the value and the name stays as cleared above.
  if (equals == std::string_view::npos) {
    if (value != nullptr) *value = attribute;
    return true;
  }
  // The name is trimmed and kept only if something is left. The value is not trimmed, so "a = b"
  // yields name "a" and value " b", and "a=" leaves the value cleared.
  if (name != nullptr && equals > 0) {
    ZnbString left = znb::detail::makeString(bytes.substr(0, equals));
    left.trim(true, true);
    if (left.length() > 0) *name = left;
  }
  if (value != nullptr && equals + 1 < bytes.size()) *value = znb::detail::makeString(bytes.substr(equals + 1));
  return true;
}

bool ZnbParse::getAttributeRaw(int index, ZnbString* attribute) {
  if (attribute != nullptr) attribute->setNull(false);
  if (!inRange(index)) return false;
  if (attribute != nullptr) *attribute = attributes_[static_cast<size_t>(index)];
  return true;
}

ZnbString ZnbParse::getErrorMessage() { return error_; }
