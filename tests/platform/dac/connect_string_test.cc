/*
 * Tests ConnectString, which parses text of name=value pairs separated by ';' into attributes. A
 * successful parse must format back to text that parses to the same pairs. A failed parse must
 * leave no attributes and give an error naming the fault. Braces quote a value so it can hold ';',
 * spaces or a doubled '}}', and attribute names match without regard to case.
 */
#include "connect_string.h"

#include <string>

#include <gtest/gtest.h>

namespace zndac {
namespace {

struct ParseCase {
  const char* text;
  // The error field is only checked when formatted is null.
  const char* formatted;  // null: the parse must fail
  const char* error;      // a part of the error text
};

// Parsing trims spaces around names and values and skips empty pairs. Braced values keep their
// inner spaces and semicolons, and an empty braced value formats as an empty value.
TEST(DacConnectString, ParsesAndFormatsOrRefuses) {
  const ParseCase cases[] = {
      {"", "", ""},
      {"DSN=a", "DSN=a;", ""},
      {" dsn = a b ; ;UID=u;", "dsn=a b;UID=u;", ""},
      {"PWD={a;b}}c};X=1", "PWD={a;b}}c};X=1;", ""},
      {"PWD={ spaced }", "PWD={ spaced };", ""},
      {"K=", "K=;", ""},
      {"K={}", "K=;", ""},
      {"PWD={abc", nullptr, "Unbalanced braces"},
      {"PWD=abc}", nullptr, "Unbalanced braces"},
      {"PWD={a}x", nullptr, "after the closing brace"},
      {"DSN=a;dsn=b", nullptr, "more than once"},
      {"novalue;DSN=a", nullptr, "without '='"},
      {" dsn =a ; A;Key={ spaced };", nullptr, "without '='"},  // pairs read before the fault are dropped too
      {"=x", nullptr, "attribute name"},
      {"{K}=x", nullptr, "attribute name"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    ConnectString cs;
    std::string error;
    const bool ok = ConnectString::parse(c.text, &cs, &error);
    if (c.formatted == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // Pairs parsed before the fault are discarded as well.
      EXPECT_TRUE(cs.attributes().empty());
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(cs.format(), c.formatted);
    // What format writes parses back to the same pairs.
    ConnectString again;
    // Formatting must reproduce the braces that a value needs. Otherwise the reparse would split
    // the value or fail.
    ASSERT_TRUE(ConnectString::parse(cs.format(), &again, &error)) << error;
    EXPECT_EQ(again.format(), cs.format());
  }
}

TEST(DacConnectString, RefusesNulAndOversizedStringsWhole) {
  ConnectString cs;
  std::string error;
  // The explicit length keeps the embedded NUL that a C-string constructor would stop at.
  EXPECT_FALSE(ConnectString::parse(std::string("DSN=a\0b;", 8), &cs, &error));
  EXPECT_NE(error.find("NUL"), std::string::npos);
  const std::string huge = "DSN=" + std::string(100 * 1024, 'x');
  EXPECT_FALSE(ConnectString::parse(huge, &cs, &error));
  EXPECT_NE(error.find("longer than"), std::string::npos);
  // Just under the limit is fine, and nothing is cut.
  const std::string big = "DSN=" + std::string(kMaxConnectStringBytes - 5, 'x') + ";";
  ASSERT_TRUE(ConnectString::parse(big, &cs, &error)) << error;
  // The lowercase lookup finds the key written as "DSN".
  EXPECT_EQ(cs.find("dsn")->size(), kMaxConnectStringBytes - 5);
}

TEST(DacConnectString, DisplayHidesEverySecretAndKeepsTheRest) {
  ConnectString cs;
  std::string error;
  ASSERT_TRUE(ConnectString::parse("DSN=x;UID=u;PWD={p;w};Password=q;ApiToken=t;client_secret=s;Pass=z", &cs, &error));
  // Values of secret-looking names are masked, braced ones included, while every other value is
  // shown as given.
  EXPECT_EQ(cs.display(), "DSN=x;UID=u;PWD=****;Password=****;ApiToken=****;client_secret=****;Pass=****;");
}

TEST(DacConnectString, SetAndEraseIgnoreCase) {
  ConnectString cs;
  std::string error;
  ASSERT_TRUE(ConnectString::parse("DSN=a;Uid=u", &cs, &error));
  // Setting an existing name in another case keeps the stored spelling "Uid" and its position; a
  // new name is appended.
  cs.set("UID", "v");
  cs.set("PWD", "p");
  EXPECT_TRUE(cs.erase("dsn"));
  EXPECT_FALSE(cs.erase("dsn"));
  EXPECT_EQ(cs.format(), "Uid=v;PWD=p;");
}

}  // namespace
}  // namespace zndac
