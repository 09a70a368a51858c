// ZnbConfigOverlay over real files: the merged list of a base and an overlay
// file, edits that reach only the overlay, and a write that replaces the
// overlay whole or not at all.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/textio/textio_support.h"
#include "tests/testing/concat.h"
#include "tests/testing/fs_faults.h"
#include "tests/testing/io_binding.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/unprivileged.h"
#include "znb/configfile.h"

namespace {

using namespace std::string_literals;
using znb::testing::concat;
using znb::testing::FsFaults;
using znb::testing::TempDir;

ZnbString s(const std::string& text) { return ZnbString(text.c_str(), false); }
// Takes cStrSize() minus one bytes, so the terminator that cStrSize counts is dropped; null bytes
// inside the text are kept because the length is given.
std::string str(const ZnbString& v) { return std::string(v.asCstr(), v.cStrSize() - 1); }

// An output getEntry left alone reads as "~", a null one as "-".
std::string shown(const ZnbString& v) { return v.isNull() ? "-" : str(v); }

// The merged list as "key:base|overlay" items joined by spaces.
std::string listing(ZnbConfigOverlay& cfg) {
  std::string out;
  for (int i = 0; i < cfg.getEntryCount(); ++i) {
    // Outputs start as "~" so that one getEntry leaves alone shows as "~", while one it nulls
    // shows as "-". For example, "a:1|~" means the base holds 1 and the overlay output was not
    // touched.
    ZnbString key, base("~", true), overlay("~", true);
    // EXPECT rather than ASSERT, so a failing index is reported and the rest of the list is still
    // built.
    EXPECT_TRUE(cfg.getEntry(i, &key, &base, &overlay));
    if (!out.empty()) out += ' ';
    out += concat(str(key), ":", shown(base), "|", shown(overlay));
  }
  return out;
}

// Lines as written: each ends in CR LF.
std::string crlf(const std::string& lines) {
  std::string out;
  // Each LF becomes CR LF, so "a=2\n" becomes "a=2\r\n". The expected texts are written with LF
  // only.
  for (char c : lines) out += c == '\n' ? "\r\n" : std::string(1, c);
  return out;
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // Sorted so the result can be compared with a fixed list, whatever order the directory yields.
  std::sort(names.begin(), names.end());
  return names;
}

class ConfigOverlay : public ::testing::Test {
 protected:
  // Runs before each test, before any ZnbConfigOverlay in it reads or writes a file.
  void SetUp() override { znb::testing::bindIOLibrary(); }

  // Reads base and overlay files of the given contents (no overlay file when
  // `overlay` is null).
  void open(ZnbConfigOverlay* cfg, const std::string& base, const char* overlay) {
    // A failing ASSERT here returns only from open; the calling test goes on. Each call rewrites
    // the same two names in the one temp directory.
    ASSERT_TRUE(cfg->readBase(s(dir_.write("base.cfg", base)))) << str(cfg->getErrorMessage());
    if (overlay != nullptr) {
      ASSERT_TRUE(cfg->readOverlay(s(dir_.write("user.cfg", overlay)))) << str(cfg->getErrorMessage());
    }
  }
  std::string overlayPath() const { return dir_.file("user.cfg"); }

