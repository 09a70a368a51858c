/*
 * Tests the named option stores: a registry that creates stores on demand and drops them on
 * shutdown, keys that ignore case but keep their first spelling and insertion position, expansion
 * of %%name%% references with its cycle and size limits, the integer results of znbGetOption, and
 * loading from config files and the environment. The Options fixture creates the registry in SetUp
 * and destroys it in TearDown, so each test starts with an empty default store, and get() wraps
 * lookup by key. Expansion behaviour is checked through a table of cases run by a parameterised
 * fixture built on that fixture.
 */
#include "znb/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/config/config_file_internal.h"
#include "core/config/key_order.h"
#include "core/config/options_registry.h"
#include "testing/concat.h"

namespace {

using znb::testing::concat;

ZnbString s(const char* text) { return ZnbString(text, false); }
ZnbString s(const std::string& text) { return ZnbString(text.c_str(), false); }
// cStrSize counts the terminating NUL, so "abc" has size 4 and yields 3 characters; the tests rely
// on a null value turning into "", as get on an absent key shows.
std::string str(const ZnbString& v) { return std::string(v.asCstr(), v.cStrSize() - 1); }

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry must exist before znbGetConfigOptions returns any store; without it the lookup
    // gives null.
    ASSERT_TRUE(znb::config::createOptionsRegistry());
    // The empty name and a null ZnbString both select the default store.
    store_ = znbGetConfigOptions(s(""));
    ASSERT_NE(store_, nullptr);
  }
  // Destroying the registry drops every store, so no entry leaks into the next test.
  void TearDown() override { znb::config::destroyOptionsRegistry(); }

  // Because an absent key and an empty value both give "", ok is the only way to tell them apart;
  // with expand true it is also false when expansion stops early.
  std::string get(const char* key, bool expand, bool* ok = nullptr) {
    ZnbString value;
    const bool found = store_->getEntry(s(key), &value, expand);
    if (ok != nullptr) *ok = found;
    return str(value);
  }

  // Owned by the registry and not valid after TearDown.
  ZnbConfigOptions* store_ = nullptr;
};

// With no registry znbGetOption returns 1, unlike the 2 it returns for an unset key in an existing
// store.
TEST(OptionsRegistry, AbsentBeforeInitialisationAndAfterShutdown) {
  EXPECT_EQ(znbGetConfigOptions(s("")), nullptr);
  char buffer[8];
  EXPECT_EQ(znbGetOption(nullptr, "K", buffer, sizeof buffer), 1);
  znbClearConfigOptions(s(""));  // no effect, no crash

  ASSERT_TRUE(znb::config::createOptionsRegistry());
  ZnbConfigOptions* store = znbGetConfigOptions(s("x"));
  ASSERT_NE(store, nullptr);
  store->setEntry(s("K"), s("v"));
  znb::config::destroyOptionsRegistry();
  znb::config::destroyOptionsRegistry();  // second time: nothing
  EXPECT_EQ(znbGetConfigOptions(s("x")), nullptr);
  EXPECT_EQ(znbGetOption("x", "K", buffer, sizeof buffer), 1);
}

// Store names compare exactly, so "A" and "a" are two stores, while "K" and "k" are one key.
TEST_F(Options, StoreNamesAreCaseSensitiveKeysAreNot) {
  ZnbConfigOptions* upper = znbGetConfigOptions(s("A"));
  ZnbConfigOptions* lower = znbGetConfigOptions(s("a"));
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(upper, lower);
  EXPECT_EQ(znbGetConfigOptions(s("A")), upper);
  EXPECT_EQ(znbGetConfigOptions(ZnbString()), store_);  // null name: the default store

  upper->setEntry(s("K"), s("1"));
  upper->setEntry(s("k"), s("2"));
  EXPECT_EQ(upper->getEntryCount(), 1);
  EXPECT_EQ(lower->getEntryCount(), 0);

  // Clearing drops the store, so the next lookup of "A" creates a fresh, empty one; an unknown
  // name is ignored.
  znbClearConfigOptions(s("A"));
  znbClearConfigOptions(s("never made"));
  ZnbConfigOptions* fresh = znbGetConfigOptions(s("A"));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->getEntryCount(), 0);
}

