/*
 * Checks the basic template from znbCreateBasicTemplate, which parses text with {name} and [name]
 * variables and doubled brackets as escapes, then renders it by asking a ZnbTemplateValueCB for
 * each value. TemplateHolder owns one template and wraps parse, render and the variable listing,
 * turning null ZnbStrings into std::nullopt through opt. MapValues answers by exact name and
 * counts every question, so tests can see that values are kept between renders and asked again
 * after a new parse or a refusal. Expected error texts come from znb_get_message, so only message
 * numbers and arguments are compared. The last tests bound the time taken on large inputs and read
 * back the log lines the template writes.
 */
#include "znb/template.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/testing/concat.h"
#include "tests/testing/temp_dir.h"
#include "znb/message.h"
#include "znlog.h"

namespace {

using znb::testing::concat;

// A null string becomes std::nullopt, which lets tests tell a null render from an empty one;
// otherwise the length is cStrSize() less one, leaving out the terminator that count includes.
std::optional<std::string> opt(const ZnbString& v) {
  if (v.isNull()) return std::nullopt;
  return std::string(v.asCstr(), v.cStrSize() - 1);
}

// Builds the expected text of a numbered message in the "Base Services" set from the same
// arguments the template passes, so a test compares whole messages and not just numbers.
template <typename... Args>
std::string message(int number, Args... args) {
  return znb_get_message(__FILE__, __LINE__, "Base Services", number, args...).asCstr();
}

// Values by exact name; names not listed are refused with "no <name>".
// Counts the questions asked.
class MapValues : public ZnbTemplateValueCB {
 public:
  explicit MapValues(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  // The count goes up before the lookup, so refused names are counted as well;
  // RefusedValueFailsTheRenderWithTheCallersText relies on this to see that a refused value is
  // asked again.
  bool getValue(const ZnbString& name, ZnbString* value, ZnbString* error) override {
    ++asked[name.asCstr()];
    const auto found = values_.find(name.asCstr());
    if (found == values_.end()) {
      error->assign(concat("no ", name.asCstr()).c_str());
      return false;
    }
    value->assign(found->second.c_str());
    return true;
  }
  // Questions asked per name since construction; it is never reset, so it accumulates across
  // parses and renders.
  std::map<std::string, int> asked;

 private:
  std::map<std::string, std::string> values_;
};

struct TemplateHolder {
  explicit TemplateHolder(ZnbTemplateValueCB* callback) {
    // The error starts non-null, so the check below proves creation sets it to null rather than
    // leaving it untouched.
    ZnbString error("stale", true);
    t.reset(znbCreateBasicTemplate(callback, &error));
    EXPECT_TRUE(error.isNull());
  }
  bool parse(const std::string& text, std::string* errorText = nullptr) {
    ZnbString error;
    const bool ok = t->parse(ZnbString(text.c_str(), false), &error);
    // A parse succeeds exactly when it leaves a null error; each call checks both agree.
    EXPECT_EQ(ok, error.isNull()) << text;
    if (errorText != nullptr) *errorText = error.asCstr();
    return ok;
  }
  std::optional<std::string> render(std::string* errorText = nullptr) {
    // Starting from "stale" shows that render overwrites the error even when it succeeds;
    // WithoutCallbackVariablesAreNull expects it to read as empty afterwards.
    ZnbString error("stale", true);
    const ZnbString out = t->render(&error);
    if (errorText != nullptr) *errorText = error.asCstr();
    return opt(out);
  }
  // Lists variables by index from 0 to getVariableCount() - 1, pairing each name with whether it
  // was written in square brackets; the error must stay null for every index in range.
  std::vector<std::pair<std::string, bool>> variables() {
    std::vector<std::pair<std::string, bool>> all;
    for (int i = 0; i < t->getVariableCount(); ++i) {
      bool square = false;
      ZnbString error;
      all.emplace_back(t->getVariable(i, &square, &error).asCstr(), square);
      EXPECT_TRUE(error.isNull());
    }
    return all;
  }
  std::unique_ptr<ZnbTemplate> t;
};

TEST(Template, RendersLiteralsEscapesAndVariables) {
  // Names hold any character but the one closing their own bracket: "{a]b}" looks up "a]b" and
  // "{[x}" looks up "[x". Doubling a bracket outside a name yields one literal, so "{x}}}" gives
  // "X}". Empty text renders null, not empty, and bytes that are not valid UTF-8 pass through
  // untouched.
  MapValues values({{"x", "X"}, {"y", "Y"}, {"a]b", "AB"}, {"a}b", "AB2"}, {"[x", "LX"}, {"X", "upper"}});
  const struct {
    std::string text;
    std::optional<std::string> rendered;
  } cases[] = {
      {"", std::nullopt},
      {"plain text\nsecond line", "plain text\nsecond line"},
      {"a{{b", "a{b"},
      {"a}}b", "a}b"},
      {"a[[b]]c", "a[b]c"},
      {"{{", "{"},
      {"}}", "}"},
      {"{{x}}", "{x}"},
      {"{x}}}", "X}"},
      {"[[y]]", "[y]"},
      {"{x} and [y]", "X and Y"},
      {"{a]b}|[a}b]|{[x}", "AB|AB2|LX"},
      {"\xC3\xA9{x}\xE2\x82\xAC", "\xC3\xA9X\xE2\x82\xAC"},
      {"\xFF{x}\xFE\x80", "\xFFX\xFE\x80"},
  };
  for (const auto& c : cases) {
    // Each case parses into a fresh template, while the values object, and its counts, is shared
    // by all cases.
    TemplateHolder h(&values);
    ASSERT_TRUE(h.parse(c.text)) << c.text;
    EXPECT_EQ(h.render(), c.rendered) << c.text;
  }
}

// Escaped texts such as {{d}} and [[e]] are not variables. Names sort ignoring case, so "A" comes
// before "b", and the two-byte "é" sorts after the ASCII letters. No callback is needed to parse
// or list.
TEST(Template, ListsVariablesInCaseInsensitiveOrderWithBracketKind) {
  TemplateHolder h(nullptr);
  ASSERT_TRUE(h.parse("{b} [A] {c}{{d}} [[e]] {\xC3\xA9}"));
  const std::vector<std::pair<std::string, bool>> expected = {
      {"A", true}, {"b", false}, {"c", false}, {"\xC3\xA9", false}};
  EXPECT_EQ(h.variables(), expected);

  // Below zero, exactly the count, and far past it each give a null name and message 1420.
  for (int index : {-1, h.t->getVariableCount(), 1 << 30}) {
    ZnbString error;
    bool square = true;
    EXPECT_TRUE(h.t->getVariable(index, &square, &error).isNull()) << index;
    EXPECT_EQ(opt(error), message(1420)) << index;
  }
}

TEST(Template, MalformedTextsGiveTheirMessages) {
  const struct {
    std::string text;
    std::string error;
    std::optional<std::string> leftRendering;  // what a render gives after the failure
  } cases[] = {
      {"{ x}", message(1760, " ", 1, 1), std::nullopt},
      {"{x }", message(1760, " ", 1, 1), std::nullopt},
      {"a\n\nb{x\ty}", message(1760, "\t", 3, 1), std::nullopt},
      {"{x\n}", message(1760, "\n", 1, 1), std::nullopt},
      {"{x\xE3\x80\x80}", message(1760, "\xE3\x80\x80", 1, 1), std::nullopt},
      {"ok {x{y}", message(1760, "{", 1, 1), std::nullopt},
      {"\n[x[y]", message(1760, "[", 2, 1), std::nullopt},
      {"{}", message(1763, 1, 1), std::nullopt},
      {"a\n[]", message(1763, 2, 1), std::nullopt},
      {"{x}{X}", message(1666, "X"), std::nullopt},
      {"[name] {NAME}", message(1666, "NAME"), std::nullopt},
      {"}x", message(1758, "'}'", 'x', 1, 1), std::nullopt},
      {"a\n]x", message(1758, "']'", 'x', 2, 1), std::nullopt},
      {"a}]", message(1758, "'}'", ']', 1, 1), std::nullopt},
      // The end of the text inside a bracket keeps what came before.
      {"{x", message(1759, "'}'"), std::nullopt},
      {"ab[x", message(1759, "'}'"), "ab"},
      {"ab{", message(1759, "'{' or character"), "ab"},
      {"{{{", message(1759, "'{' or character"), "{"},
      {"a}}}", message(1759, "'}'"), "a}}"},
      {"]", message(1759, "'}'"), "]"},
  };
  for (const auto& c : cases) {
    TemplateHolder h(nullptr);
    // Parsing a good template first means an empty result after the failure shows it was cleared,
    // not merely never filled.
    ASSERT_TRUE(h.parse("{old} text"));
    std::string error;
    EXPECT_FALSE(h.parse(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(h.render(), c.leftRendering) << c.text;
    // Only when nothing is left rendered must the variable list be empty; a failure at the end of
    // the text keeps the literals read so far.
    if (!c.leftRendering) {
      EXPECT_EQ(h.t->getVariableCount(), 0) << c.text;
    }
  }
}

// Both renders of "{x}-[y]" give "1-2", yet x and y are asked once each, so looked-up values are
// kept between renders. Parsing "[y]" drops them: y is asked a second time, and only y is listed,
// in square brackets.
TEST(Template, AsksEachValueOncePerParse) {
  MapValues values({{"x", "1"}, {"y", "2"}});
  TemplateHolder h(&values);
  ASSERT_TRUE(h.parse("{x}-[y]"));
  EXPECT_EQ(h.render(), "1-2");
  EXPECT_EQ(h.render(), "1-2");
  EXPECT_EQ(values.asked, (std::map<std::string, int>{{"x", 1}, {"y", 1}}));

  ASSERT_TRUE(h.parse("[y]"));
  EXPECT_EQ(h.render(), "2");
  EXPECT_EQ(values.asked["y"], 2);
  EXPECT_EQ(h.variables(), (std::vector<std::pair<std::string, bool>>{{"y", true}}));
}

// The render fails with the callback's own text "no missing". The accepted x is not asked again,
// while the refused name is: two renders give x 1 and missing 2.
TEST(Template, RefusedValueFailsTheRenderWithTheCallersText) {
  MapValues values(std::map<std::string, std::string>{{"x", "1"}});
  TemplateHolder h(&values);
  ASSERT_TRUE(h.parse("{x} {missing}"));
  std::string error;
  EXPECT_EQ(h.render(&error), std::nullopt);
  EXPECT_EQ(error, "no missing");
  // A refused value is asked again; an accepted one is not.
  EXPECT_EQ(h.render(&error), std::nullopt);
  EXPECT_EQ(values.asked, (std::map<std::string, int>{{"x", 1}, {"missing", 2}}));
}

// With no callback a variable renders as nothing and the error comes back empty, so "a{x}b[y]"
// gives "ab". A template of one variable then renders nothing at all and so gives null, as empty
// text does.
TEST(Template, WithoutCallbackVariablesAreNull) {
  TemplateHolder h(nullptr);
  ASSERT_TRUE(h.parse("a{x}b[y]"));
  std::string error = "stale";
  EXPECT_EQ(h.render(&error), "ab");
  EXPECT_EQ(error, "");
  ASSERT_TRUE(h.parse("{x}"));
  EXPECT_EQ(h.render(), std::nullopt);
}

// Long inputs stay linear: a quadratic scan, table or listing would take
// minutes at these sizes.
TEST(Template, HundredThousandVariablesAndLongBracketRuns) {
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  // Odd i gives "{v<i>} " and even i gives "[v<i>] ", so v0 is square and v99999 is in braces;
  // 100000 names, each followed by a space.
  for (int i = 0; i < 100000; ++i) text += concat(i % 2 ? "{v" : "[v", i, i % 2 ? "} " : "] ");
  TemplateHolder h(nullptr);
  ASSERT_TRUE(h.parse(text));
  ASSERT_EQ(h.t->getVariableCount(), 100000);
  const auto all = h.variables();
  // Case-insensitive order is by text, so "v0" comes first and "v99999" last, ahead of shorter
  // names like "v9" only where the text says so.
  EXPECT_EQ(all.front(), std::make_pair(std::string("v0"), true));
  EXPECT_EQ(all.back(), std::make_pair(std::string("v99999"), false));
  // Without a callback every variable renders empty, leaving just the 100000 separating spaces.
  EXPECT_EQ(h.render()->size(), 100000u);

  const std::string escapes(2000000, '{');
  ASSERT_TRUE(h.parse(escapes));
  // Two million opening braces are one million escapes, rendering as one million braces.
  EXPECT_EQ(h.render(), std::string(1000000, '{'));
  std::string error;
  // The extra "}" ends the text inside a bracket, giving 1759, yet the million braces parsed
  // before it stay and the lone "}" is kept after them.
  EXPECT_FALSE(h.parse(escapes + "}", &error));
  EXPECT_EQ(error, message(1759, "'}'"));
  EXPECT_EQ(h.render(), std::string(1000000, '{') + "}");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Template, LogsProgressOnItsThreeLoggers) {
  znb::testing::TempDir dir;
  const std::string logPath = dir.file("template.log");
  // Sends the ZN.Base.Template logger and its child loggers at TRACE to a file, printing only
  // logger name and message; additivity false keeps them from parent appenders.
  const std::string config = dir.write("log.properties", concat(
      "log4j.logger.ZN.Base.Template=TRACE, file\n"
      "log4j.additivity.ZN.Base.Template=false\n"
      "log4j.appender.file=org.apache.log4j.FileAppender\n"
      "log4j.appender.file.File=", logPath, "\n"
      "log4j.appender.file.ImmediateFlush=true\n"
      "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
      "log4j.appender.file.layout.ConversionPattern=%c %m%n\n"));
  // znlogConfigure returns 0 when it accepts the configuration; passing nullptr below resets it.
  ASSERT_EQ(znlogConfigure(config.c_str()), 0);
  MapValues values(std::map<std::string, std::string>{{"x", "1"}});
  {
    TemplateHolder h(&values);
    ASSERT_TRUE(h.parse("a{x}[bad]"));
    EXPECT_EQ(h.render(), std::nullopt);
  }
  znlogConfigure(nullptr);
  // Lines come from three loggers: the template itself for parsing, TokenConstant for literal
  // text, TokenVariable for lookups. After the refused "bad" nothing further is logged.
  EXPECT_EQ(znb::testing::TempDir::read(logPath),
            "ZN.Base.Template Parsing template: 'a{x}[bad]'\n"
            "ZN.Base.Template.TokenConstant Appending: 'a'\n"
            "ZN.Base.Template.TokenVariable Looking up variable: 'x'\n"
            "ZN.Base.Template.TokenVariable Appending: '1'\n"
            "ZN.Base.Template.TokenVariable Looking up variable: 'bad'\n"
            "ZN.Base.Template.TokenVariable Failed to retrieve variable: 'bad'\n");
}

}  // namespace
