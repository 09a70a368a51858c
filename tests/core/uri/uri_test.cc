// The generic URI, the dispatch to the URI kinds, escaping and native paths.

#include "znb/uri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/uri/uri_test_util.h"
#include "tests/testing/concat.h"

namespace {

using znb::testing::concat;
using znb::testing::Owned;
using znb::testing::parseUri;
using znb::testing::str;
using znb::testing::text;

// ---- Generic grammar ---------------------------------------------------------

struct GenericRow {
  // name labels the row in the trace. The expected fields use "<null>" for an absent component and
  // "" for an empty one, and escaped holds the expected escaped form.
  const char* name;
  const char* uri;
  const char* scheme;
  const char* host;
  const char* path;
  const char* query;
  const char* fragment;
  const char* escaped;
};

TEST(UriGenericTest, SplitsTextAndComposesEscapedForm) {
  const GenericRow rows[] = {
      {"drive path", "file:///c:/data/x.txt", "file", "<null>", "c:/data/x.txt", "<null>", "<null>",
       "file:///c:/data/x.txt"},
      {"all components", "http://host/a%20b?q=1#frag", "http", "host", "a b", "q=1", "frag",
       "http://host/a%20b?q=1#frag"},
      {"authority without slash keeps only the scheme", "http://host", "http", "<null>", "<null>", "<null>",
       "<null>", "http:///"},
      {"empty path", "http://host/", "http", "host", "", "<null>", "<null>", "http://host/"},
      {"fragment without query", "s://h/p#f", "s", "h", "p", "<null>", "f", "s://h/p#f"},
      {"question mark after the hash starts the query", "s://h/p#f?q", "s", "h", "p#f", "q", "<null>",
       "s://h/p%23f?q"},
      {"second marks stay in query and fragment", "x://h/a?b?c#d#e", "x", "h", "a", "b?c", "d#e",
       "x://h/a?b%3Fc#d%23e"},
      {"authority after a non-authority colon", "a:x//h/p://z", "a", "h", "p://z", "<null>", "<null>",
       "a://h/p://z"},
      {"two-byte character", "s://h/\xC3\xA9t\xC3\xA9", "s", "h", "\xC3\xA9t\xC3\xA9", "<null>", "<null>",
       "s://h/%C3%A9t%C3%A9"},
      {"space in the query", "s://h/p?a%20b", "s", "h", "p", "a b", "<null>", "s://h/p?a%20b"},
      {"broken escapes stay", "s://h/p%2?x%zz", "s", "h", "p%2", "x%zz", "<null>", "s://h/p%2?x%zz"},
      {"escaped zero byte disappears", "s://h/%41%00B", "s", "h", "AB", "<null>", "<null>", "s://h/AB"},
      {"empty query and fragment are set, not absent", "s://h/p?#", "s", "h", "p", "", "", "s://h/p"},
      {"common scheme in capitals is kept as written", "HTTP://h/p", "HTTP", "h", "p", "<null>", "<null>",
       "HTTP://h/p"},
      {"scheme that starts as a common one", "httpsx://h/p", "httpsx", "h", "p", "<null>", "<null>",
       "httpsx://h/p"},
      {"common scheme that ends early", "ftp://h/p", "ftp", "h", "p", "<null>", "<null>", "ftp://h/p"},
  };
  for (const GenericRow& row : rows) {
    SCOPED_TRACE(row.name);
    Owned<ZnURI> uri = parseUri(row.uri);
    // None of these schemes selects a kind, so each row yields a generic URI.
    ASSERT_NE(uri, nullptr);
    EXPECT_FALSE(uri->isDataURI());
    EXPECT_FALSE(uri->isReposURI());
    EXPECT_EQ(text(uri->getScheme()), row.scheme);
    EXPECT_EQ(text(uri->getHost()), row.host);
    EXPECT_EQ(text(uri->getPath()), row.path);
    EXPECT_EQ(text(uri->getQuery()), row.query);
    EXPECT_EQ(text(uri->getFragment()), row.fragment);
    // getURIString returns the text as given; only the escaped form shows how the components
    // compose again.
    EXPECT_EQ(text(uri->getURIString()), row.uri);  // the text as given
    EXPECT_EQ(text(uri->getEscapedURIString()), row.escaped);
  }
}

// Short components are unescaped on the stack and long ones on the heap:
// components on both sides of that border read the same.
TEST(UriGenericTest, ComponentsOfEveryLengthUnescapeAlike) {
  // The sizes straddle the border between stack and heap unescaping by a few bytes on each side.
  for (size_t size : {250u, 253u, 254u, 255u, 256u, 257u, 300u, 1000u}) {
    SCOPED_TRACE(size);
    std::string escaped;
    std::string plain;
    // "%41" and "b" alternate, the escape going at even sizes. For size 250, 62 blocks of "%41b"
    // fill 248 bytes. Another "%41" would reach 251, so "cc" pads to 250 and the plain text is 126
    // bytes.
    while (escaped.size() + 3 <= size) {
      escaped += escaped.size() % 2 == 0 ? "%41" : "b";
      // After "%41" the last byte is "1", so plain gets "A"; after "b" it gets "b".
      plain += escaped.back() == '1' ? "A" : "b";
    }
    while (escaped.size() < size) {
      escaped += "c";
      plain += "c";
    }
    // The same escaped text serves as host, path, query and fragment.
    Owned<ZnURI> uri = parseUri(concat("s://", escaped, "/", escaped, "?", escaped, "#", escaped));
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(text(uri->getHost()), escaped);  // the host is never unescaped
    EXPECT_EQ(text(uri->getPath()), plain);
    EXPECT_EQ(text(uri->getQuery()), plain);
    EXPECT_EQ(text(uri->getFragment()), plain);
    // The length check catches a plain text cut short or padded at the border.
    EXPECT_EQ(uri->getPath().length(), plain.size());
  }
}

// The rows show that an empty scheme writes no "scheme:", that "//" is written when a scheme or a
// host is given, and that backslashes in a file path become slashes.
TEST(UriGenericTest, ComposesFromComponentsOnceAndKeepsTheText) {
  struct Row {
    const char* scheme;
    const char* host;
    const char* path;
    const char* composed;
  } rows[] = {
      {"", "h", "p q", "//h/p q"},
      {"", "", "p", "/p"},
      {"s", "", "p", "s:///p"},
      {"s", "h", "p", "s://h/p"},
      {"file", "", "c:\\data\\x.txt", "file:///c:/data/x.txt"},  // backslashes become slashes
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.composed);
    Owned<ZnURI> uri(getURI(str(row.scheme), str(row.host), str(row.path)));
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(text(uri->getURIString()), row.composed);
    // Asked for a second time, the composed text is the same.
    EXPECT_EQ(text(uri->getURIString()), row.composed);
  }
  // The composed text leaves query and fragment out; the escaped form has them.
  Owned<ZnURI> uri(getFullURI(str("s"), str("h"), str("a b"), str("k=v w"), str("f")));
  // getURIString leaves query and fragment out. The escaped form adds both and escapes the spaces
  // in path and query.
  EXPECT_EQ(text(uri->getURIString()), "s://h/a b");
  EXPECT_EQ(text(uri->getEscapedURIString()), "s://h/a%20b?k=v%20w#f");
}

