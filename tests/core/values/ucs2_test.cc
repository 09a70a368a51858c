/*
 * Tests the UTF-8 and UTF-16 conversions and what each leaves behind when the memory pool refuses
 * a block. ZnUtf8ToUC converts a whole UTF-8 C string into its own 16-bit units, including the
 * terminator. ZnUCToUtf8 hands out a unit buffer of a set length for the caller to fill, then
 * converts it to UTF-8 on utf8String and keeps that text until the next set. convertUCToUtf8 and
 * convertUtf8ToUC write into caller buffers of a given size, and ZnbString's asUCS2 and fromUCS2
 * build on the two classes. PoolFailure injects allocation failures, and the hex helpers turn
 * mismatches into readable dumps.
 */
#include "znb/ucs2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/mempool_faults.h"
#include "znb/string.h"

namespace {

// Makes the pool fail after `successes` more allocations for one scope.
class PoolFailure {
 public:
  // Arms the pool so that the next `successes` allocations succeed and the following ones fail;
  // with 0 the very next allocation fails. The destructor passes -1 to end the failures, so later
  // tests allocate normally.
  explicit PoolFailure(int successes) { znb::testing::setMemPoolFailAfter(successes); }
  ~PoolFailure() { znb::testing::setMemPoolFailAfter(-1); }
  // Copying is deleted because a copy's destructor would turn the failures off early, in the
  // middle of the scope that still expects them.
  PoolFailure(const PoolFailure&) = delete;
  PoolFailure& operator=(const PoolFailure&) = delete;
};

using Units = std::vector<unsigned short>;

// The units of a ZnUtf8ToUC, terminator included, as its length says.
Units unitsOf(ZnUtf8ToUC& converted) {
  // A converter that was never set, was set to null, or failed to allocate gives an empty vector,
  // so a comparison reports a difference instead of reading through a null pointer.
  if (converted.ucString() == nullptr) return {};
  // bufLength counts the terminator, so "abc" gives four units: 61 62 63 0.
  return Units(converted.ucString(), converted.ucString() + converted.bufLength());
}

// Prints each unit as four hex digits and a space, so {0x61, 0} becomes "0061 0000 ". Six
// characters and the NUL fit in the 8-byte buffer, and comparing strings makes gtest show both
// dumps.
std::string hex(const Units& units) {
  std::string out;
  char buffer[8];
  for (unsigned short u : units) {
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(u));
    out += buffer;
  }
  return out;
}

// Reads the bytes as unsigned char, so a high byte such as 0xE9 prints as "E9" rather than a
// sign-extended value. Two digits, a space and the NUL exactly fill the 4-byte buffer.
std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    out += buffer;
  }
  return out;
}

// A ZnUCToUtf8 of exactly `text`'s units, filled with them and a zero unit.
void fill(ZnUCToUtf8& buffer, const Units& text) {
  // set(n) provides n units plus a zero slot at index n, as the later test at set(5) shows.
  ASSERT_TRUE(buffer.set(static_cast<int>(text.size())));
  std::copy(text.begin(), text.end(), buffer.getUCBuffer());
  // The explicit zero covers rows whose units do not end in 0, such as {'a', 0xD83D, 'b'}.
  buffer.getUCBuffer()[text.size()] = 0;
}

// ---- ZnUtf8ToUC -----------------------------------------------------------------------

