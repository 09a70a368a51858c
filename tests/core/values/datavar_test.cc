/*
 * Checks ZnbDatavar, a typed variant. The tests cover type names, every accessor and every setType
 * target for each kind of value, parsing of text, assignment from typed values and raw bytes,
 * truncation by characters and bytes, ordering, and sharing of one record between copies. Small
 * helpers turn each result into text, so most tests compare against tables of expected strings
 * built by a fill function per case. One assertion recorder is installed once per process and
 * shared by every test that counts reports.
 */
#include "znb/datavar.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testing/blob_temp.h"
#include "znb/blob.h"
#include "znb/runtime.h"

namespace {

using znb::testing::WithBlobTemp;

// One fixture name per area of behaviour. All of them share the WithBlobTemp set-up.
class DatavarAssign : public WithBlobTemp {};
class DatavarCompare : public WithBlobTemp {};
class DatavarConversion : public WithBlobTemp {};
class DatavarSharing : public WithBlobTemp {};
class DatavarText : public WithBlobTemp {};
class DatavarTruncate : public WithBlobTemp {};
class DatavarTypeNames : public WithBlobTemp {};

ZnbReal decimal(const char* text) {
  ZnbReal r;
  r.assign(text);
  return r;
}

std::string str(const ZnbString& s) { return s.isNull() ? "<null>" : std::string(s.asCstr(), s.cStrSize() - 1); }

// Takes the blob by value and rewinds it first, because copies share the read position. All bytes
// are read in one call, and a short read gives "<unreadable>". An empty blob skips the read.
std::string blobBytes(ZnbBlob b) {
  if (b.isNull()) return "<null>";
  std::string out(static_cast<size_t>(b.size()), '?');
  b.rewind();
  if (!out.empty() && b.read(out.data(), b.size()) != b.size()) return "<unreadable>";
  return out;
}

// The flags select the "T" separator and milliseconds, as DateTextFlags shows, so dates read like
// "2024-03-05T07:08:09.000".
std::string dateText(const ZnbDate& d) { return d.isNull() ? "<null>" : str(d.asString(true, true)); }

// Four decimals let double and float results be compared as text. For example, 2^32+5 as a float
// prints 4294967296.0000.
std::string number(double d) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", d);
  return buffer;
}

// Assertion handlers stay registered for the life of the process, so one
// recorder is registered once and kept.
std::vector<std::string>& recordedAssertions() {
  // Both objects are heap-allocated and never deleted, so they stay valid for as long as the
  // registered handler can run.
  static std::mutex* mutex = new std::mutex;
  static auto* reports = new std::vector<std::string>;
  // A static local's initializer runs once, even with several threads, so the handler is
  // registered exactly once.
  static const bool registered = [] {
    znbRegisterAssertionHandler(
        [](const char* message, const char* file, int, void*) {
          std::lock_guard<std::mutex> lock(*mutex);
          reports->push_back(std::string(message) + "@" + file);
        },
        nullptr);
    return true;
  }();
  (void)registered;
  return *reports;
}

// A failed append shows up as a test failure at the point where the blob is built.
ZnbBlob blobOf(const char* bytes, int64_t n) {
  ZnbBlob b;
  EXPECT_TRUE(b.append(bytes, n));
  return b;
}

// Lets a case table hold fill functions. Each call returns a freshly built variant.
ZnbDatavar make(const std::function<void(ZnbDatavar&)>& fill) {
  ZnbDatavar v;
  fill(v);
  return v;
}

// ---- Type names ------------------------------------------------------------

TEST_F(DatavarTypeNames, FromAndToText) {
  struct Case {
    const char* name;
    znbType type;
    int order;
  };
  // Names match in any letter case. The three date spellings give order 0, 1 and 2. "Date(DMY)"
  // without the space is unknown. Order is written as 0 even for unknown names, overwriting the
  // 99.
  const Case cases[] = {
      {"Unknown", ZNB_TYPE_UNKNOWN, 0}, {"boolean", ZNB_TYPE_BOOLEAN, 0}, {"INTEGER", ZNB_TYPE_INTEGER, 0},
      {"Real", ZNB_TYPE_REAL, 0},       {"string", ZNB_TYPE_STRING, 0},   {"Date", ZNB_TYPE_DATE, 0},
      {"Date (MDY)", ZNB_TYPE_DATE, 0}, {"date (dmy)", ZNB_TYPE_DATE, 1}, {"DATE (YMD)", ZNB_TYPE_DATE, 2},
      {"Binary", ZNB_TYPE_BINARY, 0},   {"Text", ZNB_TYPE_UNKNOWN, 0},    {"", ZNB_TYPE_UNKNOWN, 0},
      {"Date(DMY)", ZNB_TYPE_UNKNOWN, 0},
  };
  for (const Case& c : cases) {
    int order = 99;
    EXPECT_EQ(znbTypeFromString(c.name, &order), c.type) << c.name;
    EXPECT_EQ(order, c.order) << c.name;
    EXPECT_EQ(znbTypeFromString(c.name), c.type) << c.name;
  }
  // A null name gives unknown.
  EXPECT_EQ(znbTypeFromString(nullptr), ZNB_TYPE_UNKNOWN);

  const char* names[] = {"Unknown", "Boolean", "Integer", "Real", "String", "Date", "Binary"};
  // Values 0 to 6 map to fixed names, and anything outside that range gives an empty string.
  for (int t = 0; t <= 6; ++t) EXPECT_STREQ(znbTypeToString(static_cast<znbType>(t)), names[t]);
  EXPECT_STREQ(znbTypeToString(static_cast<znbType>(9)), "");
  EXPECT_STREQ(znbTypeToString(static_cast<znbType>(-1)), "");
}