// Components of every kind of character (but "%", which is never escaped)
// survive a trip through the escaped form and back.
TEST(UriGenericTest, EscapedFormReadsBackIntoTheSameComponents) {
  // Path, query and fragment are each drawn from these pieces: 9 × 9 × 9 = 729 URIs.
  const char* pieces[] = {"a b", "?", "#", "/", "&=", "\xC3\xA9", "\xE2\x82\xAC", "x?y#z", ":"};
  for (const char* path : pieces) {
    for (const char* query : pieces) {
      for (const char* fragment : pieces) {
        Owned<ZnURI> built(getFullURI(str("s"), str("host"), str(path), str(query), str(fragment)));
        const ZnbString escaped = built->getEscapedURIString();
        SCOPED_TRACE(escaped.asCstr());
        // Reading the escaped text back must give every component unchanged, including those that
        // hold "?", "#" or "/".
        Owned<ZnURI> back(getURIFromURIString(escaped));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(text(back->getPath()), path);
        EXPECT_EQ(text(back->getQuery()), query);
        EXPECT_EQ(text(back->getFragment()), fragment);
      }
    }
  }
}

TEST(UriGenericTest, AddQueryValueAllowsDuplicatesAndEscapes) {
  Owned<ZnURI> uri = parseUri("s://h/p?a=1");
  ZnbString error;
  // The generic URI keeps repeated keys: the second "a" is appended rather than replacing the
  // first.
  EXPECT_TRUE(uri->addQueryValue(str("a"), str("2"), &error));
  EXPECT_TRUE(uri->addQueryValue(str("k"), str("x y"), &error));
  // On success the error output stays null.
  EXPECT_TRUE(error.isNull());
  EXPECT_EQ(text(uri->getQuery()), "a=1&a=2&k=x%20y");
  EXPECT_EQ(text(uri->getURIString()), "s://h/p?a=1");  // the text is not rewritten
}

