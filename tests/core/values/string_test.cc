/*
 * Checks ZnbString's single-threaded behaviour: null, empty and borrowed states, copies sharing
 * one record until one writes, assignment, appending, comparison, searching, cutting, in-place
 * edits, and parsing and formatting numbers. Lengths and indexes count characters the way
 * np_uchar_length and np_uchar_toint walk the text, while cStrSize() counts bytes plus the
 * terminator; the helpers consistent and holds check both against the text after each operation.
 * poolTraffic reads the pool's counters to check that every block taken is given back, and
 * PoolFailure makes the pool refuse requests for one scope so the tests can check the state each
 * operation leaves behind when it runs out of memory.
 */
#include "znb/string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/mempool_faults.h"
#include "znb/mempool.h"
#include "znsys.h"

namespace {

// Makes the pool fail after `successes` more allocations for one scope.
class PoolFailure {
 public:
  // The destructor's -1 ends the limit when the scope closes, even when an ASSERT returns early.
  explicit PoolFailure(int successes) { znb::testing::setMemPoolFailAfter(successes); }
  ~PoolFailure() { znb::testing::setMemPoolFailAfter(-1); }
  // Not copyable, so only one object resets the limit.
  PoolFailure(const PoolFailure&) = delete;
  PoolFailure& operator=(const PoolFailure&) = delete;
};

// The false flag makes the string take its own copy of the text; the borrowed tests pass true to
// keep the caller's pointer.
ZnbString owned(const char* text) { return ZnbString(text, false); }

std::string str(const ZnbString& s) { return std::string(s.asCstr(), s.cStrSize() - 1); }

// The stored counts agree with the text: characters as np_uchar_length counts
// them, bytes as strlen does.
testing::AssertionResult consistent(const ZnbString& s) {
  // The reference counts: np_uchar_length for characters and strlen for bytes, plus one for the
  // terminator.
  const size_t chars = np_uchar_length(s.asCstr());
  const size_t bytes = strlen(s.asCstr());
  if (s.length() == chars && s.cStrSize() == bytes + 1) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "text \"" << s.asCstr() << "\": length() " << s.length()
                                     << " vs " << chars << " characters, cStrSize() "
                                     << s.cStrSize() << " vs " << bytes + 1;
}

// Non-null, with exactly this text and consistent counts.
testing::AssertionResult holds(const ZnbString& s, const std::string& expected) {
  // Checked first, because a null string reads as "" and would otherwise pass as an expected empty
  // string.
  if (s.isNull()) return testing::AssertionFailure() << "null, expected \"" << expected << "\"";
  if (str(s) != expected) {
    return testing::AssertionFailure() << "\"" << str(s) << "\", expected \"" << expected << "\"";
  }
  return consistent(s);
}

// Pooled blocks handed out and given back, from the pool's counters.
struct PoolTraffic {
  unsigned long requests = 0;
  unsigned long frees = 0;
};

PoolTraffic poolTraffic() {
  // Unmanaged, the total and the chunk counts are read only so that sscanf matches the whole
  // format; requests sum the four pooled size classes.
  unsigned long r[5] = {}, total = 0, frees = 0, chunks[4] = {};
  const int fields = std::sscanf(
      ZnbMemPool::getStats(),
      "Tiny: %lu Small %lu Med: %lu Large: %lu Unmanaged: %lu Total: %lu Frees: %lu "
      "Chunk Alloc: Tiny: %lu Small %lu Med: %lu Large: %lu",
      &r[0], &r[1], &r[2], &r[3], &r[4], &total, &frees, &chunks[0], &chunks[1], &chunks[2],
      &chunks[3]);
  // All 11 fields must be read; if the stats text changes, this fails instead of giving zeros.
  EXPECT_EQ(fields, 11);
  return {r[0] + r[1] + r[2] + r[3], frees};
}

// 1, 2, 3 and 4-byte characters: 5 characters, 11 bytes.
constexpr const char kMixed[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";  // a é € 😀 b

// ---- State, construction, copying --------------------------------------

TEST(String, NullEmptyAndBorrowedStates) {
  ZnbString byDefault;
  ZnbString fromNull(nullptr, false);
  ZnbString borrowedNull(nullptr, true);
  for (const ZnbString* s : {&byDefault, &fromNull, &borrowedNull}) {
    EXPECT_TRUE(s->isNull());
    // ASSERT, so the STREQ below never reads through a null pointer.
    ASSERT_NE(s->asCstr(), nullptr);
    EXPECT_STREQ(s->asCstr(), "");
    EXPECT_EQ(s->length(), 0u);
    EXPECT_EQ(s->cStrSize(), 1u);
  }

  static const char kEmpty[] = "";
  ZnbString ownedEmpty(kEmpty, false);
  EXPECT_TRUE(holds(ownedEmpty, ""));
  // An owned string copies even empty text, so its pointer differs from the source.
  EXPECT_NE(ownedEmpty.asCstr(), kEmpty);
  ZnbString borrowedEmpty(kEmpty, true);
  EXPECT_TRUE(holds(borrowedEmpty, ""));
  EXPECT_EQ(borrowedEmpty.asCstr(), kEmpty);
}

TEST(String, CountsCharactersButMeasuresBytes) {
  ZnbString s(kMixed, false);
  EXPECT_EQ(s.length(), 5u);
  EXPECT_EQ(s.cStrSize(), 12u);
  ZnbString borrowed(kMixed, true);
  EXPECT_EQ(borrowed.asCstr(), kMixed);
  EXPECT_EQ(borrowed.length(), 5u);
  EXPECT_EQ(borrowed.cStrSize(), 12u);
  // Each maximal subpart of malformed text is one character.
  ZnbString bad("\xFF" "a\xE2\x82" "b\x80\x80", false);
  EXPECT_EQ(bad.length(), 6u);
  EXPECT_TRUE(consistent(bad));
}

TEST(String, CopiesShareUntilOneWrites) {
  ZnbString original = owned("shared text");
  ZnbString copy(original);
  EXPECT_EQ(copy.asCstr(), original.asCstr());  // one record, no text copied

  // A null error pointer is accepted when the caller does not want the flag.
  copy.append("!", nullptr);
  EXPECT_TRUE(holds(copy, "shared text!"));
  EXPECT_TRUE(holds(original, "shared text"));
  EXPECT_NE(copy.asCstr(), original.asCstr());

  ZnbString a = owned("a");
  ZnbString b = owned("bbb");
  // Assignment shares b's record, as the equal pointers show; the truncate then has to copy before
  // cutting.
  a = b;
  EXPECT_EQ(a.asCstr(), b.asCstr());
  a.truncate(1);
  EXPECT_TRUE(holds(a, "b"));
  EXPECT_TRUE(holds(b, "bbb"));

  // Copies of borrowed text borrow the same text.
  static const char kLiteral[] = "BASE/TEMP";
  ZnbString key(kLiteral, true);
  ZnbString keyCopy(key);
  ZnbString keyAssigned;
  keyAssigned = key;
  EXPECT_EQ(keyCopy.asCstr(), kLiteral);
  EXPECT_EQ(keyAssigned.asCstr(), kLiteral);
  keyCopy.append("/x", nullptr);
  EXPECT_TRUE(holds(keyCopy, "BASE/TEMP/x"));
  EXPECT_STREQ(kLiteral, "BASE/TEMP");
  EXPECT_EQ(key.asCstr(), kLiteral);

  // Self-assignment and assignment between holders of one record are no-ops.
  ZnbString& alias = original;
  original = alias;
  EXPECT_TRUE(holds(original, "shared text"));
  ZnbString nullString;
  // Assigning a null string releases a's share without touching b, which still holds the record.
  a = nullString;
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(holds(b, "bbb"));
}

TEST(String, SetNullWipesOnlyWhatItFrees) {
  ZnbString a = owned("secret");
  ZnbString b(a);
  // a and b share one record, so a's wipe must only drop a's share; b still reads the full text.
  a.setNull(true);
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(holds(b, "secret"));
  b.setNull(true);
  EXPECT_TRUE(b.isNull());

  static const char kLiteral[] = "keep";
  ZnbString borrowed(kLiteral, true);
  // Nulling borrowed text with a wipe must not write into the caller's array.
  borrowed.setNull(true);
  EXPECT_TRUE(borrowed.isNull());
  EXPECT_EQ(borrowed.length(), 0u);
  EXPECT_STREQ(kLiteral, "keep");
}

// Every record and buffer a string takes from the pool goes back exactly once.
TEST(String, GivesEveryBlockBackOnce) {
  const PoolTraffic before = poolTraffic();
  {
    // The block mixes sharing, appending to itself, growing, replace, case mapping, trimming,
    // borrowed text and assigning from its own buffer, so that every path takes blocks from the
    // pool.
    ZnbString a = owned("one");
    ZnbString b(a);
    ZnbString c;
    c = b;
    c.append(" two", nullptr);
    a.append(a);
    // 40 two-byte appends grow b by 80 bytes, which takes it through several reallocations.
    for (int i = 0; i < 40; ++i) b.append("xy", nullptr);
    ZnbString d = b.replace(owned("xy"), owned("z"), 0, -1);
    d.uppercase();
    c.trim(true, true);
    a.setNull(true);
    ZnbString e(kMixed, true);
    e.truncate(2);
    ZnbString f = e.mid(1, 1);
    f.assign(3.25);
    // f holds "3.25" here; assigning from one byte in gives ".25", read from the buffer being
    // replaced.
    f.assign(f.asCstr() + 1);
  }
  const PoolTraffic after = poolTraffic();
  EXPECT_GT(after.requests, before.requests);
  // GT shows the block really used the pool; the equal deltas show each request was matched by
  // exactly one free.
  EXPECT_EQ(after.requests - before.requests, after.frees - before.frees);
}

// ---- Assignment ----------------------------------------------------------

TEST(String, AssignCopiesAndNeverBorrows) {
  static const char kLiteral[] = "literal";
  ZnbString s(kLiteral, true);
  // Even from a borrowed string, assign copies the text into a record of its own.
  s.assign(kLiteral);
  EXPECT_TRUE(holds(s, "literal"));
  EXPECT_NE(s.asCstr(), kLiteral);

  ZnbString fromNull;
  // A null pointer gives an empty string that is not null.
  fromNull.assign(static_cast<const char*>(nullptr));
  EXPECT_TRUE(holds(fromNull, ""));

  struct Row {
    const char* name;
    int count;
    const char* expected;
  } const rows[] = {
      {"negative takes all", -1, kMixed},
      {"zero is empty", 0, ""},
      {"first two", 2, "a\xC3\xA9"},
      {"exactly all", 5, kMixed},
      {"more than all", 99, kMixed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnbString t;
    // The count is in characters: 2 takes 'a' and the two-byte character, 3 bytes; a negative
    // count or one past the end takes all of it.
    t.assign(kMixed, row.count);
    EXPECT_TRUE(holds(t, row.expected));
  }
}

TEST(String, AssignFromItsOwnText) {
  ZnbString s = owned("0123456789");
  // The source lies inside the buffer being replaced, so it must be read before that buffer is
  // changed or released.
  s.assign(s.asCstr() + 3);
  EXPECT_TRUE(holds(s, "3456789"));
  // From "3456789", one byte in gives "456789", and three characters of that give "456".
  s.assign(s.asCstr() + 1, 3);
  EXPECT_TRUE(holds(s, "456"));
  s.assignBytes(s.asCstr(), 2);
  EXPECT_TRUE(holds(s, "45"));
  // Assigning exactly its own text leaves the content unchanged.
  s.assign(s.asCstr());
  EXPECT_TRUE(holds(s, "45"));
}

// The limit is in bytes and only whole characters fit; with 5, 'a' (1) and the two-byte character
// (3 in all) fit, but the next needs 3 more, 6 > 5. With 9, the total reaches 6 and the four-byte
// character would make 10.
TEST(String, AssignBytesKeepsWholeValidCharacters) {
  struct Row {
    const char* name;
    const char* text;
    int maxBytes;
    const char* expected;
  } const rows[] = {
      {"limit zero", kMixed, 0, ""},
      {"negative limit", kMixed, -5, ""},
      {"ascii fits", kMixed, 1, "a"},
      {"limit inside 2-byte character", kMixed, 2, "a"},
      {"2-byte character fits", kMixed, 3, "a\xC3\xA9"},
      {"limit inside 3-byte character", kMixed, 5, "a\xC3\xA9"},
      {"limit inside 4-byte character", kMixed, 9, "a\xC3\xA9\xE2\x82\xAC"},
      {"limit at the end", kMixed, 11, kMixed},
      {"limit past the end", kMixed, 1000, kMixed},
      {"stops at an invalid byte", "ab\xFF" "cd", 100, "ab"},
      {"stops at a stray continuation byte", "ab\x80" "cd", 100, "ab"},
      {"stops at a cut-short sequence", "ab\xE2\x82" "cd", 100, "ab"},
      {"stops at an overlong form", "a\xC0\xAF", 100, "a"},
      {"stops at an encoded surrogate", "a\xED\xA0\x80", 100, "a"},
      {"null text", nullptr, 10, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnbString s;
    s.assignBytes(row.text, row.maxBytes);
    EXPECT_TRUE(holds(s, row.expected));
  }
}

TEST(String, AssignNumbers) {
  struct Row {
    const char* name;
    ZnbString value;
    const char* expected;
  };
  // A generic lambda, so each row calls the assign overload for its own argument type.
  auto make = [](auto v) {
    ZnbString s;
    s.assign(v);
    return s;
  };
  const Row rows[] = {
      {"int zero", make(0), "0"},
      {"int min", make(INT_MIN), "-2147483648"},
      {"int max", make(INT_MAX), "2147483647"},
      {"int64 min", make(INT64_MIN), "-9223372036854775808"},
      {"int64 max", make(INT64_MAX), "9223372036854775807"},
      {"uint64 max", make(UINT64_MAX), "18446744073709551615"},
      {"double tenth", make(0.1), "0.1"},
      {"double large", make(1e20), "1e+20"},
      {"double negative", make(-2.5), "-2.5"},
      {"double fifteen digits", make(1.0 / 3.0), "0.333333333333333"},
      {"double tiny", make(1e-300), "1e-300"},
      {"double integral", make(123456.0), "123456"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(holds(row.value, row.expected));
  }
}

// Restores the "C" numeric locale when a test leaves.
class NumericLocale {
 public:
  // Restores "C" however the test leaves, so the locale never leaks into later tests.
  ~NumericLocale() { setlocale(LC_NUMERIC, "C"); }
  bool use(const char* name) { return setlocale(LC_NUMERIC, name) != nullptr; }
};

TEST(String, AssignDoubleIgnoresTheLocaleDecimalPoint) {
  // A comma, and (in some locales) a decimal point of several bytes.
  const char* const locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ps_AF.UTF-8",
                                 "fa_IR.UTF-8"};
  NumericLocale numeric;
  int tried = 0;
  for (const char* name : locales) {
    // Locales that are not installed are passed over.
    if (!numeric.use(name)) continue;
    SCOPED_TRACE(name);
    // The locale's decimal point goes into every failure message.
    SCOPED_TRACE(std::string("decimal point \"") + localeconv()->decimal_point + "\"");
    ++tried;
    ZnbString s;
    EXPECT_TRUE(holds(s.assign(0.1), "0.1"));
    EXPECT_TRUE(holds(s.assign(1e20), "1e+20"));
    EXPECT_TRUE(holds(s.assign(-1234.5), "-1234.5"));
  }
  // Skipped only when none of the listed locales could be set.
  if (tried == 0) GTEST_SKIP() << "no locale with another decimal point is installed";
}

// ---- Appending -----------------------------------------------------------

TEST(String, AppendToItselfDoubles) {
  struct Row {
    const char* name;
    ZnbString s;
  } rows[] = {
      {"owned", owned("ab\xC3\xA9")},
      {"borrowed", ZnbString("ab\xC3\xA9", true)},
      {"shared", owned("ab\xC3\xA9")},
  };
  // otherHolder shares the third row's record, so that row's append must copy before it writes.
  ZnbString otherHolder(rows[2].s);
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool error = true;
    // The argument is the string being changed, so its text and length must be taken before the
    // buffer grows; 4 bytes become 8, then 16.
    row.s.append(row.s, &error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(holds(row.s, "ab\xC3\xA9" "ab\xC3\xA9"));
    row.s.append(row.s);
    EXPECT_TRUE(holds(row.s, "ab\xC3\xA9" "ab\xC3\xA9" "ab\xC3\xA9" "ab\xC3\xA9"));
  }
  EXPECT_TRUE(holds(otherHolder, "ab\xC3\xA9"));

  // Text from inside its own buffer, while the buffer has to grow: within
  // the pool's classes, then (past 1 KB) by the heap, which may move it.
  ZnbString s = owned("0123456789");
  std::string expected = "0123456789";
  for (int i = 0; i < 10; ++i) {
    // Each step appends everything from byte 5 on, so the text runs 10, 15, 25, 45, 85, 165, 325,
    // 645, 1285, ... bytes and passes 1 KB in the ninth step.
    s.append(s.asCstr() + 5, nullptr);
    expected += expected.substr(5);
  }
  EXPECT_TRUE(holds(s, expected));
}

TEST(String, AppendCharacterCounts) {
  struct Row {
    const char* name;
    int count;
    const char* expected;
  } const rows[] = {
      {"negative appends all", -1, "x" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b"},
      {"two characters", 2, "x" "a\xC3\xA9"},
      {"exactly all", 5, "x" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b"},
      {"more than all", 50, "x" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b"},
      {"zero appends nothing", 0, "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnbString s = owned("x");
    bool error = true;
    // The count is in characters; 2 takes 'a' and the two-byte character.
    s.append(kMixed, row.count, &error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(holds(s, row.expected));
  }

  // A null string becomes owned, empty for count 0.
  ZnbString none;
  // A zero count still turns a null string into an empty owned one.
  none.append(kMixed, 0, nullptr);
  EXPECT_TRUE(holds(none, ""));
  ZnbString some;
  some.append(kMixed, 3, nullptr);
  EXPECT_TRUE(holds(some, "a\xC3\xA9\xE2\x82\xAC"));
  // Borrowed text appended with nothing stays borrowed.
  ZnbString borrowed(kMixed, true);
  borrowed.append(kMixed, 0, nullptr);
  borrowed.append("", nullptr);
  borrowed.append(ZnbString("", true));
  EXPECT_EQ(borrowed.asCstr(), kMixed);
}

TEST(String, AppendNullsAndToNull) {
  bool error = true;
  ZnbString s;
  // Appending a null pointer to a null string gives an empty string that is no longer null.
  s.append(static_cast<const char*>(nullptr), &error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(holds(s, ""));

  static const char kLiteral[] = "lit";
  ZnbString borrowed(kLiteral, true);
  borrowed.append(static_cast<const char*>(nullptr), &error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(holds(borrowed, "lit"));
  EXPECT_NE(borrowed.asCstr(), kLiteral);  // now owned

  ZnbString own = owned("own");
  const char* before = own.asCstr();
  own.append(static_cast<const char*>(nullptr), &error);
  // Appending nothing must not reallocate: the pointer stays the same.
  own.append(ZnbString(), &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(own.asCstr(), before);

  // A null string takes the other's state: it shares or borrows.
  ZnbString sharer;
  // Appending to a null string shares the other's record instead of copying its text.
  sharer.append(own, &error);
  EXPECT_EQ(sharer.asCstr(), own.asCstr());
  ZnbString borrower;
  borrower.append(ZnbString(kLiteral, true), &error);
  EXPECT_EQ(borrower.asCstr(), kLiteral);
  ZnbString stillNull;
  // Null appended to null stays null, with no error.
  stillNull.append(ZnbString(), &error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(stillNull.isNull());
}

TEST(String, ManyAppendsBuildTheText) {
  ZnbString s;
  std::string expected;
  ZnbString copy;
  std::string copied;
  for (int i = 0; i < 3000; ++i) {
    // Every three steps add two, one and one bytes... in characters one, two and two, so 3000
    // steps give 1000 × 5 = 5000 characters.
    const char* piece = (i % 3 == 0) ? "\xE2\x82\xAC" : (i % 3 == 1 ? "ab" : "\xC3\xA9z");
    s.append(piece, nullptr);
    expected += piece;
    if (i == 1500) {
      copy = s;  // shared: the next append copies, later ones grow in place
      copied = expected;
    }
  }
  EXPECT_TRUE(holds(s, expected));
  EXPECT_EQ(s.length(), 5000u);
  EXPECT_TRUE(holds(copy, copied));
}

// Short pieces of every length, ASCII or with a non-ASCII byte anywhere in
// them (where the inline append must give way), appended into records with
// and without room, shared or not, and from the string's own text.
TEST(String, ShortAppendsOfEveryLengthAndMix) {
  std::mt19937 random(5);
  // ASCII letters, digits, space and DEL alongside bytes that are not ASCII, so pieces are often
  // malformed UTF-8.
  const char bytes[] = {'a', 'Z', '0', ' ', '\x7F', '\xC3', '\xA9', '\x80', '\xE2', '\xF0', '\xFF'};
  ZnbString s;
  std::string expected;
  for (int round = 0; round < 20000; ++round) {
    // Every 500 rounds the string restarts empty, so small records, and the growth from them, come
    // back again and again.
    if (round % 500 == 0) {
      s = owned("");
      expected.clear();
    }
    // Pieces run from 1 to 20 bytes.
    std::string piece(1 + random() % 20, 'x');
    // About one byte in four is drawn from the table; the rest are lower-case letters.
    for (char& c : piece) c = random() % 4 == 0 ? bytes[random() % sizeof bytes] : static_cast<char>('a' + random() % 26);
    ZnbString holder;
    if (random() % 16 == 0) holder = s;  // the next append copies the record first
    if (random() % 16 == 0 && !expected.empty()) {
      // An offset within the last 20 bytes (all of them when shorter), which may fall inside a
      // character; with 30 bytes it lies in 10..29.
      const size_t from = expected.size() - 1 - random() % std::min<size_t>(expected.size(), 20);
      s.append(s.asCstr() + from, nullptr);
      expected += expected.substr(from);
    } else {
      bool error = true;
      s.append(piece.c_str(), &error);
      ASSERT_FALSE(error);
      expected += piece;
    }
    ASSERT_TRUE(holds(s, expected)) << "round " << round;
    // The holder keeps the old record after s copies away from it, and that record's counts must
    // still match its text.
    if (!holder.isNull()) {
      ASSERT_TRUE(consistent(holder));
    }
  }
}

// Malformed text at the end of a string can join with continuation bytes
// appended behind it; the stored count still matches the text.
TEST(String, CountsStayExactWhenMalformedTextJoins) {
  struct Row {
    const char* name;
    const char* head;
    const char* tail;
  } const rows[] = {
      {"cut-short 2-byte sequence completed", "a\xC3", "\xA9" "b"},
      {"cut-short 3-byte sequence completed", "\xE2\x82", "\xAC"},
      {"4-byte lead completed", "\xF0", "\x9F\x98\x80" "x"},
      {"joined and then stray", "\xC3", "\xA9\x80\x80"},
      {"not joinable lead", "\xFF", "\x80"},
      {"complete character then stray", "\xC3\xA9", "\x80"},
      {"ascii then stray", "a", "\x80\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string joined = std::string(row.head) + row.tail;
    ZnbString viaText = owned(row.head);
    viaText.append(row.tail, nullptr);
    EXPECT_TRUE(holds(viaText, joined));
    ZnbString viaCount = owned(row.head);
    // Only the counts are checked here, not the text.
    viaCount.append(row.tail, 2, nullptr);
    EXPECT_TRUE(consistent(viaCount));
    ZnbString viaString = owned(row.head);
    // shared holds the record, so this append has to copy it before joining the tail.
    ZnbString shared(viaString);
    viaString.append(ZnbString(row.tail, true));
    EXPECT_TRUE(holds(viaString, joined));
    // A borrowed head with an owned tail must produce owned text holding both.
    ZnbString borrowed(row.head, true);
    borrowed.append(ZnbString(row.tail, false));
    EXPECT_TRUE(holds(borrowed, joined));
  }
}

// ---- Comparison ----------------------------------------------------------

TEST(String, Compare) {
  // A null string sorts before the empty one, as the rows and the last test in this file show.
  const ZnbString null;
  struct Row {
    const char* name;
    const char* a;  // null pointer: the null string
    const char* b;
    bool caseSensitive;
    int expected;  // sign only for the insensitive rows
  } const rows[] = {
      {"null and null", nullptr, nullptr, true, 0},
      {"null before empty", nullptr, "", true, -1},
      {"empty after null", "", nullptr, true, 1},
      {"null before empty, insensitive", nullptr, "", false, -1},
      {"empty equals empty", "", "", true, 0},
      {"lower case after upper case", "abc", "ABD", true, 1},
      {"byte order", "abc", "abd", true, -1},
      {"prefix first", "ab", "abc", true, -1},
      {"longer last", "abc", "ab", true, 1},
      {"bytes are unsigned", "\xC3\xA9", "z", true, 1},
      {"equal", kMixed, kMixed, true, 0},
      {"insensitive equal", "Base/Temp", "BASE/TEMP", false, 0},
      {"insensitive non-ascii", "\xC3\x84" "bc", "\xC3\xA4" "BC", false, 0},
      {"insensitive order", "abc", "ABD", false, -1},
      {"insensitive prefix", "AB", "abc", false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // a is borrowed and b owned, so each comparison crosses the two kinds.
    const ZnbString a = row.a ? ZnbString(row.a, true) : null;
    const ZnbString b = row.b ? ZnbString(row.b, false) : null;
    // Insensitive rows check only the sign, since the size of the result is not fixed.
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    const int bySelf = a.compare(b, row.caseSensitive);
    const int byText = a.compare(row.b, row.caseSensitive);
    if (row.caseSensitive) {
      EXPECT_EQ(bySelf, row.expected);
      EXPECT_EQ(byText, row.expected);
      EXPECT_EQ(a < b, row.expected < 0);
      // The ordering functors must agree with compare's sign.
      EXPECT_EQ(ZnbStringLess()(a, b), row.expected < 0);
    } else {
      EXPECT_EQ(sign(bySelf), row.expected);
      EXPECT_EQ(sign(byText), row.expected);
      EXPECT_EQ(ZnbStringLessInsensitive()(a, b), row.expected < 0);
    }
  }
}

// Insensitive comparison skips equal ASCII prefixes itself; its sign must
// match the character layer's order on any mix, including characters that
// fold to ASCII (Kelvin sign, long s, sharp s) and malformed bytes.
TEST(String, InsensitiveOrderAgreesWithTheCharacterLayer) {
  const char* const pieces[] = {"a", "A", "k", "K", "\xE2\x84\xAA", "s", "S", "\xC5\xBF",
                                "\xC3\x9F", "ss", "\xC3\xA9", "\xC3\x89", "[", "_", "@",
                                "~", "0", "\xFF", "\xC3", "abcdefghij", "ABCDEFGHIJ",
                                // Bytes beside the letters, which folding must leave alone.
                                "`", "{", "@[`{@[`{", "`{@[`{@[", "AZaz@[`{"};
  std::mt19937 random(777);
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (int round = 0; round < 20000; ++round) {
    std::string a;
    std::string b;
    // Zero to five pieces, so empty texts also occur.
    const int n = static_cast<int>(random() % 6);
    for (int i = 0; i < n; ++i) {
      const char* piece = pieces[random() % std::size(pieces)];
      a += piece;
      // Mostly the same piece, so that long equal prefixes occur.
      b += random() % 4 != 0 ? piece : pieces[random() % std::size(pieces)];
    }
    // A third of the time b gets one more piece, so one string is often a prefix of the other.
    if (random() % 3 == 0) b += pieces[random() % std::size(pieces)];
    // np_uchar_icomp serves as the reference order.
    const int expected = sign(np_uchar_icomp(a.c_str(), b.c_str()));
    const ZnbString sa(a.c_str(), true);
    // Both overloads are checked, against an owned string and against raw text.
    ASSERT_EQ(sign(sa.compare(ZnbString(b.c_str(), false), false)), expected) << a << " / " << b;
    ASSERT_EQ(sign(sa.compare(b.c_str(), false)), expected) << a << " / " << b;
  }
}

TEST(String, KeysOrderedContainers) {
  std::map<ZnbString, int, ZnbStringLess> exact;
  exact[ZnbString("BASE/TEMP", true)] = 1;
  exact[ZnbString("base/temp", true)] = 2;
  // Equal to the first key under exact order, so it overwrites that entry: the map holds two keys,
  // and the upper-case one comes first with value 3.
  exact[owned("BASE/TEMP")] = 3;
  ASSERT_EQ(exact.size(), 2u);
  EXPECT_EQ(exact.begin()->second, 3);  // 'B' sorts before 'b'

  std::set<ZnbString, ZnbStringLessInsensitive> folded;
  folded.insert(ZnbString("BASE/TEMP", true));
  // Equal ignoring case to the stored key, so the insert is refused.
  EXPECT_FALSE(folded.insert(owned("base/Temp")).second);
  EXPECT_TRUE(folded.count(owned("Base/temp")) == 1);
  EXPECT_TRUE(folded.insert(ZnbString("BASE/BLOB/PAGESIZE", true)).second);
  EXPECT_EQ(folded.size(), 2u);

  // Without a comparator the set uses operator<, which puts null before empty.
  std::set<ZnbString> natural{owned("b"), ZnbString(), owned(""), owned("a")};
  std::vector<std::string> order;
  for (const ZnbString& s : natural) order.push_back(s.isNull() ? "<null>" : str(s));
  EXPECT_EQ(order, (std::vector<std::string>{"<null>", "", "a", "b"}));
}

// ---- Searching and cutting -----------------------------------------------

TEST(String, FindAndRfind) {
  const ZnbString aaaa("aaaa", true);
  const ZnbString aa("aa", true);
  // The last occurrence may overlap an earlier one: "aa" in "aaaa" last starts at 2; from 3 only
  // one character is left, so no match.
  EXPECT_EQ(aaaa.rfind(aa), 2);
  EXPECT_EQ(aaaa.find(aa, 1), 1);
  EXPECT_EQ(aaaa.find(aa, 0), 0);
  EXPECT_EQ(aaaa.find(aa, 3), -1);

  // a€ba€b: indexes count characters, from the start of the string.
  const ZnbString text("a\xE2\x82\xAC" "ba\xE2\x82\xAC" "b", false);
  // The characters are a, €, b, a, €, b at indexes 0 to 5.
  struct Row {
    const char* name;
    const char* what;
    int start;
    int find;
  } const rows[] = {
      {"first", "b", 0, 2},
      {"from past the first", "b", 3, 5},
      {"multi-byte", "\xE2\x82\xAC", 2, 4},
      {"multi-byte from 0", "\xE2\x82\xAC" "b", 0, 1},
      {"negative start counts as 0", "a", -7, 0},
      {"start at the end", "b", 6, -1},
      {"start beyond the end", "b", 60, -1},
      {"absent", "c", 0, -1},
      {"longer than the text", "a\xE2\x82\xAC" "ba\xE2\x82\xAC" "bb", 0, -1},
      {"empty what", "", 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text.find(ZnbString(row.what, true), row.start), row.find);
  }
  EXPECT_EQ(text.rfind(ZnbString("a", true)), 3);
  EXPECT_EQ(text.rfind(ZnbString("\xE2\x82\xAC", true)), 4);
  EXPECT_EQ(text.rfind(ZnbString("ba", true)), 2);
  EXPECT_EQ(text.rfind(ZnbString("x", true)), -1);
  // A null or empty needle never matches, in either direction.
  EXPECT_EQ(text.find(ZnbString(), 0), -1);
  EXPECT_EQ(text.rfind(ZnbString()), -1);
  EXPECT_EQ(text.rfind(ZnbString("", true)), -1);
  EXPECT_EQ(ZnbString().find(aa, 0), -1);
  EXPECT_EQ(ZnbString().rfind(aa), -1);
}

// Searching repetitive text stays correct when the search switches from its
// first-byte scan to the linear fallback.
TEST(String, FindInRepetitiveText) {
  // 20000 'a', then "ab", then 100 'a'; all ASCII, so byte and character indexes agree: "aaab"
  // starts at 19998 and the last "aaa" at 20102 - 3.
  std::string hay(20000, 'a');
  hay += "ab";
  hay += std::string(100, 'a');
  const ZnbString s(hay.c_str(), false);
  EXPECT_EQ(s.find(owned("aaab"), 0), 19998);
  EXPECT_EQ(s.find(owned("ab"), 19000), 20000);
  EXPECT_EQ(s.rfind(owned("ab")), 20000);
  EXPECT_EQ(s.find(owned("aaaaac"), 0), -1);
  EXPECT_EQ(s.rfind(owned("aaa")), static_cast<int>(hay.size()) - 3);
}

// The last occurrence agrees with a byte search, whichever way rfind takes
// (first-byte scan or its linear fallback), in UTF-8 and invalid text alike.
TEST(String, RfindAgreesWithByteSearch) {
  struct Row {
    const char* name;
    std::string text;
    std::string what;
    int expected;
  } const rows[] = {
      {"at the start", "abcabd", "abc", 0},
      {"at the end", "abcabc", "abc", 3},
      {"whole text", "abc", "abc", 0},
      {"overlapping", "aaaaa", "aaa", 2},
      {"longer than the text", "ab", "abc", -1},
      {"after multi-byte characters", "\xC3\xA9\xC3\xA9x\xC3\xA9x", "x", 4},
      {"multi-byte what", "\xC3\xA9x\xC3\xA9x", "\xC3\xA9x", 2},
      {"invalid bytes count one each", "\xFF\xFE" "ab\xFF", "ab", 2},
      {"invalid what", "a\xFF\xFF" "b\xFF\xFF", "\xFF\xFF", 4},
      {"stray continuation byte", "\xA9" "ab\xA9" "ab", "b\xA9", 2},
      {"periodic, repetitive", std::string(100, 'a') + "ba" + std::string(100, 'a'), std::string(50, 'a') + "b", 50},
      {"repetitive, absent", std::string(300, 'a'), std::string(40, 'a') + "b", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(owned(row.text.c_str()).rfind(owned(row.what.c_str())), row.expected);
  }

  // Random texts over a small alphabet make the first-byte scan miss often
  // enough to hand over to the fallback, with needles of every kind.
  const char* const tokens[] = {"a", "b", "\xC3\xA9"};
  std::mt19937 random(7);
  const auto build = [&](size_t count, int alphabet) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += tokens[random() % static_cast<unsigned>(alphabet)];
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    // The alphabet grows from one token to three and back, round by round.
    const int alphabet = 1 + round % 3;
    const std::string hay = build(random() % 400, alphabet);
    std::string what = build(1 + random() % 12, alphabet);
    if (round % 4 == 0 && hay.size() > 8) {  // a piece of the text: always found
      const size_t from = random() % (hay.size() - 8);
      what = hay.substr(from, 1 + random() % 8);
      // A needle cut to begin with the second byte of the two-byte token would only occur inside a
      // character and never be reported, so that byte is dropped.
      if (static_cast<unsigned char>(what[0]) == 0xA9) what.erase(0, 1);
      if (what.empty()) continue;
    }
    const size_t at = hay.rfind(what);
    // The byte offset from std::string::rfind becomes a character index by counting the characters
    // of the text before it.
    const int expected = at == std::string::npos ? -1 : static_cast<int>(owned(hay.substr(0, at).c_str()).length());
    ASSERT_EQ(owned(hay.c_str()).rfind(owned(what.c_str())), expected) << hay << " / " << what;
  }
}

// A needle of millions of bytes that nearly matches everywhere: a search
// quadratic in the needle would take hours, so a regression shows as a hang.
TEST(String, RfindLongNeedleInRepetitiveText) {
  // A 4 MiB run of 'a' and then 'b'; a text of only 'a' holds no match, and one 'b' at byte
  // needleBytes makes a match at 0.
  const size_t needleBytes = size_t{4} << 20;
  const std::string what = std::string(needleBytes, 'a') + "b";
  const ZnbString needle(what.c_str(), false);
  std::string text(size_t{16} << 20, 'a');
  EXPECT_EQ(owned(text.c_str()).rfind(needle), -1);
  text[needleBytes] = 'b';
  EXPECT_EQ(owned(text.c_str()).rfind(needle), 0);
  text[needleBytes] = 'a';
  text.insert(0, "\xC3\xA9");
  text.back() = 'b';  // at the very end
  // The two-byte character inserted at the front counts as one, so the character index is the byte
  // offset minus 1.
  EXPECT_EQ(owned(text.c_str()).rfind(needle), static_cast<int>(text.size() - what.size() - 1));
}

// find and rfind report only occurrences that start a character, as the
// character walk counts them (an invalid sequence is one character, a stray
// continuation byte one of its own); an occurrence inside a character is
// passed over.
TEST(String, SearchesMatchOnlyWhereACharacterStarts) {
  const std::string euro = "\xE2\x82\xAC";
  struct Row {
    const char* name;
    std::string text;
    std::string what;
    int start;
    int find;
    // rfind ignores the start, so the last column is independent of it.
    int rfind;
  } const rows[] = {
      {"inside, from 1", euro + euro, "\x82", 1, -1, -1},
      {"inside, then ASCII after", "a" + euro + "b", "\x82", 0, -1, -1},
      {"inside, the rest of a character", "a" + euro + "b", "\x82\xAC" "b", 0, -1, -1},
      {"whole character still found", "a" + euro + "b" + euro, euro, 0, 1, 3},
      {"stray byte after a character", euro + "\x82" + euro, "\x82", 0, 1, 1},
      {"stray byte at the start", "\x82" + euro + "\x82", "\x82", 0, 0, 2},
      {"stray after a stray", "\x80\x80" + euro, "\x80", 1, 1, 1},
      {"stray behind a cut-short sequence", "\xE2\x82" "a\x82", "\x82", 0, 2, 2},
      {"inside a cut-short sequence", "\xE2\x82" "a", "\x82", 0, -1, -1},
      {"continuation byte a lead byte refuses", "\xE0\x80\x80" "a", "\x80\x80", 0, 1, 1},
      {"four-byte character", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\x98\x80", 0, -1, -1},
      {"stray after four-byte character", "\xF0\x9F\x98\x80\x98\x80", "\x98\x80", 0, 1, 1},
      {"many refused, then one found", [&] {
         std::string t;
         for (int i = 0; i < 200; ++i) t += euro;
         return t + "\x82\xAC" + euro;
       }(), "\x82\xAC", 0, 200, 200},
      {"from beyond the end", euro + "\x82", "\x82", 5, -1, 1},
      {"empty what", euro, "", 0, -1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ZnbString text = owned(row.text.c_str());
    const ZnbString what = owned(row.what.c_str());
    EXPECT_EQ(text.find(what, row.start), row.find);
    EXPECT_EQ(text.rfind(what), row.rfind);
    // A reported index finds the same occurrence again.
    if (row.find >= 0) {
      EXPECT_EQ(text.find(what, row.find), row.find);
    }
    if (row.rfind >= 0) {
      EXPECT_EQ(text.find(what, row.rfind), row.rfind);
    }
  }
}

// find and rfind agree with a search over the characters of the text, on
// random text built from whole, cut-short and stray sequences, with needles
// cut from it at any byte.
TEST(String, SearchesAgreeWithCharacterWalk) {
  const char* const tokens[] = {"a", "b", "\xE2\x82\xAC", "\x82", "\xAC", "\xE2",
                                "\xE2\x82", "\xF0\x9F\x98\x80", "\x80", "\xC3\xA9"};
  std::mt19937 random(11);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 4000; ++round) {
    // Few kinds of token make occurrences, and refused ones, frequent.
    const size_t kinds = 2 + pick(std::size(tokens) - 1);
    const size_t first = pick(std::size(tokens) - kinds + 1);
    std::string hay;
    // Every tenth round builds a long text of 600 to 1199 tokens.
    const size_t count = round % 10 == 0 ? 600 + pick(600) : pick(60);
    for (size_t i = 0; i < count; ++i) hay += tokens[first + pick(kinds)];
    std::string what;
    if (!hay.empty() && round % 2 == 0) {
      // Cut at any byte, so the needle may begin or end inside a character.
      what = hay.substr(pick(hay.size()), 1 + pick(6));
    } else {
      for (size_t i = 1 + pick(3); i > 0; --i) what += tokens[first + pick(kinds)];
    }

    // The reference: byte offsets of the characters, walked one by one.
    std::vector<size_t> starts;
    // Character starts found by stepping through the text with the widths np_uchar_toint reports.
    for (const char* p = hay.c_str(); *p != '\0';) {
      starts.push_back(static_cast<size_t>(p - hay.c_str()));
      int width = 0;
      np_uchar_toint(p, &width);
      p += width;
    }
    const auto at = [&](size_t i) { return hay.compare(starts[i], what.size(), what) == 0; };
    const int length = static_cast<int>(starts.size());
    // Start indexes run up to length + 1, so starts at and past the end are covered.
    const int from = static_cast<int>(pick(starts.size() + 2));
    int expectFind = -1;
    for (int i = from; i < length && expectFind < 0; ++i) {
      if (at(static_cast<size_t>(i))) expectFind = i;
    }
    int expectRfind = -1;
    for (int i = length - 1; i >= 0 && expectRfind < 0; --i) {
      if (at(static_cast<size_t>(i))) expectRfind = i;
    }

    const ZnbString text = owned(hay.c_str());
    // The string's length must equal the number of starts the walk found.
    ASSERT_EQ(text.length(), starts.size());
    const ZnbString needle = owned(what.c_str());
    ASSERT_EQ(text.find(needle, from), expectFind) << testing::PrintToString(hay) << " / "
                                                   << testing::PrintToString(what) << " from " << from;
    ASSERT_EQ(text.rfind(needle), expectRfind) << testing::PrintToString(hay) << " / "
                                               << testing::PrintToString(what);
  }
}

// A long needle that occurs inside every character of a long text: refused
// occurrences must not each cost a compare of the whole needle, or the search
// would take hours.
TEST(String, SearchesPassOverRefusedOccurrencesInLinearTime) {
  std::string text;
  for (int i = 0; i < (1 << 20); ++i) text += "\xF0\x9F\x98\x80";  // 4 MiB, 1Mi characters
  std::string what;
  // The needle begins with the last three bytes of the text's character, so it occurs at byte 1 of
  // every character but never where one starts.
  for (int i = 0; i < (1 << 18); ++i) what += "\x9F\x98\x80\xF0";  // starts inside one
  const ZnbString needle = owned(what.c_str());
  EXPECT_EQ(owned(text.c_str()).find(needle, 0), -1);
  EXPECT_EQ(owned(text.c_str()).rfind(needle), -1);
  // After a whole character, the needle's first byte stands alone.
  text += what;
  // The appended needle begins right after character 1 << 20, the first place it starts a
  // character.
  EXPECT_EQ(owned(text.c_str()).find(needle, 0), 1 << 20);
  EXPECT_EQ(owned(text.c_str()).rfind(needle), 1 << 20);
}

TEST(String, Replace) {
  struct Row {
    const char* name;
    const char* text;
    const char* what;  // null pointer: the null string
    const char* with;
    // Unsigned, so UINT_MAX stands for a negative start.
    unsigned int start;
    int count;
    const char* expected;
  } const rows[] = {
      {"all, non-overlapping", "aaaa", "aa", "b", 0, -1, "bb"},
      {"at most two", "aaaa", "a", "b", 0, 2, "bbaa"},
      {"from character 2", "aaaa", "a", "b", 2, -1, "aabb"},
      {"count zero", "aaaa", "a", "b", 0, 0, "aaaa"},
      {"empty what", "aaaa", "", "x", 0, -1, "aaaa"},
      {"null what", "aaaa", nullptr, "x", 0, -1, "aaaa"},
      {"null with deletes", "a-b-c", "-", nullptr, 0, -1, "abc"},
      {"inserted text is not searched", "aXa", "a", "aa", 0, -1, "aaXaa"},
      {"longer replacement", "x.y.z", ".", "::", 0, -1, "x::y::z"},
      {"multi-byte", "\xE2\x82\xAC" "1\xE2\x82\xAC", "\xE2\x82\xAC", "EUR", 0, -1, "EUR1EUR"},
      {"multi-byte start", "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9", "e", 1, 1, "\xC3\xA9" "e\xC3\xA9"},
      {"start at the end", "abab", "a", "x", 4, -1, "abab"},
      {"start beyond the end", "abab", "a", "x", 9, -1, "abab"},
      {"start negative as signed", "abab", "a", "x", UINT_MAX, -1, "abab"},
      {"no occurrence", "abab", "c", "x", 0, -1, "abab"},
      {"whole text", "abc", "abc", "", 0, -1, ""},
      {"empty text", "", "a", "x", 0, -1, ""},
      // Only occurrences that start a character are replaced; the bytes of
      // a character are never taken apart from its front.
      {"inside a character", "\xE2\x82\xAC" "a\xE2\x82\xAC", "\x82", "x", 0, -1, "\xE2\x82\xAC" "a\xE2\x82\xAC"},
      {"stray continuation byte", "\xE2\x82\xAC\x82\xE2\x82\xAC", "\x82", "x", 0, -1, "\xE2\x82\xACx\xE2\x82\xAC"},
      {"stray behind a cut-short sequence", "\xE2\x82" "a\x82", "\x82", "x", 0, -1, "\xE2\x82" "ax"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Borrowed text: replace returns a new string and the source must remain unchanged, as checked
    // below.
    ZnbString text(row.text, true);
    const ZnbString what = row.what ? ZnbString(row.what, true) : ZnbString();
    const ZnbString with = row.with ? ZnbString(row.with, false) : ZnbString();
    EXPECT_TRUE(holds(text.replace(what, with, row.start, row.count), row.expected));
    EXPECT_STREQ(text.asCstr(), row.text);
  }
  ZnbString null;
  // Replacing in a null string gives null, whatever the arguments.
  EXPECT_TRUE(null.replace(owned("a"), owned("b"), 0, -1).isNull());
  EXPECT_TRUE(null.replace(ZnbString(), owned("b"), 3, -1).isNull());

  // Replacing a string's own text inside itself.
  ZnbString self = owned("abcabc");
  // "abc" occurs twice and each is replaced with "abcabc", so twelve characters come back; the
  // arguments are taken from the string being assigned.
  self = self.replace(self.mid(0, 3), self, 0, -1);
  EXPECT_TRUE(holds(self, "abcabcabcabc"));
}

TEST(String, MidRightAndTruncateCountCharacters) {
  ZnbString s(kMixed, true);  // a é € 😀 b
  struct Row {
    const char* name;
    ZnbString result;
    const char* expected;
  };
  const Row rows[] = {
      {"mid all", s.mid(0, -1), kMixed},
      {"mid inner", s.mid(1, 2), "\xC3\xA9\xE2\x82\xAC"},
      {"mid 4-byte", s.mid(3, 1), "\xF0\x9F\x98\x80"},
      {"mid past end", s.mid(3, 100), "\xF0\x9F\x98\x80" "b"},
      {"mid count zero", s.mid(2, 0), ""},
      {"mid start at end", s.mid(5, 1), ""},
      {"mid start beyond", s.mid(50, -1), ""},
      {"right two", s.right(2), "\xF0\x9F\x98\x80" "b"},
      {"right all", s.right(5), kMixed},
      {"right more", s.right(50), kMixed},
      {"right zero", s.right(0), ""},
      {"right negative", s.right(-3), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(holds(row.result, row.expected));
  }
  EXPECT_EQ(s.asCstr(), kMixed);

  struct TruncateRow {
    const char* name;
    unsigned int count;
    const char* expected;
  } const truncations[] = {
      {"zero", 0, ""},
      {"inside the multi-byte run", 3, "a\xC3\xA9\xE2\x82\xAC"},
      {"all but one", 4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"exact length", 5, kMixed},
      {"longer", 9, kMixed},
  };
  for (const TruncateRow& row : truncations) {
    SCOPED_TRACE(row.name);
    ZnbString borrowed(kMixed, true);
    ZnbString own = owned(kMixed);
    // sharedWith holds the owned record, so truncate has to copy it before cutting.
    ZnbString sharedWith(own);
    borrowed.truncate(row.count);
    own.truncate(row.count);
    EXPECT_TRUE(holds(borrowed, row.expected));
    EXPECT_TRUE(holds(own, row.expected));
    EXPECT_TRUE(holds(sharedWith, kMixed));
  }
  EXPECT_STREQ(kMixed, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b");

  ZnbString null;
  EXPECT_TRUE(null.mid(0, 1).isNull());
  EXPECT_TRUE(null.right(1).isNull());
  null.truncate(0);
  EXPECT_TRUE(null.isNull());
}

// ---- Editing in place ----------------------------------------------------

TEST(String, Trim) {
  struct Row {
    const char* name;
    const char* text;
    bool left;
    bool right;
    // Removed counts characters, not bytes.
    int removed;
    const char* expected;
  } const rows[] = {
      {"both sides", "  ab  ", true, true, 4, "ab"},
      {"all white space", "    ", true, true, 4, ""},
      {"left only", "  ab  ", true, false, 2, "ab  "},
      {"right only", "  ab  ", false, true, 2, "  ab"},
      {"neither side", "  ab  ", false, false, 0, "  ab  "},
      {"inner space kept", " a  b ", true, true, 2, "a  b"},
      {"tabs and line ends", "\t\r\nab\r\n", true, true, 5, "ab"},
      {"no-break and ideographic space", "\xC2\xA0" "ab\xE3\x80\x80", true, true, 2, "ab"},
      {"multi-byte text with spaces", " \xE2\x82\xAC\xE2\x80\x83", true, true, 2, "\xE2\x82\xAC"},
      {"malformed end not trimmed", "a \xC3", true, true, 0, "a \xC3"},
      {"stray continuation before space", "a\x80 ", true, true, 1, "a\x80"},
      {"empty", "", true, true, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnbString own = owned(row.text);
    EXPECT_EQ(own.trim(row.left, row.right), row.removed);
    EXPECT_TRUE(holds(own, row.expected));

    ZnbString borrowed(row.text, true);
    // The holder keeps the text that the shared string trims away.
    ZnbString holder = owned(row.text);
    ZnbString shared(holder);
    EXPECT_EQ(borrowed.trim(row.left, row.right), row.removed);
    EXPECT_EQ(shared.trim(row.left, row.right), row.removed);
    EXPECT_TRUE(holds(borrowed, row.expected));
    EXPECT_TRUE(holds(shared, row.expected));
    EXPECT_TRUE(holds(holder, row.text));
    if (row.removed == 0) {
      EXPECT_EQ(borrowed.asCstr(), row.text);  // still borrowed
    }
  }
  ZnbString null;
  EXPECT_EQ(null.trim(true, true), 0);
  EXPECT_TRUE(null.isNull());
}

TEST(String, TrimChar) {
  struct Row {
    const char* name;
    const char* text;
    // A code point; -1 matches invalid sequences.
    int ch;
    bool left;
    bool right;
    int removed;
    const char* expected;
  } const rows[] = {
      {"ascii both", "xxaxbxx", 'x', true, true, 4, "axb"},
      {"ascii right", "xxaxbxx", 'x', false, true, 2, "xxaxb"},
      {"multi-byte", "\xE2\x82\xAC\xE2\x82\xAC" "a\xE2\x82\xAC", 0x20AC, true, true, 3, "a"},
      {"4-byte", "\xF0\x9F\x98\x80" "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 0x1F600, true, true, 3, "a"},
      {"malformed never equals a code point", "\xE2\x82" "a\xE2\x82", 0x20AC, true, true, 0,
       "\xE2\x82" "a\xE2\x82"},
      {"invalid sequences as -1", "\xFF\x80" "a\xC3\xC3", -1, true, true, 4, "a"},
      {"all removed", "///", '/', true, true, 3, ""},
      {"not present", "abc", '/', true, true, 0, "abc"},
      {"zero matches nothing", "abc", 0, true, true, 0, "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnbString own = owned(row.text);
    EXPECT_EQ(own.trimChar(row.ch, row.left, row.right), row.removed);
    EXPECT_TRUE(holds(own, row.expected));
    ZnbString borrowed(row.text, true);
    EXPECT_EQ(borrowed.trimChar(row.ch, row.left, row.right), row.removed);
    EXPECT_TRUE(holds(borrowed, row.expected));
  }
}

// The trailing white space is found walking backwards; it must agree with a
// plain walk from the front on any mix of characters and malformed bytes.
TEST(String, TrimAgreesWithAForwardWalk) {
  const char* const pieces[] = {" ",          "\t",           "a",          "\xC3\xA9",
                                "\xC2\xA0",   "\xE2\x80\x83", "\xE3\x80\x80", "\x80",
                                "\xC3",       "\xE2\x80",     "\xFF",       "\xF0\x9F\x98\x80",
                                "\xC2\x85",   "\xE1\x9A\x80", "\xF0\x9F",   "\xED\xA0\x80"};
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 8);
    for (int i = 0; i < n; ++i) text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(testing::Message() << "round " << round);

    // Reference: characters counted from the front, the last run of white
    // space is the trailing one.
    std::vector<std::pair<size_t, bool>> chars;  // start, is white space
    for (size_t p = 0; p < text.size();) {
      int width = 0;
      const bool space = np_uchar_isspace(text.c_str() + p, &width) != 0;
      chars.emplace_back(p, space);
      p += static_cast<size_t>(width);
    }
    // Length of the leading run of white space.
    size_t lead = 0;
    while (lead < chars.size() && chars[lead].second) ++lead;
    size_t trail = 0;
    while (trail < chars.size() - lead && chars[chars.size() - 1 - trail].second) ++trail;
    const size_t from = lead < chars.size() ? chars[lead].first : text.size();
    const size_t to = trail > 0 ? chars[chars.size() - trail].first : text.size();
    const std::string expected = from < to ? text.substr(from, to - from) : std::string();

    ZnbString s(text.c_str(), false);
    // trim returns the number of characters removed from both ends.
    ASSERT_EQ(s.trim(true, true), static_cast<int>(lead + trail)) << text;
    ASSERT_TRUE(holds(s, expected));
  }
}

TEST(String, CaseMappingBuildsANewRecord) {
  // Upper-casing turns one character into two, so 6 characters become 7 and the length has to be
  // counted again.
  ZnbString s = owned("Stra\xC3\x9F" "e");  // Straße
  ZnbString copy(s);
  EXPECT_TRUE(s.uppercase());
  EXPECT_TRUE(holds(s, "STRASSE"));
  EXPECT_EQ(s.length(), 7u);
  EXPECT_TRUE(holds(copy, "Stra\xC3\x9F" "e"));

  ZnbString accents("\xC3\x84\xC3\x96\xC3\x9C", true);  // ÄÖÜ
  EXPECT_TRUE(accents.lowercase());
  EXPECT_TRUE(holds(accents, "\xC3\xA4\xC3\xB6\xC3\xBC"));

  ZnbString null;
  // Case mapping a null string still reports success and leaves it null.
  EXPECT_TRUE(null.uppercase());
  EXPECT_TRUE(null.isNull());
  ZnbString empty = owned("");
  EXPECT_TRUE(empty.lowercase());
  EXPECT_TRUE(holds(empty, ""));
}

// ---- Numbers -------------------------------------------------------------

TEST(String, ParseNumbers) {
  struct Row {
    const char* name;
    const char* text;  // null pointer: the null string
    bool intOk;
    int asInt;
    bool int64Ok;
    int64_t asInt64;
    bool sizeOk;
    uint64_t asSize;
    bool doubleOk;
    double asDouble;
  } const rows[] = {
      {"small", "42", true, 42, true, 42, true, 42, true, 42.0},
      {"signed with spaces", " -17 ", true, -17, true, -17, false, 0, true, -17.0},
      {"int32 max", "2147483647", true, INT_MAX, true, INT_MAX, true, 2147483647u, true, 2147483647.0},
      {"above int32", "2147483648", false, 0, true, 2147483648LL, true, 2147483648u, true, 2147483648.0},
      {"below int32", "-2147483649", false, 0, true, -2147483649LL, false, 0, true, -2147483649.0},
      {"uint64 max", "18446744073709551615", false, 0, false, 0, true, UINT64_MAX, true, 18446744073709551615.0},
      {"above uint64", "18446744073709551616", false, 0, false, 0, false, 0, true, 18446744073709551616.0},
      {"fraction", "1.5", false, 0, false, 0, false, 0, true, 1.5},
      {"exponent", "2e3", false, 0, false, 0, false, 0, true, 2000.0},
      {"not a number", "abc", false, 0, false, 0, false, 0, false, 0.0},
      {"trailing junk", "12x", false, 0, false, 0, false, 0, false, 0.0},
      {"empty", "", false, 0, false, 0, false, 0, false, 0.0},
      {"null string", nullptr, false, 0, false, 0, false, 0, false, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnbString s = row.text ? owned(row.text) : ZnbString();
    bool error = false;
    EXPECT_EQ(s.asInt(&error), row.asInt);
    EXPECT_EQ(error, !row.intOk);
    // The flag is set to the opposite of what the last call left, so each call must write it
    // rather than leave it unchanged.
    error = !error;
    EXPECT_EQ(s.asInt64(&error), row.asInt64);
    EXPECT_EQ(error, !row.int64Ok);
    error = !error;
    EXPECT_EQ(s.asSize(&error), row.asSize);
    EXPECT_EQ(error, !row.sizeOk);
    error = !error;
    EXPECT_EQ(s.asDouble(&error), row.asDouble);
    EXPECT_EQ(error, !row.doubleOk);
  }
}

// ---- Running out of memory -----------------------------------------------

TEST(String, AssignmentsThatFailLeaveTheStringNull) {
  struct Row {
    const char* name;
    void (*assign)(ZnbString& s);
  } const rows[] = {
      {"text", [](ZnbString& s) { s.assign("after"); }},
      {"characters", [](ZnbString& s) { s.assign("after", 2); }},
      {"bytes", [](ZnbString& s) { s.assignBytes("after", 3); }},
      {"int", [](ZnbString& s) { s.assign(42); }},
      {"int64", [](ZnbString& s) { s.assign(INT64_C(42)); }},
      {"uint64", [](ZnbString& s) { s.assign(UINT64_C(42)); }},
      {"double", [](ZnbString& s) { s.assign(4.5); }},
      {"own text", [](ZnbString& s) { s.assign(s.asCstr() + 1); }},
      {"constructor", [](ZnbString& s) { s = ZnbString("after", false); }},
      {"mid", [](ZnbString& s) { s = ZnbString("after", true).mid(1, 2); }},
  };
  for (const Row& row : rows) {
    // With 0 the first allocation is refused, with 1 the second.
    for (int successes : {0, 1}) {  // the record fails, or its text buffer
      SCOPED_TRACE(testing::Message() << row.name << ", allocations allowed: " << successes);
      ZnbString s = owned("before");
      // other shares s's record, so a failed assignment must leave that record's text alone.
      ZnbString other(s);
      {
        PoolFailure failure(successes);
        row.assign(s);
      }
      // A refused allocation leaves the string null rather than holding its old or a partial text.
      EXPECT_TRUE(s.isNull());
      EXPECT_TRUE(holds(other, "before"));
    }
  }
}

TEST(String, AppendsThatFailLeaveTheStringAsItWas) {
  static const char kLiteral[] = "borrowed";
  struct Row {
    const char* name;
    void (*append)(ZnbString& s, bool* error);
    bool nullCopies;  // a null string takes a copy of the text (else shares it)
  } const rows[] = {
      {"text", [](ZnbString& s, bool* error) { s.append("xyz", error); }, true},
      {"characters", [](ZnbString& s, bool* error) { s.append("xyz", 2, error); }, true},
      {"string", [](ZnbString& s, bool* error) { s.append(ZnbString("xyz", true), error); }, false},
      {"itself", [](ZnbString& s, bool* error) { s.append(s, error); }, false},
  };
  for (const Row& row : rows) {
    for (int successes : {0, 1}) {  // the record fails, or its text buffer
      SCOPED_TRACE(testing::Message() << row.name << ", allocations allowed: " << successes);
      ZnbString full = owned("abc");  // no spare room: the append must grow
      ZnbString shared = owned("abc");
      ZnbString holder(shared);
      ZnbString borrowed(kLiteral, true);
      ZnbString null;
      bool errors[4] = {false, false, false, false};
      {
        PoolFailure failure(successes);
        // Growing an unshared buffer takes one allocation only.
        if (successes == 0) row.append(full, &errors[0]);
        row.append(shared, &errors[1]);
        row.append(borrowed, &errors[2]);
        if (row.nullCopies) row.append(null, &errors[3]);
      }
      if (successes == 0) {
        EXPECT_TRUE(errors[0]);
      }
      EXPECT_TRUE(holds(full, "abc"));
      EXPECT_TRUE(errors[1]);
      EXPECT_TRUE(holds(shared, "abc"));
      // The shared string still points at the holder's record: nothing was copied.
      EXPECT_EQ(shared.asCstr(), holder.asCstr());
      EXPECT_TRUE(errors[2]);
      EXPECT_EQ(borrowed.asCstr(), kLiteral);
      // The borrowed string keeps its 8 characters.
      EXPECT_EQ(borrowed.length(), 8u);
      if (row.nullCopies) {
        EXPECT_TRUE(errors[3]);
        EXPECT_TRUE(null.isNull());
      }
    }
  }

  // A null text turns borrowed text into owned text, which can fail too.
  ZnbString borrowed(kLiteral, true);
  bool error = false;
  {
    // Turning borrowed text into owned text needs an allocation, which is refused here.
    PoolFailure failure(0);
    borrowed.append(static_cast<const char*>(nullptr), &error);
  }
  EXPECT_TRUE(error);
  EXPECT_EQ(borrowed.asCstr(), kLiteral);
}

TEST(String, EditsThatFailLeaveTheText) {
  ZnbString s = owned(" Stra\xC3\x9F" "e ");
  ZnbString holder(s);  // shared: trim must copy
  ZnbString borrowed(" x ", true);
  {
    PoolFailure failure(0);
    // Case mapping reports a refused allocation by returning false.
    EXPECT_FALSE(s.uppercase());
    EXPECT_FALSE(s.lowercase());
    // Trims that cannot copy the shared record report 0 removed and leave the text.
    EXPECT_EQ(s.trim(true, true), 0);
    EXPECT_EQ(s.trimChar(' ', true, true), 0);
    EXPECT_EQ(borrowed.trim(true, true), 0);
  }
  EXPECT_TRUE(holds(s, " Stra\xC3\x9F" "e "));
  EXPECT_EQ(s.asCstr(), holder.asCstr());
  EXPECT_STREQ(borrowed.asCstr(), " x ");

  // truncate has no way to report failure but leaving the string null.
  {
    PoolFailure failure(0);
    s.truncate(2);
    borrowed.truncate(1);
  }
  EXPECT_TRUE(s.isNull());
  EXPECT_TRUE(borrowed.isNull());
  EXPECT_TRUE(holds(holder, " Stra\xC3\x9F" "e "));
}

// Whichever allocation fails, replace gives either the full result or null,
// never a partial text, and leaves nothing allocated.
TEST(String, ReplaceFailsWhole) {
  // 26 letters and 25 dashes, so each dash becomes "<=>" and the result is 101 bytes.
  ZnbString text = owned("a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q-r-s-t-u-v-w-x-y-z");
  const ZnbString dash("-", true);
  const ZnbString with("<=>", true);
  const std::string expected =
      "a<=>b<=>c<=>d<=>e<=>f<=>g<=>h<=>i<=>j<=>k<=>l<=>m<=>n<=>o<=>p<=>q<=>r<=>s<=>t<=>u<=>v<=>w<=>"
      "x<=>y<=>z";
  unsigned long failures = 0;
  bool sawSuccess = false;
  const PoolTraffic before = poolTraffic();
  // The allowance grows by one each attempt until replace succeeds, for at most 40 attempts.
  for (int successes = 0; successes < 40 && !sawSuccess; ++successes) {
    SCOPED_TRACE(testing::Message() << "allocations allowed: " << successes);
    ZnbString result;
    {
      PoolFailure failure(successes);
      // Any refused request must leave the result null.
      result = text.replace(dash, with, 0, -1);
    }
    if (result.isNull()) {
      ++failures;
    } else {
      EXPECT_TRUE(holds(result, expected));
      sawSuccess = true;
    }
  }
  EXPECT_GT(failures, 0u);
  EXPECT_TRUE(sawSuccess);
  // Each failed attempt ends at its first refused request, which the pool
  // may count; every block actually handed out went back.
  const PoolTraffic after = poolTraffic();
  EXPECT_LE(after.requests - before.requests, after.frees - before.frees + failures);
}

}  // namespace
