// Every parsing entry point of the URI family fed with thousands of generated
// and mutated texts: random bytes, URI-like texts with truncated escapes and
// invalid UTF-8, and very long texts. Nothing may crash or read out of bounds
// (the sanitizer build checks the latter); escaping then unescaping must give
// valid UTF-8 back unchanged.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/uri/uri_test_util.h"
#include "testing/concat.h"
#include "znb/path.h"
#include "znb/uri.h"

namespace {

using znb::testing::concat;

using znb::testing::Owned;
using znb::testing::str;

// Bytes that matter to the grammars, escapes and UTF-8, plus anything.
std::string randomText(std::mt19937& rng, size_t maxLength) {
  // Grammar pieces, escapes (complete, truncated and non-hex), whole UTF-8 characters and cut or
  // invalid byte sequences, glued together at random.
  static const char* const kPieces[] = {
      "znr://", "znd://", "znf://", "hvsref://", "znwt://", "hadoop://", "s://", "://", ":", "/", "//", "?", "#",
      "&", "=", ".", "(", ")", "\\", "%", "%4", "%41", "%zz", "%00", "%C3%A9", "%FF", " ", "ObjectType=",
      "ServiceType=", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xE2\x82", "\xFF", "\x80", "\xED\xA0\x80",
      "a", "b", "Folder", "ODBC"};
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  // Raw bytes are drawn from 1 to 255, never zero.
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> coin(0, 3);
  std::string text;
  const size_t n = length(rng);
  while (text.size() < n) {
    // One draw in four adds a raw byte; the others add a piece.
    if (coin(rng) == 0) {
      text.push_back(static_cast<char>(byte(rng)));
    } else {
      text += kPieces[piece(rng)];
    }
  }
  return text;
}

// Calls every operation a URI of any kind has, and those of its kind.
void exercise(ZnURI* uri) {
  // A text that fails to parse gives null, which has nothing to exercise.
  if (uri == nullptr) return;
  uri->getScheme();
  uri->getHost();
  uri->getPath();
  uri->getQuery();
  uri->getFragment();
  uri->getEscapedURIString();
  uri->getURIString();
  ZnbString native;
  getNativePath(uri, &native);
  if (uri->isDataURI()) {
    // The static casts rest on isDataURI and isReposURI. The server-reference kind has no such
    // test and is found with dynamic_cast.
    auto* data = static_cast<ZnDataURI*>(uri);
    data->getSourceName();
    data->getObjectName();
    data->getFileSource();
  }
  if (uri->isReposURI()) {
    auto* repos = static_cast<ZnReposURI*>(uri);
    // The parent goes into a temporary Owned that ends with this statement; only the call matters.
    Owned<ZnReposURI>(repos->getParentURI());
    Owned<ZnReposURI> root(repos->getRootURI());
    if (root != nullptr) root->getURIString();
    repos->getLocalURIString();
    repos->getObjectName();
    repos->isRootFolder();
  }
  if (auto* ref = dynamic_cast<ZnHVSRefURI*>(uri)) {
    Owned<ZnHVSRefURI> parent(ref->getParentURI());
    if (parent != nullptr) parent->getEscapedURIString();
    ref->getLocalURIString();
    ref->getObjectName();
    ref->getObjectType();
    ref->getServiceType();
  }
  ZnbString error;
  // The result is ignored because some kinds refuse to add a value. The escaped form is built
  // again after it, so a changed query gets composed too.
  uri->addQueryValue(str("k"), str("v w"), &error);
  uri->getEscapedURIString();
}

void feed(const std::string& bytes) {
  const ZnbString text = str(bytes);
  Owned<ZnURI> uri(getURIFromURIString(text));
  exercise(uri.get());

  ZnbString a, b, c, d, e, f, g, h;
  // Return values are ignored and the same output variables are reused, so each call starts from
  // whatever the previous one left in them.
  getDataURIComponentsFromString(text, &a, &b, &c, &d, &e, &f, &g, &h);
  getPathURLComponentsFromString(text, &a, &b, &c, &d);
  getHVSRefURIComponentsFromString(text, &a, &b, &c, &d);
  // Both handler modes are fed: the one that replaces repeated keys and the one that keeps them.
  for (bool duplicates : {false, true}) {
    Owned<ZnURIQueryHandler> handler(getURIQueryHandler(text, duplicates));
    handler->getQueryString();
  }
  ZnbString out;
  getUnEscapeStringFromURI(text, &out);
  // The count 5 covers all five extra characters.
  getEscapeStringForURI(text, " ?#&=", 5, &out, nullptr);
  convertBackSlashesToSlashes(text, &out);
  convertSlashesToBackSlashes(text, &out);

  // Texts built from the same bytes as components.
  Owned<ZnURI> built(getFullURI(str("s"), text, text, text, text));
  exercise(built.get());
  Owned<ZnDataURI> data(getDataURIFromComponents(str("znf"), text, text, text, text, text, text, text));
  exercise(data.get());
  Owned<ZnReposURI> repos(getReposURIFromComponents(text, text, text));
  exercise(repos.get());
  Owned<ZnHVSRefURI> ref(getHVSRefURIFromComponents(text, text, text));
  exercise(ref.get());
}

TEST(UriRobustnessTest, GeneratedTextsNeverBreakParsing) {
  // Fixed seeds keep every run on the same texts, so a failure repeats.
  std::mt19937 rng(20261212);
  for (int i = 0; i < 4000; ++i) feed(randomText(rng, 80));
}

TEST(UriRobustnessTest, MutatedUrisNeverBreakParsing) {
  const std::string seeds[] = {
      "znd://dsn.ODBC/a/b/c/t", "znf://fs.csv/src/a/b/c/t", "znr://srv/folder/name(Table)",
      "hvsref://srv/f/o?ObjectType=Job&ServiceType=B#x", "http://host/a%20b?q=1#frag", "file:///c:/data/x.txt"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(1, 255);
  for (const std::string& seed : seeds) {
    // Every prefix: truncated escapes, cut parentheses, missing slashes.
    for (size_t cut = 0; cut <= seed.size(); ++cut) feed(seed.substr(0, cut));
    for (int i = 0; i < 500; ++i) {
      std::string mutated = seed;
      std::uniform_int_distribution<size_t> at(0, mutated.size() - 1);
      // Three bytes are overwritten at random positions; the same position may be drawn more than
      // once.
      for (int k = 0; k < 3; ++k) mutated[at(rng)] = static_cast<char>(byte(rng));
      feed(mutated);
    }
  }
}

TEST(UriRobustnessTest, LongTexts) {
  std::string path;
  // 20000 segments, each with an escape to unescape.
  for (int i = 0; i < 20000; ++i) path += "seg%20" + std::to_string(i) + "/";
  std::string query;
  // The trailing "&" leaves an empty last segment, which the handler skips.
  for (int i = 0; i < 20000; ++i) query += concat("k", i, "=v&");
  for (const std::string& text :
       {"znd://dsn/" + path + "t", "znf://fs/" + path + "t", "znr://srv/" + path + "n(T)",
        "hvsref://srv/" + path + "?" + query, "s://h/" + path + "?" + query + "#f", std::string(200000, '%'),
        std::string(200000, '/'), std::string(100000, '\xC3')}) {
    feed(text);
  }
  // Many distinct keys in a handler that replaces duplicates.
  Owned<ZnURIQueryHandler> handler(getURIQueryHandler(str(query), false));
  // All 20000 keys differ, so none is replaced and every pair is kept.
  EXPECT_EQ(handler->getCount(), 20000);
  Owned<ZnURI> uri(getURIFromURIString(str("znd://dsn/" + path + "t")));
  // The object name is the last segment, "t", however long the path before it is.
  EXPECT_EQ(static_cast<ZnDataURI*>(uri.get())->getObjectName().length(), 1u);
}

// For valid UTF-8, escaping (with "%" among the escaped characters, so that
// no literal "%XX" is read as an escape) and unescaping give the text back.
TEST(UriRobustnessTest, EscapeThenUnescapeReturnsValidUtf8) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int> ascii(1, 127);
  std::uniform_int_distribution<int> length(0, 60);
  // The two ranges give code points that take two or three bytes and four bytes in UTF-8.
  std::uniform_int_distribution<uint32_t> bmp(0x80, 0xFFFF);
  std::uniform_int_distribution<uint32_t> astral(0x10000, 0x10FFFF);
  int checked = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) {
      // kind is drawn twice. Half the characters are ASCII; of the rest, five sixths come from the
      // first range and one sixth from the second.
      uint32_t cp = kind(rng) < 3 ? static_cast<uint32_t>(ascii(rng)) : kind(rng) < 5 ? bmp(rng) : astral(rng);
      // Surrogate code points have no UTF-8 form, so they become "x".
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 'x';  // no surrogates
      if (cp < 0x80) {
        text.push_back(static_cast<char>(cp));
      } else if (cp < 0x800) {
        // Worked example: for 0xE9 the first byte is 0xC0 | 3 = 0xC3 and the second 0x80 | 0x29 =
        // 0xA9.
        text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      } else if (cp < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      } else {
        text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      }
    }
    ZnbString escaped;
    // "%" is the first of six extras, so each literal percent sign is escaped and cannot be read
    // back as the start of an escape.
    ASSERT_TRUE(getEscapeStringForURI(str(text), "% ?#&=", 6, &escaped, nullptr)) << text;
    ZnbString back;
    ASSERT_TRUE(getUnEscapeStringFromURI(escaped, &back));
    ASSERT_EQ(std::string(back.asCstr()), text);
    ++checked;
  }
  // Counts the texts checked, so the test shows that every generated text reached the comparison.
  EXPECT_EQ(checked, 5000);
}

}  // namespace
