// Case-insensitive order and case mapping, checked against tables and
// against ICU's own full case folding and mapping.

#include "znsys.h"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Only the sign of a comparison is meaningful, so results are reduced to -1, 0 or 1 before being
// compared.
int sign(int v) { return (v > 0) - (v < 0); }

// A text in a heap block of exactly its size, for the sanitizer's sake.
std::unique_ptr<char[]> exact(const std::string& text) {
  std::unique_ptr<char[]> block(new char[text.size() + 1]);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}

// Compares with np_uchar_icomp, and checks on every call that the
// length-aware np_uchar_nicomp and its inline form give the same answer.
int icomp(const std::string& a, const std::string& b) {
  const auto x = exact(a);
  const auto y = exact(b);
  // The sign of np_uchar_icomp on the terminated copies becomes the reference for the two
  // length-taking forms.
  const int plain = sign(np_uchar_icomp(x.get(), y.get()));
  EXPECT_EQ(sign(np_uchar_nicomp(x.get(), a.size(), y.get(), b.size())), plain)
      << "np_uchar_nicomp disagrees on " << a << " | " << b;
  EXPECT_EQ(sign(np_uchar_nicomp_inline(x.get(), a.size(), y.get(), b.size())), plain)
      << "np_uchar_nicomp_inline disagrees on " << a << " | " << b;
  return plain;
}