// ---- Conversion table: every source type against every target ---------------

// The result of one conversion as text, "!" in front when it reported an error.
std::vector<std::string> convertAll(const ZnbDatavar& v) {
  // Each error flag is set to true before its call, so a "!" missing from the result proves the
  // accessor cleared the flag on success.
  std::vector<std::string> out;
  auto mark = [&out](bool error, const std::string& text) { out.push_back((error ? "!" : "") + text); };
  bool e = true;
  const bool b = v.asBool(&e);
  mark(e, b ? "true" : "false");
  e = true;
  const int i = v.asInt(&e);
  mark(e, std::to_string(i));
  e = true;
  const int64_t i64 = v.asInt64(&e);
  mark(e, std::to_string(i64));
  e = true;
  const uint64_t u64 = v.asSize(&e);
  mark(e, std::to_string(u64));
  e = true;
  const double d = v.asDouble(&e);
  mark(e, number(d));
  e = true;
  const float f = v.asFloat(&e);
  mark(e, number(f));
  e = true;
  const ZnbReal r = v.asReal(&e);
  mark(e, r.isNull() ? "<null>" : str(r.asString()));
  // asDate and asString take no error flag, so they are never marked.
  mark(false, dateText(v.asDate()));
  mark(false, str(v.asString()));
  e = true;
  const ZnbBlob blob = v.asBlob(&e);
  std::string bytes = blobBytes(blob);
  // A zero byte shows as '0', so the string terminator stored in a blob is visible. For example,
  // "42" appears as "[420]".
  for (char& c : bytes) c = c == '\0' ? '0' : c;  // show the terminator
  // Brackets tell a blob holding bytes apart from a null blob.
  mark(e, blob.isNull() ? bytes : "[" + bytes + "]");
  return out;
}

struct ConversionCase {
  const char* source;
  std::function<void(ZnbDatavar&)> fill;
  //  asBool, asInt, asInt64, asSize, asDouble, asFloat, asReal, asDate, asString, asBlob
  std::vector<std::string> expected;
};

TEST_F(DatavarConversion, EverySourceTypeToEveryTarget) {
  // 2^32+5 does not fit an int. An integer keeps only its low bits there (5), a real reports an
  // error instead, and a float rounds it to 4294967296.
  static constexpr int64_t big = (int64_t{1} << 32) + 5;
  const ZnbDate date(2024, 3, 5, 7, 8, 9);  // date number 738949.297...
  // The expected double text is taken from the date itself rather than written out.
  const std::string dateNumber = number(date.asDouble());
  // Traced cases: integer -1 as a size wraps to 18446744073709551615. Real -2.5 gives -3 as an
  // integer and an error as a size. " -7 " parses as an integer, yet it is an error as a boolean
  // and as a decimal.
  const ConversionCase cases[] = {
      {"null", [](ZnbDatavar&) {},
       {"false", "0", "0", "0", "0.0000", "0.0000", "<null>", "<null>", "<null>", "<null>"}},
      {"unknown", [](ZnbDatavar& v) { v.assign(ZNB_TYPE_UNKNOWN, "xy", 2); },
       {"!false", "!0", "!0", "!0", "!0.0000", "!0.0000", "!<null>", "<null>", "<null>", "!<null>"}},
      {"boolean true", [](ZnbDatavar& v) { v.assign(true); },
       {"true", "1", "1", "1", "1.0000", "1.0000", "1", "<null>", "true", "!<null>"}},
      {"boolean false", [](ZnbDatavar& v) { v.assign(false); },
       {"false", "0", "0", "0", "0.0000", "0.0000", "0", "<null>", "false", "!<null>"}},
      {"integer 2^32+5", [](ZnbDatavar& v) { v.assign(big); },
       {"true", "5", "4294967301", "4294967301", "4294967301.0000", "4294967296.0000", "4294967301", "<null>",
        "4294967301", "!<null>"}},
      {"integer -1", [](ZnbDatavar& v) { v.assign(-1); },
       {"true", "-1", "-1", "18446744073709551615", "-1.0000", "-1.0000", "-1", "<null>", "-1", "!<null>"}},
      {"real 0.5", [](ZnbDatavar& v) { v.assign(0.5); },
       // Real to integer rounds toward minus infinity, so 0.5 is 0 and false.
       {"false", "0", "0", "0", "0.5000", "0.5000", "0.5", "0001-01-01T12:00:00.000", "0.5", "!<null>"}},
      {"real 2^32+5", [](ZnbDatavar& v) { v.assign(ZnbReal(big)); },
       {"true", "!0", "4294967301", "4294967301", "4294967301.0000", "4294967296.0000", "4294967301", "<null>",
        "4294967301", "!<null>"}},
      {"real -2.5", [](ZnbDatavar& v) { v.assign(-2.5f); },
       {"true", "-3", "-3", "!0", "-2.5000", "-2.5000", "-2.5", "<null>", "-2.5", "!<null>"}},
      {"string 42", [](ZnbDatavar& v) { v.assign("42"); },
       {"true", "42", "42", "42", "42.0000", "42.0000", "42", "<null>", "42", "[420]"}},
      {"string -7", [](ZnbDatavar& v) { v.assign(" -7 "); },
       {"!false", "-7", "-7", "!0", "-7.0000", "-7.0000", "!<null>", "<null>", " -7 ", "[ -7 0]"}},
      {"string abc", [](ZnbDatavar& v) { v.assign("abc"); },
       {"!false", "!0", "!0", "!0", "!0.0000", "!0.0000", "!<null>", "<null>", "abc", "[abc0]"}},
      {"string date", [](ZnbDatavar& v) { v.assign("2024-03-05 07:08:09"); },
       {"true", "!0", "!0", "!0", "!0.0000", "!0.0000", "!<null>", "2024-03-05T07:08:09.000", "2024-03-05 07:08:09",
        "[2024-03-05 07:08:090]"}},
      {"date", [&date](ZnbDatavar& v) { v.assign(date); },
       {"!false", "738949", "738949", "738949", dateNumber, "738949.3125", "738949.2973263889",
        "2024-03-05T07:08:09.000", "2024-03-05 07:08:09", "!<null>"}},
      {"binary", [](ZnbDatavar& v) { v.assign(blobOf("ab", 2)); },
       {"!false", "!0", "!0", "!0", "!0.0000", "!0.0000", "!<null>", "<null>", "<null>", "[ab]"}},
  };
  // The whole row of ten results is compared at once, so a failure shows every conversion of that
  // source.
  for (const ConversionCase& c : cases) {
    const ZnbDatavar v = make(c.fill);
    EXPECT_EQ(convertAll(v), c.expected) << c.source;
  }
}

