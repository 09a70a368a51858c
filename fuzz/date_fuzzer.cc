// Date texts: any text either is no date or reads to a date whose written
// forms read back to the same date; the portable reader agrees with the date
// type field by field.
//
// Input: two bytes for a zone (hours, minutes), then the date text.

#include <string>

#include "fuzz/fuzz_support.h"
#include "znb/date.h"
#include "znsys.h"

namespace {

using znb::fuzz::bytes;

struct Fields {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  bool operator==(const Fields& o) const {
    return y == o.y && mo == o.mo && d == o.d && h == o.h && mi == o.mi && s == o.s && ms == o.ms;
  }
};

Fields fieldsOf(const ZnbDate& date) {
  Fields f;
  date.getElements(&f.y, &f.mo, &f.d, &f.h, &f.mi, &f.s, &f.ms);
  return f;
}

// Reads `text` back into a date that must equal `date` (milliseconds
// compared when `milli`).
void readsBack(const ZnbDate& date, const ZnbString& text, bool milli, const std::string& source) {
  const ZnbDate back(text.asCstr());
  if (back.isNull()) znb::fuzz::fail("written date does not read back", source, bytes(text));
  Fields want = fieldsOf(date), got = fieldsOf(back);
  if (!milli) want.ms = 0;
  if (!(want == got)) znb::fuzz::fail("written date reads back differently", source, bytes(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  znb::fuzz::Input in(data, size);
  const int zoneHours = in.pick(47) - 23;
  const unsigned zoneMinutes = static_cast<unsigned>(in.pick(60));
  const std::string text = in.rest().c_str();

  const ZnbDate date(text.c_str());
  int f[7];
  for (int form = ZNS_DATE_FORMAT_ISO; form <= ZNS_DATE_FORMAT_TIME; ++form)
    zns_string_to_date(text.c_str(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], form);
  const int status = zns_string_to_date_milli(text.c_str(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6],
                                              ZNS_DATE_FORMAT_ANY);
  if (date.isNull()) {
    // The portable reader accepts only what is no date: a time alone, or
    // fields that compose into no date number.
    if (status == ZNS_DATE_OK && zns_get_date_format(text.c_str()) != ZNS_DATE_FORMAT_TIME)
      ZNB_FUZZ_CHECK(ZnbDate(f[0], f[1], f[2], f[3], f[4], f[5]).isNull(), text);
    return 0;
  }

  // The date type reads exactly what the portable reader reads.
  ZNB_FUZZ_CHECK(status == ZNS_DATE_OK, text);
  const Fields mine = fieldsOf(date);
  ZNB_FUZZ_CHECK((mine == Fields{f[0], f[1], f[2], f[3], f[4], f[5], f[6]}), text);
  ZNB_FUZZ_CHECK(date.compare(date) == 0 && date.getWeekDay() >= 0 && date.getWeekDay() <= 6, text);

  readsBack(date, date.asString(true), true, text);
  readsBack(date, date.asString(true, false), false, text);
  readsBack(date, date.asString(false), false, text);
  // The zoned form writes the year unpadded; four-digit years read back.
  if (mine.y >= 1000) readsBack(date, date.asString(zoneHours, zoneMinutes), false, text);

  const ZnbDate fromNumber(date.asDouble());
  ZNB_FUZZ_CHECK(!fromNumber.isNull() && fromNumber.compare(date) == 0, text);
  char buffer[kZnsDateTextSize];
  for (const int form : {ZNS_DATE_FORM_DEFAULT, ZNS_DATE_FORM_ISO_MILLI, ZNS_DATE_FORM_ISO})
    ZNB_FUZZ_CHECK(zns_date_to_string(date.asDouble(), form, buffer, sizeof buffer) == ZNS_DATE_OK, text);
  return 0;
}