// ---- Dispatch --------------------------------------------------------------------

TEST(UriDispatchTest, TextsThatAreNoUri) {
  // Each row yields no URI, from the empty text to a Hadoop text whose buffer size is not a
  // number.
  const char* rows[] = {
      "",
      "c:\\data\\x.txt",  // a native path
      "://host/p",        // "://" at the first character
      "noscheme",
      "znwt://TABLE?=x",  // a column without a name
      "HADOOP:///dir/file?znBufSz=big",
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    EXPECT_EQ(parseUri(row), nullptr);
  }
  // A null string gives no URI either.
  EXPECT_EQ(getURIFromURIString(ZnbString()), nullptr);
}

TEST(UriDispatchTest, PrefixSelectsTheKindWithoutRegardToCase) {
  // Case is ignored in the prefixes "ZNR", "Znf" and "HVSREF".
  EXPECT_TRUE(parseUri("ZNR://srv/a(T)")->isReposURI());
  EXPECT_TRUE(parseUri("znd://dsn/t")->isDataURI());
  EXPECT_TRUE(parseUri("Znf://fs/src/t")->isDataURI());
  EXPECT_NE(dynamic_cast<ZnHVSRefURI*>(parseUri("HVSREF://srv/p").get()), nullptr);
  // "zndx" only starts like "znd". The whole scheme has to match, so the URI is generic.
  Owned<ZnURI> generic = parseUri("zndx://h/p");
  EXPECT_FALSE(generic->isDataURI());
  EXPECT_EQ(dynamic_cast<ZnHVSRefURI*>(generic.get()), nullptr);
}

TEST(UriDispatchTest, FullUriBuildsTheKindOfTheScheme) {
  const ZnbString empty("", true);
  // The mixed-case scheme "ZnR" still builds a repository URI, and the backslash in the path
  // becomes a slash.
  Owned<ZnURI> repos(getFullURI(str("ZnR"), str("srv"), str("f\\n"), empty, empty));
  ASSERT_TRUE(repos->isReposURI());
  EXPECT_EQ(text(repos->getPath()), "f/n");

  // Host and path go to the file source and the source name.
  Owned<ZnURI> data(getFullURI(str("znd"), str("dsn"), str("t"), empty, empty));
  ASSERT_TRUE(data->isDataURI());
  EXPECT_EQ(text(static_cast<ZnDataURI*>(data.get())->getFileSource()), "dsn");
  EXPECT_EQ(text(static_cast<ZnDataURI*>(data.get())->getSourceName()), "t");

  // Data schemes are matched with regard to case.
  EXPECT_FALSE(Owned<ZnURI>(getFullURI(str("ZND"), str("dsn"), str("t"), empty, empty))->isDataURI());

  Owned<ZnURI> ref(getFullURI(str("HVSref"), str("srv"), str("a/b"), str("ObjectType=Job"), empty));
  auto* hvsref = dynamic_cast<ZnHVSRefURI*>(ref.get());
  ASSERT_NE(hvsref, nullptr);
  // The query given as a component is read for the object type.
  EXPECT_EQ(text(hvsref->getObjectType()), "Job");

  Owned<ZnURI> table(getFullURI(str("ZNWT"), str("ignored"), str("TABLE"), str("q"), str("f")));
  auto* workTable = dynamic_cast<ZnWorkTableURI*>(table.get());
  ASSERT_NE(workTable, nullptr);
  EXPECT_EQ(text(workTable->getURIString()), "znwt://TABLE");
  // Hadoop URIs are never built from components: the scheme gives a generic
  // URI, whose text stays generic.
  Owned<ZnURI> hadoop(getURI(str("hadoop"), empty, str("d/f")));
  EXPECT_EQ(text(hadoop->getURIString()), "hadoop::///d/f");
}