  // Declared before dir_, so it is constructed first and destroyed last.
  textio_test::CatalogScope catalog_;
  TempDir dir_;
};

struct EditCase {
  const char* name;
  std::string base;
  const char* overlay;  // null: no overlay file
  std::function<void(ZnbConfigOverlay&)> edit;
  std::string merged;       // listing() after the edit
  // Empty when the write is expected to produce an empty file.
  std::string written;      // the overlay file written afterwards (LF for CR LF)
  std::string commentOfA;   // getEntryComment("a"); "-" for null
};

TEST_F(ConfigOverlay, MergesAndEditsOnlyTheOverlay) {
  // The returned closure copies both pointers; they point to literals that outlive the table.
  auto set = [](const char* key, const char* value) {
    return [=](ZnbConfigOverlay& c) { c.setOverlayEntry(s(key), s(value)); };
  };
  // An edit that changes nothing, so the case checks only how the two files merge and are written
  // back.
  const std::function<void(ZnbConfigOverlay&)> none = [](ZnbConfigOverlay&) {};
  // An override of a base key is written after a blank line, with the base comment if there is
  // one. For example, "#the a\na=1\n" with a set to 2 writes "\n#the a\na=2\n". Removing a key the
  // overlay file held writes a "#-DELETED" line instead.
  const EditCase cases[] = {
      {"BaseOnly", "a=1\n", nullptr, none, "a:1|~", "", ""},
      {"OverlayOnly", "", "a=2\n", none, "a:~|2", "a=2\n", ""},
      {"KeysDifferingInCaseAreOne", "A=1\n", "a=2\n", none, "A:1|2", "a=2\n", ""},
      {"CaseInsensitiveOrderAcrossBoth", "b=1\nD=2\n", "a=3\nC=4\nd=5\n", none,
       "a:~|3 b:1|~ C:~|4 D:2|5", "a=3\nC=4\nd=5\n", ""},
      {"OverrideTakesTheBaseComment", "#the a\na=1\n", nullptr, set("a", "2"), "a:1|2",
       "\n#the a\na=2\n", "the a"},
      {"OverrideWithoutBaseComment", "a=1\n", nullptr, set("a", "2"), "a:1|2", "\na=2\n", ""},
      {"OverriddenKeyKeepsTheOverlayComment", "#base\na=1\n", "#mine\na=2\n", set("a", "3"),
       "a:1|3", "#mine\na=3\n", "mine"},
      {"EmptyCommentInOverlayFallsBackToBase", "#base\na=1\n", "a=2\n", none, "a:1|2", "a=2\n",
       "base"},
      {"NewKeyAddedThenRemovedLeavesNoTrace", "a=1\n", "",
       [](ZnbConfigOverlay& c) {
         c.setOverlayEntry(s("b"), s("x"));
         // An empty value removes the key. The key was never in the overlay file, so nothing about
         // it is written.
         c.setOverlayEntry(s("b"), s(""));
       },
       "a:1|~", "", ""},
      {"RemovingAnOverlayOnlyKeyDropsItFromTheList", "", "b=1\n", set("b", ""), "",
       "#-DELETED b=1\n", "-"},
      {"RemovingAnOverrideShowsTheBaseAgain", "a=1\n", "a=2\n", set("a", ""), "a:1|-",
       "#-DELETED a=2\n", ""},
      {"RemovingABaseKeyNotOverriddenDoesNothing", "a=1\n", "", set("a", ""), "a:1|~", "", ""},
      {"SettingAfterRemovalTakesTheBaseCommentAgain", "#base\na=1\n", "a=2\n",
       [](ZnbConfigOverlay& c) {
         c.setOverlayEntry(s("a"), s(""));
         // Setting the key again after its removal both keeps the "#-DELETED" line and adds the
         // base comment back.
         c.setOverlayEntry(s("a"), s("3"));
       },
       "a:1|3", "#-DELETED a=2\n\n#base\na=3\n", "base"},
      {"CommentOnABaseKeyCopiesItsValue", "a=1\n", "",
       [](ZnbConfigOverlay& c) { c.setEntryComment(s("a"), s("why")); }, "a:1|1", "\n#why\na=1\n",
       "why"},
      {"CommentOnAnOverriddenKey", "a=1\n", "a=2\n",
       [](ZnbConfigOverlay& c) { c.setEntryComment(s("A"), s("why")); }, "a:1|2", "#why\na=2\n",
       "why"},
      {"CommentOnAnUnknownKeyDoesNothing", "a=1\n", "",
       [](ZnbConfigOverlay& c) { c.setEntryComment(s("zz"), s("why")); }, "a:1|~", "", ""},
      {"OverlayLinesThatAreNoEntriesStay", "a=1\n", "# head\n\njust text\n", set("a", "2"),
       "a:1|2", "# head\n\njust text\n\na=2\n", ""},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleted so that each case starts without the user.cfg the previous case wrote.
    std::filesystem::remove(overlayPath());
    // A fresh object for each case, so no edit carries over.
    ZnbConfigOverlay cfg;
    open(&cfg, c.base, c.overlay);
    c.edit(cfg);
    EXPECT_EQ(listing(cfg), c.merged);
    EXPECT_EQ(shown(cfg.getEntryComment(s("a"))), c.commentOfA);
    ASSERT_TRUE(cfg.writeOverlay(s(overlayPath()))) << str(cfg.getErrorMessage());
    EXPECT_EQ(TempDir::read(overlayPath()), crlf(c.written));
    // The base file holds LF lines as given, unlike the overlay, which comes back as CR LF.
    EXPECT_EQ(TempDir::read(dir_.file("base.cfg")), c.base) << "the base is never written";
  }
}

TEST_F(ConfigOverlay, OutOfRangeIndexNullsEveryOutput) {
  ZnbConfigOverlay cfg;
  open(&cfg, "a=1\n", "b=2\n");
  // The list has two entries, so 2 is the first index past the end.
  for (const int index : {-1, 2, 1 << 30}) {
    ZnbString key("k", true), base("b", true), overlay("o", true);
    EXPECT_FALSE(cfg.getEntry(index, &key, &base, &overlay));
    EXPECT_TRUE(key.isNull() && base.isNull() && overlay.isNull());
  }
  // Null output pointers are accepted for a valid index.
  EXPECT_TRUE(cfg.getEntry(1, nullptr, nullptr, nullptr));
  EXPECT_TRUE(cfg.getEntryComment(s("zz")).isNull());
}

// Any order of indexes, with edits between them, gives the keys of a fresh
// walk; a long list is walked in linear time.
TEST_F(ConfigOverlay, IndexesInAnyOrderMatchTheList) {
  std::string base, overlay;
  // Even numbers go to the base and odd ones to the overlay, so neighbouring keys come from
  // different files.
  for (int i = 0; i < 100000; ++i) (i % 2 == 0 ? base : overlay) += concat("k", i, "=", i, "\n");
  ZnbConfigOverlay cfg;
  open(&cfg, base, overlay.c_str());
  ASSERT_EQ(cfg.getEntryCount(), 100000);
  ZnbString key;
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(cfg.getEntry(i, &key, nullptr, nullptr));
  // "k99999" compares greater than every other key, so it comes last in the list.
  EXPECT_EQ(str(key), "k99999");
  for (const int i : {5, 3, 99998, 50000, 49999, 1}) {
    SCOPED_TRACE(i);
    // Jumps across the list before each probe, so the probe does not simply follow the previous
    // position.
    for (int j = 0; j < 100000; j += 9999) ASSERT_TRUE(cfg.getEntry(j, &key, nullptr, nullptr));
    ASSERT_TRUE(cfg.getEntry(i, &key, nullptr, nullptr));
    const std::string atI = str(key);
    cfg.setOverlayEntry(s("k00"), s("new"));  // sorts before k1
    // "k00" lands at index 1, right after "k0". Every probed i is at least 1, so the key from i
    // moves to i+1. For i = 1, "k1" moves to index 2.
    ASSERT_TRUE(cfg.getEntry(i + 1, &key, nullptr, nullptr));
    EXPECT_EQ(str(key), atI) << "the new key moved every later one";
    // k00 exists only in the overlay, so an empty value drops it and the old indexes return.
    cfg.setOverlayEntry(s("k00"), s(""));
    ASSERT_TRUE(cfg.getEntry(i, &key, nullptr, nullptr));
    EXPECT_EQ(str(key), atI);
    ASSERT_TRUE(cfg.getEntry(0, &key, nullptr, nullptr));
    EXPECT_EQ(str(key), "k0");
  }
}

TEST_F(ConfigOverlay, CopiesAreIndependent) {
  ZnbConfigOverlay cfg;
  open(&cfg, "a=1\n", "b=2\n");
  ZnbConfigOverlay copy(cfg);
  // Only the copy gains c. The listings below show that cfg is unchanged.
  copy.setOverlayEntry(s("c"), s("3"));
  ZnbConfigOverlay assigned;
  assigned = copy;
  // b exists only in the overlay, so removing it drops it from this list alone.
  assigned.setOverlayEntry(s("b"), s(""));
  EXPECT_EQ(listing(cfg), "a:1|~ b:~|2");
  EXPECT_EQ(listing(copy), "a:1|~ b:~|2 c:~|3");
  EXPECT_EQ(listing(assigned), "a:1|~ c:~|3");
  const ZnbConfigOverlay& same = assigned;  // self-assignment, through an alias
  // Self-assignment must leave the list as it was.
  assigned = same;
  EXPECT_EQ(listing(assigned), "a:1|~ c:~|3");
}

TEST_F(ConfigOverlay, MissingFilesFailWithTheReason) {
  ZnbConfigOverlay cfg;
  EXPECT_FALSE(cfg.readBase(s(dir_.file("no-base.cfg"))));
  EXPECT_NE(str(cfg.getErrorMessage()).find("no-base.cfg"), std::string::npos);
  // open leaves no user.cfg file, so the read below finds no file.
  open(&cfg, "a=1\n", nullptr);
  EXPECT_FALSE(cfg.readOverlay(s(overlayPath())));
  EXPECT_NE(str(cfg.getErrorMessage()).find("user.cfg"), std::string::npos);
  // The failed overlay read keeps the base that was already read.
  EXPECT_EQ(listing(cfg), "a:1|~");
  // A missing overlay is a new one: writing creates it.
  cfg.setOverlayEntry(s("a"), s("2"));
  ASSERT_TRUE(cfg.writeOverlay(s(overlayPath()))) << str(cfg.getErrorMessage());
  // A new override gets a leading blank line, as in the table above.
  EXPECT_EQ(TempDir::read(overlayPath()), "\r\na=2\r\n");
  EXPECT_FALSE(cfg.writeOverlay(s(dir_.file("no/dir/user.cfg"))));
  EXPECT_NE(str(cfg.getErrorMessage()).find("no/dir/user.cfg"), std::string::npos);
}

// An overlay read only in part is never written back over itself: what was
// not read would be lost. Elsewhere it may be written.
TEST_F(ConfigOverlay, OverlayNotReadWholeIsNotReplaced) {
  // The "s" suffix keeps the null byte after "b" in the string. The read of this file fails.
  const std::string old = "a=1\nb\0=2\nc=3\n"s;
  dir_.write("user.cfg", old);
  ZnbConfigOverlay cfg;
  open(&cfg, "", nullptr);
  EXPECT_FALSE(cfg.readOverlay(s(overlayPath())));
  cfg.setOverlayEntry(s("d"), s("4"));
  EXPECT_FALSE(cfg.writeOverlay(s(overlayPath())));
  EXPECT_TRUE(textio_test::hasMessage(cfg.getErrorMessage(), 1359)) << str(cfg.getErrorMessage());
  // The refused write leaves the file byte for byte as it was.
  EXPECT_EQ(TempDir::read(overlayPath()), old);
  EXPECT_TRUE(cfg.writeOverlay(s(dir_.file("elsewhere.cfg")))) << str(cfg.getErrorMessage());
}

TEST_F(ConfigOverlay, UnreadableOverlayIsNotReplaced) {
  const std::string path = dir_.write("user.cfg", "a=1\n");
  dir_.write("base.cfg", "a=0\n");
  // Mode 0200 gives the owner write access but no read access, so reading fails with EACCES while
  // the file could still be opened for writing.
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  EXPECT_TRUE(znb::testing::runUnprivileged({dir_.path()}, [&]() -> ::testing::AssertionResult {
    ZnbConfigOverlay cfg;
    if (!cfg.readBase(s(dir_.file("base.cfg")))) return ::testing::AssertionFailure() << "base";
    if (cfg.readOverlay(s(path))) return ::testing::AssertionFailure() << "read succeeded";
    if (str(cfg.getErrorMessage()).find(strerror(EACCES)) == std::string::npos)
      return ::testing::AssertionFailure() << "read error: " << str(cfg.getErrorMessage());
    cfg.setOverlayEntry(s("b"), s("2"));
    // The overlay could not be read, so writing it back must fail even though the file allows
    // writes.
    if (cfg.writeOverlay(s(path))) return ::testing::AssertionFailure() << "write succeeded";
    return ::testing::AssertionSuccess();
  }));
  // Read access is restored so the content can be checked below.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(TempDir::read(path), "a=1\n");
}

TEST_F(ConfigOverlay, WriteKeepsTheEncodingAndMarkOfTheOverlay) {
  auto utf16le = [](const std::string& ascii) {
    std::string out;
    // Each ASCII byte is followed by a zero byte, so "a" becomes "a\0", its little-endian UTF-16
    // form.
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  ZnbConfigOverlay cfg;
  open(&cfg, "a=1\n", nullptr);
  ASSERT_TRUE(cfg.readOverlay(s(dir_.write("user.cfg", "\xFF\xFE" + utf16le("#mine\r\nb=2\r\n")))));
  cfg.setOverlayEntry(s("a"), s("3"));
  ASSERT_TRUE(cfg.writeOverlay(s(overlayPath()))) << str(cfg.getErrorMessage());
  // The written file keeps the FF FE byte order mark and UTF-16LE. The new entry is appended after
  // a blank line.
  EXPECT_EQ(TempDir::read(overlayPath()), "\xFF\xFE" + utf16le("#mine\r\nb=2\r\n\r\na=3\r\n"));
}

// A reader that holds the file open while it is written keeps reading the
// old content whole; the path then names the new content.
TEST_F(ConfigOverlay, ReaderHoldingTheFileSeesTheOldContentWhole) {
  std::string old;
  for (int i = 0; i < 20000; ++i) old += concat("key", i, "=value", i, "\n");
  ZnbConfigOverlay cfg;
  open(&cfg, "", old.c_str());
  // Opened before the write, and held open across it.
  std::ifstream reader(overlayPath(), std::ios::binary);
  ASSERT_TRUE(reader.good());
  char head[10];
  // Reading 10 bytes first leaves the stream positioned inside the old file when the write
  // happens.
  reader.read(head, sizeof head);
  cfg.setOverlayEntry(s("key7"), s("changed"));
  ASSERT_TRUE(cfg.writeOverlay(s(overlayPath()))) << str(cfg.getErrorMessage());
  const std::string rest((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  // The head and the rest together equal the old text only if the write never changed the old file
  // in place.
  EXPECT_EQ(std::string(head, sizeof head) + rest, old);
  std::string edited = old;
  // "key7=value7" is 11 characters, so its LF stays. The "=" after the 7 keeps "key70=" and
  // similar keys from matching.
  edited.replace(edited.find("key7=value7\n"), 11, "key7=changed");
  // The overlay was read with LF lines but the whole file is written back with CR LF.
  EXPECT_EQ(TempDir::read(overlayPath()), crlf(edited));
}

// Every file-system call of the write fails in turn, with each code: the
// old overlay is intact byte for byte and nothing is left beside it, unless
// the failure came after the new file was in place.
TEST_F(ConfigOverlay, EveryFailingCallLeavesTheOldOverlay) {
  // Starts with the UTF-8 byte order mark and uses CR LF lines.
  const std::string old = "\xEF\xBB\xBF# mine\r\nb=2\r\n";
  for (const int code : {ENOSPC, EIO, EACCES}) {
    SCOPED_TRACE(strerror(code));
    int failures = 0;
    // The round counter n increases until a round in which no fault fires.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      ZnbConfigOverlay cfg;
      // Each round starts from the same base, overlay and edit.
      open(&cfg, "#base\na=1\n", old.c_str());
      cfg.setOverlayEntry(s("a"), s(std::string(100000, 'x')));  // several writes
      bool ok;
      bool fired;
      {
        // Confined to this block, so the directory checks below run with no fault injected.
        FsFaults faults(n, code);
        ok = cfg.writeOverlay(s(overlayPath()));
        fired = faults.fired();
      }
      // No fault fired, so the write made fewer than n calls. It must then succeed, and the rounds
      // for this error code end.
      if (!fired) {
        ASSERT_TRUE(ok) << str(cfg.getErrorMessage());
        break;
      }
      // Holds whether the write failed or succeeded: no other file may be left beside the overlay.
      EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"base.cfg", "user.cfg"}));
      // The write succeeded although a fault fired, so the failure came after the new file was in
      // place. The old content is then not expected.
      if (ok) continue;
      ++failures;
      const std::string error = str(cfg.getErrorMessage());
      // The message must name both the error and the path.
      EXPECT_NE(error.find(strerror(code)), std::string::npos) << error;
      EXPECT_NE(error.find(overlayPath()), std::string::npos) << error;
      EXPECT_EQ(TempDir::read(overlayPath()), old);
    }
    // Counts rounds in which the write reported a failure.
    EXPECT_GE(failures, 4);  // open, write, flush and rename at least
  }
}

}  // namespace
