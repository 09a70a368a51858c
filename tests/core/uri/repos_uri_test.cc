// Repository URIs: "znr://server/folder/name(type)".

#include <gtest/gtest.h>

#include "core/uri/uri_test_util.h"
#include "znb/uri.h"

namespace {

using znb::testing::Owned;
using znb::testing::parseUri;
using znb::testing::str;
using znb::testing::text;

// Returns null both when the text gives no URI and when it gives another kind. The static cast
// rests on the isReposURI check before it.
Owned<ZnReposURI> parseRepos(const char* uri) {
  Owned<ZnURI> parsed = parseUri(uri);
  if (parsed == nullptr || !parsed->isReposURI()) return nullptr;
  return Owned<ZnReposURI>(static_cast<ZnReposURI*>(parsed.release()));
}

TEST(ReposUriTest, SplitsServerPathAndType) {
  struct Row {
    const char* name;
    const char* uri;
    const char* server;
    const char* path;
    const char* type;
    const char* objectName;
    bool root;
  } rows[] = {
      {"folder, name and type", "znr://srv/folder/name(Table)", "srv", "folder/name", "Table", "name", false},
      {"empty path is the root folder", "znr://srv/", "srv", "", "Folder", "", true},
      {"no parentheses: a folder without name", "znr://srv/folder/name", "srv", "", "Folder", "", true},
      {"type only", "znr://srv/(Job)", "srv", "", "Job", "", false},
      {"last parentheses count", "znr://srv/a(b)/c(T)", "srv", "a(b)/c", "T", "c", false},
      {"closing before opening: type to the end", "znr://srv/a)b(c", "srv", "a)b", "c", "a)b", false},
      {"escaped server and name", "znr://s%20v/f/n%2520x(T)", "s v", "f/n x", "T", "n x", false},
      {"leading slash stays in the object name", "znr://srv//x(T)", "srv", "/x", "T", "/x", false},
  };
  // Each row is checked against the parsed URI and against getPathURLComponentsFromString, which
  // splits the same text into scheme, server, path and type.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Owned<ZnReposURI> uri = parseRepos(row.uri);
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(text(uri->getServer()), row.server);
    EXPECT_EQ(text(uri->getHost()), row.server);
    // The path is unescaped twice over: in the escaped row "n%2520x" becomes "n%20x" and then "n
    // x".
    EXPECT_EQ(text(uri->getPath()), row.path);
    EXPECT_EQ(text(uri->getObjectType()), row.type);
    EXPECT_EQ(text(uri->getObjectName()), row.objectName);
    // In these rows only a URI with an empty path and the type "Folder" is a root folder; "(Job)"
    // with an empty path is not.
    EXPECT_EQ(uri->isRootFolder(), row.root);
    EXPECT_EQ(text(uri->getAuxiliary()), "");
    // The URI string is the text as given, whatever the components read.
    EXPECT_EQ(text(uri->getURIString()), row.uri);

    ZnbString scheme, server, name, type;
    // The name output receives the whole path, not just the object name.
    EXPECT_TRUE(getPathURLComponentsFromString(str(row.uri), &scheme, &server, &name, &type));
    EXPECT_EQ(text(scheme), "znr");
    EXPECT_EQ(text(name), row.path);
    EXPECT_EQ(text(type), row.type);
  }
}

TEST(ReposUriTest, ParentRootAndLocalForms) {
  Owned<ZnReposURI> uri = parseRepos("znr://srv/folder/sub/name(Table)?q=1#f");
  EXPECT_EQ(text(uri->getQuery()), "q=1");
  EXPECT_EQ(text(uri->getFragment()), "f");
  // The local form keeps path and type but leaves out the server, query and fragment.
  EXPECT_EQ(text(uri->getLocalURIString()), "znr:///folder/sub/name(Table)");

  Owned<ZnReposURI> parent(uri->getParentURI());
  ASSERT_NE(parent, nullptr);
  // A parent drops the last segment and its type. The new last segment becomes the object name,
  // with the type "Folder".
  EXPECT_EQ(text(parent->getURIString()), "znr://srv/folder/sub(Folder)");
  EXPECT_EQ(text(parent->getObjectName()), "sub");
  Owned<ZnReposURI> grandParent(parent->getParentURI());
  Owned<ZnReposURI> top(grandParent->getParentURI());  // "folder" has no "/": empty path
  EXPECT_EQ(text(top->getPath()), "");
  EXPECT_TRUE(top->isRootFolder());
  EXPECT_EQ(top->getParentURI(), nullptr);

  // The root keeps only the server, with an empty path and the type "Folder".
  Owned<ZnReposURI> root(uri->getRootURI());
  EXPECT_TRUE(root->isRootFolder());
  EXPECT_EQ(text(root->getURIString()), "znr://srv/(Folder)");
  EXPECT_EQ(text(root->getServer()), "srv");
}

TEST(ReposUriTest, BuiltFromComponents) {
  // Server and path given as components are unescaped, and the backslash becomes a slash.
  Owned<ZnReposURI> uri(getReposURIFromComponents(str("s%20v"), str("f\\n%C3%A9"), str("T")));
  EXPECT_EQ(text(uri->getHost()), "s v");
  EXPECT_EQ(text(uri->getPath()), "f/n\xC3\xA9");
  EXPECT_TRUE(uri->getScheme().isNull());
  EXPECT_EQ(text(uri->getURIString()), "znr://s v/f/n\xC3\xA9(T)");
  // Only the path is escaped in the escaped form; the space in the server stays.
  EXPECT_EQ(text(uri->getEscapedURIString()), "znr://s v/f/n%C3%A9(T)");
  EXPECT_EQ(text(uri->getLocalURIString()), "znr:///f/n\xC3\xA9(T)");
  // "Folder" exactly makes a root folder.
  EXPECT_FALSE(Owned<ZnReposURI>(getReposURIFromComponents(str("s"), str(""), str("folder")))->isRootFolder());
  EXPECT_TRUE(Owned<ZnReposURI>(getReposURIFromComponents(str("s"), str(""), str("Folder")))->isRootFolder());
}

TEST(ReposUriTest, OnlyTheLowerCaseSchemeSplits) {
  // The server output is preset, so the checks below show that a failed split leaves it untouched.
  ZnbString scheme, server("keep", false);
  // A null scheme output makes the split fail.
  EXPECT_FALSE(getPathURLComponentsFromString(str("znr://srv/a(T)"), nullptr, &server, nullptr, nullptr));
  // An upper-case scheme fails as well, but only after the scheme output has been written.
  EXPECT_FALSE(getPathURLComponentsFromString(str("ZNR://srv/a(T)"), &scheme, &server, nullptr, nullptr));
  EXPECT_EQ(text(scheme), "ZNR");
  EXPECT_EQ(text(server), "keep");
  // An upper-case text is still a repository URI, without components.
  Owned<ZnReposURI> upper = parseRepos("ZNR://srv/a(T)");
  ASSERT_NE(upper, nullptr);
  // The path stays empty, yet the URI string keeps the text.
  EXPECT_EQ(upper->getPath().length(), 0u);
  EXPECT_EQ(text(upper->getURIString()), "ZNR://srv/a(T)");
}

}  // namespace
