#include "znb/provenance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/config/option_provenance.h"
#include "core/config/options_registry.h"
#include "tests/testing/concat.h"
#include "tests/testing/io_binding.h"
#include "tests/testing/temp_dir.h"
#include "znb/options.h"

namespace {

using znb::config::OriginScope;
using znb::testing::concat;
using znb::testing::TempDir;

ZnbString s(const std::string& text) { return ZnbString(text.c_str(), false); }
std::string str(const ZnbString& v) { return std::string(v.asCstr(), v.cStrSize() - 1); }

// One history record as "value@kind:path:line[layer]", so that a whole
// history compares as one vector and a failure shows it.
std::string brief(const ZnbOptionOrigin& o) {
  std::string text = concat(str(o.value), "@", o.kind);
  if (!o.path.isNull()) text += concat(":", str(o.path));
  if (o.line > 0) text += concat(":", o.line);
  if (!o.layer.isNull()) text += concat("[", str(o.layer), "]");
  return text;
}

std::vector<std::string> history(const char* key, const char* store = "", int* dropped = nullptr) {
  ZnbOptionProvenance p;
  std::vector<std::string> out;
  if (!p.load(s(store), s(key))) return {"<not set>"};
  for (int i = 0; i < p.getCount(); ++i) {
    ZnbOptionOrigin origin;
    EXPECT_TRUE(p.getOrigin(i, &origin));
    out.push_back(brief(origin));
  }
  if (dropped != nullptr) *dropped = p.getDroppedCount();
  return out;
}

class Provenance : public ::testing::Test {
 protected:
  void SetUp() override {
    znb::testing::bindIOLibrary();
    ASSERT_TRUE(znb::config::createOptionsRegistry());
    store_ = znbGetConfigOptions(s(""));
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override { znb::config::destroyOptionsRegistry(); }

  void set(const char* key, const std::string& value) { store_->setEntry(s(key), s(value)); }

  ZnbConfigOptions* store_ = nullptr;
  TempDir dir_;
};

// Each kind of source, in the order applied, the current value last; a file
// read through the store names its path and the entry's own line (not the
// comment above it), also for the second of two files read into one object.
TEST_F(Provenance, EverySourceIsRecordedInOrder) {
  set("K", "host");
  {
    const int layer = znb::config::addStartupLayer(s("first layer"), ZnbOptionFromConfigFile, s("x"));
    OriginScope scope(store_, ZnbOptionFromConfigFile, s("x"), layer);
    ZnbConfigFile file;
    const std::string a = dir_.write("a.cfg", "OTHER=1\n");
    const std::string b = dir_.write("b.cfg", "\n# the key\nk = from b\n");
    ASSERT_TRUE(file.read(s(a)));
    ASSERT_TRUE(file.read(s(b)));
    ASSERT_TRUE(store_->readConfigFile(&file));
  }
  {
    OriginScope scope(store_, ZnbOptionFromStartup, s("a default"), -1);
    set("K", "derived");
  }
  {
    OriginScope scope(store_, ZnbOptionFromCommandLine, s("K"), -1);
    set("k", "cmd");
  }
  const std::string b = dir_.file("b.cfg");
  EXPECT_EQ(history("K"), (std::vector<std::string>{"host@0", "from b@1:" + b + ":3[first layer]",
                                                    "derived@5:a default", "cmd@4:K"}));
  EXPECT_EQ(history("OTHER"), (std::vector<std::string>{"1@1:" + dir_.file("a.cfg") + ":1[first layer]"}));
}

// A scope names the source for its store only.
TEST_F(Provenance, ScopeAppliesToItsStoreOnly) {
  ZnbConfigOptions* other = znbGetConfigOptions(s("other"));
  OriginScope scope(store_, ZnbOptionFromEnvironment, s("VAR"), -1);
  other->setEntry(s("K"), s("v"));
  set("K", "v");
  EXPECT_EQ(history("K", "other"), std::vector<std::string>{"v@0"});
  EXPECT_EQ(history("K"), std::vector<std::string>{"v@3:VAR"});
}

// A key set hundreds of times keeps the last values only, counting the rest;
// the bound comes from BASE/OPTION_HISTORY_LIMIT when it is a number from 1
// to 1024.
TEST_F(Provenance, HistoryIsBounded) {
  struct Row {
    const char* limit;  // nullptr: not set
    size_t kept;
  };
  const Row rows[] = {
      {nullptr, 8}, {"3", 3}, {"1", 1}, {"0", 8}, {"-2", 8}, {"many", 8}, {"5000", 8}, {"1024", 500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.limit == nullptr ? "unset" : row.limit);
    store_->deleteEntry(s("BASE/OPTION_HISTORY_LIMIT"));
    store_->deleteEntry(s("K"));
    if (row.limit != nullptr) set("BASE/OPTION_HISTORY_LIMIT", row.limit);
    for (int i = 0; i < 500; ++i) set("K", std::to_string(i));
    int dropped = -1;
    const std::vector<std::string> kept = history("K", "", &dropped);
    ASSERT_EQ(kept.size(), row.kept);
    EXPECT_EQ(dropped, static_cast<int>(500 - row.kept));
    EXPECT_EQ(kept.back(), "499@0");
    EXPECT_EQ(kept.front(), std::to_string(500 - row.kept) + "@0");
  }

  // A lower limit takes effect at the key's next change, keeping the newest
  // values in order, whatever slot of the full ring the oldest was in.
  store_->deleteEntry(s("BASE/OPTION_HISTORY_LIMIT"));
  store_->deleteEntry(s("K"));
  for (int i = 0; i < 13; ++i) set("K", std::to_string(i));
  set("BASE/OPTION_HISTORY_LIMIT", "3");
  set("K", "last");
  int dropped = -1;
  EXPECT_EQ(history("K", "", &dropped), (std::vector<std::string>{"11@0", "12@0", "last@0"}));
  EXPECT_EQ(dropped, 11);
}

// Deleting an entry moves later entries down; their histories must move
// with them, and a key set again starts afresh.
TEST_F(Provenance, DeleteKeepsHistoriesWithTheirKeys) {
  for (const char* key : {"A", "B", "C"}) {
    set(key, std::string(key) + "1");
    set(key, std::string(key) + "2");
  }
  store_->deleteEntry(s("a"));
  EXPECT_EQ(history("B"), (std::vector<std::string>{"B1@0", "B2@0"}));
  EXPECT_EQ(history("C"), (std::vector<std::string>{"C1@0", "C2@0"}));
  EXPECT_EQ(history("A"), std::vector<std::string>{"<not set>"});
  set("A", "again");
  EXPECT_EQ(history("A"), std::vector<std::string>{"again@0"});
  EXPECT_EQ(history("NEVER"), std::vector<std::string>{"<not set>"});
}

// The expansion chain: every name met, how deep, with its source; an
// undefined name and a value that refers to itself end it.
TEST_F(Provenance, ExpansionChainNamesEachReference) {
  set("ROOT", "/opt");
  {
    OriginScope scope(store_, ZnbOptionFromEnvironment, s("DIR"), -1);
    set("DIR", "%%ROOT%%/data");
  }
  set("PATH1", "x%%DIR%%y");
  set("SELF", "a%%SELF%%b");
  set("HOLE", "%%ROOT%%%%MISSING%%");

  struct Row {
    const char* key;
    const char* expanded;
    bool complete;
    std::vector<std::string> references;  // "name/depth/status/origin"
  };
  const Row rows[] = {
      {"PATH1", "x/opt/datay", true, {"DIR/0/0/%%ROOT%%/data@3:DIR", "ROOT/1/0//opt@0"}},
      {"SELF", "a%%SELF%%b", false, {"SELF/0/2/a%%SELF%%b@0"}},
      {"HOLE", "/opt%%MISSING%%", false, {"ROOT/0/0//opt@0", "MISSING/0/1/@0"}},
      {"ROOT", "/opt", true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    ZnbOptionProvenance p;
    ASSERT_TRUE(p.load(s(""), s(row.key)));
    EXPECT_EQ(str(p.getExpandedValue()), row.expanded);
    EXPECT_EQ(p.isExpansionComplete(), row.complete);
    std::vector<std::string> references;
    for (int i = 0; i < p.getReferenceCount(); ++i) {
      ZnbOptionReference r;
      ASSERT_TRUE(p.getReference(i, &r));
      references.push_back(str(r.name) + "/" + std::to_string(r.depth) + "/" + std::to_string(r.status) + "/" +
                           brief(r.origin));
    }
    EXPECT_EQ(references, row.references);
    ZnbOptionReference untouched;
    EXPECT_FALSE(p.getReference(-1, &untouched));
    EXPECT_FALSE(p.getReference(p.getReferenceCount(), &untouched));
  }
}

// Layers count the values they set and how many replaced an earlier one;
// reading the same file twice overrides every key of the first read.
TEST_F(Provenance, LayersCountSetsAndOverrides) {
  znb::config::resetStartupLayers();
  const std::string path = dir_.write("twice.cfg", "A=1\nB=2\n");
  set("A", "before");
  for (const char* name : {"first", "second"}) {
    const int layer = znb::config::addStartupLayer(s(name), ZnbOptionFromConfigFile, s(path));
    ZnbConfigFile file;
    ASSERT_TRUE(file.read(s(path)));
    znb::config::setStartupLayerRead(layer, true);
    OriginScope scope(store_, ZnbOptionFromConfigFile, s(path), layer);
    store_->readConfigFile(&file);
  }
  ASSERT_EQ(znbGetStartupLayerCount(), 2);
  ZnbStartupLayer first;
  ZnbStartupLayer second;
  ASSERT_TRUE(znbGetStartupLayer(0, &first));
  ASSERT_TRUE(znbGetStartupLayer(1, &second));
  EXPECT_EQ(str(first.name), "first");
  EXPECT_TRUE(first.read);
  EXPECT_EQ(first.keysSet, 2);
  EXPECT_EQ(first.keysOverridden, 1);
  EXPECT_EQ(second.keysSet, 2);
  EXPECT_EQ(second.keysOverridden, 2);
  EXPECT_FALSE(znbGetStartupLayer(2, &first));
  EXPECT_EQ(history("B"), (std::vector<std::string>{"2@1:" + path + ":2[first]", "2@1:" + path + ":2[second]"}));

  // The layers go with the registry.
  znb::config::destroyOptionsRegistry();
  EXPECT_EQ(znbGetStartupLayerCount(), 0);
  ASSERT_TRUE(znb::config::createOptionsRegistry());
}

TEST(OptionOrigin, DescriptionsArePrintable) {
  struct Row {
    int kind;
    const char* path;
    int line;
    const char* layer;
    const char* text;
  };
  const Row rows[] = {
      {ZnbOptionFromConfigFile, "/etc/app.cfg", 3, "installation app.cfg",
       "configuration file '/etc/app.cfg' line 3 [installation app.cfg]"},
      // Bytes that are no UTF-8 and control characters, but valid text kept.
      {ZnbOptionFromMacrosFile, "/m/\xFF\xFE-\xC3\xA9\x1B[2J\xC2\x85.cfg", 1, nullptr,
       "macros file '/m/\\xFF\\xFE-\xC3\xA9\\x1B[2J\\xC2\\x85.cfg' line 1"},
      // Cut characters, overlong forms and surrogates.
      {ZnbOptionFromEnvironment, "A\xE2\x82" "B\xC0\xAF\xED\xA0\x80", 0, "environment",
       "environment variable 'A\\xE2\\x82B\\xC0\\xAF\\xED\\xA0\\x80' [environment]"},
      {ZnbOptionFromCommandLine, "K", 0, "command line", "command-line option 'K' [command line]"},
      {ZnbOptionFromStartup, "default: BASE/TEMP", 0, nullptr, "start-up (default: BASE/TEMP)"},
      {ZnbOptionFromHost, nullptr, 0, nullptr, "the host"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ZnbOptionOrigin origin;
    origin.kind = row.kind;
    origin.path = ZnbString(row.path, false);
    origin.line = row.line;
    origin.layer = ZnbString(row.layer, false);
    EXPECT_EQ(str(znbDescribeOptionOrigin(origin)), row.text);
  }
  EXPECT_TRUE(znbOptionPrintable(ZnbString()).isNull());
}

// Readers, writers and provenance snapshots at once (run under TSan).
TEST(ProvenanceConcurrency, ReadersWritersAndSnapshots) {
  znb::testing::bindIOLibrary();
  ASSERT_TRUE(znb::config::createOptionsRegistry());
  ZnbConfigOptions* store = znbGetConfigOptions(s(""));
  store->setEntry(s("K"), s("%%R%%"));
  store->setEntry(s("R"), s("0"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      store->setEntry(s("R"), s(std::to_string(i)));
      store->setEntry(s(concat("N", i % 50)), s("v"));
      if (i % 7 == 0) store->deleteEntry(s(concat("N", i % 50)));
    }
    stop = true;
  });
  threads.emplace_back([&] {
    ZnbString value;
    while (!stop) store->getEntry(s("K"), &value, true);
  });
  threads.emplace_back([&] {
    while (!stop) {
      ZnbOptionProvenance p;
      if (p.load(s(""), s("R"))) {
        EXPECT_LE(p.getCount(), 8);
      }
      ZnbOptionProvenance k;
      if (k.load(s(""), s("K"))) {
        EXPECT_EQ(k.getReferenceCount(), 1);
      }
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(history("R").back(), "1999@0");
  znb::config::destroyOptionsRegistry();
}

}  // namespace