TEST_F(Options, SetEntryReplacesInPlaceKeepingFirstSpelling) {
  store_->setEntry(s("first"), s("0"));
  EXPECT_TRUE(store_->setEntry(s("Base/Temp"), s("a")));
  // The second spelling replaces the value at index 1 but leaves the stored key as "Base/Temp".
  EXPECT_TRUE(store_->setEntry(s("BASE/TEMP"), s("b")));
  ASSERT_EQ(store_->getEntryCount(), 2);
  ZnbString key, value;
  ASSERT_TRUE(store_->getEntry(1, &key, &value, false));
  EXPECT_EQ(str(key), "Base/Temp");
  EXPECT_EQ(str(value), "b");
  EXPECT_EQ(get("base/temp", false), "b");

  bool ok = true;
  EXPECT_EQ(get("absent", false, &ok), "");
  EXPECT_FALSE(ok);
  value = s("stale");
  // A failed lookup by key sets the output to null rather than leaving the old text.
  EXPECT_FALSE(store_->getEntry(s("absent"), &value, false));
  EXPECT_TRUE(value.isNull());
  key = s("kept");
  // Index 2 equals the count; out-of-range positions return false and leave the outputs untouched,
  // as "kept" shows.
  EXPECT_FALSE(store_->getEntry(2, &key, &value, false));
  EXPECT_FALSE(store_->getEntry(-1, &key, &value, false));
  EXPECT_EQ(str(key), "kept");
  // Null output pointers are allowed.
  EXPECT_TRUE(store_->getEntry(0, nullptr, &value, false));
}

// Deleting "a" shifts "b" to index 0 and "c" to 1; a key set again is appended at the end, here
// index 2.
TEST_F(Options, DeleteMovesLaterEntriesDown) {
  for (const char* k : {"a", "b", "c"}) store_->setEntry(s(k), s(std::string(k) + "!"));
  store_->deleteEntry(s("A"));
  store_->deleteEntry(s("absent"));
  ASSERT_EQ(store_->getEntryCount(), 2);
  ZnbString key;
  ASSERT_TRUE(store_->getEntry(0, &key, nullptr, false));
  EXPECT_EQ(str(key), "b");
  ASSERT_TRUE(store_->getEntry(1, &key, nullptr, false));
  EXPECT_EQ(str(key), "c");
  EXPECT_EQ(get("C", false), "c!");
  store_->setEntry(s("a"), s("again"));
  ASSERT_TRUE(store_->getEntry(2, &key, nullptr, false));
  EXPECT_EQ(str(key), "a");
  store_->deleteEntry(s("b"));
  EXPECT_EQ(get("a", false), "again");
  EXPECT_EQ(get("c", false), "c!");
}

// ---- Expansion ------------------------------------------------------------

struct ExpandCase {
  const char* name;
  // The first entry must be the key that is read, since the test reads position 0 and compares the
  // unexpanded read with entries[0].second.
  std::vector<std::pair<const char*, const char*>> entries;
  const char* read;
  const char* expected;
  // Expected found flag from the keyed read.
  bool ok;
};

