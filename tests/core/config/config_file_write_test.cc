// ZnbConfigFile::write over real files: the file is replaced whole or not at
// all, in the form it was read in, and what it writes reads back the same.

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config_file_internal.h"
#include "core/textio/textio_support.h"
#include "tests/testing/fs_faults.h"
#include "tests/testing/io_binding.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/unprivileged.h"
#include "znb/configfile.h"

namespace {

using znb::testing::FsFaults;
using znb::testing::TempDir;

ZnbString s(const std::string& text) { return ZnbString(text.c_str(), false); }
std::string str(const ZnbString& v) { return std::string(v.asCstr(), v.cStrSize() - 1); }

// The ASCII text in UTF-16, little- or big-endian.
std::string utf16(const std::string& ascii, bool little) {
  std::string out;
  for (char c : ascii) {
    out += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

std::map<std::string, std::string> entriesOf(ZnbConfigFile& cfg) {
  std::map<std::string, std::string> out;
  ZnbString key, value;
  for (bool more = cfg.getNextEntry(true, &key, &value); more;
       more = cfg.getNextEntry(false, &key, &value)) {
    out[str(key)] = str(value);
  }
  return out;
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

class ConfigFileWrite : public ::testing::Test {
 protected:
  void SetUp() override { znb::testing::bindIOLibrary(); }
  // Failure texts carry their arguments (the path, the system's text).
  textio_test::CatalogScope catalog_;
  TempDir dir_;
};

// ---- The form the file was read in ---------------------------------------

struct FormCase {
  const char* name;
  std::string mark;  // the byte-order mark the file starts with
  std::function<std::string(const std::string&)> encode;
};

TEST_F(ConfigFileWrite, KeepsTheEncodingAndMarkTheFileWasReadIn) {
  const std::function<std::string(const std::string&)> utf8 = [](const std::string& t) { return t; };
  const FormCase cases[] = {
      {"Utf16LeWithMark", "\xFF\xFE", [](const std::string& t) { return utf16(t, true); }},
      {"Utf16BeWithMark", "\xFE\xFF", [](const std::string& t) { return utf16(t, false); }},
      {"Utf8WithMark", "\xEF\xBB\xBF", utf8},
      {"Utf8WithoutMark", "", utf8},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.write("form.cfg", c.mark + c.encode("#c\r\na=1\r\nb=2\r\n"));
    ZnbConfigFile cfg;
    ASSERT_TRUE(cfg.read(s(path))) << str(cfg.getErrorMessage());
    cfg.setEntry(s("b"), s("3"));
    cfg.setEntry(s("new"), s("4"));
    ASSERT_TRUE(cfg.write(s(path))) << str(cfg.getErrorMessage());
    EXPECT_EQ(TempDir::read(path), c.mark + c.encode("#c\r\na=1\r\nb=3\r\n\r\nnew=4\r\n"));
    // Written to another file, the content keeps its form too.
    const std::string other = dir_.file("other.cfg");
    ASSERT_TRUE(cfg.write(s(other))) << str(cfg.getErrorMessage());
    EXPECT_EQ(TempDir::read(other), TempDir::read(path));
    std::filesystem::remove(other);
  }
}

TEST_F(ConfigFileWrite, NewContentIsWrittenInTheLocaleEncodingWithoutMark) {
  ZnbConfigFile cfg;
  cfg.setEntry(s("k"), s("v"));
  ASSERT_TRUE(cfg.write(s(dir_.file("new.cfg")))) << str(cfg.getErrorMessage());
  EXPECT_EQ(TempDir::read(dir_.file("new.cfg")), "\r\nk=v\r\n");
}

// ---- Read, edit, write, read again: the entries survive -------------------

struct RoundTripCase {
  const char* name;
  std::string file;  // bytes of the file first read
  std::function<void(ZnbConfigFile&)> edit;
  std::map<std::string, std::string> entries;  // after writing and reading again
  std::string comment;                         // of key "k" after reading again
};

TEST_F(ConfigFileWrite, EditedFilesReadBackWithTheSameEntries) {
  auto commentOfK = [](const char* text) {
    return [text](ZnbConfigFile& cfg) { cfg.setEntryComment(s("k"), s(text)); };
  };
  const RoundTripCase cases[] = {
      {"DeletedDuplicateKeyStaysDeleted", "K=1\nx\nk=2\nother=3\n",
       [](ZnbConfigFile& cfg) { cfg.deleteEntry(s("k")); }, {{"other", "3"}}, ""},
      {"DeletedTriplicateKeyWithCommentsStaysDeleted", "#one\nk=1\n#two\nK=2\nk=3\n",
       [](ZnbConfigFile& cfg) { cfg.deleteEntry(s("K")); }, {}, ""},
      {"CommentWithFormFeedStaysAComment", "k=v\n", commentOfK("a\fb=1"), {{"k", "v"}},
       "a\nb=1"},
      {"CommentWithNextLineStaysAComment", "k=v\n", commentOfK("a\xC2\x85" "b=1"), {{"k", "v"}},
       "a\nb=1"},
      {"CommentWithLineSeparatorStaysAComment", "k=v\n", commentOfK("a\xE2\x80\xA8" "b=1"),
       {{"k", "v"}}, "a\nb=1"},
      {"CommentWithParagraphSeparatorStaysAComment", "k=v\n",
       commentOfK("a\xE2\x80\xA9" "b=1"), {{"k", "v"}}, "a\nb=1"},
      {"CommentWithCarriageReturnsStaysAComment", "k=v\n", commentOfK("a\rb=1\r\nc=2"),
       {{"k", "v"}}, "a\nb=1\nc=2"},
      // The file's mark is read once; the key's own U+FEFF stays its own.
      {"KeyStartingWithFeffStaysApart", "\xEF\xBB\xBF\xEF\xBB\xBF" "a=1\na=2\n",
       [](ZnbConfigFile& cfg) { cfg.setEntry(s("a"), s("3")); },
       {{"\xEF\xBB\xBF" "a", "1"}, {"a", "3"}}, ""},
      // An edit elsewhere writes the file back; the repeated key keeps the
      // spelling of its first line.
      {"RepeatedKeyKeepsItsFirstSpelling", "Key2 = x\nkey2=v=2\nother=1\n",
       [](ZnbConfigFile& cfg) { cfg.setEntry(s("other"), s("2")); },
       {{"Key2", "v=2"}, {"other", "2"}}, ""},
      {"LoneCarriageReturnInValueIsKept", "k=v\n",
       [](ZnbConfigFile& cfg) { cfg.setEntry(s("k"), s("a\rb")); }, {{"k", "a\rb"}}, ""},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.write("trip.cfg", c.file);
    ZnbConfigFile cfg;
    ASSERT_TRUE(cfg.read(s(path))) << str(cfg.getErrorMessage());
    c.edit(cfg);
    const auto expected = entriesOf(cfg);
    EXPECT_EQ(expected, c.entries);
    ASSERT_TRUE(cfg.write(s(path))) << str(cfg.getErrorMessage());
    ZnbConfigFile again;
    ASSERT_TRUE(again.read(s(path))) << str(again.getErrorMessage());
    EXPECT_EQ(entriesOf(again), expected) << TempDir::read(path);
    if (!c.comment.empty()) {
      EXPECT_EQ(str(again.getEntryComment(s("k"))), c.comment);
    }
  }
}

// Content that starts with U+FEFF but came with no mark (here from text)
// gets one, or the reader would take its first character for the mark.
TEST_F(ConfigFileWrite, LeadingFeffWithoutMarkGetsOne) {
  // New content takes the locale's encoding: one that can hold U+FEFF.
  const std::string saved = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Restore {
    std::string locale;
    ~Restore() { setlocale(LC_CTYPE, locale.c_str()); }
  } restore{saved};
  ZnbConfigFile cfg;
  const std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF" "a=1\na=2\n";
  znb::config::readConfigText(&cfg, text.data(), text.size());
  ASSERT_EQ(cfg.getEntryCount(), 2);
  const std::string path = dir_.file("feff.cfg");
  ASSERT_TRUE(cfg.write(s(path))) << str(cfg.getErrorMessage());
  EXPECT_EQ(TempDir::read(path), "\xEF\xBB\xBF\xEF\xBB\xBF" "a=1\r\na=2\r\n");
  EXPECT_EQ(str(znb::config::writeConfigText(&cfg)), "\xEF\xBB\xBF\xEF\xBB\xBF" "a=1\na=2\n");
  ZnbConfigFile again;
  ASSERT_TRUE(again.read(s(path)));
  EXPECT_EQ(entriesOf(again), entriesOf(cfg));
}

// A key or value the format cannot hold is refused before anything is
// written: the old file stays as it was.
TEST_F(ConfigFileWrite, RefusesWhatWouldNotReadBack) {
  const std::string old = "a=1\n";
  const struct {
    const char* name;
    const char* key;
    const char* value;
  } cases[] = {
      {"ValueWithLineFeed", "k", "1\nb=2"},
      {"ValueWithFormFeed", "k", "1\fb=2"},
      {"ValueWithLineSeparator", "k", "1\xE2\x80\xA8" "b=2"},
      {"ValueOfReadKeyWithNextLine", "a", "1\xC2\x85" "b=2"},
      {"KeyWithEquals", "x=y", "1"},
      {"KeyStartingWithHash", "#x", "1"},
      {"KeyWithLineFeed", "x\ny", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.write("refuse.cfg", old);
    ZnbConfigFile cfg;
    ASSERT_TRUE(cfg.read(s(path)));
    cfg.setEntry(s(c.key), s(c.value));
    EXPECT_FALSE(cfg.write(s(path)));
    EXPECT_NE(str(cfg.getErrorMessage()).find(c.key), std::string::npos) << str(cfg.getErrorMessage());
    EXPECT_EQ(TempDir::read(path), old);
    EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{"refuse.cfg"});
  }
}

// ---- Where and how the file is replaced -----------------------------------

TEST_F(ConfigFileWrite, FollowsSymbolicLinksAndKeepsThem) {
  std::filesystem::create_directory(dir_.file("real"));
  const std::string real = dir_.write("real/app.cfg", "k=1\n");
  // A relative link to a relative link: each target is taken from the
  // directory of its link.
  std::filesystem::create_symlink("real/app.cfg", dir_.file("first.lnk"));
  std::filesystem::create_symlink("first.lnk", dir_.file("second.lnk"));
  ZnbConfigFile cfg;
  ASSERT_TRUE(cfg.read(s(dir_.file("second.lnk"))));
  cfg.setEntry(s("k"), s("2"));
  ASSERT_TRUE(cfg.write(s(dir_.file("second.lnk")))) << str(cfg.getErrorMessage());
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("first.lnk")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("second.lnk")));
  EXPECT_EQ(TempDir::read(real), "k=2\r\n");
  // A link whose target is still missing gets the file made at the target.
  std::filesystem::create_symlink("real/later.cfg", dir_.file("dangling.lnk"));
  ASSERT_TRUE(cfg.write(s(dir_.file("dangling.lnk")))) << str(cfg.getErrorMessage());
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("dangling.lnk")));
  EXPECT_EQ(TempDir::read(dir_.file("real/later.cfg")), "k=2\r\n");
  // A loop of links is reported, not followed for ever.
  std::filesystem::create_symlink("loop2.lnk", dir_.file("loop1.lnk"));
  std::filesystem::create_symlink("loop1.lnk", dir_.file("loop2.lnk"));
  EXPECT_FALSE(cfg.write(s(dir_.file("loop1.lnk"))));
  EXPECT_NE(str(cfg.getErrorMessage()).find(strerror(ELOOP)), std::string::npos);
}

