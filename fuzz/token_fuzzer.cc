// Serialized subjects: asReanimate on any bytes. Input: a selector byte,
// then
//   0: the rest is the token as given;
//   1: the rest is pairs (position byte, xor byte), applied to a real token of
//      this process (positions scaled to its length);
//   2: the rest is a payload, signed with the installation's key, so the
//      payload reader behind the signature check gets fuzzed too.
//
// Checked: nothing crashes or leaks; a real token reanimates the identity it
// was made for; a real token changed in any byte never reanimates; whatever
// reanimates names the one user of the directory.
//
// The process gets a fixed key (bytes 0, 1, ..., 31) in a private key file
// and a small directory in a temporary folder; the seeds in corpus/token/
// were signed with that key.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "hvtk.h"
#include "hvtk_admin.h"
#include "hvtk_subject.h"
#include "tests/testing/token_signer.h"

namespace {

std::string testKey() {
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  return key;
}

struct Setup {
  std::string token;
  std::string userId;
};

// The key, the directory with its one user "fuzz", and a real token of it.
const Setup& setup() {
  static const Setup* ready = [] {
    char pattern[] = "/tmp/znb_fuzz_token_XXXXXX";
    if (mkdtemp(pattern) == nullptr) znb::fuzz::fail("mkdtemp failed");
    static const std::string dir = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    const std::string keyPath = dir + "/pwkey.bin";
    std::ofstream(keyPath, std::ios::binary) << testKey();
    chmod(keyPath.c_str(), 0600);
    dkSetKeyValue("TKN/PW_KEY_FILE", keyPath.c_str());
    dkTestForgetPasswordKey();
    const std::string location = "sqlite://" + dir + "/directory.db";
    DkDirectorySettings settings;
    settings.scryptLogN = 10;
    DkDirectory* directory = nullptr;
    if (dkDirectoryCreate(location.c_str(), &settings, &directory) != 0) {
      znb::fuzz::fail("directory not created", dkDirectoryLastOpenError());
    }
    if (dkDirectoryAddUser(directory, "fuzz", "fuzz-pw", "", nullptr) != 0) {
      znb::fuzz::fail("user not added", dkDirectoryGetErrorMessage(directory));
    }
    dkDirectoryClose(directory);
    ASSubject* subject = nullptr;
    if (asAuthenticate(location.c_str(), -1, "fuzz", -1, "fuzz-pw", -1, 1, &subject) != 0) {
      znb::fuzz::fail("authentication failed", subject ? asSubjectGetErrorMessage(subject) : "");
    }
    const char* token = nullptr;
    if (asSubjectSerialize(subject, &token) != 0) znb::fuzz::fail("serialize failed", asSubjectGetErrorMessage(subject));
    Setup* made = new Setup{token, asSubjectGetID(subject)};
    asSubjectDestroy(subject);
    return made;
  }();
  return *ready;
}

// Reanimates `token`; true on success, after checking whom it names.
bool reanimates(const std::string& token) {
  ASSubject* subject = nullptr;
  const int rc = asReanimate(token.data(), static_cast<int>(token.size()), &subject);
  if (rc == 0) {
    ZNB_FUZZ_CHECK(subject != nullptr, "success without a subject", token);
    ZNB_FUZZ_CHECK(setup().userId == asSubjectGetID(subject), "reanimated a stranger", token);
    ZNB_FUZZ_CHECK(std::strcmp(asSubjectGetName(subject), "fuzz") == 0, "reanimated a stranger", token);
  } else if (subject != nullptr) {
    ZNB_FUZZ_CHECK(asSubjectGetErrorMessage(subject)[0] != '\0', "failure without a text", token);
  }
  asSubjectDestroy(subject);
  return rc == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& real = setup();
  znb::fuzz::Input in(data, size);
  switch (in.pick(3)) {
    case 0:
      reanimates(in.rest());
      break;
    case 1: {
      std::string token = real.token;
      while (in.remaining() >= 2) {
        const size_t at = in.byte() * token.size() / 256;
        token[at] = static_cast<char>(token[at] ^ in.byte());
      }
      ZNB_FUZZ_CHECK(reanimates(token) == (token == real.token), "altered token accepted or real one refused",
                     token);
      break;
    }
    default:
      reanimates(znb::testing::signedToken(testKey(), in.rest()));
      break;
  }
  return 0;
}
