// ZnbConfigFile and readDirectory over real files, through the I/O library.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "core/config/options_registry.h"
#include "tests/testing/concat.h"
#include "tests/testing/io_binding.h"
#include "tests/testing/temp_dir.h"
#include "znb/configfile.h"
#include "znb/options.h"

namespace {

using znb::testing::concat;

using znb::testing::TempDir;

// s wraps test text as the ZnbString the API takes; str reads one back, taking cStrSize() less one
// characters, so the terminating NUL that cStrSize counts is left out.
ZnbString s(const std::string& text) { return ZnbString(text.c_str(), false); }
std::string str(const ZnbString& v) { return std::string(v.asCstr(), v.cStrSize() - 1); }

// Counts lines as a reader sees them: one per line feed, plus one for a last line without one.
// "a\nb" gives 1 + 1 = 2, "a\n" gives 1, an empty text 0.
size_t countLines(const std::string& text) {
  size_t n = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

// Each test gets the I/O library bound before any read or write, and its own TempDir for the files
// it makes.
class ConfigFileIO : public ::testing::Test {
 protected:
  void SetUp() override { znb::testing::bindIOLibrary(); }
  TempDir dir_;
};

// The input mixes CRLF and LF and ends without a line end, yet every output line ends in CRLF, so
// line ends come from the text layer. B keeps its spelling when set as b, the deleted entry
// becomes a marker spelled with the key given to deleteEntry, and NEW goes last after a blank
// line.
TEST_F(ConfigFileIO, EditInPlaceKeepsLinesWithTextLayerLineEnds) {
  const std::string path = dir_.write("app.cfg", "# settings\r\nA = 1\n\nnot an entry\n#c\nB=2");
  ZnbConfigFile cfg;
  ASSERT_TRUE(cfg.read(s(path))) << str(cfg.getErrorMessage());
  cfg.setEntry(s("b"), s("3"));
  cfg.deleteEntry(s("a"));
  cfg.setEntry(s("NEW"), s("4"));
  ASSERT_TRUE(cfg.write(s(path))) << str(cfg.getErrorMessage());
  EXPECT_EQ(TempDir::read(path),
            "# settings\r\n#-DELETED a=1\r\n\r\nnot an entry\r\n#c\r\nB=3\r\n\r\nNEW=4\r\n");
}

// The byte-order mark must not become part of the first key; k is found as K because lookup
// ignores case.
TEST_F(ConfigFileIO, ByteOrderMarkIsNotText) {
  const std::string path = dir_.write("bom.cfg", "\xEF\xBB\xBFk=v\n");
  ZnbConfigFile cfg;
  ASSERT_TRUE(cfg.read(s(path)));
  EXPECT_EQ(str(cfg.getEntry(s("K"))), "v");
}

TEST_F(ConfigFileIO, OpenFailuresReportTheReason) {
  ZnbConfigFile cfg;
  EXPECT_FALSE(cfg.read(s(dir_.file("missing.cfg"))));
  EXPECT_FALSE(str(cfg.getErrorMessage()).empty());
  ZnbConfigFile other;
  other.setEntry(s("k"), s("v"));
  EXPECT_FALSE(other.write(s(dir_.file("no/such/dir/x.cfg"))));
  EXPECT_FALSE(str(other.getErrorMessage()).empty());
}

// Bad input: whatever the bytes, reading ends without a crash and writing
// back keeps every line that was read.
TEST_F(ConfigFileIO, RandomBytesReadAndWriteBack) {
  // A fixed seed gives the same 256 KiB of bytes on every run, so a failure can be repeated.
  std::mt19937 random(20240601);
  std::string bytes(256 * 1024, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  // Without NUL (which the text layer refuses) and the line ends CR and FF,
  // the lines of input and output can be counted alike.
  std::string tame = bytes;
  for (char& c : tame)
    if (c == '\0' || c == '\r' || c == '\f') c = 'x';
  // Raw bytes come first: their read may fail, but writing what was read must still succeed. The
  // line checks below are made only for the tame bytes.
  for (const bool isTame : {false, true}) {
    const std::string path = dir_.write("random.cfg", isTame ? tame : bytes);
    ZnbConfigFile cfg;
    const bool ok = cfg.read(s(path));
    if (!ok) {
      EXPECT_FALSE(str(cfg.getErrorMessage()).empty());
    }
    const std::string outPath = dir_.file("random-out.cfg");
    ASSERT_TRUE(cfg.write(s(outPath))) << str(cfg.getErrorMessage());
    if (!isTame) continue;
    EXPECT_TRUE(ok) << str(cfg.getErrorMessage());
    const std::string out = TempDir::read(outPath);
    EXPECT_EQ(countLines(out), countLines(tame));
    // Written once, the file is stable: read and written again, unchanged.
    ZnbConfigFile again;
    ASSERT_TRUE(again.read(s(outPath))) << str(again.getErrorMessage());
    ASSERT_TRUE(again.write(s(outPath)));
    EXPECT_EQ(TempDir::read(outPath), out);
  }
}

// Lines cycle through five kinds. Kind 1 repeats 1000 keys, since i % 5000 for i ≡ 1 (mod 5) takes
// 1000 values, and kind 4 gives 200000 distinct keys. key1 keeps the last value read: the largest
// i below a million with i % 5000 == 1 is 995001. Earlier lines of repeated keys are kept, so one
// million lines are written back.
TEST_F(ConfigFileIO, MillionLinesReadAndWriteBack) {
  std::string content;
  content.reserve(20u << 20);
  for (int i = 0; i < 1000000; ++i) {
    switch (i % 5) {
      case 0: content += "# comment " + std::to_string(i) + "\n"; break;
      case 1: content += "KEY" + std::to_string(i % 5000) + " = " + std::to_string(i) + "\n"; break;
      case 2: content += "\n"; break;
      case 3: content += "plain " + std::to_string(i) + "\n"; break;
      default: content += concat("k", i, "=v\n");
    }
  }
  const std::string path = dir_.write("big.cfg", content);
  ZnbConfigFile cfg;
  ASSERT_TRUE(cfg.read(s(path))) << str(cfg.getErrorMessage());
  EXPECT_EQ(cfg.getEntryCount(), 1000 + 200000);
  EXPECT_EQ(str(cfg.getEntry(s("key1"))), "995001");
  ASSERT_TRUE(cfg.write(s(path)));
  EXPECT_EQ(countLines(TempDir::read(path)), 1000000u);
}

// The four lines are a comment, its entry k, plain text, and k2 with no line end, whose value
// keeps the second '=' (2 * big + 1). They are written as '#'+big, 'k='+big, big and
// 'k2='+big+'='+big, which is 5 * big + 7 bytes, plus four CRLF line ends.
TEST_F(ConfigFileIO, MegabyteLinesReadAndWriteBack) {
  const std::string big(1 << 20, 'v');
  const std::string path =
      dir_.write("long.cfg", "#" + big + "\nk=" + big + "\n" + big + "\nk2 = " + big + "=" + big);
  ZnbConfigFile cfg;
  ASSERT_TRUE(cfg.read(s(path))) << str(cfg.getErrorMessage());
  EXPECT_EQ(str(cfg.getEntry(s("k"))).size(), big.size());
  EXPECT_EQ(str(cfg.getEntryComment(s("k"))).size(), big.size());
  EXPECT_EQ(str(cfg.getEntry(s("k2"))).size(), 2 * big.size() + 1);
  ASSERT_TRUE(cfg.write(s(path)));
  const std::string out = TempDir::read(path);
  EXPECT_EQ(countLines(out), 4u);
  EXPECT_EQ(out.size(), 5 * big.size() + 7 + 4 * 2);
}

// ---- readDirectory --------------------------------------------------------

class OptionsDirectory : public ConfigFileIO {
 protected:
  // Each test gets a fresh options registry once the I/O library is bound; store_ belongs to it
  // and must not be used after TearDown destroys it.
  void SetUp() override {
    ConfigFileIO::SetUp();
    ASSERT_TRUE(znb::config::createOptionsRegistry());
    store_ = znbGetConfigOptions(s(""));
  }
  void TearDown() override { znb::config::destroyOptionsRegistry(); }
  ZnbConfigOptions* store_ = nullptr;
};

// With the extension Cfg, both one.cfg and TWO.CFG are read, so case does not matter. three.txt,
// the file named just cfg and the directory sub.cfg are left out, which leaves a, shared and b as
// the three entries.
TEST_F(OptionsDirectory, ReadsFilesWithTheExtensionWhateverTheirCase) {
  dir_.write("one.cfg", "a=1\nshared=one\n");
  dir_.write("TWO.CFG", "b=2\n");
  dir_.write("three.txt", "c=3\n");
  dir_.write("cfg", "d=4\n");
  std::filesystem::create_directory(dir_.file("sub.cfg"));
  ASSERT_TRUE(store_->readDirectory(s(dir_.path()), s("Cfg")));
  ZnbString value;
  EXPECT_TRUE(store_->getEntry(s("A"), &value, false));
  EXPECT_TRUE(store_->getEntry(s("B"), &value, false));
  EXPECT_FALSE(store_->getEntry(s("C"), &value, false));
  EXPECT_FALSE(store_->getEntry(s("D"), &value, false));
  EXPECT_EQ(store_->getEntryCount(), 3);

  ASSERT_TRUE(store_->readDirectory(s(dir_.path()), s("")));
  EXPECT_TRUE(store_->getEntry(s("C"), &value, false));
  EXPECT_TRUE(store_->getEntry(s("D"), &value, false));
}

// A directory that cannot be listed fails with an error text and adds no entries.
TEST_F(OptionsDirectory, MissingDirectoryFailsWithTheListingsMessage) {
  EXPECT_FALSE(store_->readDirectory(s(dir_.file("absent")), s("cfg")));
  EXPECT_FALSE(str(store_->getErrorMessage()).empty());
  EXPECT_EQ(store_->getEntryCount(), 0);
}

}  // namespace