TEST(Ucs2Utf8ToUC, SetConvertsTheWholeTextWithItsTerminator) {
  struct Row {
    const char* name;
    std::string text;
    Units expected;  // terminator included
  };
  // Each round adds 8 bytes (1 + 3 + 4) and 4 units, with the four-byte character becoming a
  // surrogate pair. After 200 rounds that is 1600 bytes and 800 units, plus the terminator for
  // 801.
  std::string longText;  // past the stack buffer, so measured first
  Units longUnits;
  for (int i = 0; i < 200; ++i) {
    longText += "a\xE6\xBC\xA2\xF0\x9F\x98\x80";
    longUnits.insert(longUnits.end(), {u'a', 0x6F22, 0xD83D, 0xDE00});
  }
  longUnits.push_back(0);
  // The invalid row shows how replacements are counted: the bad lead C0 and the stray 80 give one
  // U+FFFD each, while E2 82, cut off by 'b', gives a single one. A four-byte sequence missing its
  // last byte also gives one.
  const Row rows[] = {
      {"empty", "", {0}},
      {"ASCII", "abc", {'a', 'b', 'c', 0}},
      {"every width", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0}},
      {"invalid sequences", "a\xC0\x80\xE2\x82" "b\xFF", {'a', 0xFFFD, 0xFFFD, 0xFFFD, 'b', 0xFFFD, 0}},
      {"truncated at the end", "\xF0\x9F\x98", {0xFFFD, 0}},
      {"long", longText, longUnits},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnUtf8ToUC converted;
    ASSERT_TRUE(converted.set(row.text.c_str()));
    // The terminator is part of the length, and bufLengthBytes is always twice it because each
    // unit takes two bytes.
    EXPECT_EQ(converted.bufLength(), static_cast<int>(row.expected.size()));
    EXPECT_EQ(converted.bufLengthBytes(), 2 * static_cast<int>(row.expected.size()));
    EXPECT_EQ(hex(unitsOf(converted)), hex(row.expected));
  }
}

// Texts around the size where set stops converting on the stack: the result
// must not depend on the path.
TEST(Ucs2Utf8ToUC, TextsAroundTheStackBufferSize) {
  // Totals from 250 to 262 bytes, with tails of 0 to 4 bytes, put the final character just before,
  // across and after the size where set changes path.
  for (size_t bytes = 250; bytes <= 262; ++bytes) {
    for (const char* tail : {"", "\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80"}) {
      std::string text(bytes - std::strlen(tail), 'x');
      text += tail;
      SCOPED_TRACE(hex(std::string(tail)) + " after " + std::to_string(text.size()) + " bytes");
      ZnUtf8ToUC converted;
      ASSERT_TRUE(converted.set(text.c_str()));
      const Units units = unitsOf(converted);
      // Two- and three-byte characters give one unit and a four-byte character gives a surrogate
      // pair. For example, 256 bytes ending in a four-byte tail give 252 'x' units, 2 for the pair
      // and 1 terminator, 255 in all.
      const size_t tailUnits = std::strlen(tail) == 0 ? 0 : std::strlen(tail) == 4 ? 2 : 1;
      ASSERT_EQ(units.size(), text.size() - std::strlen(tail) + tailUnits + 1);
      EXPECT_EQ(units.back(), 0);
      EXPECT_EQ(units[0], 'x');
    }
  }
}

// A fresh converter has no buffer and length 0. set(nullptr) returns true and drops an existing
// buffer along with both lengths.
TEST(Ucs2Utf8ToUC, NullTextAndResetLeaveNoBuffer) {
  ZnUtf8ToUC converted;
  EXPECT_EQ(converted.ucString(), nullptr);
  EXPECT_EQ(converted.bufLength(), 0);
  ASSERT_TRUE(converted.set("abc"));
  ASSERT_NE(converted.ucString(), nullptr);
  EXPECT_TRUE(converted.set(nullptr));
  EXPECT_EQ(converted.ucString(), nullptr);
  EXPECT_EQ(converted.bufLength(), 0);
  EXPECT_EQ(converted.bufLengthBytes(), 0);
}

