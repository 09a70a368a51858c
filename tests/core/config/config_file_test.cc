/*
 * Tests ZnbConfigFile in memory, without files. feed parses text into an object through
 * readConfigText, and output renders it through writeConfigText, whose lines end in a bare LF. A
 * table of write-back cases feeds an input, applies one edit and compares the exact text written.
 * The remaining tests check lookup and comments, key order and iteration, copies, how ASCII and
 * other lines split, and that strings handed out outlive their object.
 */
#include "znb/configfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config/config_file_internal.h"

namespace {

ZnbString s(const char* text) { return ZnbString(text, false); }
std::string str(const ZnbString& v) { return std::string(v.asCstr(), v.cStrSize() - 1); }

// Feeding an object that already holds content adds to it; clear() is what starts over.
void feed(ZnbConfigFile* cfg, const std::string& text) {
  znb::config::readConfigText(cfg, text.data(), text.size());
}
std::string output(ZnbConfigFile* cfg) { return str(znb::config::writeConfigText(cfg)); }

// ---- Write-back: input lines, edits, exact output ------------------------

struct WriteBackCase {
  const char* name;
  const char* input;
  std::function<void(ZnbConfigFile&)> edit;
  const char* expected;
};

void none(ZnbConfigFile&) {}

const WriteBackCase kWriteBack[] = {
    {"CommentsBlankAndOtherLinesKept", "# a\n# b\n  k = v  \n\njust text\n", none,
     "# a\n# b\nk=v\n\njust text\n"},
    {"OnlyFirstEqualsSplits", "k = x=y\na = b # c\n= v\n", none, "k=x=y\na=b # c\n=v\n"},
    {"DuplicateKeyKeepsEarlierLineAsPlainText", "K=1\nx\nk=2\n", none, "k=1\nx\nk=2\n"},
    {"DuplicateKeyWithCommentKeepsBoth", "#c\nk=1\nk=2\n", none, "#c\nk=1\nk=2\n"},
    {"EscapedLineFeedInCommentRoundTrips", "#one\\ntwo\nk=v\n", none, "#one\\ntwo\nk=v\n"},
    {"LoneHashIsAnEmptyComment", "#\nk=v\n", none, "#\nk=v\n"},
    {"LastLineWithoutLineEnd", "a=1\r\nb=2", none, "a=1\nb=2\n"},
    {"AddedEntriesGoLastInKeyOrder", "x=1\n",
     [](ZnbConfigFile& c) {
       // Added entries go after every read line, each after a blank line, in key order ignoring
       // case, not in the order they were set.
       c.setEntry(s("new"), s("2"));
       c.setEntry(s("Alpha"), s("3"));
     },
     "x=1\n\nAlpha=3\n\nnew=2\n"},
    {"AddedThenDeletedLeavesNoTrace", "x=1\n",
     [](ZnbConfigFile& c) {
       // Deleting an added entry, even under another spelling, leaves neither its line nor a
       // marker.
       c.setEntry(s("new"), s("1"));
       c.deleteEntry(s("NEW"));
     },
     "x=1\n"},
    {"AddedEntryWithComment", "",
     [](ZnbConfigFile& c) {
       c.setEntry(s("n"), s("1"));
       c.setEntryComment(s("n"), s("hi"));
     },
     "\n#hi\nn=1\n"},
    {"SetKeepsPlaceAndComment", "#c\nk=1\nz=2\n", [](ZnbConfigFile& c) { c.setEntry(s("K"), s("9")); },
     "#c\nk=9\nz=2\n"},
    {"DeleteWritesMarker", "a=1\nb=2\n", [](ZnbConfigFile& c) { c.deleteEntry(s("A")); },
     "#-DELETED A=1\nb=2\n"},
    {"DeleteKeepsComment", "#c\na=1\nz\n", [](ZnbConfigFile& c) { c.deleteEntry(s("a")); },
     "#c\n#-DELETED a=1\nz\n"},
    // A comment given to an entry read without one sits on its own line; the
    // line after the entry survives deletion and replacement.
    {"SetCommentThenDeleteKeepsNextLine", "x=1\ny=2\n",
     [](ZnbConfigFile& c) {
       // The note gets its own line above x=1, so deleting x turns only x=1 into the marker and
       // y=2 stays.
       c.setEntryComment(s("x"), s("note"));
       c.deleteEntry(s("x"));
     },
     "#note\n#-DELETED x=1\ny=2\n"},
    {"SetCommentThenDuplicateKeepsNextLine", "x=1\ny=2\n",
     [](ZnbConfigFile& c) {
       // Feeding X=3 makes x a repeated key. The earlier line is then written with the later
       // spelling, as in the duplicate case above, while the note and y=2 stay.
       c.setEntryComment(s("x"), s("note"));
       feed(&c, "X=3\n");
     },
     "#note\nX=1\ny=2\nX=3\n"},
    {"CommentLineBreaksEscaped", "k=v\n",
     [](ZnbConfigFile& c) { c.setEntryComment(s("k"), s("a\r\nb\nc\rd")); }, "#a\\nb\\nc\\nd\nk=v\n"},
    {"DeleteEscapesCommentLineBreaks", "k=v\n",
     [](ZnbConfigFile& c) {
       // The LF in the comment is written escaped, so b=1 stays inside the comment line instead of
       // reading back as an entry.
       c.setEntryComment(s("k"), s("a\nb=1"));
       c.deleteEntry(s("k"));
     },
     "#a\\nb=1\n#-DELETED k=v\n"},
    {"RemovingCommentDropsItsLine", "#c\nk=v\n", [](ZnbConfigFile& c) { c.setEntryComment(s("k"), s("")); },
     "k=v\n"},
    // A file read after setEntry of the same key: the file's line wins and
    // the added entry is not written as well.
    {"ReadAfterSetEntryOfSameKey", "",
     [](ZnbConfigFile& c) {
       // The file's K line takes over the entry set earlier: its spelling and value win, and no
       // added line is written as well.
       c.setEntry(s("k"), s("old"));
       feed(&c, "#c\nK = new\n");
     },
     "#c\nK=new\n"},
    {"SecondReadContinuesAfterFirst", "a=1\n", [](ZnbConfigFile& c) { feed(&c, "b=2\nA=3\n"); },
     "A=1\nb=2\nA=3\n"},
    {"ClearEmptiesContent", "a=1\n#x\n",
     [](ZnbConfigFile& c) {
       c.clear();
       feed(&c, "b=2\n");
     },
     "b=2\n"},
};

class ConfigFileWriteBack : public ::testing::TestWithParam<WriteBackCase> {};

TEST_P(ConfigFileWriteBack, ExactOutput) {
  const WriteBackCase& c = GetParam();
  ZnbConfigFile cfg;
  feed(&cfg, c.input);
  c.edit(cfg);
  EXPECT_EQ(output(&cfg), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFileWriteBack, ::testing::ValuesIn(kWriteBack),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Entries and comments -------------------------------------------------

TEST(ConfigFile, CommentBelongsOnlyToTheLineDirectlyAbove) {
  // Only the line directly above gives a comment, with the '#' dropped and the rest kept, hence '
  // b'. A blank or plain line in between leaves it empty but not null, while an absent key gives
  // null. The escaped \n is read as a real line feed. The entries are k, blank, other and lf.
  ZnbConfigFile cfg;
  feed(&cfg, "# a\n# b\nk = v\n#c\n\nblank=1\n#d\ntext\nother=2\n#e\\nf\nlf=3\n");
  EXPECT_EQ(str(cfg.getEntryComment(s("K"))), " b");
  EXPECT_EQ(str(cfg.getEntryComment(s("blank"))), "");
  EXPECT_EQ(str(cfg.getEntryComment(s("other"))), "");
  EXPECT_EQ(str(cfg.getEntryComment(s("lf"))), "e\nf");
  EXPECT_FALSE(cfg.getEntryComment(s("blank")).isNull());
  EXPECT_TRUE(cfg.getEntryComment(s("absent")).isNull());
  EXPECT_TRUE(cfg.getEntry(s("absent")).isNull());
  EXPECT_EQ(cfg.getEntryCount(), 4);
}

// K=1 and k=2 make one entry, with the first line's spelling, the last line's value and the
// comment above the last line.
TEST(ConfigFile, DuplicateKeyKeepsFirstSpellingAndLastValue) {
  ZnbConfigFile cfg;
  feed(&cfg, "K=1\n#late\nk=2\n");
  ASSERT_EQ(cfg.getEntryCount(), 1);
  ZnbString key, value;
  ASSERT_TRUE(cfg.getEntry(0, &key, &value));
  EXPECT_EQ(str(key), "K");
  EXPECT_EQ(str(value), "2");
  EXPECT_EQ(str(cfg.getEntryComment(s("k"))), "late");
}

// A comes first although b was read first, since order ignores case. Index 3 or -1 returns false,
// and for 3 both outputs come back null. Past the end, getNextEntry returns false and leaves its
// outputs alone; passing true restarts it.
TEST(ConfigFile, IndexAndIterationInCaseInsensitiveKeyOrder) {
  ZnbConfigFile cfg;
  feed(&cfg, "b=2\nA=1\nc=3\n");
  ZnbString key, value;
  ASSERT_TRUE(cfg.getEntry(0, &key, &value));
  EXPECT_EQ(str(key), "A");
  EXPECT_FALSE(cfg.getEntry(3, &key, &value));
  EXPECT_TRUE(key.isNull() && value.isNull());
  EXPECT_FALSE(cfg.getEntry(-1, &key, &value));

  std::vector<std::string> seen;
  for (bool more = cfg.getNextEntry(true, &key, &value); more; more = cfg.getNextEntry(false, &key, &value))
    seen.push_back(str(key) + "=" + str(value));
  EXPECT_EQ(seen, (std::vector<std::string>{"A=1", "b=2", "c=3"}));
  key = s("untouched");
  EXPECT_FALSE(cfg.getNextEntry(false, &key, &value));
  EXPECT_EQ(str(key), "untouched");
}

// Deleting the current entry and the next one does not derail the iteration: it goes on to d,
// ends, and restarts from a.
TEST(ConfigFile, EditsWhileIteratingAreSafe) {
  ZnbConfigFile cfg;
  feed(&cfg, "a=1\nb=2\nc=3\nd=4\n");
  ZnbString key, value;
  ASSERT_TRUE(cfg.getNextEntry(true, &key, &value));  // a
  ASSERT_TRUE(cfg.getNextEntry(false, &key, &value));  // b
  cfg.deleteEntry(s("b"));                              // the current one
  cfg.deleteEntry(s("c"));                              // the next one
  ASSERT_TRUE(cfg.getNextEntry(false, &key, &value));
  EXPECT_EQ(str(key), "d");
  EXPECT_FALSE(cfg.getNextEntry(false, &key, &value));
  ASSERT_TRUE(cfg.getNextEntry(true, &key, &value));
  EXPECT_EQ(str(key), "a");
}

// The marker reads back as a comment, not an entry, and is written out unchanged. Deleting an
// absent key changes nothing.
TEST(ConfigFile, DeletedEntryStaysDeletedWhenReadBack) {
  ZnbConfigFile cfg;
  feed(&cfg, "#c\na=1\nb=2\n");
  cfg.deleteEntry(s("a"));
  cfg.deleteEntry(s("absent"));
  ZnbConfigFile again;
  feed(&again, output(&cfg));
  EXPECT_TRUE(again.getEntry(s("a")).isNull());
  EXPECT_EQ(again.getEntryCount(), 1);
  EXPECT_EQ(output(&again), "#c\n#-DELETED a=1\nb=2\n");
}

TEST(ConfigFile, SetEntryCommentOnAbsentKeyDoesNothing) {
  ZnbConfigFile cfg;
  cfg.setEntryComment(s("k"), s("c"));
  EXPECT_EQ(cfg.getEntryCount(), 0);
  EXPECT_EQ(output(&cfg), "");
}

// Each copy is edited apart from the others, and self-assignment through a const reference leaves
// c as it was.
TEST(ConfigFile, CopiesAreIndependent) {
  ZnbConfigFile a;
  feed(&a, "#c\nk=1\n");
  ZnbConfigFile b(a);
  b.setEntry(s("k"), s("2"));
  b.setEntry(s("n"), s("3"));
  ZnbConfigFile c;
  c = b;
  c.deleteEntry(s("k"));
  const ZnbConfigFile& same = c;
  c = same;  // self-assignment keeps the content
  EXPECT_EQ(output(&a), "#c\nk=1\n");
  EXPECT_EQ(output(&b), "#c\nk=2\n\nn=3\n");
  EXPECT_EQ(output(&c), "#c\n#-DELETED k=2\n\nn=3\n");
}

// Lines of ASCII alone are cut as bytes, other lines by characters: a line
// must split into the same key, value and comment either way. Each case is
// read as it stands and with a two-byte character in front of its key.
struct SplitCase {
  const char* line;
  const char* key;
  const char* value;
};

// The six white-space characters around key and value are trimmed, the first '=' splits, other
// control bytes stay, and inner spaces are kept.
const SplitCase kSplit[] = {
    {"k=v", "k", "v"},
    {" \t k \v= \f v \r", "k", "v"},  // all six white-space characters
    {"k = a = b ", "k", "a = b"},
    {"k =", "k", ""},
    {"k=\t\t", "k", ""},
    {"k\x01 = \x7f", "k\x01", "\x7f"},  // controls other than white space stay
    {"Mixed Case Key = Value With  Spaces", "Mixed Case Key", "Value With  Spaces"},
};

TEST(ConfigFile, AsciiAndOtherLinesSplitAlike) {
  const std::string wide = "\xc3\xa9";
  for (const SplitCase& c : kSplit) {
    for (const std::string& prefix : {std::string(), wide}) {
      SCOPED_TRACE(prefix + c.line);
      ZnbConfigFile cfg;
      // The leading white space stays in front of the prefix.
      std::string line = c.line;
      // The prefix goes after the leading white space, so the key itself starts with the two-byte
      // character.
      const size_t keyAt = line.find_first_not_of(" \t\v\f\r");
      line.insert(keyAt, prefix);
      feed(&cfg, "#one\\ntwo\n" + line + "\n");
      ZnbString key, value;
      ASSERT_TRUE(cfg.getEntry(0, &key, &value));
      EXPECT_EQ(str(key), prefix + c.key);
      EXPECT_EQ(str(value), c.value);
      EXPECT_EQ(str(cfg.getEntry(s((prefix + c.key).c_str()))), c.value);
      EXPECT_EQ(str(cfg.getEntryComment(key)), "one\ntwo");
      EXPECT_EQ(cfg.getEntryCount(), 1);
    }
  }
  // A line with only white space, or only a comment, is no entry either way.
  ZnbConfigFile cfg;
  // Neither white space alone nor a '#' line gives an entry, even with x=1 inside. Written back,
  // the white-space line and the last line, a lone non-ASCII character, both come out empty.
  feed(&cfg, " \t\v\f\r\n#\xc3\xa9 x=1\n# x=1\n\xc2\xa0\n");
  EXPECT_EQ(cfg.getEntryCount(), 0);
  EXPECT_EQ(output(&cfg), "\n#\xc3\xa9 x=1\n# x=1\n\n");
}

// Keys and values read share their text with the content; what leaves the
// object must not depend on it, and copies of the content must not write
// over each other's text.
TEST(ConfigFile, TextHandedOutOutlivesTheContent) {
  // key, value, byKey and next come from a before it is copied, fed, cleared and destroyed. Each
  // must still read its first text, even after c takes the memory a gave back.
  ZnbString key, value, byKey, next;
  auto a = std::make_unique<ZnbConfigFile>();
  feed(a.get(), "Key = first\nother = 2\n");
  ASSERT_TRUE(a->getEntry(0, &key, &value));
  byKey = a->getEntry(s("OTHER"));
  ASSERT_TRUE(a->getNextEntry(true, &next, nullptr));
  // b is copied before both objects are fed again; each feed must show only in its own object.
  ZnbConfigFile b(*a);
  feed(a.get(), "fromA = aaaaaaaa\n");
  feed(&b, "fromB = bbbbbbbb\n");
  EXPECT_EQ(str(a->getEntry(s("froma"))), "aaaaaaaa");
  EXPECT_EQ(str(b.getEntry(s("fromb"))), "bbbbbbbb");
  EXPECT_TRUE(a->getEntry(s("fromb")).isNull());
  a->clear();
  feed(a.get(), "Key = second\n");
  a.reset();
  EXPECT_EQ(str(b.getEntry(s("key"))), "first");  // the copy still reads its text
  ZnbConfigFile c;
  feed(&c, "Xyz = overwritten\nxyzzy = 99999\n");  // reuses freed memory
  EXPECT_EQ(str(key), "Key");
  EXPECT_EQ(str(value), "first");
  EXPECT_EQ(str(byKey), "2");
  EXPECT_EQ(str(next), "Key");
}

}  // namespace
