// Hadoop URIs: settings lists, composition and round trips.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/core/uri/uri_test_util.h"
#include "tests/core/textio/textio_support.h"
#include "tests/testing/concat.h"
#include "znb/uri.h"

namespace {

using znb::testing::concat;
using znb::testing::Owned;
using znb::testing::str;
using znb::testing::text;

Owned<ZnHadoopURI> parseHadoop(const std::string& uriText) {
  ZnURI* uri = getURIFromURIString(str(uriText));
  auto* hadoop = dynamic_cast<ZnHadoopURI*>(uri);
  if (uri != nullptr && hadoop == nullptr) uri->release();
  return Owned<ZnHadoopURI>(hadoop);
}

// Every setting of a URI in one line, for comparing two URIs at once.
std::string settings(ZnHadoopURI* uri) {
  std::string out = concat("path=", text(uri->getPath()), " cfg=[");
  ZnbString key, value;
  for (int i = 0; uri->getConfiguration(i, &value); ++i) out += concat(text(value), ";");
  out += "] props=[";
  for (int i = 0; uri->getProperty(i, &key, &value); ++i) out += concat(text(key), ":", text(value), ";");
  ZnbString user, password;
  uri->getCredentials(&user, &password);
  int size = 0;
  const bool sized = uri->getBufferSize(&size);
  // Unset and empty credentials read alike: neither is written to a text.
  const auto plain = [](const ZnbString& s) { return std::string(s.isNull() ? "" : s.asCstr()); };
  out += concat("] user=", plain(user), " pass=", plain(password), " domain=", plain(uri->getDomain()),
                " size=", sized ? std::to_string(size) : std::string("unset"));
  return out;
}

TEST(HadoopUriTest, SettingsListsAreRead) {
  struct Row {
    const char* text;
    const char* settings;
  };
  const Row rows[] = {
      {"hadoop:///a/b.txt", "path=a/b.txt cfg=[] props=[] user= pass= domain= size=unset"},
      {"HADOOP:///d/f  ?  znCfg = one , ZNCFG=two  ",
       "path=d/f cfg=[one;two;] props=[] user= pass= domain= size=unset"},
      // Quotes: both ends go, whatever the last character is.
      {"hadoop:///f?k='v w',q=\"x\",r='abc", "path=f cfg=[] props=[k:v w;q:x;r:ab;] user= pass= "
                                            "domain= size=unset"},
      // Properties in ascending key order (with regard to case); the last value of a key wins.
      {"hadoop:///f?b=2,a=1,B=3,a=4", "path=f cfg=[] props=[B:3;a:4;b:2;] user= pass= "
                                      "domain= size=unset"},
      // A domain wins over user and password.
      {"hadoop:///f?znUser=u,znPass=p,znDomain=dom",
       "path=f cfg=[] props=[] user= pass= domain=dom size=unset"},
      {"hadoop:///f?znPass=p", "path=f cfg=[] props=[] user= pass= domain= size=unset"},
      {"hadoop:///f?znuser=u,znpass=p,znbufsz= 64 ",
       "path=f cfg=[] props=[] user=u pass=p domain= size=64"},
      // Items without "=", with "=" first, empty ones; keys and values unescaped.
      {"hadoop:///f?flag,=x,,k%20y=a%2Cb", "path=f cfg=[] props=[flag:;k y:a,b;] user= pass= "
                                          "domain= size=unset"},
      // The path is kept as written.
      {"hadoop:///dir%20x/f", "path=dir%20x/f cfg=[] props=[] user= pass= domain= size=unset"},
      // The tenth character goes whole, whatever its size.
      {"hadoop://\xC3\xA9" "dir/f", "path=dir/f cfg=[] props=[] user= pass= domain= size=unset"},
      // Fewer characters than the prefix leaves an empty path.
      {"hadoop://", "path= cfg=[] props=[] user= pass= domain= size=unset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Owned<ZnHadoopURI> uri = parseHadoop(row.text);
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(settings(uri.get()), row.settings);
    EXPECT_EQ(text(uri->getScheme()), "hadoop");
    EXPECT_EQ(text(uri->getHost()), "");
    EXPECT_EQ(text(uri->getFragment()), "");
    EXPECT_FALSE(uri->isReposURI() || uri->isDataURI());
  }
}

TEST(HadoopUriTest, NonNumericBufferSizeFails) {
  textio_test::CatalogScope catalog;
  for (const char* bad : {"hadoop:///f?znBufSz=big", "hadoop:///f?a=1,znBufSz=", "hadoop:///f?znBufSz=12x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parseHadoop(bad), nullptr);
  }
  Owned<ZnHadoopURI> uri(getHadoopURIFromComponents(str("f")));
  ZnbString error;
  ASSERT_TRUE(uri->setBufferSize(8, &error));
  EXPECT_FALSE(uri->parseQuery(str("znBufSz=x"), &error));
  EXPECT_EQ(text(error), "[Base Services 749] The buffer size setting 'znBufSz' must be an integer.");
  int size = 0;
  EXPECT_FALSE(uri->getBufferSize(&size));
}

TEST(HadoopUriTest, ComposedForms) {
  Owned<ZnHadoopURI> uri(getHadoopURIFromComponents(str("d/a b?c")));
  EXPECT_EQ(text(uri->getQuery()), "");
  EXPECT_EQ(text(uri->getEscapedURIString()), "hadoop:///d/a b%3Fc");
  ZnbString error("stale", true);
  ASSERT_TRUE(uri->setCredentials(str("u"), str("p w"), &error));
  EXPECT_EQ(text(error), "");
  // User and password alone: two items.
  EXPECT_EQ(text(uri->getQuery()), "znUser=u,znPass=p%20w");
  uri->addConfiguration(str("c1,x"), nullptr);
  uri->setProperty(str("zeta"), str("'q"), nullptr);
  uri->setProperty(str("alpha"), str("a=b#c"), nullptr);
  uri->setDomain(str("dom"), nullptr);
  uri->setBufferSize(4096, nullptr);
  uri->setExtraSetting(str("extra"), nullptr);
  EXPECT_EQ(text(uri->getQuery()),
            "znCfg=c1%2Cx,alpha=a%3Db%23c,zeta=%27q,znUser=u,znPass=p%20w,znDomain=dom,znBufSz=4096");
  EXPECT_EQ(text(uri->getURIString()),
            "hadoop:///d/a b?c?znCfg=c1,x,alpha='a=b#c',zeta=''q',znUser='u',znPass='p w',znDomain=dom");
  EXPECT_EQ(text(uri->getExtraSetting()), "extra");
  EXPECT_FALSE(uri->addQueryValue(str("k"), str("v"), &error));
  EXPECT_EQ(text(error), "NOT IMPLEMENTED");
  ZnbString key, value;
  EXPECT_FALSE(uri->getProperty(2, &key, &value));
  EXPECT_FALSE(uri->getProperty(-1, &key, &value));
  EXPECT_FALSE(uri->getConfiguration(1, &value));
}

// Random settings: components -> URI -> escaped text -> URI keeps every
// setting, and the text read back composes to the same text.
TEST(HadoopUriTest, RoundTripsOverGeneratedSettings) {
  std::mt19937 rng(17);
  // No "%": escaping leaves it as it is, so a literal "%41" would come back
  // decoded (the URI family's documented limit).
  // Tabs and form feeds at an item's end would be trimmed away unescaped.
  const std::vector<std::string> pieces = {"a", "Z", " ", ",", "=", "#", "'", "\"", "?", "/", "\xC3\xA9",
                                           "znCfg", "1", "x y", "\t", "\f", "\xC2\xA0"};
  auto randomText = [&](size_t maxPieces, bool allowEmpty) {
    std::string s;
    const size_t n = std::uniform_int_distribution<size_t>(allowEmpty ? 0 : 1, maxPieces)(rng);
    for (size_t i = 0; i < n; ++i) s += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    return s;
  };
  // Text that survives trimming and the key rules: no white space at the
  // ends, and keys that name no setting.
  auto clean = [&](bool allowEmpty) {
    std::string s = randomText(5, allowEmpty);
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    Owned<ZnHadoopURI> built(getHadoopURIFromComponents(str(concat("dir/", round))));
    const int configs = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < configs; ++i) built->addConfiguration(str(clean(true)), nullptr);
    const int props = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < props; ++i) {
      std::string key = concat("p", clean(false));
      built->setProperty(str(key), str(clean(true)), nullptr);
    }
    const int who = std::uniform_int_distribution<int>(0, 2)(rng);
    if (who == 1) built->setCredentials(str(concat("u", clean(true))), str(clean(true)), nullptr);
    if (who == 2) built->setDomain(str(concat("d", clean(true))), nullptr);
    if (round % 3 == 0) built->setBufferSize(round * 7 - 100, nullptr);

    const std::string escaped = text(built->getEscapedURIString());
    SCOPED_TRACE(escaped);
    Owned<ZnHadoopURI> back = parseHadoop(escaped);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(settings(back.get()), settings(built.get()));
    EXPECT_EQ(text(back->getEscapedURIString()), escaped);
  }
}

}  // namespace