// setType for every source type against every target type: the result and
// the value left behind (type and text).
TEST_F(DatavarConversion, SetTypeEverySourceToEveryTarget) {
  struct Case {
    const char* source;
    std::function<void(ZnbDatavar&)> fill;
    // Each index is the target type's number.
    const char* expected[7];  // targets 0..6: "ok|type|text" or "fail|type|text"
  };
  // Describes the result as "ok|type|text" or "fail|type|text". A binary value has no text, so it
  // shows "<null>".
  auto describe = [](bool ok, const ZnbDatavar& v) {
    return std::string(ok ? "ok" : "fail") + "|" + znbTypeToString(v.type()) + "|" +
           (v.isNull() ? "<null>" : str(v.asString()));
  };
  // A failed setType either keeps the value (boolean to Unknown) or leaves a null Unknown (string
  // "abc" to Real). Real 1.75 becomes 0001-01-02 18:00, since day 0 is 0001-01-01.
  const Case cases[] = {
      {"boolean", [](ZnbDatavar& v) { v.assign(true); },
       {"fail|Boolean|true", "ok|Boolean|true", "ok|Integer|1", "ok|Real|1", "ok|String|true",
        "fail|Unknown|<null>", "fail|Boolean|true"}},
      {"integer", [](ZnbDatavar& v) { v.assign(7); },
       {"fail|Integer|7", "ok|Boolean|true", "ok|Integer|7", "ok|Real|7", "ok|String|7",
        "fail|Unknown|<null>", "fail|Integer|7"}},  // integers make no dates
      {"real", [](ZnbDatavar& v) { v.assign(1.75); },
       {"fail|Real|1.75", "ok|Boolean|true", "ok|Integer|1", "ok|Real|1.75", "ok|String|1.75",
        "ok|Date|0001-01-02 18:00:00", "fail|Real|1.75"}},
      {"string number", [](ZnbDatavar& v) { v.assign("12"); },
       {"fail|String|12", "ok|Boolean|true", "ok|Integer|12", "ok|Real|12", "ok|String|12", "fail|Unknown|<null>",
        "ok|Binary|<null>"}},
      {"string abc", [](ZnbDatavar& v) { v.assign("abc"); },
       {"fail|String|abc", "fail|Boolean|false", "fail|Integer|0", "fail|Unknown|<null>", "ok|String|abc",
        "fail|Unknown|<null>", "ok|Binary|<null>"}},
      {"string date", [](ZnbDatavar& v) { v.assign("2024-03-05"); },
       {"fail|String|2024-03-05", "ok|Boolean|true", "fail|Integer|0", "fail|Unknown|<null>",
        "ok|String|2024-03-05", "ok|Date|2024-03-05 00:00:00", "ok|Binary|<null>"}},
      {"date", [](ZnbDatavar& v) { v.assign(ZnbDate(2024, 3, 5, 12, 0, 0)); },
       {"fail|Date|2024-03-05 12:00:00", "fail|Boolean|false", "ok|Integer|738949", "ok|Real|738949.5",
        "ok|String|2024-03-05 12:00:00", "ok|Date|2024-03-05 12:00:00", "fail|Date|2024-03-05 12:00:00"}},
      {"binary", [](ZnbDatavar& v) { v.assign(blobOf("ab", 2)); },
       {"fail|Binary|<null>", "fail|Boolean|false", "fail|Integer|0", "fail|Unknown|<null>",
        "fail|Unknown|<null>", "fail|Unknown|<null>", "ok|Binary|<null>"}},
      {"unknown", [](ZnbDatavar& v) { v.assign(ZNB_TYPE_UNKNOWN, "xy", 2); },
       {"ok|Unknown|<null>", "fail|Boolean|false", "fail|Integer|0", "fail|Unknown|<null>",
        "fail|Unknown|<null>", "fail|Unknown|<null>", "fail|Unknown|<null>"}},
  };
  for (const Case& c : cases) {
    for (int target = 0; target <= 6; ++target) {
      ZnbDatavar v = make(c.fill);
      // The unchanged copy shares v's record. Comparing its type with a freshly made value shows
      // that setType on v did not alter the shared record.
      const ZnbDatavar before(v);
      const bool ok = v.setType(static_cast<znbType>(target));
      EXPECT_EQ(describe(ok, v), c.expected[target]) << c.source << " -> " << target;
      EXPECT_EQ(before.type(), make(c.fill).type()) << "a copy changed: " << c.source;
    }
  }
  // A null variant cannot change type. Type 7 is outside the range, so the call fails and the
  // integer stays.
  ZnbDatavar null;
  EXPECT_FALSE(null.setType(ZNB_TYPE_STRING));
  ZnbDatavar v;
  v.assign(1);
  EXPECT_FALSE(v.setType(static_cast<znbType>(7)));
  EXPECT_EQ(v.asInt(), 1);

  // A string turned binary holds its bytes and terminator.
  v.assign("ab");
  ASSERT_TRUE(v.setType(ZNB_TYPE_BINARY));
  EXPECT_EQ(blobBytes(v.asBlob()), std::string("ab\0", 3));
}

