// Separator conversion of paths.

#include "znb/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The rows mix both separators, keep a leading double backslash as a double slash, and leave
// multibyte UTF-8 bytes untouched, so only separator bytes change.
TEST(PathConvertTest, ReplacesEverySeparator) {
  struct Row {
    const char* input;
    const char* slashes;
    const char* backslashes;
  } rows[] = {
      {"c:\\data\\x.txt", "c:/data/x.txt", "c:\\data\\x.txt"},
      {"a/b\\c", "a/b/c", "a\\b\\c"},
      {"plain", "plain", "plain"},
      {"\\\\host\\share", "//host/share", "\\\\host\\share"},
      {"d\xC3\xA9j\xC3\xA0/vu", "d\xC3\xA9j\xC3\xA0/vu", "d\xC3\xA9j\xC3\xA0\\vu"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    ZnbString out;
    // The same output is reused for both conversions, and each call replaces its whole content.
    EXPECT_TRUE(convertBackSlashesToSlashes(ZnbString(row.input, false), &out));
    EXPECT_STREQ(out.asCstr(), row.slashes);
    EXPECT_TRUE(convertSlashesToBackSlashes(ZnbString(row.input, false), &out));
    EXPECT_STREQ(out.asCstr(), row.backslashes);
  }
}

TEST(PathConvertTest, EmptyOrNullPathGivesFalseAndAnEmptyResult) {
  // A default-constructed string and an empty string both count as empty. The call returns false
  // yet still sets the output to a non-null empty text, dropping "old".
  for (const ZnbString& path : {ZnbString(), ZnbString("", false)}) {
    ZnbString out("old", false);
    EXPECT_FALSE(convertBackSlashesToSlashes(path, &out));
    EXPECT_FALSE(out.isNull());
    EXPECT_EQ(out.length(), 0u);
    out.assign("old");
    EXPECT_FALSE(convertSlashesToBackSlashes(path, &out));
    EXPECT_EQ(out.length(), 0u);
  }
  // A null output pointer also gives false, even for a path that could be converted.
  EXPECT_FALSE(convertBackSlashesToSlashes(ZnbString("a\\b", false), nullptr));
}

}  // namespace
