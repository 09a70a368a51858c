/*
 * Tests the start-up C API that records configuration files and options in named stores of the
 * options registry, and that applies parsed option texts with undo cursors. The fixture creates
 * the registry for each test and fetches the default store, named "". `entriesOf` reads a store in
 * entry order, and `rowsOf` and `columnsOf` read ZNWF cursors through their C table. Each call
 * returns 0 on success, 1 when a file is refused and -1 when there is no store. Its error argument
 * is null on success and holds a message on failure. znbStartupSetParsedOptions hands back one
 * cursor of previous keys and values and one of added keys, which znbStartupSetOptions and
 * znbStartupDeleteOptions replay.
 */
#include "znb/startup.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/options_registry.h"
#include "znb/cursor.h"
#include "znb/options.h"

namespace {

ZnbString s(const std::string& text) { return ZnbString(text.c_str(), false); }
// A null value maps to nullopt, so a key without a value differs from an empty one. cStrSize()
// counts the NUL, hence the minus one.
std::optional<std::string> opt(const ZnbString& v) {
  if (v.isNull()) return std::nullopt;
  return std::string(v.asCstr(), v.cStrSize() - 1);
}

using Entries = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A store that does not exist reads as empty. Keys are dereferenced, so every entry is expected to
// have a key.
Entries entriesOf(const char* storeName) {
  Entries out;
  ZnbConfigOptions* store = znbGetConfigOptions(s(storeName));
  if (store == nullptr) return out;
  ZnbString key;
  ZnbString value;
  for (int i = 0; i < store->getEntryCount(); ++i) {
    store->getEntry(i, &key, &value, false);
    out.emplace_back(*opt(key), opt(value));
  }
  return out;
}

// The rows of a ZNWF cursor read through its C table, from the start.
std::vector<std::vector<std::string>> rowsOf(ZnwfCursor* cursor) {
  std::vector<std::vector<std::string>> rows;
  const ZnwfCursorFunctions* f = cursor->functions;
  f->rewind(cursor);
  // The C table's next returns 0 while a row is current.
  while (f->next(cursor) == 0) {
    std::vector<std::string> row;
    for (int c = 0; c < f->getColumnCount(cursor); ++c) {
      const char* text = nullptr;
      EXPECT_EQ(f->getValue(cursor, c, &text), 0);
      // Each cell must come back as non-null text for the string to be built.
      row.emplace_back(text);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> columnsOf(ZnwfCursor* cursor) {
  std::vector<std::string> names;
  for (int c = 0; c < cursor->functions->getColumnCount(cursor); ++c) {
    const char* name = nullptr;
    EXPECT_EQ(cursor->functions->getColumnName(cursor, c, &name), 0);
    names.emplace_back(name);
  }
  return names;
}

class StartupOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh registry per test keeps the stores from carrying over between tests.
    ASSERT_TRUE(znb::config::createOptionsRegistry());
    defaults_ = znbGetConfigOptions(s(""));
    ASSERT_NE(defaults_, nullptr);
  }
  void TearDown() override { znb::config::destroyOptionsRegistry(); }

  void set(const char* key, const char* value) { defaults_->setEntry(s(key), ZnbString(value, false)); }

  ZnbConfigOptions* defaults_ = nullptr;
  char* error_ = reinterpret_cast<char*>(1);  // every call must reset it
};

TEST_F(StartupOptions, ConfigFilesAreNumberedInOrder) {
  for (const char* file : {"one.cfg", "sub/two.cfg", "/abs/three.cfg"}) {
    EXPECT_EQ(znbStartupAddConfigFile(file, &error_), 0);
    EXPECT_EQ(error_, nullptr);
  }
  // FileCount comes first, followed by one entry per file with a four-digit zero-padded number, in
  // the order the files were added.
  EXPECT_EQ(entriesOf(".@=Files=@."), (Entries{{"FileCount", "3"},
                                               {"FilePrefix_0001", "one.cfg"},
                                               {"FilePrefix_0002", "sub/two.cfg"},
                                               {"FilePrefix_0003", "/abs/three.cfg"}}));
}

// A ten-thousandth file would need a fifth digit; cut to four it would
// overwrite "FilePrefix_1000". It is refused instead.
TEST_F(StartupOptions, ConfigFileBeyondFourDigitsIsRefused) {
  ZnbConfigOptions* files = znbGetConfigOptions(s(".@=Files=@."));
  // Seeds the count so that the next file gets number 9999, the last one with four digits.
  files->setEntry(s("FileCount"), s("9998"));
  files->setEntry(s("FilePrefix_1000"), s("kept.cfg"));
  EXPECT_EQ(znbStartupAddConfigFile("last.cfg", &error_), 0);
  EXPECT_EQ(znbStartupAddConfigFile("extra.cfg", &error_), 1);
  ASSERT_NE(error_, nullptr);
  EXPECT_STREQ(error_, "Too many configuration files registered.");
  ZnbString value;
  files->getEntry(s("FilePrefix_9999"), &value, false);
  EXPECT_EQ(opt(value), "last.cfg");
  files->getEntry(s("FilePrefix_1000"), &value, false);
  EXPECT_EQ(opt(value), "kept.cfg");
  files->getEntry(s("FileCount"), &value, false);
  // The refused file did not raise the count.
  EXPECT_EQ(opt(value), "9999");
}

TEST_F(StartupOptions, CommandLineOptionsKeepOrderAndNullValues) {
  EXPECT_EQ(znbStartupAddOption("BASE/TEMP", "/tmp/a", &error_), 0);
  EXPECT_EQ(error_, nullptr);
  EXPECT_EQ(znbStartupAddOption("FLAG", nullptr, &error_), 0);
  // Attributes with only a value become keys without value; "=" names nothing.
  EXPECT_EQ(znbStartupAddParsedOptions(" X = 1 ;VERBOSE;=;path=a%3Bb; base/temp=/tmp/b", &error_), 0);
  EXPECT_EQ(error_, nullptr);
  // A null text is accepted and adds nothing.
  EXPECT_EQ(znbStartupAddParsedOptions(nullptr, &error_), 0);
  EXPECT_EQ(entriesOf(".@=CommandArgs=@."), (Entries{{"BASE/TEMP", "/tmp/b"},
                                                      {"FLAG", std::nullopt},
                                                      {"X", " 1"},
                                                      {"VERBOSE", std::nullopt},
                                                      {"path", "a;b"}}));
}

// The undo cursors bring the default store back to where it was, whichever
// order the host applies them in, even when the text names a key twice.
TEST_F(StartupOptions, SetParsedOptionsUndoesThroughBothCursors) {
  for (bool restoreFirst : {true, false}) {
    SCOPED_TRACE(restoreFirst ? "restore, then delete" : "delete, then restore");
    // Each pass starts from a new registry, so the second order is tested on the same starting
    // store.
    znb::config::destroyOptionsRegistry();
    ASSERT_TRUE(znb::config::createOptionsRegistry());
    defaults_ = znbGetConfigOptions(s(""));
    set("A", "old");
    set("B", "%%A%%/unexpanded");
    set("KEEP", "same");
    const Entries before = entriesOf("");

    ZnwfCursor* previous = nullptr;
    ZnwfCursor* added = nullptr;
    // Tracing the text: "a" overwrites "A" and is logged with its old value under the spelling
    // "a". "NEW1" is new and logged as added. "B" is logged with its old value. "new1" and the
    // second "A" name keys already logged, so nothing is logged for them. "FLAG" has no value and
    // is added.
    ASSERT_EQ(znbStartupSetParsedOptions("a=new;NEW1=1;B=2;new1=again;A=newer;FLAG", &previous, &added, &error_), 0);
    EXPECT_EQ(error_, nullptr);
    ASSERT_NE(previous, nullptr);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(entriesOf(""), (Entries{{"A", "newer"},
                                      {"B", "2"},
                                      {"KEEP", "same"},
                                      {"NEW1", "again"},
                                      {"FLAG", std::nullopt}}));
    EXPECT_EQ(columnsOf(previous), (std::vector<std::string>{"key", "value"}));
    EXPECT_EQ(columnsOf(added), (std::vector<std::string>{"key"}));
    // Each key once, with its value from before the call (unexpanded).
    EXPECT_EQ(rowsOf(previous),
              (std::vector<std::vector<std::string>>{{"a", "old"}, {"B", "%%A%%/unexpanded"}}));
    EXPECT_EQ(rowsOf(added), (std::vector<std::vector<std::string>>{{"NEW1"}, {"FLAG"}}));

    // rowsOf left both cursors after their last row: the undo reads them whole all the same.
    if (restoreFirst) {
      EXPECT_EQ(znbStartupSetOptions(previous, &error_), 0);
      EXPECT_EQ(znbStartupDeleteOptions(added, &error_), 0);
    } else {
      EXPECT_EQ(znbStartupDeleteOptions(added, &error_), 0);
      EXPECT_EQ(znbStartupSetOptions(previous, &error_), 0);
    }
    EXPECT_EQ(error_, nullptr);
    EXPECT_EQ(entriesOf(""), before);
    // The host owns the cursors; consuming them did not release them.
    previous->functions->release(previous);
    added->functions->release(added);
  }
}

TEST_F(StartupOptions, ValueReferencingAnOptionTakesItsStoredValue) {
  set("HOME_DIR", "%%ROOT%%/home");
  ZnwfCursor* previous = nullptr;
  ZnwfCursor* added = nullptr;
  // Only a value that is exactly one reference to a set key takes that key's stored text,
  // unexpanded. Partial references, unset keys and "%%%%" stay literal.
  ASSERT_EQ(znbStartupSetParsedOptions(
                "R1=%%HOME_DIR%%;R2=%%UNSET%%;R3=%%HOME_DIR%%x;R4=x%%HOME_DIR%%;R5=%%%%;R6=%%home_dir%%",
                &previous, &added, &error_),
            0);
  auto value = [&](const char* key) {
    ZnbString v;
    defaults_->getEntry(s(key), &v, false);
    return opt(v);
  };
  EXPECT_EQ(value("R1"), "%%ROOT%%/home");  // unexpanded
  EXPECT_EQ(value("R2"), "%%UNSET%%");
  EXPECT_EQ(value("R3"), "%%HOME_DIR%%x");
  EXPECT_EQ(value("R4"), "x%%HOME_DIR%%");
  EXPECT_EQ(value("R5"), "%%%%");
  EXPECT_EQ(value("R6"), "%%ROOT%%/home");  // keys are compared without regard to case
  previous->functions->release(previous);
  added->functions->release(added);
}

TEST_F(StartupOptions, UndoCursorsAreOptionalAndNullCursorsAreIgnored) {
  set("A", "1");
  EXPECT_EQ(znbStartupSetParsedOptions("A=2;B=3", nullptr, nullptr, &error_), 0);  // released inside
  EXPECT_EQ(entriesOf(""), (Entries{{"A", "2"}, {"B", "3"}}));
  // A null cursor is accepted as a no-op on both entries.
  EXPECT_EQ(znbStartupSetOptions(nullptr, &error_), 0);
  EXPECT_EQ(znbStartupDeleteOptions(nullptr, &error_), 0);
  EXPECT_EQ(error_, nullptr);
}

// A cursor the host filled itself through the C table works the same way.
TEST_F(StartupOptions, SetAndDeleteFromHostBuiltCursor) {
  set("GONE", "x");
  ZnbStringZNWFCursor* cursor = createStringZNWFCursor();
  ASSERT_NE(cursor, nullptr);
  ZnwfCursor* c = cursor->getCursor();
  const ZnwfCursorFunctions* f = c->functions;
  // Explicit byte counts, matching the texts without their NUL.
  f->addColumn(c, "key", 3);
  f->addColumn(c, "value", 5);
  f->endColumns(c);
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{{"K1", "v1"}, {"GONE", "y"}}) {
    f->addRow(c);
    f->setValue(c, 0, key, 2);
    f->setValue(c, 1, value, 2);
    f->endRow(c);
  }
  f->finish(c);
  EXPECT_EQ(znbStartupSetOptions(c, &error_), 0);
  // "GONE" existed already and keeps its place before the new "K1".
  EXPECT_EQ(entriesOf(""), (Entries{{"GONE", "y"}, {"K1", "v1"}}));
  // Deleting removes every key the cursor names, including "GONE", which existed before the set.
  // The store ends up empty.
  EXPECT_EQ(znbStartupDeleteOptions(c, &error_), 0);
  EXPECT_EQ(entriesOf(""), Entries{});
  f->release(c);
}

// No fixture here, so no registry exists when these calls run.
TEST(StartupOptionsWithoutStore, FailsWithTextBeforeInitialisation) {
  char* error = nullptr;
  // Non-null on entry, so the test sees the call reset them to null on failure.
  ZnwfCursor* previous = reinterpret_cast<ZnwfCursor*>(1);
  ZnwfCursor* added = reinterpret_cast<ZnwfCursor*>(1);
  EXPECT_EQ(znbStartupAddConfigFile("a.cfg", &error), -1);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "The options store is not available.");
  error = nullptr;
  EXPECT_EQ(znbStartupAddOption("K", "v", &error), -1);
  EXPECT_NE(error, nullptr);
  error = nullptr;
  EXPECT_EQ(znbStartupAddParsedOptions("K=v", &error), -1);
  EXPECT_NE(error, nullptr);
  error = nullptr;
  EXPECT_EQ(znbStartupSetParsedOptions("K=v", &previous, &added, &error), -1);
  EXPECT_NE(error, nullptr);
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(added, nullptr);
}