// Even the single four-byte character, far under the stack size, needs a pool block for its
// result, so both texts fail. The old "old text" buffer is gone rather than kept.
TEST(Ucs2Utf8ToUC, PoolFailureLeavesNoBufferAndTheMeasure) {
  for (const std::string& text : {std::string("\xF0\x9F\x98\x80"), std::string(1000, 'q')}) {
    SCOPED_TRACE(text.size());
    ZnUtf8ToUC converted;
    ASSERT_TRUE(converted.set("old text"));
    {
      PoolFailure failure(0);
      EXPECT_FALSE(converted.set(text.c_str()));
    }
    EXPECT_EQ(converted.ucString(), nullptr);
    // The length left behind is the measure of the new text, not the old one: 3 for the pair and
    // terminator, or 1001 for the 1000 'q's. Measuring therefore happens before the allocation.
    EXPECT_EQ(converted.bufLength(), text.size() == 4 ? 3 : 1001);
  }
}

// Copies own their buffers: each can change or go away without the other
// noticing (with the address sanitizer, a shared buffer would be freed twice).
TEST(Ucs2Utf8ToUC, CopiesNeverShareABuffer) {
  // Held on the heap so that it can be destroyed while the two copies are still in use.
  auto original = std::make_unique<ZnUtf8ToUC>();
  ASSERT_TRUE(original->set("h\xC3\xA9llo"));
  const Units expected = unitsOf(*original);

  ZnUtf8ToUC constructed(*original);
  ZnUtf8ToUC assigned;
  ASSERT_TRUE(assigned.set("something else"));
  assigned = *original;
  for (ZnUtf8ToUC* copy : {&constructed, &assigned}) {
    ASSERT_NE(copy->ucString(), nullptr);
    // A different address from the original's shows the units were copied into a new block.
    EXPECT_NE(copy->ucString(), original->ucString());
    EXPECT_EQ(hex(unitsOf(*copy)), hex(expected));
  }
  // A write through one copy must leave the original's first unit as 'h'.
  assigned.ucString()[0] = 'J';
  EXPECT_EQ(original->ucString()[0], 'h');
  original.reset();
  EXPECT_EQ(hex(unitsOf(constructed)), hex(expected));

  // Assigning through a reference to itself, which must neither free nor lose the 'J' written
  // above.
  const ZnUtf8ToUC& self = assigned;
  assigned = self;  // self-assignment keeps the buffer
  EXPECT_EQ(assigned.ucString()[0], 'J');

  ZnUtf8ToUC empty;
  // Assigning a converter that has no buffer clears the target, including its length.
  assigned = empty;
  EXPECT_EQ(assigned.ucString(), nullptr);
  EXPECT_EQ(assigned.bufLength(), 0);

  {
    PoolFailure failure(0);
    // A failed copy leaves no buffer but still takes the source's length, just as a failed set
    // keeps its measure.
    assigned = constructed;
  }
  EXPECT_EQ(assigned.ucString(), nullptr);
  EXPECT_EQ(assigned.bufLength(), constructed.bufLength());
}

// ---- ZnUCToUtf8 -----------------------------------------------------------------------

TEST(Ucs2UCToUtf8, ShortTextInALargerBufferAndTheCache) {
  // set(5) reserves more than the three characters written, and the zero copied after them ends
  // the conversion early. bufLengthBytes is 10, twice the length, because for this class the
  // length leaves out the zero slot.
  ZnUCToUtf8 buffer;
  ASSERT_TRUE(buffer.set(5));
  EXPECT_EQ(buffer.bufLength(), 5);
  EXPECT_EQ(buffer.bufLengthBytes(), 10);
  unsigned short* units = buffer.getUCBuffer();
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(units[5], 0) << "set writes the zero unit at index length";
  const unsigned short text[] = {'a', 0x6F22, 0xE9, 0};
  // Copies four units, the zero included, into indexes 0 to 3 of the five.
  std::copy(std::begin(text), std::end(text), units);
  char* first = buffer.utf8String();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "a\xE6\xBC\xA2\xC3\xA9");
  // Later writes are not seen until the next set; the same text comes back.
  units[0] = 'z';
  // Returning the same pointer, with 'z' not reflected in the text, shows that utf8String returned
  // the cached result.
  EXPECT_EQ(buffer.utf8String(), first);
  EXPECT_STREQ(buffer.utf8String(), "a\xE6\xBC\xA2\xC3\xA9");
  // A new set drops the cache and writes the zero unit at index 2, so only "ok" is converted.
  ASSERT_TRUE(buffer.set(2));
  buffer.getUCBuffer()[0] = 'o';
  buffer.getUCBuffer()[1] = 'k';
  EXPECT_STREQ(buffer.utf8String(), "ok");
}

