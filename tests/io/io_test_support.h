// What the I/O library's tests share: the message catalog for their suites,
// root objects of their own (each with its own provider directory) and the
// folders of the test provider libraries.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/io_binding.h"
#include "znb/txtfile.h"
#include "znmsg112.h"

namespace znb::testing {

// The folders holding the complete test provider and the one without
// "createRawIO", each as libznhdp13.so.
inline std::string goodProviderDirectory() {
  return std::string(ZNB_BINARY_DIR) + "/test-providers/good";
}
inline std::string noRawIOProviderDirectory() {
  return std::string(ZNB_BINARY_DIR) + "/test-providers/no_raw_io";
}

struct RootRelease {
  void operator()(ZnbIO* root) const { root->release(); }
};
using RootPtr = std::unique_ptr<ZnbIO, RootRelease>;

struct TxtFileRelease {
  void operator()(ZnbTxtFile* file) const { file->release(); }
};
using TxtFilePtr = std::unique_ptr<ZnbTxtFile, TxtFileRelease>;

// A new root object of the bound I/O library that loads providers from
// `providerDirectory`.
inline RootPtr newRoot(const std::string& providerDirectory) {
  bindIOLibrary();
  const std::string library = ioLibraryDirectory() + "/libznbio311.so";
  // Already loaded by the binding; this only takes one more reference.
  static void* const handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  using Initialize = ZnbIO* (*)(const char*);
  auto* initialize = reinterpret_cast<Initialize>(dlsym(handle, "ZnbIOInitialize"));
  EXPECT_NE(initialize, nullptr);
  return RootPtr(initialize == nullptr ? nullptr : initialize(providerDirectory.c_str()));
}

// Reads the whole text file as lines joined with "\n" (one after each line).
inline std::string readAll(ZnbTxtFile* file) {
  std::string text;
  char* line = nullptr;
  bool lineEnd = false;
  int n;
  while ((n = file->readln(-1, &line, &lineEnd)) > 0 || lineEnd) {
    text.append(line, static_cast<size_t>(n));
    if (lineEnd) text.push_back('\n');
  }
  EXPECT_EQ(n, 0) << file->getErrorMessage().asCstr();
  return text;
}

// A suite whose failure texts come from the shipped English catalog.
class IOTestBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("ZENARO_ERROR_LOCATION", ZNB_SOURCE_DIR "/share/msg", 1);
    setenv("ZENARO_ERROR_LOCALE", "en_US", 1);
    unsetenv("ZENARO_ERROR_LEVEL");
    const char* error = nullptr;
    ASSERT_EQ(znmsg112_initialize(&error), 0) << error;
  }
  static void TearDownTestSuite() { znmsg112_terminate(); }
};

}  // namespace znb::testing