// A generic URI whose scheme is that of another kind composes a text that
// reads back as a generic URI with the same components, never as that kind
// (a kind that refuses the text would give no URI at all).
TEST(UriGenericTest, SchemeOfAnotherKindComposesAGenericText) {
  // A URI counts as generic only when it is none of the five kinds.
  const auto isGeneric = [](ZnURI* uri) {
    return uri != nullptr && !uri->isReposURI() && !uri->isDataURI() && dynamic_cast<ZnHVSRefURI*>(uri) == nullptr &&
           dynamic_cast<ZnWorkTableURI*>(uri) == nullptr && dynamic_cast<ZnHadoopURI*>(uri) == nullptr;
  };
  // A null value reads as empty text.
  const auto plain = [](const ZnbString& s) { return s.isNull() ? std::string() : std::string(s.asCstr()); };
  for (const char* scheme : {"znr", "ZNR", "znd", "ZND", "znf", "Znf", "znwt", "ZNWT", "hadoop", "HADOOP", "hvsref",
                             "HvsRef"}) {
    for (const std::string host : {"server", ""}) {
      // The ":x" between the scheme and "//" keeps the text from starting with a kind's prefix, so
      // it parses as generic.
      const std::string given = std::string(scheme) + ":x//" + host + "/dir/a b?k=a://b#frag";
      SCOPED_TRACE(given);
      Owned<ZnURI> parsed = parseUri(given);
      ASSERT_TRUE(isGeneric(parsed.get()));
      // The escaped form of the parsed URI is always checked; the forms of the built URI are
      // checked only when that URI is generic.
      std::vector<ZnbString> composed{parsed->getEscapedURIString()};
      // Built from components, the scheme gives a generic URI where no kind
      // claims it.
      Owned<ZnURI> built(getFullURI(str(scheme), str(host), str("dir/a b"), str("k=a://b"), str("frag")));
      // Schemes such as "znr" or "hvsref" build their own kind from components and are skipped
      // here, while "ZND" builds a generic URI.
      if (isGeneric(built.get())) {
        composed.push_back(built->getEscapedURIString());
        composed.push_back(built->getURIString());
      }
      for (const ZnbString& text : composed) {
        SCOPED_TRACE(text.asCstr());
        Owned<ZnURI> back(getURIFromURIString(text));
        ASSERT_TRUE(isGeneric(back.get()));
        EXPECT_EQ(plain(back->getScheme()), scheme);
        EXPECT_EQ(plain(back->getHost()), host);
        // Scheme, host and path must survive every composed form, with the scheme's case kept.
        EXPECT_EQ(plain(back->getPath()), "dir/a b");
      }
      // Query and fragment are checked on the escaped form only, since getURIString leaves them
      // out.
      EXPECT_EQ(plain(parseUri(composed[0].asCstr())->getQuery()), "k=a://b");
      EXPECT_EQ(plain(parseUri(composed[0].asCstr())->getFragment()), "frag");
    }
  }
}

// ---- Escaping --------------------------------------------------------------------