// Every unpaired surrogate, whether high, low, reversed or at the end, becomes EF BF BD, the UTF-8
// form of U+FFFD. The text around it is kept.
TEST(Ucs2UCToUtf8, ConvertsPairsAndReplacesUnpairedSurrogates) {
  struct Row {
    const char* name;
    Units text;
    std::string expected;
  };
  const Row rows[] = {
      {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"lone high", {'a', 0xD83D, 'b'}, "a\xEF\xBF\xBD" "b"},
      {"lone low", {0xDE00}, "\xEF\xBF\xBD"},
      {"reversed pair", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high at end", {'x', 0xD83D}, "x\xEF\xBF\xBD"},
      {"empty text", {0}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnUCToUtf8 buffer;
    fill(buffer, row.text);
    const char* utf8 = buffer.utf8String();
    ASSERT_NE(utf8, nullptr);
    // The const char* turns into a std::string that ends at the first NUL byte, so "empty text"
    // compares as "".
    EXPECT_EQ(hex(utf8), hex(row.expected));
  }
}

// The four-byte character round trip through both classes.
TEST(Ucs2UCToUtf8, FourByteCharacterRoundTrips) {
  const char* const text = "\xF0\x9F\x98\x80";
  ZnUtf8ToUC wide;
  ASSERT_TRUE(wide.set(text));
  ASSERT_EQ(wide.bufLength(), 3);
  EXPECT_EQ(hex(unitsOf(wide)), hex(Units{0xD83D, 0xDE00, 0}));
  ZnUCToUtf8 back;
  // The two classes count lengths differently: ZnUtf8ToUC includes the terminator (3) and
  // ZnUCToUtf8 does not (2). Copying all 3 units therefore puts the terminator in the zero slot at
  // index 2.
  ASSERT_TRUE(back.set(wide.bufLength() - 1));
  std::copy(wide.ucString(), wide.ucString() + wide.bufLength(), back.getUCBuffer());
  EXPECT_STREQ(back.utf8String(), text);
}

// With length 3 and 'd' written over the zero slot, the result is still "abc", because conversion
// stops at the length and not only at a zero.
TEST(Ucs2UCToUtf8, ReadsNoFurtherThanItsLength) {
  ZnUCToUtf8 buffer;
  ASSERT_TRUE(buffer.set(3));
  unsigned short* units = buffer.getUCBuffer();
  // The caller wrote over the zero unit too.
  for (int i = 0; i < 4; ++i) units[i] = static_cast<unsigned short>('a' + i);
  EXPECT_STREQ(buffer.utf8String(), "abc");
}

TEST(Ucs2UCToUtf8, NoBufferMeansNoText) {
  ZnUCToUtf8 buffer;
  EXPECT_EQ(buffer.getUCBuffer(), nullptr);
  EXPECT_EQ(buffer.utf8String(), nullptr);
  // A length of 0 succeeds without allocating, so there is still no unit buffer and no text.
  EXPECT_TRUE(buffer.set(0));
  EXPECT_EQ(buffer.getUCBuffer(), nullptr);
  EXPECT_EQ(buffer.utf8String(), nullptr);
  // Negative and very large lengths are refused and reset the length to 0, unlike a pool failure,
  // which keeps the requested length.
  for (int bad : {-1, -100, 1 << 30, INT32_MAX}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(buffer.set(bad));
    EXPECT_EQ(buffer.bufLength(), 0);
    EXPECT_EQ(buffer.getUCBuffer(), nullptr);
  }
}

TEST(Ucs2UCToUtf8, PoolFailure) {
  ZnUCToUtf8 buffer;
  {
    PoolFailure failure(0);
    // The pool is out, so set fails but records 5 as the length, while the buffer stays null.
    EXPECT_FALSE(buffer.set(5));
  }
  EXPECT_EQ(buffer.getUCBuffer(), nullptr);
  EXPECT_EQ(buffer.bufLength(), 5);
  EXPECT_EQ(buffer.utf8String(), nullptr);

  fill(buffer, {'h', 'i'});
  {
    PoolFailure failure(0);
    // The conversion's own block also comes from the pool, so utf8String returns null even though
    // the units are in place.
    EXPECT_EQ(buffer.utf8String(), nullptr);
  }
  // A failed conversion is not kept; the next call converts.
  EXPECT_STREQ(buffer.utf8String(), "hi");
}

TEST(Ucs2UCToUtf8, CopiesNeverShareABuffer) {
  auto original = std::make_unique<ZnUCToUtf8>();
  fill(*original, {'a', 'b', 'c'});
  const char* originalText = original->utf8String();
  ASSERT_NE(originalText, nullptr);
  // The text "abc" is already cached, so this write changes only the units and not what utf8String
  // returns.
  original->getUCBuffer()[0] = 'X';  // not seen: the cache holds "abc"

  ZnUCToUtf8 constructed(*original);
  ZnUCToUtf8 assigned;
  fill(assigned, {'q'});
  assigned = *original;
  for (ZnUCToUtf8* copy : {&constructed, &assigned}) {
    ASSERT_NE(copy->getUCBuffer(), nullptr);
    EXPECT_NE(copy->getUCBuffer(), original->getUCBuffer());
    EXPECT_EQ(copy->bufLength(), 3);
    // Copies carry the units as they stand, 'X' included, and the zero slot at index 3.
    EXPECT_EQ(copy->getUCBuffer()[0], 'X');
    EXPECT_EQ(copy->getUCBuffer()[3], 0);
    ASSERT_NE(copy->utf8String(), nullptr);
    // The cached text is copied into a block of the copy's own rather than shared with the
    // original.
    EXPECT_NE(copy->utf8String(), originalText);
    EXPECT_STREQ(copy->utf8String(), "abc");  // the cached text, as the original shows
  }
  original.reset();
  EXPECT_STREQ(constructed.utf8String(), "abc");
  const ZnUCToUtf8& self = assigned;
  assigned = self;
  EXPECT_STREQ(assigned.utf8String(), "abc");

  // A copy that cannot get both blocks gets neither.
  for (int successes : {0, 1}) {
    SCOPED_TRACE(successes);
    {
      PoolFailure failure(successes);
      assigned = constructed;
    }
    EXPECT_EQ(assigned.getUCBuffer(), nullptr);
    EXPECT_EQ(assigned.utf8String(), nullptr);
    EXPECT_EQ(assigned.bufLength(), 3);
  }
}

// ---- Between caller buffers -----------------------------------------------------------

TEST(Ucs2Convert, UCToUtf8KeepsATerminatedPrefixOfWholeCharacters) {
  // "a", U+00E9 (2 bytes), U+6F22 (3), U+1F600 (4): 10 bytes and a terminator.
  const unsigned short source[] = {'a', 0xE9, 0x6F22, 0xD83D, 0xDE00, 0};
  // The full text is 10 bytes. `size` counts the destination's bytes including the terminator, so
  // only whole characters that still leave room for the NUL are written.
  const std::string full = "a\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80";
  struct Row {
    int size;
    std::string expected;
  };
  // A worked case: size 4 holds "a" (1) plus é (2) plus the NUL. Size 6 cannot take the 3-byte
  // character (4 + 3 = 7), so it keeps "aé", and size 11 fits all 10 bytes and the NUL.
  const Row rows[] = {{1, ""},         {2, "a"},        {3, "a"},      {4, "a\xC3\xA9"},
                      {6, "a\xC3\xA9"}, {7, "a\xC3\xA9\xE6\xBC\xA2"}, {10, "a\xC3\xA9\xE6\xBC\xA2"},
                      {11, full},       {20, full}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    // Four '#' guard bytes past `size` catch any write beyond the stated destination.
    std::string dest(static_cast<size_t>(row.size) + 4, '#');
    convertUCToUtf8(source, dest.data(), row.size);
    EXPECT_EQ(hex(dest.c_str()), hex(row.expected));
    EXPECT_EQ(dest.substr(static_cast<size_t>(row.size)), "####") << "wrote past the destination";
  }
  char untouched[4] = "##";
  // Sizes of zero or below write nothing, and a null destination is ignored. A null source,
  // however, writes an empty string, so the buffer becomes "".
  convertUCToUtf8(source, untouched, 0);
  convertUCToUtf8(source, untouched, -5);
  EXPECT_STREQ(untouched, "##");
  convertUCToUtf8(source, nullptr, 10);
  convertUCToUtf8(nullptr, untouched, 4);
  EXPECT_STREQ(untouched, "");
}

TEST(Ucs2Convert, Utf8ToUCKeepsATerminatedPrefixOfWholeCharacters) {
  // Here `size` counts 16-bit units including the zero unit.
  const char* const source = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, U+00E9, U+1F600, z: 5 units
  const Units full = {'a', 0xE9, 0xD83D, 0xDE00, 'z', 0};
  struct Row {
    int size;
    Units expected;
  };
  // Size 4 cannot take the pair: units 2 and 3 plus the terminator would need 5, so the result
  // stops after é rather than keeping half of a surrogate pair.
  const Row rows[] = {{1, {0}},
                      {2, {'a', 0}},
                      {3, {'a', 0xE9, 0}},
                      {4, {'a', 0xE9, 0}},  // the pair is not split
                      {5, {'a', 0xE9, 0xD83D, 0xDE00, 0}},
                      {6, full},
                      {9, full}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    // Three 0x2323 guard units past `size` show whether anything was written beyond it.
    Units dest(static_cast<size_t>(row.size) + 3, 0x2323);
    convertUtf8ToUC(source, dest.data(), row.size);
    // Only the expected prefix is compared; any units between it and the guard are not checked.
    const Units written(dest.begin(), dest.begin() + static_cast<long>(row.expected.size()));
    EXPECT_EQ(hex(written), hex(row.expected));
    EXPECT_EQ(hex(Units(dest.end() - 3, dest.end())), hex(Units(3, 0x2323))) << "wrote past the destination";
  }
  unsigned short untouched[2] = {7, 7};
  // Size 0 and a null destination leave the buffer alone, while a null source writes a single zero
  // unit.
  convertUtf8ToUC(source, untouched, 0);
  convertUtf8ToUC(source, nullptr, 10);
  EXPECT_EQ(untouched[0], 7);
  convertUtf8ToUC(nullptr, untouched, 2);
  EXPECT_EQ(untouched[0], 0);
}

// ---- ZnbString ------------------------------------------------------------------------

TEST(Ucs2String, AsUCS2) {
  struct Row {
    const char* name;
    ZnbString string;
    Units expected;
  };
  // Even a null ZnbString gives a converter holding just the terminator, not a null pointer. Owned
  // and borrowed text convert alike.
  const Row rows[] = {
      {"null", ZnbString(), {0}},
      {"empty", ZnbString("", false), {0}},
      {"owned", ZnbString("h\xC3\xA9", false), {'h', 0xE9, 0}},
      {"borrowed", ZnbString("\xF0\x9F\x98\x80", true), {0xD83D, 0xDE00, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnUtf8ToUC* converted = row.string.asUCS2();
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(hex(unitsOf(*converted)), hex(row.expected));
    // Each converter from asUCS2 is handed back with release() once it has been read.
    converted->release();
  }
}

TEST(Ucs2String, FromUCS2) {
  struct Row {
    const char* name;
    Units text;  // with its zero unit
    std::string expected;
  };
  // Conversion stops at the first zero unit, a lone surrogate becomes U+FFFD, and the result is
  // never null even when it is empty.
  const Row rows[] = {
      {"only the zero unit", {0}, ""},
      {"pair", {'x', 0xD83D, 0xDE00, 0}, "x\xF0\x9F\x98\x80"},
      {"lone surrogate", {0xDBFF, 'y', 0}, "\xEF\xBF\xBDy"},
      {"stops at the first zero unit", {'a', 0, 'b', 0}, "a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnbString s;
    s.fromUCS2(row.text.data());
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(hex(s.asCstr()), hex(row.expected));
  }
  ZnbString fromNull("was here", false);
  // A null source gives an empty, non-null string in place of the old text, and the call's result
  // can be read at once.
  EXPECT_STREQ(fromNull.fromUCS2(nullptr).asCstr(), "");
  EXPECT_FALSE(fromNull.isNull());
}

TEST(Ucs2String, RoundTripOfRandomText) {
  // A fixed seed makes every round reproducible when a failure needs rerunning.
  std::mt19937 random(31337);
  const auto below = [&random](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (uint32_t n = below(300); n > 0; --n) {
      // The four kinds give one- to four-byte characters: letters, 0x80 to 0x7FF, 0x4E00 to
      // 0x9FFF, and 0x10000 to 0x10FFFF. None falls in the surrogate range, so the round trip must
      // be exact.
      const uint32_t kinds[] = {'a' + below(26), 0x80 + below(0x780), 0x4E00 + below(0x5200),
                                0x10000 + below(0x100000)};
      uint32_t c = kinds[below(4)];
      char buffer[4];
      size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      if (length == 1) {
        buffer[0] = static_cast<char>(c);
      } else {
        // Fills the continuation bytes from the last one backwards, 6 bits each, shifting c down
        // as it goes.
        for (size_t i = length - 1; i > 0; --i, c >>= 6) buffer[i] = static_cast<char>(0x80 | (c & 0x3F));
        // 0xF00 >> length leaves C0, E0 or F0 in the low byte for lengths 2, 3 and 4. For example,
        // é (0xE9) gives A9 and then C0 | 3 = C3, which is "C3 A9".
        buffer[0] = static_cast<char>((0xF00 >> length) | c);
      }
      text.append(buffer, length);
    }
    const ZnbString original(text.c_str(), false);
    ZnUtf8ToUC* wide = original.asUCS2();
    ASSERT_NE(wide, nullptr);
    ZnbString back;
    back.fromUCS2(wide->ucString());
    wide->release();
    ASSERT_EQ(back.compare(original, true), 0) << hex(text);
  }
}

TEST(Ucs2String, PoolFailure) {
  {
    ZnbString s("text", false);
    PoolFailure failure(0);
    // asUCS2 returns null when it cannot get its block.
    EXPECT_EQ(s.asUCS2(), nullptr);
  }
  // fromUCS2 leaves the string as it was whichever of its allocations fails
  // (the temporary block, or those of the assignment).
  const Units text = {'n', 'e', 'w', 0};
  // Raises the number of allowed allocations one at a time until fromUCS2 succeeds. Each earlier
  // count fails a different allocation, and at every one the string and a copy taken before the
  // call must still read "old".
  for (int successes = 0;; ++successes) {
    SCOPED_TRACE(successes);
    ZnbString s("old", false);
    ZnbString sharer(s);
    bool failed;
    {
      PoolFailure failure(successes);
      s.fromUCS2(text.data());
      failed = std::strcmp(s.asCstr(), "new") != 0;
    }
    if (!failed) break;
    EXPECT_FALSE(s.isNull());
    EXPECT_STREQ(s.asCstr(), "old");
    EXPECT_STREQ(sharer.asCstr(), "old");
    // Ten attempts bound the loop in case fromUCS2 never succeeds.
    ASSERT_LT(successes, 10) << "fromUCS2 never succeeded";
  }
}

}  // namespace
