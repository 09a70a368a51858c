// Server-reference URIs and the query handler.

#include <gtest/gtest.h>

#include "core/uri/uri_test_util.h"
#include "testing/concat.h"
#include "znb/uri.h"

namespace {

using znb::testing::concat;

using znb::testing::Owned;
using znb::testing::parseUri;
using znb::testing::str;
using znb::testing::text;

// Ownership leaves parsed only after the cast succeeds. For a text that parses to another kind,
// parsed keeps the object and an empty Owned is returned, so the tests can assert on null.
Owned<ZnHVSRefURI> parseRef(const char* uri) {
  Owned<ZnURI> parsed = parseUri(uri);
  auto* ref = dynamic_cast<ZnHVSRefURI*>(parsed.get());
  if (ref != nullptr) parsed.release();
  return Owned<ZnHVSRefURI>(ref);
}

TEST(HVSRefUriTest, ComponentsAndProperties) {
  Owned<ZnHVSRefURI> uri = parseRef("HVSREF://srv/folder/obj?ObjectType=Job&ServiceType=Batch#frag");
  ASSERT_NE(uri, nullptr);
  // The scheme reads in lower case although the text writes it in capitals. getURIString below
  // keeps the capitals, while the escaped form writes the scheme in lower case.
  EXPECT_EQ(text(uri->getScheme()), "hvsref");
  EXPECT_EQ(text(uri->getServer()), "srv");
  EXPECT_EQ(text(uri->getPath()), "folder/obj");
  EXPECT_EQ(text(uri->getFragment()), "frag");
  EXPECT_EQ(text(uri->getObjectName()), "obj");
  EXPECT_EQ(text(uri->getObjectType()), "Job");
  EXPECT_EQ(text(uri->getServiceType()), "Batch");
  // The local form leaves out the server and the fragment but keeps the query.
  EXPECT_EQ(text(uri->getLocalURIString()), "hvsref:///folder/obj?ObjectType=Job&ServiceType=Batch");
  EXPECT_EQ(text(uri->getURIString()), "HVSREF://srv/folder/obj?ObjectType=Job&ServiceType=Batch#frag");
  EXPECT_EQ(text(uri->getEscapedURIString()), "hvsref://srv/folder/obj?ObjectType=Job&ServiceType=Batch#frag");

  ZnbString server, path, query, fragment;
  // Only the path comes back unescaped here ("a%20b" gives "a b"); query and fragment hold no
  // escapes to tell.
  EXPECT_TRUE(getHVSRefURIComponentsFromString(str("hvsref://srv/a%20b?k=v#f"), &server, &path, &query, &fragment));
  EXPECT_EQ(text(server), "srv");
  EXPECT_EQ(text(path), "a b");
  EXPECT_EQ(text(query), "k=v");
  EXPECT_EQ(text(fragment), "f");
}

TEST(HVSRefUriTest, MissingPropertiesAndRepeatedKeys) {
  Owned<ZnHVSRefURI> bare = parseRef("hvsref://srv/obj");
  // The two property getters differ for a missing key: the object type is null, while the service
  // type is an empty, non-null text.
  EXPECT_TRUE(bare->getObjectType().isNull());
  EXPECT_FALSE(bare->getServiceType().isNull());
  EXPECT_EQ(bare->getServiceType().length(), 0u);

  // Keys match exactly, and the first of repeated keys counts.
  Owned<ZnHVSRefURI> repeated = parseRef("hvsref://srv/obj?objecttype=x&ObjectType=A&ObjectType=B");
  // "objecttype" does not match, so of the two exact keys the first, "A", is read.
  EXPECT_EQ(text(repeated->getObjectType()), "A");
  EXPECT_EQ(text(repeated->getServiceType()), "");
}

TEST(HVSRefUriTest, ParentsDropQueryAndEndAtTheEmptyPath) {
  Owned<ZnHVSRefURI> uri = parseRef("hvsref://srv/a/b?ObjectType=Job#f");
  // The parent drops the last path segment together with query and fragment.
  Owned<ZnHVSRefURI> parent(uri->getParentURI());
  EXPECT_EQ(text(parent->getURIString()), "hvsref://srv/a");
  EXPECT_TRUE(parent->getQuery().isNull());
  Owned<ZnHVSRefURI> top(parent->getParentURI());
  EXPECT_EQ(text(top->getPath()), "");
  // A URI whose path is empty has no parent, which ends the chain.
  EXPECT_EQ(top->getParentURI(), nullptr);
}

TEST(HVSRefUriTest, BuiltFromComponentsAndEscaped) {
  // The path given as a component is unescaped ("a%20b" becomes "a b"), while the query is kept as
  // given.
  Owned<ZnHVSRefURI> uri(getHVSRefURIFromComponents(str("srv"), str("a%20b/c d"), str("Object Type=x&y")));
  EXPECT_EQ(text(uri->getPath()), "a b/c d");
  EXPECT_EQ(text(uri->getURIString()), "hvsref://srv/a b/c d?Object Type=x&y");
  // The query is rebuilt through a handler: the segment without "=" goes.
  EXPECT_EQ(text(uri->getEscapedURIString()), "hvsref://srv/a%20b/c%20d?Object%20Type=x");

  ZnbString error;
  // The space in the key is escaped as "%20" and the value's "=" as "%3D". The query then holds
  // only this pair, the earlier value of the same key being replaced.
  EXPECT_TRUE(uri->addQueryValue(str("Object Type"), str("y=z"), &error));
  EXPECT_EQ(text(uri->getQuery()), "Object%20Type=y%3Dz");
  // "<null>" is how text shows a null value: the key "Object Type" is not "ObjectType", so no
  // object type is found.
  EXPECT_EQ(text(uri->getObjectType()), "<null>");

  // A fragment behind an empty query reads back as a fragment.
  Owned<ZnHVSRefURI> back = parseRef("hvsref://srv/p#a%3Fb");
  // The escaped "?" in the fragment stays escaped, so reading the text again cannot take it for
  // the start of a query.
  EXPECT_EQ(text(back->getEscapedURIString()), "hvsref://srv/p#a%3Fb");
}

// ---- Query handler -----------------------------------------------------------------

std::string pairs(ZnURIQueryHandler* handler) {
  // Indices are walked from 0 until get returns false, so the result lists every stored pair in
  // order.
  std::string all;
  ZnbString key, value;
  for (int i = 0; handler->get(i, &key, &value); ++i) all += concat("[", text(key), "|", text(value), "]");
  return all;
}

TEST(UriQueryHandlerTest, ParsesSegmentsInOrder) {
  struct Row {
    const char* query;
    const char* pairs;
  } rows[] = {
      {"a=1&b=2", "[a|1][b|2]"},
      {"&x&=y&c=3&&d=", "[c|3][d|]"},  // no "=", "=" first, empty segments: skipped
      {"k%20=v%26&e=a=b", "[k |v&][e|a=b]"},
      {"a=1&", "[a|1]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    // true keeps repeated keys; the rows show which segments are dropped before any pair is
    // stored.
    Owned<ZnURIQueryHandler> handler(getURIQueryHandler(str(row.query), true));
    EXPECT_EQ(pairs(handler.get()), row.pairs);
  }
  Owned<ZnURIQueryHandler> handler(getURIQueryHandler(str("a=1&b=2"), false));
  EXPECT_EQ(handler->getCount(), 2);
  EXPECT_EQ(text(handler->getQueryString()), "a=1&b=2");
  // Indices past the end and negative ones give false, even with null output pointers.
  EXPECT_FALSE(handler->get(2, nullptr, nullptr));
  EXPECT_FALSE(handler->get(-1, nullptr, nullptr));
}

TEST(UriQueryHandlerTest, AddReplacesOrAppends) {
  Owned<ZnURIQueryHandler> unique(getURIQueryHandler(str("a=1&b=2"), false));
  // With repeated keys refused, an existing key has its value replaced in place: "a" stays first,
  // now with "3".
  EXPECT_TRUE(unique->add(str("a"), str("3")));
  EXPECT_TRUE(unique->add(str("A"), str("4")));  // keys compared with regard to case
  EXPECT_EQ(text(unique->getQueryString()), "a=3&b=2&A=4");
  // Parsing more text into the same handler follows the same rule.
  EXPECT_TRUE(unique->parse(str("b=5")));
  EXPECT_EQ(text(unique->getQueryString()), "a=3&b=5&A=4");

  Owned<ZnURIQueryHandler> many(getURIQueryHandler(str("a=1&b=2"), true));
  EXPECT_TRUE(many->add(str("a"), str("3")));
  // With repeated keys kept, the same key is appended as a new pair at the end.
  EXPECT_EQ(text(many->getQueryString()), "a=1&b=2&a=3");
}

TEST(UriQueryHandlerTest, RebuildEscapesSeparatorsAndReadsBack) {
  // A handler made from a null string starts with no pairs.
  Owned<ZnURIQueryHandler> handler(getURIQueryHandler(ZnbString(), false));
  handler->add(str("k&="), str("v w#\xC3\xA9"));
  handler->add(str("bad"), str("x\xFFy"));  // cannot be escaped: written as it is
  const ZnbString query = handler->getQueryString();
  // "&" and "=" in the key are escaped, so they cannot split the pair when it is read back.
  EXPECT_EQ(text(query), "k%26%3D=v%20w%23%C3%A9&bad=x\xFFy");
  Owned<ZnURIQueryHandler> back(getURIQueryHandler(query, true));
  // A second handler reading the built query gives each key and value back unescaped.
  EXPECT_EQ(pairs(back.get()), "[k&=|v w#\xC3\xA9][bad|x\xFFy]");
}

}  // namespace
