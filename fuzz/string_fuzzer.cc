// String operations on any bytes (invalid UTF-8 included) at any positions.
// Input: a selector byte, two position bytes, then the subject text, a NUL,
// the text to look for, a NUL, the replacement.
//
// Checked for every text: cutting at a character position and joining gives
// the text back; right() is a suffix; compare() is antisymmetric and exact.
// Checked for valid UTF-8 (where a byte match is a character match): find,
// rfind and replace agree with a byte model.

#include <string>

#include "fuzz/fuzz_support.h"
#include "znb/string.h"
#include "znb/ucs2.h"

namespace {

using znb::fuzz::bytes;
using znb::fuzz::owned;

int sign(int v) { return (v > 0) - (v < 0); }

// Character index of the byte offset `at` of a valid UTF-8 text.
int charIndex(const std::string& s, size_t at) {
  int n = 0;
  for (size_t i = 0; i < at; ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return n;
}

void checkSearch(const ZnbString& subject, const ZnbString& what, int start) {
  const std::string s = bytes(subject), w = bytes(what);
  // The byte model: the first match at or after the start character.
  size_t startByte = 0;
  for (int c = 0; startByte < s.size() && c < start; ++c)
    do ++startByte;
    while (startByte < s.size() && (static_cast<unsigned char>(s[startByte]) & 0xC0) == 0x80);
  int expected = -1;
  if (!w.empty()) {
    const size_t at = s.find(w, startByte);
    if (at != std::string::npos) expected = charIndex(s, at);
  }
  ZNB_FUZZ_CHECK(subject.find(what, start) == expected, s, w);

  int last = -1;
  if (!w.empty())
    for (size_t at = s.find(w); at != std::string::npos; at = s.find(w, at + 1)) last = charIndex(s, at);
  ZNB_FUZZ_CHECK(subject.rfind(what) == last, s, w);
}

void checkReplace(ZnbString subject, const ZnbString& what, const ZnbString& with) {
  const std::string s = bytes(subject), w = bytes(what), r = bytes(with);
  std::string model;
  if (w.empty()) {
    model = s;
  } else {
    size_t from = 0;
    for (size_t at; (at = s.find(w, from)) != std::string::npos; from = at + w.size()) model += s.substr(from, at - from) + r;
    model += s.substr(from);
  }
  const ZnbString got = subject.replace(what, with, 0, -1);
  ZNB_FUZZ_CHECK(bytes(got) == model, bytes(got), model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  znb::fuzz::Input in(data, size);
  const int a = in.byte(), b = in.byte() - 128;
  const std::string text = in.text(4096), what = in.text(64), with = in.text(64);
  ZnbString subject = owned(text);
  const ZnbString needle = owned(what), replacement = owned(with);
  const unsigned length = subject.length();
  ZNB_FUZZ_CHECK(subject.cStrSize() == text.size() + 1);
  ZNB_FUZZ_CHECK(length <= text.size());

  // Cutting and joining.
  const unsigned at = length == 0 ? 0 : static_cast<unsigned>(a) % (length + 1);
  ZnbString head = subject.mid(0, static_cast<int>(at)), tail = subject.mid(at, -1);
  ZNB_FUZZ_CHECK(bytes(head) + bytes(tail) == text, bytes(head), bytes(tail));
  ZNB_FUZZ_CHECK(head.length() == at && tail.length() == length - at, text);
  ZnbString cut(subject);
  cut.truncate(at);
  ZNB_FUZZ_CHECK(bytes(cut) == bytes(head), bytes(cut), bytes(head));
  const std::string right = bytes(subject.right(b));
  ZNB_FUZZ_CHECK(right.size() <= text.size() && text.compare(text.size() - right.size(), right.size(), right) == 0,
                 text, right);
  subject.mid(static_cast<unsigned>(a) * 7, b);  // any position, any count

  // Comparison.
  for (const bool sensitive : {true, false}) {
    const int ab = subject.compare(needle, sensitive), ba = needle.compare(subject, sensitive);
    ZNB_FUZZ_CHECK(sign(ab) == -sign(ba), text, what);
    if (sensitive) ZNB_FUZZ_CHECK((ab == 0) == (text == what), text, what);
    ZNB_FUZZ_CHECK(subject.compare(subject, sensitive) == 0, text);
  }

  // Searching and replacing at any position. For any text, rfind is the last
  // of the matches find walks through (overlapping ones count); every match
  // starts on a character, so it lies inside the text.
  int last = -1;
  for (int from = 0, found; (found = subject.find(needle, from)) >= 0; from = found + 1) {
    ZNB_FUZZ_CHECK(found >= from && found > last && static_cast<unsigned>(found) < length, text, what);
    last = found;
  }
  ZNB_FUZZ_CHECK(subject.rfind(needle) == last, text, what);
  subject.replace(needle, replacement, static_cast<unsigned>(a), b);
  if (znb::fuzz::validUtf8(text) && znb::fuzz::validUtf8(what) && znb::fuzz::validUtf8(with)) {
    checkSearch(subject, needle, b);
    checkReplace(subject, needle, replacement);
  }

  // Editing in place and case mapping.
  ZnbString edited(subject);
  edited.append(needle);
  ZNB_FUZZ_CHECK(bytes(edited) == text + what);
  edited.trim(true, true);
  edited.trimChar(-1, true, true);
  edited.trimChar(a, a & 1, a & 2);
  for (const bool upper : {true, false}) {
    ZnbString mapped(subject);
    ZNB_FUZZ_CHECK(upper ? mapped.uppercase() : mapped.lowercase());
    if (znb::fuzz::validUtf8(text)) ZNB_FUZZ_CHECK(znb::fuzz::validUtf8(bytes(mapped)), text, bytes(mapped));
  }
  ZnbString assigned;
  assigned.assign(text.c_str(), b);
  assigned.assignBytes(text.c_str(), a);
  ZNB_FUZZ_CHECK(znb::fuzz::validUtf8(bytes(assigned)), bytes(assigned));
  subject.asInt(), subject.asInt64(), subject.asSize(), subject.asDouble();

  // 16-bit text and back keeps valid text.
  if (ZnUtf8ToUC* wide = subject.asUCS2()) {
    ZnbString back;
    back.fromUCS2(wide->ucString());
    if (znb::fuzz::validUtf8(text)) ZNB_FUZZ_CHECK(bytes(back) == text, text, bytes(back));
    wide->release();
  }
  return 0;
}