// ---- Text conversions and bad input ------------------------------------------

TEST_F(DatavarText, BooleanWordsAndDigits) {
  struct Case {
    const char* text;
    bool value;
    bool error;
  };
  // A leading digit decides the value even with trailing text ("7x" is true). Words match in any
  // letter case. A leading space, a sign, an empty string or an unknown word is an error.
  const Case cases[] = {
      {"yes", true, false},  {"Off", false, false}, {"0", false, false},  {"7x", true, false},
      {"TRUE", true, false}, {"t", true, false},    {"on", true, false},  {"Y", true, false},
      {"false", false, false}, {"F", false, false}, {"no", false, false}, {"n", false, false},
      {"00", false, false},  {"maybe", false, true}, {"", false, true},   {" 1", false, true},
      {"-1", false, true},   {"truee", false, true},
  };
  for (const Case& c : cases) {
    ZnbDatavar v;
    v.assign(c.text);
    // The flag starts at the opposite of the expected value, so the check proves the call wrote
    // it.
    bool error = !c.error;
    EXPECT_EQ(v.asBool(&error), c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST_F(DatavarText, EmptyStringIsNotNull) {
  ZnbDatavar v;
  v.assign("");
  EXPECT_FALSE(v.isNull());
  EXPECT_EQ(v.type(), ZNB_TYPE_STRING);
  // Length 0 here, where a null variant reports -1.
  EXPECT_EQ(v.length(), 0);
  bool error = false;
  v.asBool(&error);
  EXPECT_TRUE(error);
  EXPECT_EQ(str(v.asString()), "");
}

TEST_F(DatavarText, NumbersThatDoNotFitOrAreNoNumbers) {
  const std::string digits400(400, '9');
  struct Case {
    std::string text;
    bool intError, int64Error, sizeError, doubleError, realError;
  };
  // Each flag marks the first accessor that must fail. The 400-digit text overflows a double, yet
  // the decimal rounds it without error.
  const Case cases[] = {
      {"2147483648", true, false, false, false, false},        // just past int
      {"9223372036854775808", true, true, false, false, false},  // just past int64
      {"18446744073709551616", true, true, true, false, false},  // just past uint64
      {digits400, true, true, true, true, false},  // too big for a double; the decimal rounds
      {"1e999", true, true, true, true, false},
      {"12abc", true, true, true, true, true},
      {"0x10", true, true, true, true, true},
      {"1,000", true, true, true, true, true},
      {"nan", true, true, true, true, true},
      {"\xFF\xFE", true, true, true, true, true},
  };
  for (const Case& c : cases) {
    ZnbDatavar v;
    v.assign(c.text.c_str());
    // The flag is not reset between calls, so each accessor must also clear it. 2147483648 fails
    // asInt, and then asInt64 must report no error.
    bool e = false;
    v.asInt(&e);
    EXPECT_EQ(e, c.intError) << c.text;
    v.asInt64(&e);
    EXPECT_EQ(e, c.int64Error) << c.text;
    v.asSize(&e);
    EXPECT_EQ(e, c.sizeError) << c.text;
    v.asDouble(&e);
    EXPECT_EQ(e, c.doubleError) << c.text;
    const ZnbReal r = v.asReal(&e);
    // A decimal error counts only when the flag is set and the result is null.
    EXPECT_EQ(e && r.isNull(), c.realError) << c.text;
    EXPECT_TRUE(v.asDate().isNull()) << c.text;
  }
}

TEST_F(DatavarText, HugeTextRoundTripsAndConverts) {
  // 2^20 one-byte characters plus one 3-byte character. The length is 1048577 characters, and the
  // raw size is 1048580 bytes, which includes the terminator.
  std::string text(1 << 20, 'x');
  text += "\xE2\x82\xAC";  // one 3-byte character at the end
  ZnbDatavar v;
  v.assign(text.c_str());
  EXPECT_EQ(v.length(), (1 << 20) + 1);
  unsigned int size = 0;
  v.getRaw(&size);
  EXPECT_EQ(size, text.size() + 1);
  EXPECT_EQ(str(v.asString()), text);
  bool error = false;
  v.asInt64(&error);
  EXPECT_TRUE(error);
  EXPECT_EQ(blobBytes(v.asBlob()).size(), text.size() + 1);
  // Truncating to 2^20 characters drops exactly the final 3-byte character.
  v.truncate(1 << 20, -1);
  EXPECT_EQ(v.length(), 1 << 20);
  EXPECT_EQ(str(v.asString()), text.substr(0, 1 << 20));
}

TEST_F(DatavarText, DateTextFlags) {
  ZnbDatavar v;
  v.assign(ZnbDate(2024, 3, 5, 7, 8, 9));
  EXPECT_EQ(str(v.asString()), "2024-03-05 07:08:09");
  // The date text flags are process-wide. The test ends by restoring (false, false), so later
  // tests see the plain form.
  znbDateSetTextFlags(true, true);
  EXPECT_EQ(str(v.asString()), "2024-03-05T07:08:09.000");
  znbDateSetTextFlags(true, false);
  EXPECT_EQ(str(v.asString()), "2024-03-05T07:08:09");
  znbDateSetTextFlags(false, false);
  EXPECT_EQ(str(v.asString()), "2024-03-05 07:08:09");
}

TEST_F(DatavarText, TimeAloneIsNoDate) {
  ZnbDatavar v;
  v.assign("07:08:09");
  EXPECT_TRUE(v.asDate().isNull());
  // The failed conversion leaves the variant null.
  EXPECT_FALSE(v.setType(ZNB_TYPE_DATE));
  EXPECT_TRUE(v.isNull());
}

// ---- Assignment ----------------------------------------------------------------

TEST_F(DatavarAssign, TextByCharactersAndBytes) {
  const char* text = "a\xC3\xA9\xE2\x82\xAC" "b";  // a é € b: 4 characters, 7 bytes
  ZnbDatavar v;
  // The number is a character count: 3 keeps a, é and €. A count of 10 is capped at the 4
  // characters present.
  v.assign(text, 3u);
  EXPECT_EQ(str(v.asString()), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(v.length(), 3);
  v.assign(text, 10u);
  EXPECT_EQ(v.length(), 4);
  v.assign(text, 0u);
  EXPECT_EQ(v.length(), 0);
  EXPECT_FALSE(v.isNull());

  struct Case {
    unsigned int maxBytes;
    const char* kept;
    int chars;
  };
  // maxBytes excludes the terminator and never splits a character. 5 bytes keep "a" and é (3
  // bytes), because € would need bytes 4 to 6.
  const Case cases[] = {{0, "", 0}, {2, "a", 1}, {3, "a\xC3\xA9", 2}, {5, "a\xC3\xA9", 2},
                        {6, "a\xC3\xA9\xE2\x82\xAC", 3}, {100, text, 4}};
  for (const Case& c : cases) {
    v.assignBytes(text, c.maxBytes);
    EXPECT_EQ(str(v.asString()), c.kept) << c.maxBytes;
    EXPECT_EQ(v.length(), c.chars) << c.maxBytes;
  }
  v.assignBytes("ab\xFF" "cd", 10);  // stops before an invalid sequence
  EXPECT_EQ(str(v.asString()), "ab");

  // A null C string and a null ZnbString both make the variant null.
  v.assign(static_cast<const char*>(nullptr));
  EXPECT_TRUE(v.isNull());
  v.assign("x");
  v.assign(ZnbString());
  EXPECT_TRUE(v.isNull());
  v.assign(ZnbString("\xE2\x82\xAC!", false));
  EXPECT_EQ(v.length(), 2);
}

TEST_F(DatavarAssign, NullSourcesMakeNull) {
  ZnbDatavar v;
  // Resetting to an integer before each step proves that every null source turns a non-null
  // variant null.
  const auto reset = [&v] { v.assign(5); };
  reset();
  v.assign(ZnbReal());
  EXPECT_TRUE(v.isNull());
  reset();
  v.assign(ZnbDate());
  EXPECT_TRUE(v.isNull());
  reset();
  v.assign(ZnbBlob());
  EXPECT_TRUE(v.isNull());
  reset();
  v.assign(ZNB_TYPE_INTEGER, nullptr, 8);
  EXPECT_TRUE(v.isNull());
  reset();
  // A zero size makes a null variant even when bytes are given.
  v.assign(ZNB_TYPE_INTEGER, "12345678", 0);
  EXPECT_TRUE(v.isNull());
  reset();
  v.build(ZNB_TYPE_INTEGER, nullptr, 3);
  EXPECT_TRUE(v.isNull());
  reset();
  v.assign(static_cast<znbType>(42), "ab", 2);  // no such type
  EXPECT_TRUE(v.isNull());
  reset();
  v.setNull();
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(v.type(), ZNB_TYPE_UNKNOWN);
  // A null variant reports length -1 and type Unknown.
  EXPECT_EQ(v.length(), -1);
}

TEST_F(DatavarAssign, RawStorage) {
  ZnbDatavar v;
  unsigned int size = 99;
  // A null variant has no storage, and its size is set to 0.
  EXPECT_EQ(v.getRaw(&size), nullptr);
  EXPECT_EQ(size, 0u);

  // Integer and date: exactly 8 bytes, else zero-filled storage.
  const int64_t n = -123456789012345;
  v.assign(ZNB_TYPE_INTEGER, &n, 8);
  EXPECT_EQ(v.asInt64(), n);
  // Four bytes do not match the required eight, so the type stays Integer and the value is zero.
  v.assign(ZNB_TYPE_INTEGER, &n, 4);
  EXPECT_EQ(v.type(), ZNB_TYPE_INTEGER);
  EXPECT_EQ(v.asInt64(), 0);
  // Day number 738949.5 is noon on 2024-03-05, matching the date number used in the conversion
  // table.
  const double day = 738949.5;
  v.assign(ZNB_TYPE_DATE, &day, 8);
  EXPECT_EQ(dateText(v.asDate()), "2024-03-05T12:00:00.000");

  // Boolean: any non-zero byte is stored as true, and two truths are equal.
  const unsigned char five = 5;
  v.assign(ZNB_TYPE_BOOLEAN, &five, 1);
  ZnbDatavar t;
  t.assign(true);
  EXPECT_EQ(v.compare(t), 0);
  EXPECT_EQ(t.compare(v), 0);
  // Storage holds exactly one byte, normalised to 1.
  const void* raw = v.getRaw(&size);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(*static_cast<const unsigned char*>(raw), 1);

  // String: the bytes with their terminator; one is added when missing.
  v.assign(ZNB_TYPE_STRING, "hello", 6);
  EXPECT_EQ(str(v.asString()), "hello");
  EXPECT_EQ(v.length(), 5);
  // Three bytes without a terminator keep "hel" and gain one, so the raw size is 4.
  v.assign(ZNB_TYPE_STRING, "hello", 3);
  EXPECT_EQ(str(v.asString()), "hel");
  EXPECT_EQ(v.length(), 3);
  v.getRaw(&size);
  EXPECT_EQ(size, 4u);

  // Unknown: the bytes as given.
  v.assign(ZNB_TYPE_UNKNOWN, "a\0b", 3);
  raw = v.getRaw(&size);
  EXPECT_EQ(std::string(static_cast<const char*>(raw), size), std::string("a\0b", 3));

  // Binary: no bytes are taken; the blob is null, even over a binary value.
  v.assign(blobOf("zz", 2));
  v.assign(ZNB_TYPE_BINARY, "ab", 2);
  EXPECT_EQ(v.type(), ZNB_TYPE_BINARY);
  EXPECT_TRUE(v.isNull());
  v.getRaw(&size);
  EXPECT_EQ(size, 0u);
}

TEST_F(DatavarAssign, RealRawBytesRoundTripUnaligned) {
  ZnbDatavar v;
  v.assign(ZnbReal(-12.75));
  unsigned int size = 0;
  const void* raw = v.getRaw(&size);
  // A decimal's raw form is 24 bytes. Copying it one byte into an 8-aligned buffer gives a
  // misaligned source.
  ASSERT_EQ(size, 24u);
  alignas(8) unsigned char buffer[25];
  std::memcpy(buffer + 1, raw, 24);  // deliberately not 8-byte aligned
  ZnbDatavar w;
  w.assign(ZNB_TYPE_REAL, buffer + 1, 24);
  EXPECT_EQ(str(w.asString()), "-12.75");
  EXPECT_EQ(w.compare(v), 0);

  w.assign(ZNB_TYPE_REAL, buffer + 1, 23);  // wrong size: a null decimal
  EXPECT_EQ(w.type(), ZNB_TYPE_REAL);
  EXPECT_TRUE(w.isNull());

  // Fixed raw sizes for the fixed-size types. 0 marks the variable-length ones.
  EXPECT_EQ(ZnbDatavar::getRawSizeReq(ZNB_TYPE_BOOLEAN), 1);
  EXPECT_EQ(ZnbDatavar::getRawSizeReq(ZNB_TYPE_INTEGER), 8);
  EXPECT_EQ(ZnbDatavar::getRawSizeReq(ZNB_TYPE_REAL), 24);
  EXPECT_EQ(ZnbDatavar::getRawSizeReq(ZNB_TYPE_DATE), 8);
  EXPECT_EQ(ZnbDatavar::getRawSizeReq(ZNB_TYPE_STRING), 0);
  EXPECT_EQ(ZnbDatavar::getRawSizeReq(ZNB_TYPE_BINARY), 0);
}

// Each assign reads from the record it is about to replace, so it must take the source before
// releasing its storage. For example, own + 6 yields "world".
TEST_F(DatavarAssign, FromItsOwnStorage) {
  ZnbDatavar v;
  v.assign("hello world");
  const char* own = static_cast<const char*>(v.getRaw(nullptr));
  v.assign(own + 6);
  EXPECT_EQ(str(v.asString()), "world");
  own = static_cast<const char*>(v.getRaw(nullptr));
  v.assign(own, 3u);
  EXPECT_EQ(str(v.asString()), "wor");
  unsigned int size = 0;
  own = static_cast<const char*>(v.getRaw(&size));
  v.assign(ZNB_TYPE_STRING, own, size);
  EXPECT_EQ(str(v.asString()), "wor");
  v.assign(blobOf("xyz", 3));
  // The raw storage of a binary variant is read here as a ZnbBlob and assigned back into the same
  // variant.
  v.assign(*static_cast<const ZnbBlob*>(v.getRaw(nullptr)));
  EXPECT_EQ(blobBytes(v.asBlob()), "xyz");
}

TEST_F(DatavarAssign, BuildMakesAnyTypeFromText) {
  struct Case {
    znbType type;
    const char* text;
    const char* result;  // "<null>" for a null variant
    znbType resultType;
  };
  // Text that fails for an integer still gives Integer 0. Text that fails for Real gives a null
  // Unknown. Unknown as a target yields a String.
  const Case cases[] = {
      {ZNB_TYPE_STRING, "abc", "abc", ZNB_TYPE_STRING},     {ZNB_TYPE_INTEGER, "42", "42", ZNB_TYPE_INTEGER},
      {ZNB_TYPE_INTEGER, "4x", "0", ZNB_TYPE_INTEGER},      {ZNB_TYPE_REAL, "1.50", "1.5", ZNB_TYPE_REAL},
      {ZNB_TYPE_REAL, "x", "<null>", ZNB_TYPE_UNKNOWN},     {ZNB_TYPE_BOOLEAN, "no", "false", ZNB_TYPE_BOOLEAN},
      {ZNB_TYPE_DATE, "2024-03-05", "2024-03-05 00:00:00", ZNB_TYPE_DATE},
      {ZNB_TYPE_UNKNOWN, "raw", "raw", ZNB_TYPE_STRING},  // no conversion to Unknown
  };
  for (const Case& c : cases) {
    ZnbDatavar v;
    v.build(c.type, c.text, static_cast<unsigned int>(std::strlen(c.text)));
    EXPECT_EQ(v.isNull() ? "<null>" : str(v.asString()), c.result) << c.text;
    EXPECT_EQ(v.type(), c.resultType) << c.text;
  }
  ZnbDatavar v;
  // A binary built from text keeps the terminator.
  v.build(ZNB_TYPE_BINARY, "ab", 2);
  EXPECT_EQ(blobBytes(v.asBlob()), std::string("ab\0", 3));
}

// ---- Truncate --------------------------------------------------------------------

TEST_F(DatavarTruncate, CharactersAndBytes) {
  struct Case {
    const char* text;
    int count;
    int maxBytes;
    const char* kept;
  };
  // Count limits characters and maxBytes limits bytes, with -1 meaning no limit. The tighter limit
  // wins: "abcdef" with (10, 3) keeps "abc".
  const Case cases[] = {
      {"abcde", 2, -1, "ab"},
      {"abcdef", 10, 3, "abc"},
      {"abc", 3, -1, "abc"},
      {"abc", 5, 3, "abc"},
      {"abc", 5, 0, ""},
      {"a\xC3\xA9\xE2\x82\xAC" "b", 10, 4, "a\xC3\xA9"},  // never splits the euro sign
      {"a\xC3\xA9\xE2\x82\xAC" "b", 2, -1, "a\xC3\xA9"},
      {"abc", -1, 2, "ab"},  // a negative count sets no character limit
      {"abc", 0, -1, ""},
  };
  for (const Case& c : cases) {
    ZnbDatavar v;
    v.assign(c.text);
    // The copy shares the record, so truncating v must leave the copy's text whole.
    const ZnbDatavar copy(v);
    v.truncate(c.count, c.maxBytes);
    EXPECT_EQ(str(v.asString()), c.kept) << c.text << " " << c.count << " " << c.maxBytes;
    // The length must equal the character count of the kept text.
    EXPECT_EQ(v.length(), static_cast<int>(ZnbString(c.kept, true).length())) << c.text;
    EXPECT_EQ(str(copy.asString()), c.text) << "copy changed";
  }
  // Truncate leaves an integer unchanged and a null variant null.
  ZnbDatavar n;
  n.assign(12345);
  n.truncate(2, 1);
  EXPECT_EQ(n.asInt(), 12345);
  ZnbDatavar null;
  null.truncate(1, 1);
  EXPECT_TRUE(null.isNull());

  // The truncated value is a sound string for later writes and compares.
  ZnbDatavar v;
  // After truncation the value must compare equal to a plain "abc", and a longer assignment
  // afterwards must still work.
  v.assign("abcdef");
  v.truncate(3, -1);
  ZnbDatavar abc;
  abc.assign("abc");
  EXPECT_EQ(v.compare(abc), 0);
  v.assign("abcdefgh");
  EXPECT_EQ(str(v.asString()), "abcdefgh");
}

// ---- Compare and order ----------------------------------------------------------

TEST_F(DatavarCompare, OrderWithinEachType) {
  struct Case {
    std::function<void(ZnbDatavar&)> a, b;
    int expected;
  };
  // Null sorts below any value. Decimal 12.50 equals double 12.5. Strings compare by unsigned
  // bytes and letter case ("B" before "a"). Blobs compare equal whatever their bytes.
  const Case cases[] = {
      {[](ZnbDatavar&) {}, [](ZnbDatavar&) {}, 0},
      {[](ZnbDatavar&) {}, [](ZnbDatavar& v) { v.assign(1); }, -1},
      {[](ZnbDatavar& v) { v.assign(1); }, [](ZnbDatavar&) {}, 1},
      {[](ZnbDatavar& v) { v.assign(true); }, [](ZnbDatavar& v) { v.assign(false); }, 1},
      {[](ZnbDatavar& v) { v.assign(false); }, [](ZnbDatavar& v) { v.assign(true); }, -1},
      {[](ZnbDatavar& v) { v.assign(-5); }, [](ZnbDatavar& v) { v.assign(3); }, -1},
      {[](ZnbDatavar& v) { v.assign(decimal("12.50")); }, [](ZnbDatavar& v) { v.assign(12.5); }, 0},
      {[](ZnbDatavar& v) { v.assign(0.1); }, [](ZnbDatavar& v) { v.assign(0.2); }, -1},
      {[](ZnbDatavar& v) { v.assign("ab"); }, [](ZnbDatavar& v) { v.assign("abc"); }, -1},
      {[](ZnbDatavar& v) { v.assign("\xC3\xA9"); }, [](ZnbDatavar& v) { v.assign("z"); }, 1},  // unsigned bytes
      {[](ZnbDatavar& v) { v.assign("B"); }, [](ZnbDatavar& v) { v.assign("a"); }, -1},
      {[](ZnbDatavar& v) { v.assign(ZnbDate(2024, 1, 1, 0, 0, 0)); },
       [](ZnbDatavar& v) { v.assign(ZnbDate(2023, 1, 1, 0, 0, 0)); }, 1},
      {[](ZnbDatavar& v) { v.assign(blobOf("a", 1)); }, [](ZnbDatavar& v) { v.assign(blobOf("b", 1)); }, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const ZnbDatavar a = make(cases[i].a);
    const ZnbDatavar b = make(cases[i].b);
    EXPECT_EQ(a.compare(b), cases[i].expected) << "case " << i;
  }
}

TEST_F(DatavarCompare, TypeMismatchIsReported) {
  // Earlier tests may already have added reports, so only the growth is counted.
  std::vector<std::string>& reports = recordedAssertions();
  const size_t before = reports.size();
  ZnbDatavar i;
  i.assign(1);
  ZnbDatavar s;
  s.assign("1");
  // A type mismatch gives -1 in both directions, and each call adds one report.
  EXPECT_EQ(i.compare(s), -1);
  EXPECT_EQ(s.compare(i), -1);
  ASSERT_EQ(reports.size(), before + 2);
  EXPECT_EQ(reports.back(), "compare type mismatch@znbdatavar");
}

TEST_F(DatavarCompare, LessOrdersASet) {
  // The duplicate "apple" is dropped, and the null variant sorts first.
  std::set<ZnbDatavar, ZnbDatavarLess> set;
  for (const char* text : {"pear", "apple", "fig", "apple"}) set.insert(make([text](ZnbDatavar& v) { v.assign(text); }));
  set.insert(ZnbDatavar());
  std::vector<std::string> order;
  for (const ZnbDatavar& v : set) order.push_back(v.isNull() ? "<null>" : str(v.asString()));
  EXPECT_EQ(order, (std::vector<std::string>{"<null>", "apple", "fig", "pear"}));
}

// ---- Sharing --------------------------------------------------------------------

TEST_F(DatavarSharing, CopiesKeepTheirValue) {
  ZnbDatavar v;
  v.assign("first");
  ZnbDatavar copy(v);
  // The copy points at the same record, so getRaw returns the same address.
  EXPECT_EQ(copy.getRaw(nullptr), v.getRaw(nullptr));  // one record
  // Assigning gives v its own record, so the copy keeps "first".
  v.assign(99);
  EXPECT_EQ(str(copy.asString()), "first");
  EXPECT_EQ(v.asInt(), 99);

  ZnbDatavar assigned;
  assigned = v;
  const ZnbDatavar& alias = assigned;
  // Assigning a variant to itself must leave its shared record unchanged.
  assigned = alias;  // the same record: nothing happens
  v.assign(ZnbReal(1.5));
  EXPECT_EQ(assigned.asInt(), 99);
  // Converting v in place must not reach assigned, which was copied before v was reassigned.
  v.setType(ZNB_TYPE_STRING);
  EXPECT_EQ(assigned.type(), ZNB_TYPE_INTEGER);

  // An unshared record is reused in place.
  ZnbDatavar solo;
  solo.assign(int64_t{1});
  // A record with one holder is overwritten in place, so the storage address stays the same.
  const void* before = solo.getRaw(nullptr);
  solo.assign(int64_t{2});
  EXPECT_EQ(solo.getRaw(nullptr), before);
}

}  // namespace