// A failing case keeps each reference it could not resolve; for example in
// ReferenceAcrossSubstitution B turns "%%B%%C%%" into "%%xC%%", whose name xC gives "!".
const ExpandCase kExpand[] = {
    {"Simple", {{"A", "x%%B%%y"}, {"B", "1"}}, "A", "x1y", true},
    {"Undefined", {{"A", "x%%B%%y"}}, "A", "x%%B%%y", false},
    {"UndefinedAfterPartialExpansion", {{"A", "%%B%%-%%C%%"}, {"B", "1"}}, "A", "1-%%C%%", false},
    {"LoneMarkerStays", {{"A", "100%% sure"}}, "A", "100%% sure", true},
    {"NamesIgnoreCase", {{"A", "%%b%%"}, {"B", "1"}}, "A", "1", true},
    {"Nested", {{"A", "<%%B%%>"}, {"B", "%%C%%!"}, {"C", "c"}}, "A", "<c!>", true},
    {"RepeatedNameIsNoCycle", {{"A", "%%B%%-%%B%%"}, {"B", "%%C%%"}, {"C", "1"}}, "A", "1-1", true},
    {"SiblingsShareNames", {{"A", "%%B%%%%C%%"}, {"B", "%%C%%"}, {"C", "c"}}, "A", "cc", true},
    // References formed across a substituted value and the text after it are
    // found, as the text is scanned again from the start.
    {"ReferenceAcrossSubstitution", {{"A", "%%B%%C%%"}, {"B", "%%x"}, {"xC", "!"}}, "A", "!", true},
    {"MarkerAcrossSubstitution", {{"A", "%%B%%%X%%"}, {"B", "a%"}, {"X", "1"}}, "A", "a1", true},
    {"LonePercentInValue", {{"A", "<%%B%%>"}, {"B", "50%"}}, "A", "<50%>", true},
    {"NameStartingWithPercent", {{"A", "%%%B%%!"}, {"%B", "1"}}, "A", "1!", true},
    {"EmptyName", {{"A", "x%%%%y"}}, "A", "x%%%%y", false},
    {"EmptyValue", {{"A", "[%%B%%]"}, {"B", ""}}, "A", "[]", true},
    {"DirectCycle", {{"A", "%%A%%"}}, "A", "%%A%%", false},
    {"DirectCycleGrowing", {{"A", "x%%A%%"}}, "A", "x%%A%%", false},
    {"IndirectCycle", {{"A", "a%%B%%"}, {"B", "b%%C%%"}, {"C", "c%%a%%"}}, "A", "abc%%a%%", false},
    {"CycleBelowTheReadName", {{"A", "<%%B%%>"}, {"B", "%%C%%"}, {"C", "%%B%%"}}, "A", "<%%B%%>", false},
    {"CycleAcrossSubstitution", {{"A", "%%B%%A%%"}, {"B", "%%"}}, "A", "%%A%%", false},
};

class OptionsExpand : public Options, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(OptionsExpand, ByKey) {
  const ExpandCase& c = GetParam();
  for (const auto& [k, v] : c.entries) store_->setEntry(s(k), s(v));
  // Starts opposite to the expected flag so a flag that is never written cannot pass.
  bool ok = !c.ok;
  EXPECT_EQ(get(c.read, true, &ok), c.expected);
  EXPECT_EQ(ok, c.ok);
  // By position the result is true whatever the expansion met.
  ZnbString value;
  // Position 0 holds the key read, so this reads the same value through the other overload.
  EXPECT_TRUE(store_->getEntry(0, nullptr, &value, true));
  EXPECT_EQ(str(value), c.expected);
  // Unexpanded reads give the stored text.
  EXPECT_EQ(get(c.read, false), c.entries[0].second);
}

// Uses each case's name as the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, OptionsExpand, ::testing::ValuesIn(kExpand),
                         [](const auto& info) { return std::string(info.param.name); });

// Each level doubles the references: 2^24 substitutions would be needed.
TEST_F(Options, MultiplyingReferencesStopQuickly) {
  // L0..L23 each refer to the next level twice, and L24 is "x", so L0 would expand to 2^24 copies
  // of x.
  for (int i = 0; i < 24; ++i) {
    const std::string next = "%%L" + std::to_string(i + 1) + "%%";
    store_->setEntry(s(concat("L", i)), s(next + next));
  }
  store_->setEntry(s("L24"), s("x"));
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  get("L0", true, &ok);
  EXPECT_FALSE(ok);
  // The limit on growth must stop the expansion long before it does the full work.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // L14 is ten levels above L24, so it expands to 2^10 = 1024 copies of "x".
  EXPECT_EQ(get("L14", true, &ok).size(), 1024u);  // 2^10 substitutions are fine
  EXPECT_TRUE(ok);
}