TEST(UcharIcomp, Table) {
  struct Row {
    const char* name;
    std::string a;
    std::string b;
    int expected;
  };
  // Expected values are for a against b, and the loop also checks b against a for the negation.
  // Order is by full case folding in code point order. Invalid bytes sort above every valid
  // character and by byte value among themselves.
  const std::vector<Row> rows = {
      {"equal", "abc", "abc", 0},
      {"case only", "Hello World", "hELLO wORLD", 0},
      {"less", "abc", "ABD", -1},
      {"greater", "ABD", "abc", 1},
      {"prefix", "abc", "ABCD", -1},
      {"empty", "", "", 0},
      {"empty first", "", "a", -1},
      {"folded letters above '_'", "a", "_", 1},  // 'A' < '_' < 'a': order is of folded text
      {"sharp s equals ss", "stra\xC3\x9F" "e", "STRASSE", 0},
      {"capital sharp s equals ss", "\xE1\xBA\x9E", "ss", 0},
      {"sharp s against one s", "\xC3\x9F", "s", 1},
      {"sharp s against sst", "\xC3\x9F", "sst", -1},
      {"Greek final sigma", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", 0},
      {"Turkish dotless i stays apart", "\xC4\xB1", "i", 1},
      {"Turkish dotless i against I", "I", "\xC4\xB1", -1},
      {"capital I with dot folds to i + dot", "\xC4\xB0", "i\xCC\x87", 0},
      {"capital I with dot above plain i", "\xC4\xB0", "i", 1},
      {"Kelvin sign", "\xE2\x84\xAA", "k", 0},
      {"long s", "\xC5\xBF", "S", 0},
      {"ffi ligature", "\xEF\xAC\x83", "FFI", 0},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\xBF\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", 0},
      {"Deseret (4 bytes)", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 0},
      {"code point order, not UTF-16", "\xEF\xBC\xA1", "\xF0\x9F\x98\x80", -1},
      {"invalid above every character", "\x80", "\xF4\x8F\xBF\xBF", 1},
      {"invalid bytes by value", "\xFF", "\xFE", 1},
      {"same invalid bytes", "a\xE2\x82", "A\xE2\x82", 0},
      {"cut sequence against the whole one", "\xE2\x82" "A", "\xE2\x82\xAC", 1},
      {"whole sequence against the cut one", "\xE2\x82\xAC", "\xE2\x82" "A", -1},
      {"invalid then ASCII", "\xFF" "a", "\xFF" "B", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(icomp(row.a, row.b), row.expected);
    // Checking both directions catches a comparison that is not antisymmetric.
    EXPECT_EQ(icomp(row.b, row.a), -row.expected);
  }
}

TEST(UcharIcomp, NullSortsFirst) {
  // Null sorts before every text, including the empty one, and two nulls are equal.
  EXPECT_EQ(np_uchar_icomp(nullptr, nullptr), 0);
  EXPECT_LT(np_uchar_icomp(nullptr, ""), 0);
  EXPECT_GT(np_uchar_icomp("", nullptr), 0);
  const char* same = "Same";
  EXPECT_EQ(np_uchar_icomp(same, same), 0);
}

// With the lengths known, a text that is a prefix of the other in the same
// buffer still sorts first, and a zero byte inside a text does not end it.
TEST(UcharIcomp, KnownLengthsDecideWhereTextsEnd) {
  const char* same = "Abc\xC3\xA9" "Def";
  // Both arguments point to one buffer: 3 bytes is "Abc", 8 the whole text and 5 stops after the
  // two-byte character. The lengths alone decide that a prefix sorts first.
  EXPECT_LT(np_uchar_nicomp(same, 3, same, 8), 0);
  EXPECT_GT(np_uchar_nicomp(same, 8, same, 5), 0);
  EXPECT_EQ(np_uchar_nicomp(same, 8, same, 8), 0);
  EXPECT_LT(np_uchar_nicomp_inline(same, 3, same, 8), 0);
  const char withZero[] = "\xC3\xA9\0x";
  // The length 4 includes the zero byte and the x. Once its first two bytes compare equal, as that
  // pair does in NonAsciiAfterLongAsciiPrefix, the longer text is greater.
  EXPECT_GT(np_uchar_nicomp(withZero, 4, "\xC3\x89", 2), 0);
  EXPECT_LT(np_uchar_nicomp("\xC3\x89", 2, withZero, 4), 0);
}

// ASCII texts of many lengths differing at every position, against the C
// library, so that every block and range boundary of the fast path is hit.
TEST(UcharIcomp, AsciiAgreesWithStrcasecmp) {
  std::mt19937 random(7);
  // '@', '[', '`' and '{' sit just outside the letter ranges, so range checks that are off by one
  // would disagree with strcasecmp.
  const std::string letters = "aAbBzZ@[`{09 _~";
  // Lengths 0 to 39 step by one, then by seven up to 300.
  for (size_t length = 0; length < 300; length += (length < 40 ? 1 : 7)) {
    std::string a;
    for (size_t i = 0; i < length; ++i) a += letters[random() % letters.size()];
    std::string b = a;
    // b differs from a only in case, so both functions must call them equal.
    for (char& c : b) c = static_cast<char>(random() % 2 ? toupper(c) : tolower(c));
    ASSERT_EQ(icomp(a, b), sign(strcasecmp(a.c_str(), b.c_str()))) << a;
    for (size_t at = 0; at <= length; ++at) {
      for (const char* change : {"a", "Z", "[", "", "\x7F"}) {
        // The character at position at is replaced, or appended when at equals length. The empty
        // change deletes it, so c can also be a shortened text.
        std::string c = b.substr(0, at) + change + (at < length ? b.substr(at + 1) : "");
        ASSERT_EQ(icomp(a, c), sign(strcasecmp(a.c_str(), c.c_str()))) << a << " | " << c;
        ASSERT_EQ(icomp(c, a), sign(strcasecmp(c.c_str(), a.c_str()))) << c << " | " << a;
      }
    }
  }
}

// Non-ASCII characters after ASCII prefixes of every length: the switch from
// the fast path to folding keeps the result.
TEST(UcharIcomp, NonAsciiAfterLongAsciiPrefix) {
  for (size_t prefix = 0; prefix < 100; ++prefix) {
    const std::string head(prefix, 'm');
    const std::string upperHead(prefix, 'M');
    SCOPED_TRACE(prefix);
    ASSERT_EQ(icomp(head + "stra\xC3\x9F" "e", upperHead + "STRASSE"), 0);
    ASSERT_EQ(icomp(head + "\xC3\xA9", upperHead + "\xC3\x89"), 0);
    ASSERT_EQ(icomp(head + "\xC3\xA9", upperHead + "F"), 1);
    ASSERT_EQ(icomp(head + "z", upperHead + "\xC3\x89"), -1);
    ASSERT_EQ(icomp(head, upperHead + "\xC3\x89"), -1);
    // An invalid byte sorts above every valid character, so the longer text is greater even though
    // its prefix is equal.
    ASSERT_EQ(icomp(head + "\xFF", upperHead), 1);
  }
}

// Texts built from characters whose case folding is interesting.
std::string randomText(std::mt19937& random, bool withInvalid) {
  static const std::vector<std::string> alphabet = {
      "a", "A", "s", "S", "k", "K", "i", "I", " ", "z",
      "\xC3\x9F",          // sharp s
      "\xE1\xBA\x9E",      // capital sharp s
      "\xCF\x83", "\xCF\x82", "\xCE\xA3",  // sigmas
      "\xC4\xB0", "\xC4\xB1", "\xCC\x87",  // dotted capital I, dotless i, combining dot
      "\xE2\x84\xAA",      // Kelvin sign
      "\xC5\xBF",          // long s
      "\xEF\xAC\x83",      // ffi
      "\xCE\x90",          // iota with dialytika and tonos
      "\xE1\xBE\x80",      // alpha with psili and ypogegrammeni
      "\xD0\x96", "\xD0\xB6",  // Cyrillic zhe
      "\xE4\xB8\xAD",      // CJK
      "\xEF\xBC\xA1",      // fullwidth A
      "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8",  // Deseret
      "\xF0\x9F\x98\x80",  // emoji
  };
  static const std::vector<std::string> invalid = {"\x80", "\xFF", "\xE2\x82", "\xC0", "\xF0\x9F\x98"};
  std::string text;
  // Lengths 0 to 7, so empty texts are also compared.
  const size_t length = random() % 8;
  for (size_t i = 0; i < length; ++i) {
    if (withInvalid && random() % 6 == 0) {
      text += invalid[random() % invalid.size()];
    } else {
      text += alphabet[random() % alphabet.size()];
    }
  }
  return text;
}

std::u16string toUtf16(const std::string& text) {
  // UTF-8 never needs more UTF-16 units than bytes, so this size is enough. The resize trims to
  // the length ICU reports.
  std::u16string out(text.size() * 2 + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  out.resize(static_cast<size_t>(length));
  return out;
}

TEST(UcharIcomp, ValidTextsAgreeWithIcuFullFolding) {
  std::mt19937 random(11);
  for (int round = 0; round < 30000; ++round) {
    const std::string a = randomText(random, false);
    const std::string b = random() % 3 == 0 ? a : randomText(random, false);
    const std::u16string ua = toUtf16(a);
    const std::u16string ub = toUtf16(b);
    UErrorCode status = U_ZERO_ERROR;
    // U_COMPARE_CODE_POINT_ORDER orders supplementary characters by code point rather than by
    // UTF-16 unit, which is the order the table expects.
    const int expected = u_strCaseCompare(ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                          static_cast<int32_t>(ub.size()),
                                          U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_EQ(icomp(a, b), sign(expected)) << a << " | " << b;
  }
}

std::string foldWithIcu(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
  // Full folding can lengthen text, so three bytes per input byte plus one are reserved.
  std::string out(text.size() * 3 + 1, '\0');
  const int32_t length = ucasemap_utf8FoldCase(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                               static_cast<int32_t>(text.size()), &status);
  ucasemap_close(map);
  out.resize(static_cast<size_t>(length));
  return out;
}

// The order is total: antisymmetric, transitive, and 0 exactly when the
// folded texts are equal; invalid bytes included.
TEST(UcharIcomp, IsATotalOrder) {
  std::mt19937 random(5);
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) texts.push_back(randomText(random, true));
  // Repeated texts make equal pairs, which test the zero case of antisymmetry and transitivity.
  for (int i = 0; i < 10; ++i) texts.push_back(texts[random() % texts.size()]);  // some repeats
  const size_t n = texts.size();
  std::vector<std::vector<int>> order(n, std::vector<int>(n));
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) order[i][j] = icomp(texts[i], texts[j]);
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      ASSERT_EQ(order[i][j], -order[j][i]) << texts[i] << " | " << texts[j];
      for (size_t k = 0; k < n; ++k) {
        // Transitivity of ≤: i ≤ j and j ≤ k must give i ≤ k.
        if (order[i][j] <= 0 && order[j][k] <= 0) {
          ASSERT_LE(order[i][k], 0) << texts[i] << " | " << texts[j] << " | " << texts[k];
        }
      }
    }
  }
  // Among valid texts, equality is equality of the full foldings.
  for (int round = 0; round < 5000; ++round) {
    const std::string a = randomText(random, false);
    const std::string b = randomText(random, false);
    // Only valid texts are used here, where ICU's full folding is the reference.
    ASSERT_EQ(icomp(a, b) == 0, foldWithIcu(a) == foldWithIcu(b)) << a << " | " << b;
  }
}

