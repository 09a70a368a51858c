// Decimal numbers: text -> value -> text -> value keeps the value; the raw
// 24-byte form reads back; exact sums and differences undo each other; no
// text of any width breaks its length promise.
//
// Input: the first number's text, a NUL, the second number's text.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "znb/real.h"

namespace {

using znb::fuzz::bytes;

std::string show(const ZnbReal& r) {
  const ZnbString s = r.asString();
  return s.isNull() ? "(no text)" : bytes(s);
}

void checkOne(const std::string& text) {
  ZnbReal a;
  a.assign(text.c_str());
  if (a.isNull()) return;
  ZNB_FUZZ_CHECK(a.compare(a) == 0, text);

  // The raw form reads back as the same value.
  uint64_t words[3];
  ZnbReal normalised(a);
  normalised.asFD(&words);
  ZnbReal raw;
  raw.assign(&words, false);
  ZNB_FUZZ_CHECK(raw.compare(a) == 0, text, show(raw));

  // The full-width text (when there is one) reads back as the value with
  // any fraction digits beyond the width dropped (never rounded): no larger
  // in magnitude, of the same sign, and exact in plain notation when the
  // value has no more fraction digits than the text has room for.
  const ZnbString full = a.asString();
  if (!full.isNull()) {
    const std::string shown = bytes(full);
    ZNB_FUZZ_CHECK(shown.size() <= 61, shown);
    ZnbReal back;
    back.assign(shown.c_str());
    ZNB_FUZZ_CHECK(!back.isNull() && !back.truncated(), text, shown);
    const ZnbReal zero(int64_t{0});
    ZNB_FUZZ_CHECK(back.absolute().compare(a.absolute()) <= 0 && a.compare(zero) * back.compare(zero) >= 0, text,
                   shown);
    if (shown.find('E') == std::string::npos) {
      const size_t point = shown.find('.');
      const int room = point == std::string::npos ? 0 : static_cast<int>(61 - point - 1);
      const ZnbReal fits = a.round(room);
      if (room > 0 && !fits.isNull() && fits.compare(a) == 0) ZNB_FUZZ_CHECK(back.compare(a) == 0, text, shown);
      if (point == std::string::npos) ZNB_FUZZ_CHECK(back.compare(a) == 0, text, shown);
    }
  }
  // Narrower texts keep their width and, read back, never grow.
  for (const int width : {1, 2, 5, 12, 30}) {
    const ZnbString s = a.asString(width);
    if (s.isNull()) continue;
    ZNB_FUZZ_CHECK(static_cast<int>(s.cStrSize() - 1) <= width, text, bytes(s));
    ZnbReal back;
    back.assign(s.asCstr());
    ZNB_FUZZ_CHECK(!back.isNull() && back.absolute().compare(a.absolute()) <= 0, text, bytes(s));
  }
  bool error = false;
  a.asDouble(&error), a.asInt64(&error), a.asSize(&error);
  ZN_SQL_NUMERIC_STRUCT n;
  a.asSQLNumeric(&n, &error, 38, 10);
  if (!error) {
    // A value that fits the record reads back as itself rounded to 10 places.
    ZnbReal fromRecord;
    fromRecord.assign(&n);
    ZnbReal rounded = a.round(10);
    if (!rounded.isNull() && rounded.compare(a) == 0) ZNB_FUZZ_CHECK(fromRecord.compare(a) == 0, text, show(fromRecord));
  }
  a.round(2), a.floor(), a.ceiling(), a.negative(), a.absolute(), a.sqrt(&error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  znb::fuzz::Input in(data, size);
  const std::string first = in.text(200);
  const std::string second = in.text(200);
  checkOne(first);
  checkOne(second);

  ZnbReal a, b;
  a.assign(first.c_str());
  b.assign(second.c_str());
  if (a.isNull() || b.isNull()) return 0;
  bool error = false;
  ZnbReal left(a);
  const ZnbReal sum = left.add(b, &error);
  const bool sumRounded = left.truncated();
  if (!sum.isNull() && !sumRounded && !error) {
    ZnbReal s(sum);
    const ZnbReal back = s.subtract(b, &error);
    if (!s.truncated() && !error) ZNB_FUZZ_CHECK(back.compare(a) == 0, show(a), show(back));
  }
  ZnbReal m(a);
  m.multiply(b, &error), m.divide(b, &error), a.modulo(b);
  return 0;
}