// About 20 KB of options that would expand into 20 MB: the expansion stops
// at the size limit, with the store's error text naming it, instead of
// building the value.
TEST_F(Options, ExpansionStopsAtTheSizeLimit) {
  const auto fifty = [](const char* name) {
    std::string refs;
    for (int i = 0; i < 50; ++i) refs += std::string("%%") + name + "%%";
    return refs;
  };
  const std::string many = fifty("B");
  store_->setEntry(s("A"), s(many));
  store_->setEntry(s("B"), s(fifty("C")));
  // A holds 50 B, each B 50 C, each C 8000 bytes: 50 * 50 * 8000 = 20,000,000 bytes, above the
  // default limit of 16777216.
  store_->setEntry(s("C"), s(std::string(8000, 'c')));
  bool ok = true;
  const std::string partial = get("A", true, &ok);
  EXPECT_FALSE(ok);
  // The partial value may pass the limit by at most one step, the unexpanded text and a small
  // margin.
  EXPECT_LE(partial.size(), (16u << 20) + many.size() + 250);
  // References that were not substituted stay as %%C%% in the partial value.
  EXPECT_NE(partial.find("%%C%%"), std::string::npos);
  EXPECT_EQ(str(store_->getErrorMessage()),
            "Expanding option 'A' makes a value longer than 16777216 bytes (BASE/OPTION_EXPANSION_LIMIT).");

  // The limit is an option of the default store, in bytes.
  store_->setEntry(s("BASE/OPTION_EXPANSION_LIMIT"), s("200000000"));
  // With a limit of 200,000,000 the full 20,000,000 bytes fit.
  const std::string whole = get("A", true, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(whole.size(), 50u * 50u * 8000u);
  // With a limit of 7, "<12345>" is exactly 7 bytes and passes, while "<123456>" is 8 bytes and
  // leaves X unexpanded.
  store_->setEntry(s("BASE/OPTION_EXPANSION_LIMIT"), s("7"));
  store_->setEntry(s("X"), s("<%%Y%%>"));
  store_->setEntry(s("Y"), s("12345"));
  EXPECT_EQ(get("X", true, &ok), "<12345>");
  EXPECT_TRUE(ok);
  store_->setEntry(s("Y"), s("123456"));
  EXPECT_EQ(get("X", true, &ok), "<%%Y%%>");
  EXPECT_FALSE(ok);
  // A limit that is not a number falls back to the default, so the 8-byte value expands again.
  store_->setEntry(s("BASE/OPTION_EXPANSION_LIMIT"), s("not a number"));
  EXPECT_EQ(get("X", true, &ok), "<123456>");
  EXPECT_TRUE(ok);
}

// ---- Plain-text access ----------------------------------------------------

TEST_F(Options, GetOptionSizesAndResults) {
  store_->setEntry(s("K"), s("abc"));
  store_->setEntry(s("E"), s(""));
  char buffer[8] = "xxxxxxx";
  // -4 means the value does not fit: "abc" needs 4 bytes with its NUL, so 3 fails and 4 succeeds.
  EXPECT_EQ(znbGetOption(nullptr, "K", nullptr, 0), -4);
  EXPECT_EQ(znbGetOption("", "k", buffer, 3), -4);
  EXPECT_EQ(znbGetOption(nullptr, "k", buffer, 4), 0);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(znbGetOption(nullptr, "unset", buffer, 8), 2);
  // An empty value returns 0 even with no buffer.
  EXPECT_EQ(znbGetOption(nullptr, "E", nullptr, 0), 0);
  EXPECT_EQ(znbGetOption(nullptr, "E", buffer, 8), 0);
  EXPECT_STREQ(buffer, "");
  // 2 is returned both for an unset key and for a store that does not have it.
  EXPECT_EQ(znbGetOption("other store", "K", buffer, 8), 2);
  znbGetConfigOptions(s("other store"))->setEntry(s("K"), s("o"));
  EXPECT_EQ(znbGetOption("other store", "K", buffer, 8), 0);
  EXPECT_STREQ(buffer, "o");
}

// ---- Sources ----------------------------------------------------------------

TEST_F(Options, ReadConfigFileSetsEntriesInKeyOrder) {
  ZnbConfigFile cfg;
  const std::string text = "zeta=1\nAlpha=2\nmid=3\nalpha=4\n";
  // Parses the text into cfg without touching the store.
  znb::config::readConfigText(&cfg, text.data(), text.size());
  store_->setEntry(s("MID"), s("old"));
  EXPECT_TRUE(store_->readConfigFile(&cfg));
  std::vector<std::string> order;
  ZnbString key, value;
  for (int i = 0; store_->getEntry(i, &key, &value, false); ++i) order.push_back(str(key) + "=" + str(value));
  // MID keeps its place and spelling with the file's value; Alpha and alpha merge to the first
  // spelling with the last value, and new keys are added in key order, so Alpha comes before zeta.
  EXPECT_EQ(order, (std::vector<std::string>{"MID=3", "Alpha=4", "zeta=1"}));
  ZnbConfigFile empty;
  EXPECT_TRUE(store_->readConfigFile(&empty));
  // An empty file is a success; only a null file fails.
  EXPECT_FALSE(store_->readConfigFile(nullptr));
}

TEST_F(Options, ReadEnvironmentTakesEveryVariableWhole) {
  // The long value and the "=" in a value check that each variable is taken whole.
  const std::string longValue(10000, 'v');  // longer than one conversion buffer
  ASSERT_EQ(setenv("ZNB_OPTIONS_TEST_LONG", longValue.c_str(), 1), 0);
  ASSERT_EQ(setenv("ZNB_OPTIONS_TEST_EQ", "a=b", 1), 0);
  store_->setEntry(s("znb_options_test_eq"), s("old"));
  store_->readEnvironment();
  EXPECT_EQ(get("ZNB_OPTIONS_TEST_LONG", false), longValue);
  EXPECT_EQ(get("ZNB_OPTIONS_TEST_EQ", false), "a=b");
  ZnbString key;
  ASSERT_TRUE(store_->getEntry(0, &key, nullptr, false));
  // The existing lower-case key keeps its spelling and index 0 when the environment replaces its
  // value.
  EXPECT_EQ(str(key), "znb_options_test_eq");
  unsetenv("ZNB_OPTIONS_TEST_LONG");
  unsetenv("ZNB_OPTIONS_TEST_EQ");
}

// Keys of ASCII alone are found through a hash, others through the key
// order. Every lookup must find what the key order calls equal, also while
// keys with other characters are stored (the Kelvin sign and the long s fold
// to "k" and "s"), and after they are gone again.
TEST_F(Options, LookupAgreesWithTheKeyOrder) {
  const std::vector<std::string> probes = {"ALPHA", "alphA", "alph", "k", "K", "s", "\xe2\x84\xaa", "KK",
                                           "SECTION/KEY_1", "section/key_2", "S\xc3\x89", "", "alpha "};
  // The expected result is derived from compareKeys over the stored keys, so the lookup is checked
  // against the key order and not against a fixed answer.
  auto check = [&](const std::vector<std::string>& keys) {
    for (const std::string& probe : probes) {
      std::string expected;
      bool any = false;
      for (const std::string& key : keys) {
        if (znb::config::compareKeys(key.c_str(), key.size(), probe.c_str(), probe.size()) == 0) {
          expected = "value of " + key;
          any = true;
        }
      }
      bool found = false;
      EXPECT_EQ(get(probe.c_str(), false, &found), expected) << probe;
      EXPECT_EQ(found, any) << probe;
    }
  };
  const std::vector<std::string> ascii = {"alpha", "Section/Key_1"};
  for (const std::string& key : ascii) store_->setEntry(s(key), s("value of " + key));
  check(ascii);
  const std::vector<std::string> wide = {"s\xc3\xa9", "\xe2\x84\xaa", "\xc5\xbf"};
  for (const std::string& key : wide) store_->setEntry(s(key), s("value of " + key));
  std::vector<std::string> all = ascii;
  all.insert(all.end(), wide.begin(), wide.end());
  check(all);
  // After the other keys are deleted, "K" is stored and each probe the key order calls equal to it
  // must still find it.
  for (const std::string& key : wide) store_->deleteEntry(s(key));
  store_->setEntry(s("K"), s("value of K"));
  check({"alpha", "Section/Key_1", "K"});
}

}  // namespace
