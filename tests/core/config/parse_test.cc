#include "znb/parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/textio/textio_support.h"

namespace {

ZnbString s(const std::string& text) { return ZnbString(text.c_str(), false); }
// nullopt for the null string.
std::optional<std::string> opt(const ZnbString& v) {
  if (v.isNull()) return std::nullopt;
  return std::string(v.asCstr(), v.cStrSize() - 1);
}

struct Pair {
  std::optional<std::string> name;
  std::optional<std::string> value;
  bool operator==(const Pair&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pair& p) {
  return out << "(" << p.name.value_or("<null>") << ", " << p.value.value_or("<null>") << ")";
}

std::vector<Pair> split(ZnbParse& parser) {
  std::vector<Pair> out;
  ZnbString name;
  ZnbString value;
  for (int i = 0; i < parser.getAttributeCount(); ++i) {
    EXPECT_TRUE(parser.getAttribute(i, &name, &value));
    out.push_back({opt(name), opt(value)});
  }
  return out;
}

std::vector<Pair> split(const std::string& text, char separator = 0) {
  ZnbParse parser;
  EXPECT_TRUE(parser.parse(s(text), separator));
  return split(parser);
}

const std::nullopt_t null = std::nullopt;

TEST(Parse, SplitsAttributesIntoNamesAndValues) {
  struct Case {
    std::string text;
    std::vector<Pair> expected;
  };
  const std::vector<Case> cases = {
      // The attribute is trimmed, the value after "=" is not.
      {"a=1; b = 2 ;;c", {{"a", "1"}, {"b", " 2"}, {null, "c"}}},
      // "=" inside parentheses belongs to the name.
      {"f(x=1)=2", {{"f(x=1)", "2"}}},
      // After "{" nothing splits.
      {"{x}=1", {{null, "{x}=1"}}},
      {"k=", {{"k", null}}},
      {"=v", {{null, "v"}}},
      {" =v", {{null, "v"}}},
      {"=", {{null, null}}},
      // Only the first "=" splits.
      {"a=b=c", {{"a", "b=c"}}},
      // Escapes are removed after splitting, so an escaped separator or "=" is data.
      {"a%3Bb;c", {{null, "a;b"}, {null, "c"}}},
      // The split into name and value sees the unescaped text.
      {"k%3Dx=v%3D1", {{"k", "x=v=1"}}},
      {"k=%20v%20", {{"k", " v "}}},
      // Separators at either end and in a row are skipped; white space alone is an empty attribute.
      {";;a;;", {{null, "a"}}},
      {"a;  ;b", {{null, "a"}, {null, ""}, {null, "b"}}},
      {"", {}},
      // Unbalanced parentheses: a ")" first keeps the depth below zero, so no "=" splits.
      {"a)=1", {{null, "a)=1"}}},
      {"f((x=1)=2", {{null, "f((x=1)=2"}}},
      {"(=1", {{null, "(=1"}}},
      // Escapes cut short at the end stay as they are.
      {"k=v%", {{"k", "v%"}}},
      {"k=v%4", {{"k", "v%4"}}},
      {"k=%zz", {{"k", "%zz"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split(c.text), c.expected) << "text: '" << c.text << "'";
  }
}

TEST(Parse, OtherSeparatorAndRawAttributes) {
  EXPECT_EQ(split("a=1,b=2;3", ','), (std::vector<Pair>{{"a", "1"}, {"b", "2;3"}}));

  ZnbParse parser;
  parser.parse(s(" x = 1 ; y%3B "), 0);
  ZnbString raw;
  ASSERT_TRUE(parser.getAttributeRaw(0, &raw));
  EXPECT_EQ(opt(raw), "x = 1");
  ASSERT_TRUE(parser.getAttributeRaw(1, &raw));
  EXPECT_EQ(opt(raw), "y;");
}

TEST(Parse, ParseReplacesTheEarlierListAndClearsTheError) {
  textio_test::CatalogScope catalog;
  ZnbParse parser;
  parser.parse(s("a;b;c"), 0);
  ZnbString name("x", false);
  EXPECT_FALSE(parser.getAttribute(3, &name, nullptr));
  EXPECT_TRUE(name.isNull());
  EXPECT_FALSE(parser.getErrorMessage().isNull());

  parser.parse(s("d"), 0);
  EXPECT_TRUE(parser.getErrorMessage().isNull());
  EXPECT_EQ(split(parser), (std::vector<Pair>{{null, "d"}}));
}

TEST(Parse, IndexOutOfRangeFailsWithCatalogMessage) {
  textio_test::CatalogScope catalog;
  ZnbParse parser;
  parser.parse(s("a=1"), 0);
  for (int index : {-1, 1, 1 << 30}) {
    ZnbString name("stale", false);
    ZnbString value("stale", false);
    ZnbString raw("stale", false);
    EXPECT_FALSE(parser.getAttribute(index, &name, &value));
    EXPECT_FALSE(parser.getAttributeRaw(index, &raw));
    EXPECT_TRUE(name.isNull());
    EXPECT_TRUE(value.isNull());
    EXPECT_TRUE(raw.isNull());
    EXPECT_NE(std::string(parser.getErrorMessage().asCstr()).find("Base Services 1516"), std::string::npos)
        << parser.getErrorMessage().asCstr();
  }
  // Null outputs are allowed.
  EXPECT_TRUE(parser.getAttribute(0, nullptr, nullptr));
  EXPECT_TRUE(parser.getAttributeRaw(0, nullptr));
}

// Each copy owns its list: destroying or re-parsing one leaves the other whole.
TEST(Parse, CopiesAreIndependent) {
  auto* original = new ZnbParse;
  original->parse(s("a=1;b=2"), 0);
  ZnbParse copy(*original);
  ZnbParse assigned;
  assigned.parse(s("z"), 0);
  assigned = *original;
  delete original;
  EXPECT_EQ(split(copy), (std::vector<Pair>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(split(assigned), (std::vector<Pair>{{"a", "1"}, {"b", "2"}}));

  copy.parse(s("c=3"), 0);
  EXPECT_EQ(split(copy), (std::vector<Pair>{{"c", "3"}}));
  EXPECT_EQ(split(assigned), (std::vector<Pair>{{"a", "1"}, {"b", "2"}}));

  ZnbParse& alias = assigned;
  assigned = alias;  // self-assignment keeps the list
  EXPECT_EQ(assigned.getAttributeCount(), 2);
}

// Large and hostile texts: 100,000 attributes, deep nesting, runs of
// separators and escapes. The work stays linear: a quadratic split would not
// finish here in any reasonable time.
TEST(Parse, LargeInputStaysLinear) {
  constexpr int kCount = 100000;
  std::string text;
  for (int i = 0; i < kCount; ++i) text += "key" + std::to_string(i) + "=v%3B" + std::to_string(i) + ";";
  ZnbParse parser;
  ASSERT_TRUE(parser.parse(s(text), 0));
  ASSERT_EQ(parser.getAttributeCount(), kCount);
  ZnbString name;
  ZnbString value;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(parser.getAttribute(i, &name, &value));
  EXPECT_EQ(opt(name), "key99999");
  EXPECT_EQ(opt(value), "v;99999");

  // One attribute of 200,000 unbalanced "(" and a final "=", and one of
  // nothing but separators.
  const std::string deep = std::string(200000, '(') + "=x";
  parser.parse(s(deep), 0);
  ASSERT_TRUE(parser.getAttribute(0, &name, &value));
  EXPECT_TRUE(name.isNull());
  EXPECT_EQ(value.cStrSize() - 1, deep.size());
  parser.parse(s(std::string(300000, ';')), 0);
  EXPECT_EQ(parser.getAttributeCount(), 0);
  parser.parse(s(std::string(300000, '%')), 0);
  EXPECT_EQ(parser.getAttributeCount(), 1);
}

}  // namespace