// A path that does not fit is dropped, not cut: cut, it would name another
// directory whose configuration start-up would read.
TEST(StartupUserPath, KeepsPathsThatFitAndDropsLongerOnes) {
  // 259 characters are kept whole and 300 are dropped. Setting null also leaves an empty path.
  const std::string fits(259, 'a');
  znbStartupSetUserPath(fits.c_str());
  EXPECT_EQ(std::string(znbStartupGetUserPath()), fits);
  znbStartupSetUserPath(std::string(300, 'b').c_str());
  EXPECT_STREQ(znbStartupGetUserPath(), "");
  znbStartupSetUserPath("/home/u/.znb");
  EXPECT_STREQ(znbStartupGetUserPath(), "/home/u/.znb");
  znbStartupSetUserPath(nullptr);
  EXPECT_STREQ(znbStartupGetUserPath(), "");
}

// Registration from several threads at once loses no file and numbers each
// one once.
class StartupOptionsConcurrency : public StartupOptions {};

// Four threads each register 200 files and 200 options, 800 of each in total.
TEST_F(StartupOptionsConcurrency, RegistrationsAreSerialised) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = std::to_string(t) + "_" + std::to_string(i);
        char* error = nullptr;
        znbStartupAddConfigFile(name.c_str(), &error);
        znbStartupAddOption(name.c_str(), "v", &error);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const Entries files = entriesOf(".@=Files=@.");
  // The 800 file entries plus the FileCount entry.
  ASSERT_EQ(files.size(), static_cast<size_t>(kThreads * kPerThread + 1));
  EXPECT_EQ(files[0], (std::pair<std::string, std::optional<std::string>>{"FileCount", "800"}));
  std::set<std::string> names;
  for (size_t i = 1; i < files.size(); ++i) names.insert(*files[i].second);
  // 800 distinct names show that no file entry overwrote another.
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(entriesOf(".@=CommandArgs=@.").size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
