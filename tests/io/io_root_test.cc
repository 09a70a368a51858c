// The I/O library's root object: choosing a provider by scheme, loading the
// outside provider on first use, and the failures of the lookup.

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_test_support.h"
#include "testing/concat.h"
#include "testing/temp_dir.h"
#include "znb/txtfile.h"

namespace {

using znb::testing::concat;

using znb::testing::goodProviderDirectory;
using znb::testing::newRoot;
using znb::testing::noRawIOProviderDirectory;
using znb::testing::readAll;
using znb::testing::RootPtr;
using znb::testing::TempDir;
using znb::testing::TxtFilePtr;

constexpr int kUTF8 = ZnbEncodingUTF8;

class IORootTest : public znb::testing::IOTestBase {
 protected:
  // Opens `path` for reading through `root`; the text, or the error text
  // prefixed with "error: ".
  static std::string readThrough(ZnbIO* root, const std::string& path) {
    ZnbString error;
    TxtFilePtr file(root->openTextFile(ZnbString(path.c_str(), false), ZnbTxtFileRead, kUTF8, 0,
                                       &error));
    if (file == nullptr) return std::string("error: ") + error.asCstr();
    return readAll(file.get());
  }
};

TEST_F(IORootTest, PlainPathsAndFileURIsUseTheBuiltInProvider) {
  TempDir dir;
  const std::string path = dir.write("a.txt", "one\ntwo\n");
  RootPtr root = newRoot(dir.path());
  ASSERT_NE(root, nullptr);
  // The scheme "file" is found whatever its case; the URI's path is absolute.
  for (const std::string& name : {path, "file://" + path, "FILE://" + path,
                                  "File://localhost" + path}) {
    EXPECT_EQ(readThrough(root.get(), name), "one\ntwo\n") << name;
  }
}

TEST_F(IORootTest, SchemeWithoutProviderIsRefused) {
  TempDir dir;
  RootPtr root = newRoot(dir.path());
  ZnbString error;
  EXPECT_EQ(root->openTextFile(ZnbString("ftp://host/x.txt", true), ZnbTxtFileRead, kUTF8, 0,
                               &error),
            nullptr);
  EXPECT_STREQ(error.asCstr(), "Cannot open 'ftp://host/x.txt' as a text file: no provider handles it.");
  EXPECT_EQ(root->openDirectory(ZnbString("ftp://host/d", true), 0, &error), nullptr);
  EXPECT_STREQ(error.asCstr(), "Cannot list the directory 'ftp://host/d' (error -1).");
  // A work table is no file: no provider serves it.
  EXPECT_EQ(root->openTextFile(ZnbString("znwt://host/t", true), ZnbTxtFileWrite, kUTF8, 0, &error),
            nullptr);
  EXPECT_STREQ(error.asCstr(), "Cannot open 'znwt://host/t' as a text file: no provider handles it.");
  // Nothing is loaded for an unknown scheme, and the error argument may be omitted.
  EXPECT_EQ(root->openTextFile(ZnbString("ftp://host/x.txt", true), ZnbTxtFileRead, kUTF8, 0,
                               nullptr),
            nullptr);
}

TEST_F(IORootTest, KnownSchemeLoadsItsProviderOnFirstUse) {
  RootPtr root = newRoot(goodProviderDirectory());
  // A Hadoop text in any case is a Hadoop URI, whose scheme is "hadoop".
  EXPECT_EQ(readThrough(root.get(), "HADOOP:///a/b.txt"), "|a/b.txt\n");
  // The provider gets the Hadoop kind: its settings come back in its own order.
  EXPECT_EQ(readThrough(root.get(), "hadoop:///c?znBufSz=42, b = 'x y'"), "|c?b=x%20y,znBufSz=42\n");
  // Settings the Hadoop kind refuses make no URI: never a local file name.
  EXPECT_EQ(readThrough(root.get(), "hadoop:///c?znBufSz=many"),
            "error: Cannot open 'hadoop:///c?znBufSz=many' as a text file: no provider handles it.");
  // Listings go to the same provider.
  ZnbString error;
  EXPECT_EQ(root->openDirectory(ZnbString("hadoop:///dir", true), 0, &error), nullptr);
  EXPECT_STREQ(error.asCstr(), "test provider: no listing of dir");
  // The built-in provider still serves plain paths.
  TempDir dir;
  EXPECT_EQ(readThrough(root.get(), dir.write("x", "local\n")), "local\n");
}

TEST_F(IORootTest, MissingProviderLibraryIsTriedAgainLater) {
  TempDir dir;
  RootPtr root = newRoot(dir.path());
  const std::string expectedLibrary = dir.path() + "/libznhdp13.so";
  const std::string first = readThrough(root.get(), "hadoop:///f");
  EXPECT_NE(first.find(expectedLibrary), std::string::npos) << first;  // the loader's text
  EXPECT_EQ(readThrough(root.get(), "hadoop:///f"), first);

  std::filesystem::copy_file(goodProviderDirectory() + "/libznhdp13.so", expectedLibrary);
  EXPECT_EQ(readThrough(root.get(), "hadoop:///f"), "|f\n");
}

TEST_F(IORootTest, ProviderWithoutAnEntryPointIsUnloaded) {
  RootPtr root = newRoot(noRawIOProviderDirectory());
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(readThrough(root.get(), "hadoop:///f"), "error: Failed to locate IO provider entry.");
    ZnbString error;
    EXPECT_EQ(root->openDirectory(ZnbString("hadoop:///d", true), 0, &error), nullptr);
    EXPECT_STREQ(error.asCstr(), "Failed to locate IO provider entry.");
  }
}

TEST_F(IORootTest, ReleaseUnloadsWhatWasLoaded) {
  // Two roots load and release the provider in turn; each gets a working
  // library (a root's release must not leave the other one's entry dangling).
  RootPtr first = newRoot(goodProviderDirectory());
  RootPtr second = newRoot(goodProviderDirectory());
  EXPECT_EQ(readThrough(first.get(), "hadoop:///a/1"), "|a/1\n");
  EXPECT_EQ(readThrough(second.get(), "hadoop:///b/2"), "|b/2\n");
  first.reset();
  EXPECT_EQ(readThrough(second.get(), "hadoop:///b/3"), "|b/3\n");
}

class IORootConcurrencyTest : public IORootTest {};

TEST_F(IORootConcurrencyTest, OpensFromManyThreadsThroughOneRoot) {
  TempDir dir;
  const std::string local = dir.write("shared.txt", "shared\n");
  RootPtr root = newRoot(goodProviderDirectory());
  std::vector<std::thread> threads;
  std::vector<std::string> results(8 * 20);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Every thread races for the first provider load.
        const std::string uri = "hadoop:///h" + std::to_string(t) + "/" + std::to_string(i);
        const std::string text = i % 2 == 0 ? readThrough(root.get(), uri) : readThrough(root.get(), local);
        results[static_cast<size_t>(t * 20 + i)] = text;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 20; ++i) {
      const std::string expected =
          i % 2 == 0 ? concat("|h", t, "/", i, "\n") : "shared\n";
      EXPECT_EQ(results[static_cast<size_t>(t * 20 + i)], expected);
    }
  }
}

}  // namespace