// A device cannot be replaced by a file renamed over it: it is written to.
TEST_F(ConfigFileWrite, DeviceIsWrittenToNotReplaced) {
  std::filesystem::create_symlink("/dev/null", dir_.file("null.lnk"));
  ZnbConfigFile cfg;
  cfg.setEntry(s("k"), s("v"));
  for (const std::string& path : {std::string("/dev/null"), dir_.file("null.lnk")}) {
    ASSERT_TRUE(cfg.write(s(path))) << str(cfg.getErrorMessage());
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  }
  EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{"null.lnk"});
}

// Names that are no local file reach the text layer as they are: a standard
// stream's name, a URI (which a provider serves).
TEST_F(ConfigFileWrite, StreamsAndUrisAreWrittenThroughTheTextLayer) {
  ZnbConfigFile cfg;
  cfg.setEntry(s("k"), s("v"));
  ::testing::internal::CaptureStdout();
  const bool written = cfg.write(s("__stdout__"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r\nk=v\r\n");
  EXPECT_TRUE(written) << str(cfg.getErrorMessage());
  EXPECT_FALSE(std::filesystem::exists("__stdout__"));
  EXPECT_TRUE(cfg.write(s("file://" + dir_.file("uri.cfg")))) << str(cfg.getErrorMessage());
  EXPECT_EQ(TempDir::read(dir_.file("uri.cfg")), "\r\nk=v\r\n");
}

TEST_F(ConfigFileWrite, KeepsThePermissionBits) {
  for (const mode_t mode : {0600, 0640, 0604, 0755}) {
    SCOPED_TRACE(mode);
    const std::string path = dir_.write("mode.cfg", "k=1\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ZnbConfigFile cfg;
    ASSERT_TRUE(cfg.read(s(path)));
    cfg.setEntry(s("k"), s("2"));
    ASSERT_TRUE(cfg.write(s(path))) << str(cfg.getErrorMessage());
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
  // A new file gets what the umask leaves of 0666, as any new file does.
  const mode_t old = umask(027);
  ZnbConfigFile cfg;
  cfg.setEntry(s("k"), s("v"));
  const bool written = cfg.write(s(dir_.file("fresh.cfg")));
  umask(old);
  ASSERT_TRUE(written) << str(cfg.getErrorMessage());
  struct stat info;
  ASSERT_EQ(stat(dir_.file("fresh.cfg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A user who may write the file but not its directory cannot replace it:
// the write fails with the reason and the file stays as it was.
TEST_F(ConfigFileWrite, UnwritableDirectoryLeavesTheFileIntact) {
  const std::string path = dir_.write("locked.cfg", "k=1\n");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  EXPECT_TRUE(znb::testing::runUnprivileged({dir_.path()}, [&]() -> ::testing::AssertionResult {
    ZnbConfigFile cfg;
    if (!cfg.read(s(path))) return ::testing::AssertionFailure() << "read failed";
    cfg.setEntry(s("k"), s("2"));
    if (cfg.write(s(path))) return ::testing::AssertionFailure() << "write succeeded";
    const std::string error = str(cfg.getErrorMessage());
    if (error.find(strerror(EACCES)) == std::string::npos)
      return ::testing::AssertionFailure() << "error text: " << error;
    if (TempDir::read(path) != "k=1\n") return ::testing::AssertionFailure() << "file changed";
    return ::testing::AssertionSuccess();
  }));
  chmod(dir_.path().c_str(), 0755);
  EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{"locked.cfg"});
}

// ---- I/O errors ------------------------------------------------------------

// Every file-system call of the write fails in turn, with each code: the
// write reports it with the system's text and the old file is untouched,
// byte for byte, with nothing left beside it. Only a failure after the new
// file is in place (flushing the directory) lets the write succeed.
TEST_F(ConfigFileWrite, EveryFailingCallLeavesTheOldFile) {
  const std::string old = "\xFF\xFE" + utf16("# settings\r\na=1\r\n", true);
  const std::string path = dir_.file("app.cfg");
  for (const int code : {ENOSPC, EIO, EACCES}) {
    SCOPED_TRACE(strerror(code));
    int failures = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      dir_.write("app.cfg", old);
      ZnbConfigFile cfg;
      ASSERT_TRUE(cfg.read(s(path)));
      cfg.setEntry(s("a"), s("2"));
      cfg.setEntry(s("big"), s(std::string(200000, 'x')));  // several writes
      FsFaults faults(n, code);
      const bool ok = cfg.write(s(path));
      if (!faults.fired()) {
        ASSERT_TRUE(ok) << str(cfg.getErrorMessage());
        break;
      }
      EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{"app.cfg"});
      if (ok) {
        EXPECT_EQ(TempDir::read(path).size(), 2u + 2 * (12 + 5 + 2 + 200006)) << "new content";
        continue;
      }
      ++failures;
      const std::string error = str(cfg.getErrorMessage());
      EXPECT_NE(error.find(strerror(code)), std::string::npos) << error;
      EXPECT_NE(error.find(path), std::string::npos) << error;
      EXPECT_EQ(TempDir::read(path), old);
    }
    EXPECT_GE(failures, 4);  // open, write, flush and rename at least
  }
}

}  // namespace