// ---- Case mapping ---------------------------------------------------------------

using CaseFunction = int (*)(const char*, char*, int);

TEST(UcharCaseMap, Table) {
  struct Row {
    const char* name;
    CaseFunction map;
    std::string source;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"ASCII upper", np_uchar_upper, "Hello, World 09 @[`{", "HELLO, WORLD 09 @[`{"},
      {"ASCII lower", np_uchar_lower, "Hello, World 09 @[`{", "hello, world 09 @[`{"},
      {"empty", np_uchar_upper, "", ""},
      {"sharp s to SS", np_uchar_upper, "stra\xC3\x9F" "e", "STRASSE"},
      {"n preceded by apostrophe grows", np_uchar_upper, "\xC5\x89", "\xCA\xBCN"},
      {"iota with dialytika and tonos triples", np_uchar_upper, "\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},
      {"ffi ligature", np_uchar_upper, "\xEF\xAC\x83", "FFI"},
      {"dotless i shrinks", np_uchar_upper, "\xC4\xB1", "I"},
      {"capital I with dot lowers to i + dot", np_uchar_lower, "\xC4\xB0", "i\xCC\x87"},
      {"capital sharp s shrinks", np_uchar_lower, "\xE1\xBA\x9E", "\xC3\x9F"},
      {"A with stroke grows", np_uchar_lower, "\xC8\xBA", "\xE2\xB1\xA5"},
      {"final sigma", np_uchar_lower, "\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF\xCF\x82"},
      {"final sigma after ASCII letter", np_uchar_lower, "A\xCE\xA3", "a\xCF\x82"},
      {"Deseret", np_uchar_upper, "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},
      {"invalid bytes unchanged", np_uchar_upper, "a\xFF" "b\xE2\x82" "c\x80", "A\xFF" "B\xE2\x82" "C\x80"},
      {"invalid bytes unchanged, lower", np_uchar_lower, "\xC0\x80Z\xED\xA0\x80", "\xC0\x80z\xED\xA0\x80"},
      {"long text through the measured path", np_uchar_upper, std::string(500, 'a') + "\xC3\x9F",
       std::string(500, 'A') + "SS"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto source = exact(row.source);
    const int length = static_cast<int>(row.expected.size());
    // A null destination with size -1 only measures. The return is the mapped length without the
    // terminator.
    EXPECT_EQ(row.map(source.get(), nullptr, -1), length);

    std::vector<char> dest(row.expected.size() + 2, '#');
    // length + 1 bytes is just enough. The '#' after the terminator proves nothing was written
    // beyond it.
    EXPECT_EQ(row.map(source.get(), dest.data(), length + 1), length);
    EXPECT_EQ(std::string(dest.data()), row.expected);
    EXPECT_EQ(dest[row.expected.size() + 1], '#');

    std::fill(dest.begin(), dest.end(), '#');
    // One byte short of the terminator gives -1, and the destination must be left entirely
    // untouched.
    EXPECT_EQ(row.map(source.get(), dest.data(), length), -1) << "no room for the terminator";
    EXPECT_EQ(std::count(dest.begin(), dest.end(), '#'), static_cast<long>(dest.size())) << "wrote on failure";

    std::vector<char> roomy(row.expected.size() * 4 + 16, '#');
    // A destination far larger than needed takes the path that skips measuring, which
    // NoCharacterGrowsMoreThanThreefold justifies.
    EXPECT_EQ(row.map(source.get(), roomy.data(), static_cast<int>(roomy.size())), length);
    EXPECT_EQ(std::string(roomy.data()), row.expected);
  }
}

TEST(UcharCaseMap, InPlaceAndDegenerateArguments) {
  char ascii[] = "MiXeD";
  // The size passed includes the terminator, and the return excludes it.
  EXPECT_EQ(np_uchar_lower(ascii, ascii, sizeof ascii), 5);
  EXPECT_STREQ(ascii, "mixed");

  char greek[32] = "\xCE\x91\xCE\xA3";  // "ΑΣ" lower-cases to "ας"
  EXPECT_EQ(np_uchar_lower(greek, greek, sizeof greek), 4);
  EXPECT_STREQ(greek, "\xCE\xB1\xCF\x82");

  // A long text mapped in place goes through a buffer of its own.
  std::string longText;
  for (int i = 0; i < 400; ++i) longText += "\xC3\x9F";
  std::vector<char> block(longText.begin(), longText.end());
  block.push_back('\0');
  // 400 two-byte sharp s become 800 'S': the same byte count, mapped in place.
  EXPECT_EQ(np_uchar_upper(block.data(), block.data(), static_cast<int>(block.size())), 800);
  EXPECT_EQ(std::string(block.data()), std::string(800, 'S'));

  // Overlapping by one byte either way, ASCII and not.
  for (const std::string& text : {std::string("abcdef"), std::string("ab\xC3\x9F" "cd")}) {
    SCOPED_TRACE(text);
    // The two texts are told apart by their third byte.
    const std::string expected = text[2] == 'c' ? "ABCDEF" : "ABSSCD";
    char buffer[16] = {};
    std::memcpy(buffer + 1, text.c_str(), text.size() + 1);
    // The source starts one byte after the destination here. In the second call below it starts
    // one byte before.
    EXPECT_EQ(np_uchar_upper(buffer + 1, buffer, 15), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buffer), expected);
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    EXPECT_EQ(np_uchar_upper(buffer, buffer + 1, 15), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buffer + 1), expected);
  }

  char dest[8] = "#######";
  // A null source maps as the empty text: it returns 0 and writes only a terminator.
  EXPECT_EQ(np_uchar_upper(nullptr, nullptr, -1), 0);
  EXPECT_EQ(np_uchar_upper(nullptr, dest, sizeof dest), 0);
  EXPECT_STREQ(dest, "");
  // With a real destination, size 0 or -1 leaves no room for a nonempty result, so -1 is returned.
  EXPECT_EQ(np_uchar_upper("abc", dest, 0), -1);
  EXPECT_EQ(np_uchar_upper("abc", dest, -1), -1);
  EXPECT_EQ(np_uchar_upper("\xC3\xA9", dest, -1), -1);
}

// Mapping into a large enough destination skips measuring; that relies on no
// character growing more than three times its bytes when mapped.
TEST(UcharCaseMap, NoCharacterGrowsMoreThanThreefold) {
  char source[5] = {};
  char dest[64];
  // Every code point from 0x80 up is tried. When np_uchar_intcopy returns 0 nothing was encoded,
  // and that value is skipped.
  for (int32_t c = 0x80; c <= 0x10FFFF; ++c) {
    const int length = np_uchar_intcopy(source, c);
    if (length == 0) continue;
    source[length] = '\0';
    ASSERT_LE(np_uchar_upper(source, dest, sizeof dest), 3 * length) << c;
    ASSERT_LE(np_uchar_lower(source, dest, sizeof dest), 3 * length) << c;
  }
}

}  // namespace
