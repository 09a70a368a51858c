// Work-table URIs: columns, ranges, composition and round trips.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/core/textio/textio_support.h"
#include "tests/core/uri/uri_test_util.h"
#include "tests/testing/concat.h"
#include "znb/datavar.h"
#include "znb/uri.h"

namespace {

using znb::testing::concat;
using znb::testing::Owned;
using znb::testing::str;
using znb::testing::text;

// Parses the text and keeps it only when it is a work-table URI; a URI of another kind is released
// here so it does not leak, and the owner returned then holds null. A failed parse also gives a
// null owner.
Owned<ZnWorkTableURI> parseTable(const std::string& uriText) {
  ZnURI* uri = getURIFromURIString(str(uriText));
  auto* table = dynamic_cast<ZnWorkTableURI*>(uri);
  if (uri != nullptr && table == nullptr) uri->release();
  return Owned<ZnWorkTableURI>(table);
}

// Name, range and every column in one line.
std::string describe(ZnWorkTableURI* uri) {
  int64_t start = 0, count = 0;
  // getRange tells whether a range is present, and start and count are printed only then. A start
  // with no count shows as count -1, so "#start=0" describes as "range=0/-1".
  const bool ranged = uri->getRange(&start, &count);
  std::string out = concat(text(uri->getTableName()), " range=");
  out += ranged ? concat(start, "/", count) : std::string("none");
  ZnbString name, value;
  int type = 0;
  // getColumn returns false at the first index past the last column, which ends the loop.
  for (int i = 0; uri->getColumn(i, &name, &value, &type); ++i)
    out += concat(" [", text(name), "|", text(value), "|", type, "]");
  return out;
}

// Each row gives the input text, the expected description, and the query and fragment the URI
// gives back. The rows expect a case-insensitive scheme and trimmed table name, and fragment keys
// read without regard to case. The first start wins and unknown keys are dropped. A fragment with
// no valid start yields no range, and the query is recomposed with capitalized type words and
// quotes and commas escaped.
TEST(WorkTableUriTest, TextsAreRead) {
  struct Row {
    const char* text;
    const char* described;
    const char* query;
    const char* fragment;
  };
  const Row rows[] = {
      {"znwt://T", "T range=none", "", ""},
      {"ZNWT:// T1 #start=10,count=5", "T1 range=10/5", "", "start=10,count=5"},
      {"znwt://T#count=5", "T range=none", "", "count=5"},
      {"znwt://T#COUNT = 3 , Start = 2 ,junk=1,start=9", "T range=2/3", "", "start=2,count=3"},
      {"znwt://T#start=x", "T range=none", "", ""},
      {"znwt://T?a,b=Integer'42', c = 'x%27y%2Cz' ,d=Date'2024-05-06'#start=0",
       "T range=0/-1 [a||0] [b|42|2] [c|x'y,z|0] [d|2024-05-06|5]", "a,b=Integer'42',c='x%27y%2Cz',d=Date'2024-05-06'",
       "start=0"},
      // The value runs from the first quote to the last character.
      {"znwt://T?s=String'it''s'", "T range=none [s|it''s|4]", "s=String'it%27%27s'", ""},
      {"znwt://T?#start=1", "T range=1/-1", "", "start=1"},
      {"znwt://T?b=boolean'yes'", "T range=none [b|yes|1]", "b=Boolean'yes'", ""},
      // No quote at all: taken as an untyped value.
      {"znwt://T?u=plain", "T range=none [u|plain|0]", "u='plain'", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Owned<ZnWorkTableURI> uri = parseTable(row.text);
    // An ASSERT inside the loop returns from the test, so the rows after a failed parse are not
    // checked.
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(describe(uri.get()), row.described);
    EXPECT_EQ(text(uri->getQuery()), row.query);
    EXPECT_EQ(text(uri->getFragment()), row.fragment);
    EXPECT_EQ(text(uri->getScheme()), "znwt");
    EXPECT_EQ(text(uri->getHost()), "");
  }
}

// Each input is refused whole: a value its type cannot convert, names that differ only in case
// ("a,A"), an empty name, and a trailing comma that leaves an empty name.
TEST(WorkTableUriTest, RefusedColumnsMakeNoUri) {
  for (const char* bad : {"znwt://T?n=Integer'abc'", "znwt://T?a,A", "znwt://T?=x", "znwt://T?a,",
                          "znwt://T?r=Real'1x'", "znwt://T?d=Date'yesterday'", "znwt://T?b=Boolean'maybe'"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parseTable(bad), nullptr);
  }
}

TEST(WorkTableUriTest, AddColumnFailuresLeaveTheUriUnchanged) {
  // Keeps the catalog in place so error texts carry their "[Base Services N]" numbers, as the rows
  // expect.
  textio_test::CatalogScope catalog;
  Owned<ZnWorkTableURI> uri(getWorkTableURIFromComponents(str("T")));
  ZnbString error;
  ASSERT_TRUE(uri->addColumn(str("Name"), str("a'b,c"), 0, &error));
  struct Row {
    const char* name;
    const char* value;
    int type;
    const char* message;
  };
  // "nAME" collides with "Name" because names are compared without regard to case. Every row must
  // leave the count at 1 and the query as first composed.
  const Row rows[] = {
      {"", "", 0, "[Base Services 1795] A column name must not be empty."},
      {"nAME", "", 0, "[Base Services 1776] A column named 'nAME' is already defined."},
      {"n", "abc", ZNB_TYPE_INTEGER, "[Base Services 1778] The value 'abc' cannot be converted to the type integer."},
      {"n", "2024-13-45", ZNB_TYPE_DATE, "[Base Services 1778] The value '2024-13-45' cannot be converted to the type date."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_FALSE(uri->addColumn(str(row.name), str(row.value), row.type, &error));
    EXPECT_EQ(text(error), row.message);
    EXPECT_EQ(uri->getColumnCount(), 1);
    EXPECT_EQ(text(uri->getQuery()), "Name='a%27b%2Cc'");
  }
  // Without an error string the failure is logged; nothing changes.
  EXPECT_FALSE(uri->addColumn(str("name"), str(""), 0, nullptr));
  EXPECT_EQ(uri->getColumnCount(), 1);
  // Out of range: null name and value, type 0.
  ZnbString name("x", true), value("y", true);
  // The outputs are preset to non-null values and 7, so the test can see that an out-of-range
  // index overwrites them.
  int type = 7;
  EXPECT_FALSE(uri->getColumn(1, &name, &value, &type));
  EXPECT_TRUE(name.isNull() && value.isNull());
  EXPECT_EQ(type, 0);
  // Types outside the checked ones are quoted without a type word.
  ASSERT_TRUE(uri->addColumn(str("bin"), str("x"), ZNB_TYPE_BINARY, &error));
  // ZNB_TYPE_BINARY gets no type word, so the column is written as bin='x'.
  EXPECT_EQ(text(uri->getQuery()), "Name='a%27b%2Cc',bin='x'");
}

TEST(WorkTableUriTest, RangesAndComposedForms) {
  // The table name holds a two-byte UTF-8 character. getURIString keeps it raw, while
  // getEscapedURIString writes it as %C3%A9.
  Owned<ZnWorkTableURI> uri(getWorkTableURIFromComponents(str("t \xC3\xA9"), 10, 5));
  EXPECT_EQ(text(uri->getFragment()), "start=10,count=5");
  EXPECT_EQ(text(uri->getURIString()), "znwt://t \xC3\xA9#start=10,count=5");
  EXPECT_EQ(text(uri->getEscapedURIString()), "znwt://t %C3%A9#start=10,count=5");
  int64_t start = 0, count = 0;
  ASSERT_TRUE(uri->getRange(&start, &count));
  EXPECT_EQ(start, 10);
  EXPECT_EQ(count, 5);
  // Reading the raw text back must describe the same name, range and columns.
  Owned<ZnWorkTableURI> back = parseTable(text(uri->getURIString()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(describe(back.get()), describe(uri.get()));

  // The error is preset to "stale" so the test can see that a successful setRange empties it.
  ZnbString error("stale", true);
  // A start of -1 means no start. Only "count=7" is kept, getRange reports no range, and it zeroes
  // both outputs.
  ASSERT_TRUE(uri->setRange(-1, 7, &error));
  EXPECT_EQ(text(error), "");
  EXPECT_EQ(text(uri->getFragment()), "count=7");
  EXPECT_FALSE(uri->getRange(&start, &count));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(count, 0);
  // -1 for both start and count drops the fragment, so the composed text below has no '#'.
  uri->setRange(-1, -1, nullptr);
  uri->setTableName(str("other"));
  EXPECT_EQ(text(uri->getURIString()), "znwt://other");
  EXPECT_EQ(text(uri->getPath()), "other");
  // addQueryValue works on the descriptor text with duplicates allowed.
  ASSERT_TRUE(uri->addQueryValue(str("k"), str("1"), nullptr));
  ASSERT_TRUE(uri->addQueryValue(str("k"), str("2"), nullptr));
  EXPECT_EQ(text(uri->getQuery()), "k=1&k=2");
}

// Components -> URI -> text -> URI keeps the name, the range and every
// column; the text read back composes to the same text.
TEST(WorkTableUriTest, RoundTripsOverGeneratedColumns) {
  // The fixed seed makes the 300 rounds the same on every run.
  std::mt19937 rng(5);
  const std::vector<std::string> pieces = {"a", "Z", " ", ",", "'", "=", "#", "?", "\xC3\xA9", "1", "%", "x y", "\t"};
  // Joins between minPieces and 4 pieces. The pieces include list separators, quotes, '%', a tab
  // and a two-byte character.
  auto randomText = [&](size_t minPieces) {
    std::string s;
    const size_t n = std::uniform_int_distribution<size_t>(minPieces, 4)(rng);
    for (size_t i = 0; i < n; ++i) s += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    return s;
  };
  struct Typed {
    int type;
    std::vector<const char*> values;
  };
  const Typed typed[] = {{ZNB_TYPE_BOOLEAN, {"true", "no", "1"}},
                         {ZNB_TYPE_INTEGER, {"0", "-42", "9223372036854775807"}},
                         {ZNB_TYPE_REAL, {"3.25", "-0.5"}},
                         {ZNB_TYPE_DATE, {"2024-05-06", "2024-05-06 10:11:12"}}};
  for (int round = 0; round < 300; ++round) {
    // Draws from -1 to 3 become -1000000007, 0, 1000000007, 2000000014 or 3000000021. The negative
    // one is passed as -1, meaning no start, and a count of -1 means none.
    const int64_t start = std::uniform_int_distribution<int64_t>(-1, 3)(rng) * 1000000007LL;
    const int64_t count = std::uniform_int_distribution<int64_t>(-1, 3)(rng);
    Owned<ZnWorkTableURI> built(getWorkTableURIFromComponents(str(concat("t", round)), start < -1 ? -1 : start, count));
    const int columns = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < columns; ++i) {
      // Names hold none of the list's separators; values of types 0 and 4
      // may hold anything but "%" (kept as written only while no "27", "2C"
      // or "23" follows it, which the generator cannot promise).
      const std::string name = concat("c", i, "_", randomText(0));
      std::string value = randomText(0);
      for (char& c : value)
        if (c == '%') c = '_';
      std::string cleanName;
      // Strips every list separator and quote, so the cleaned name can be read back as written.
      for (char c : name)
        if (std::string_view(",='#? \t").find(c) == std::string_view::npos) cleanName.push_back(c);
      // Picks 0 to 3 choose a typed column whose value comes from a fixed list. Pick 4 uses a
      // string type unless the value is empty, and pick 5 is untyped.
      const int pick = std::uniform_int_distribution<int>(0, 5)(rng);
      ZnbString error;
      if (pick < 4) {
        const Typed& t = typed[pick];
        // The value is chosen by round modulo the list size. For example, round 7 with the three
        // boolean values takes index 1, "no".
        const char* v = t.values[static_cast<size_t>(round) % t.values.size()];
        ASSERT_TRUE(built->addColumn(str(cleanName), str(v), t.type, &error)) << text(error);
      } else {
        // An empty value is written without its type, which reads back as 0.
        const int type = pick == 4 && !value.empty() ? ZNB_TYPE_STRING : 0;
        ASSERT_TRUE(built->addColumn(str(cleanName), str(value), type, &error))
            << text(error);
      }
    }
    // The raw, unescaped text is what is read back.
    const std::string uriText = text(built->getURIString());
    SCOPED_TRACE(uriText);
    Owned<ZnWorkTableURI> back = parseTable(uriText);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(describe(back.get()), describe(built.get()));
    // The text composed from the read-back URI must equal the original text, so a round trip
    // changes nothing.
    EXPECT_EQ(text(back->getURIString()), uriText);
  }
}

}  // namespace