TEST(UriEscapeTest, EscapesMultiByteCharactersAndChosenAsciiOnly) {
  // extraCount limits how many characters of extra are used, counted from the front and stopping
  // at its end.
  struct Row {
    const char* name;
    const char* input;
    const char* extra;
    int64_t extraCount;
    const char* expected;
  } rows[] = {
      {"space as extra", "a b", " ", 1, "a%20b"},
      {"extra count 0", "a b", " ", 0, "a b"},
      {"only the first extra counts", "a?b c", " ?", 1, "a?b%20c"},
      {"count past the extras stops at their end", "a?b c", " ?", 100, "a%3Fb%20c"},
      {"two-byte character, upper-case digits", "\xC3\xA9", "", 0, "%C3%A9"},
      {"three- and four-byte characters", "\xE2\x82\xAC\xF0\x9F\x98\x80", "", 0, "%E2%82%AC%F0%9F%98%80"},
      {"percent, slash and colon pass", "%41/:x", "", 0, "%41/:x"},
      {"multi-byte extras never match", "a\xC3\xA9", "\xC3\xA9", 1, "a%C3%A9"},
      {"empty text", "", " ", 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZnbString out;
    // The rows show that ASCII outside the counted extras is copied, that "%", "/" and ":" pass
    // unchanged, and that every byte of a multi-byte character is escaped with upper-case hex
    // digits.
    EXPECT_TRUE(getEscapeStringForURI(str(row.input), row.extra, row.extraCount, &out, nullptr));
    EXPECT_EQ(text(out), row.expected);
  }
}

TEST(UriEscapeTest, AppendsAndStopsAtInvalidUtf8WithoutPartialOutput) {
  // out starts as "x", and the escaped text is appended to it.
  ZnbString out("x", false);
  EXPECT_TRUE(getEscapeStringForURI(str("a b"), " ", 1, &out, nullptr));
  EXPECT_EQ(text(out), "xa%20b");
  // Invalid or cut-short UTF-8 makes the call fail, and out keeps "xa%20b": nothing of the partial
  // result is appended.
  EXPECT_FALSE(getEscapeStringForURI(str("a b\xFF" "c"), " ", 1, &out, nullptr));
  EXPECT_FALSE(getEscapeStringForURI(str("\xC3"), nullptr, 0, &out, nullptr));  // cut short
  EXPECT_EQ(text(out), "xa%20b");

  ZnbString error;
  // A null output makes the call fail, and the message goes to error.
  EXPECT_FALSE(getEscapeStringForURI(str("a"), "", 0, nullptr, &error));
  EXPECT_EQ(text(error), "The output variable is not allocated or defined to be used.");
}

TEST(UriEscapeTest, Unescapes) {
  struct Row {
    const char* input;
    const char* expected;
  } rows[] = {
      {"%41", "A"},
      {"%4a%4A", "JJ"},
      {"%00x%00", "x"},
      {"abc%", "abc%"},     // "%" at the end
      {"abc%4", "abc%4"},   // "%" among the last two bytes
      {"%", "%"},
      {"%zz1", "%zz1"},     // not hex: copied with the two bytes after it
      {"%%41", "%%41"},     // the second "%" was copied as one of those two bytes
      {"%C3%A9", "\xC3\xA9"},
      {"a+b", "a+b"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // Unlike escaping, unescaping replaces the output: "old" never shows in the result, and an
    // empty input gives an empty, non-null text.
    ZnbString out("old", false);
    EXPECT_TRUE(getUnEscapeStringFromURI(str(row.input), &out));
    EXPECT_FALSE(out.isNull());
    EXPECT_EQ(text(out), row.expected);
  }
  // A null output gives false.
  EXPECT_FALSE(getUnEscapeStringFromURI(str("%41"), nullptr));
}

// ---- Native paths ----------------------------------------------------------------

TEST(UriNativePathTest, BackslashesAndUncForm) {
  ZnbString out;
  Owned<ZnURI> drive = parseUri("file:///c:/data/x.txt");
  EXPECT_TRUE(getNativePath(drive.get(), &out));
  // For a drive path the native form turns the slashes into backslashes.
  EXPECT_EQ(text(out), "c:\\data\\x.txt");

  Owned<ZnURI> unc(getURI(str("file"), str("host"), str("share/dir")));
  EXPECT_TRUE(getNativePath(unc.get(), &out));
  // With a host, the native path takes the UNC form, with two backslashes before the host.
  EXPECT_EQ(text(out), "\\\\host\\share\\dir");

  Owned<ZnURI> bare = parseUri("s://h");  // neither host nor path
  EXPECT_TRUE(getNativePath(bare.get(), &out));
  // out held the previous path and is replaced, here by an empty text.
  EXPECT_EQ(out.length(), 0u);

  // A null URI gives false.
  EXPECT_FALSE(getNativePath(nullptr, &out));
}

}  // namespace
