// Joining and splitting paths through the system layer's rules.

#include <string>

#include <gtest/gtest.h>

#include "znb/path.h"

namespace {

TEST(PathJoinTest, JoinsAndSplits) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  };
  // The trailing-separator case joins without doubling the slash. An empty directory gives the
  // bare name, and an absolute name replaces the directory outright.
  const Case cases[] = {{"/a/b", "c", "/a/b/c"}, {"/a/b/", "c", "/a/b/c"}, {"", "c", "c"},
                        {"/", "c", "/c"},        {"a", "/abs", "/abs"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(znbConcatPath(ZnbString(c.directory, true), ZnbString(c.name, true)).asCstr(),
                 c.joined)
        << c.directory << " + " << c.name;
  }
  // The name starts non-empty so the checks show that parsing overwrites it rather than keeping
  // the old text.
  ZnbString name("stale", true);
  EXPECT_STREQ(znbParsePath(ZnbString("/a/b/c.txt", true), &name).asCstr(), "/a/b");
  EXPECT_STREQ(name.asCstr(), "c.txt");
  // A path with no separator splits into an empty directory and the whole text as the name.
  EXPECT_STREQ(znbParsePath(ZnbString("c.txt", true), &name).asCstr(), "");  // bare name
  EXPECT_STREQ(name.asCstr(), "c.txt");
  // A null name pointer is accepted, and only the directory part comes back.
  EXPECT_STREQ(znbParsePath(ZnbString("/a/b", true), nullptr).asCstr(), "/a");
}

TEST(PathJoinTest, LongPathsUseTheHeap) {
  // Past the 256-byte stack buffers.
  const std::string directory = "/" + std::string(300, 'd');
  // Joined, this is 1 + 300 + 1 + 400 = 702 bytes.
  const std::string file = std::string(400, 'n');
  const ZnbString joined = znbConcatPath(ZnbString(directory.c_str(), true), ZnbString(file.c_str(), true));
  EXPECT_EQ(std::string(joined.asCstr()), directory + "/" + file);
  ZnbString name;
  EXPECT_EQ(std::string(znbParsePath(joined, &name).asCstr()), directory);
  EXPECT_EQ(std::string(name.asCstr()), file);
}

}  // namespace
