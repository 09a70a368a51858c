// Data URIs: splitting "znd" and "znf" texts, the derived host and path, and
// the composed forms.

#include <gtest/gtest.h>

#include <string>

#include "core/uri/uri_test_util.h"
#include "znb/uri.h"

namespace {

using znb::testing::Owned;
using znb::testing::parseUri;
using znb::testing::str;
using znb::testing::text;

// Each row holds one parsed text with its expected components, the derived host and path, the text
// as given, and its escaped form.
struct SplitRow {
  const char* name;
  const char* uri;
  const char* sourceName;
  const char* sourceType;
  const char* first;
  const char* second;
  const char* middle;
  const char* object;
  const char* fileSource;
  const char* host;
  const char* path;
  const char* escaped;
};

TEST(DataUriTest, SplitsTextsIntoComponents) {
  // This marks a component expected to be absent rather than empty.
  const char* n = "<null>";
  const SplitRow rows[] = {
      {"znd, no type: ODBC", "znd://dsn/a/b/c/t", "dsn", "ODBC", "a", "b", "c", "t", "", "dsn.ODBC", "a/b/c/",
       "znd://dsn.ODBC/a/b/c/t"},
      {"znd, typed, long middle", "znd://dsn.SQL/a/b/m1/m2/t", "dsn", "SQL", "a", "b", "m1/m2", "t", "",
       "dsn.SQL", "a/b/m1/m2/", "znd://dsn.SQL/a/b/m1/m2/t"},
      {"znd, single segment is the object", "znd://dsn/T1", "dsn", "ODBC", n, n, n, "T1", "", "dsn.ODBC", "///",
       "znd://dsn.ODBC////T1"},
      {"znd, one slash: no middle", "znd://dsn/sch/t", "dsn", "ODBC", "sch", n, n, "t", "", "dsn.ODBC",
       "sch///", "znd://dsn.ODBC/sch///t"},
      {"znd, trailing slash: no object", "znd://dsn/a/", "dsn", "ODBC", "a", n, n, n, "", "dsn.ODBC", "a///",
       "znd://dsn.ODBC/a/"},
      {"znd, no source", "znd:///a/b/", "", "ODBC", "a", "b", n, n, "", ".ODBC", "a/b//", "znd:///a/b/"},
      {"znd, path components unescaped twice", "znd://dsn/s/%25C3%25A9", "dsn", "ODBC", "s", n, n, "\xC3\xA9",
       "", "dsn.ODBC", "s///", "znd://dsn.ODBC/s///%C3%A9"},
      {"znf, all components", "znf://fs.csv/src/a/b/c/t", "src", "csv", "a", "b", "c", "t", "fs", "fs.csv",
       "src/a/b/c/", "znf://fs.csv/src/a/b/c/t"},
      {"znf, no file source", "znf:///dir/file.csv", "dir", "", n, n, n, "file.csv", "", "", "dir////",
       "znf:///dir////file.csv"},
      {"znf, source and first only", "znf://fs/src/a/", "src", "", "a", n, n, n, "fs", "fs.", "src/a///",
       "znf://fs./src/a/"},
      {"znf, one slash: no second part", "znf://fs.x/src/t", "src", "x", n, n, n, "t", "fs", "fs.x", "src////",
       "znf://fs.x/src////t"},
  };
  for (const SplitRow& row : rows) {
    SCOPED_TRACE(row.name);
    Owned<ZnURI> uri = parseUri(row.uri);
    ASSERT_NE(uri, nullptr);
    ASSERT_TRUE(uri->isDataURI());
    auto* data = static_cast<ZnDataURI*>(uri.get());
    EXPECT_EQ(text(data->getSourceName()), row.sourceName);
    EXPECT_EQ(text(data->getSourceType()), row.sourceType);
    EXPECT_EQ(text(data->getFirstPart()), row.first);
    EXPECT_EQ(text(data->getSecondPart()), row.second);
    EXPECT_EQ(text(data->getMiddlePart()), row.middle);
    EXPECT_EQ(text(data->getObjectName()), row.object);
    EXPECT_EQ(text(data->getFileSource()), row.fileSource);
    // Without a file source a znf host is empty, while "fs" alone still gives "fs." with an empty
    // type.
    EXPECT_EQ(text(data->getHost()), row.host);
    EXPECT_EQ(text(data->getPath()), row.path);
    // getURIString returns the parsed text unchanged, while the escaped form is rebuilt from the
    // components.
    EXPECT_EQ(text(data->getURIString()), row.uri);
    // Path components are unescaped twice, so "%25C3%25A9" becomes the raw bytes C3 A9. The
    // escaped form writes them back escaped only once.
    EXPECT_EQ(text(data->getEscapedURIString()), row.escaped);

    // The free splitter agrees with the object.
    ZnbString scheme, sourceName, sourceType, first, second, middle, object, fileSource;
    // The free splitter returns true for data schemes and fills the outputs it is given.
    EXPECT_TRUE(getDataURIComponentsFromString(str(row.uri), &scheme, &sourceName, &sourceType, &first, &second,
                                               &middle, &object, &fileSource));
    EXPECT_EQ(text(sourceName), row.sourceName);
    EXPECT_EQ(text(middle), row.middle);
    EXPECT_EQ(text(object), row.object);

    // The escaped form reads back into the same components.
    Owned<ZnURI> back(getURIFromURIString(data->getEscapedURIString()));
    auto* again = static_cast<ZnDataURI*>(back.get());
    EXPECT_EQ(text(again->getObjectName()), text(data->getObjectName()));
    EXPECT_EQ(text(again->getFirstPart()), text(data->getFirstPart()));
    EXPECT_EQ(text(again->getSourceName()), text(data->getSourceName()));
  }
}

TEST(DataUriTest, OtherSchemesOnlyReportTheScheme) {
  // sourceName starts as "keep" to show that a non-data scheme sets only the scheme and leaves the
  // other outputs alone.
  ZnbString scheme, sourceName("keep", false);
  EXPECT_FALSE(getDataURIComponentsFromString(str("http://x/y"), &scheme, &sourceName, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr));
  EXPECT_EQ(text(scheme), "http");
  EXPECT_EQ(text(sourceName), "keep");
  // Data schemes are compared with regard to case: an upper-case text is a
  // data URI without components, which composes to nothing.
  EXPECT_FALSE(getDataURIComponentsFromString(str("ZND://dsn/t"), &scheme, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr));
  // Composing still returns an object for the upper-case scheme; only its string is empty.
  Owned<ZnDataURI> odd(getDataURIFromComponents(str("ZND"), str(""), str("dsn"), str(""), str(""), str(""), str(""),
                                                str("t")));
  EXPECT_EQ(text(odd->getURIString()), "");
}

// The rows show the composition rules. Trailing empty parts are dropped, leaving one closing
// slash. Gaps before a later part become empty segments, and an unknown scheme composes to
// nothing.
TEST(DataUriTest, ComposesEveryFormatFromComponents) {
  struct Row {
    const char* scheme;
    const char* fileSource;
    const char* sourceName;
    const char* sourceType;
    const char* first;
    const char* second;
    const char* middle;
    const char* object;
    const char* composed;
  } rows[] = {
      {"znd", "", "", "", "f", "s", "m", "o", "znd:///f/s/m/o"},
      {"znd", "", "", "", "f", "s", "m", "", "znd:///f/s/m/"},
      {"znd", "", "", "", "f", "s", "", "", "znd:///f/s/"},
      {"znd", "", "", "", "f", "", "", "", "znd:///f/"},
      {"znd", "", "", "T", "", "", "", "", "znd:///"},
      {"znd", "ignored", "src", "T", "f", "", "", "o", "znd://src.T/f///o"},
      {"znd", "", "src", "T", "f", "s", "m", "", "znd://src.T/f/s/m/"},
      {"znd", "", "src", "T", "f", "s", "", "", "znd://src.T/f/s/"},
      {"znd", "", "src", "T", "f", "", "", "", "znd://src.T/f/"},
      {"znd", "", "src", "", "", "", "", "", "znd://src./"},
      {"znf", "fs", "src", "T", "f", "s", "m", "o", "znf://fs.T/src/f/s/m/o"},
      {"znf", "fs", "src", "T", "f", "s", "m", "", "znf://fs.T/src/f/s/m/"},
      {"znf", "fs", "src", "T", "f", "s", "", "", "znf://fs.T/src/f/s/"},
      {"znf", "fs", "src", "T", "f", "", "", "", "znf://fs.T/src/f/"},
      {"znf", "fs", "src", "T", "", "", "", "", "znf://fs.T/src/"},
      {"znf", "fs", "", "", "", "", "", "", "znf://fs./"},
      {"znf", "", "src", "T", "f", "s", "m", "o", "znf:///src/f/s/m/o"},
      {"znf", "", "src", "", "f", "s", "m", "", "znf:///src/f/s/m/"},
      {"znf", "", "src", "", "f", "s", "", "", "znf:///src/f/s/"},
      {"znf", "", "src", "", "f", "", "", "", "znf:///src/f/"},
      {"znf", "", "", "", "", "", "", "", "znf:////"},
      {"other", "fs", "src", "T", "f", "s", "m", "o", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.composed);
    // For znd, an empty source drops the authority together with its type, a file source is
    // ignored, and an empty type leaves "src.". For znf, the authority is the file source and the
    // type, and without a file source the type is dropped as well.
    Owned<ZnDataURI> uri(getDataURIFromComponents(str(row.scheme), str(row.fileSource), str(row.sourceName),
                                                  str(row.sourceType), str(row.first), str(row.second),
                                                  str(row.middle), str(row.object)));
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(text(uri->getURIString()), row.composed);
    // With plain ASCII components the escaped and plain forms are the same.
    EXPECT_EQ(text(uri->getEscapedURIString()), row.composed);
  }
}

TEST(DataUriTest, ComponentsAreUnescapedAndEscapedFormTouchesOnlyNonAscii) {
  Owned<ZnDataURI> uri(getDataURIFromComponents(str("znd"), str(""), str("d%C3%A9v"), str("T"), str("a b"), str(""),
                                                str(""), str("t%C3%A9")));
  // Component input that is escaped is unescaped on the way in.
  EXPECT_EQ(text(uri->getSourceName()), "d\xC3\xA9v");
  EXPECT_EQ(text(uri->getObjectName()), "t\xC3\xA9");
  EXPECT_EQ(text(uri->getHost()), "d\xC3\xA9v.T");
  EXPECT_EQ(text(uri->getURIString()), "znd://d\xC3\xA9v.T/a b///t\xC3\xA9");
  // Only the non-ASCII bytes are percent-encoded; the space in "a b" stays as it is.
  EXPECT_EQ(text(uri->getEscapedURIString()), "znd://d%C3%A9v.T/a b///t%C3%A9");

  // The file source and the type are written as they are.
  Owned<ZnDataURI> file(getDataURIFromComponents(str("znf"), str("f%C3%A9"), str("s"), str("t%C3%A9"), str(""),
                                                 str(""), str(""), str("")));
  // Here the file source and the type keep their raw bytes even in the escaped form, and the
  // source name "s" opens the path.
  EXPECT_EQ(text(file->getEscapedURIString()), "znf://f\xC3\xA9.t\xC3\xA9/s/");
}

TEST(DataUriTest, QueryOfTheTextIsDroppedButValuesCanBeAdded) {
  Owned<ZnURI> uri = parseUri("znd://dsn/t?x=1#f");
  // The query and fragment of the parsed text are dropped.
  EXPECT_TRUE(uri->getQuery().isNull());
  EXPECT_TRUE(uri->getFragment().isNull());
  EXPECT_TRUE(uri->addQueryValue(str("k"), str("1"), nullptr));
  // Keys are compared with regard to case, so "K" is a second key.
  EXPECT_TRUE(uri->addQueryValue(str("K"), str("2"), nullptr));
  EXPECT_TRUE(uri->addQueryValue(str("k"), str("3"), nullptr));  // replaces, keeps its place
  EXPECT_EQ(text(uri->getQuery()), "k=3&K=2");
}

}  // namespace
