/*
 * Tests the password codec. asEncodePW turns a text into "{ZNPW1}" followed by base64, and
 * asDecodePW reverses that or returns any text without the prefix unchanged. Each test sets
 * ZNEXEC_HOME to a fresh folder and resets the settings and the cached key, so the first call that
 * needs a key reads or creates etc/pwkey.bin there. The tests cover sizes and the two-call
 * capacity pattern, a result code for each kind of damage, the key file's mode and length checks,
 * a setting that names another key file, and one key shared across processes and threads.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hvtk.h"

namespace {

namespace fs = std::filesystem;

// Each test gets an installation home of its own with an empty etc/, and a
// toolkit that has not read a key yet.
class PasswordCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under the suite's temporary folder, where the leak check looks.
    std::string pattern = (fs::temp_directory_path() / "znb_pwcodec_XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the new folder's path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    fs::create_directory(home_ / "etc");
    setenv("ZNEXEC_HOME", home_.c_str(), 1);
    dkTestResetSettings();
    // Without this, a key read by an earlier test would still be in use.
    dkTestForgetPasswordKey();
  }
  void TearDown() override {
    dkTestResetSettings();
    dkTestForgetPasswordKey();
    unsetenv("ZNEXEC_HOME");
    fs::remove_all(home_);
  }

  fs::path keyPath() const { return home_ / "etc" / "pwkey.bin"; }

  static std::string encode(const std::string& plain) {
    std::vector<char> out(1024 + plain.size() * 2);
    // The capacity is one less than the buffer, which leaves the byte for the NUL, as
    // CapacityAndBytesNeeded shows.
    const int rc = asEncodePW(plain.c_str(), kAsPWMethodAesGcm, out.data(), static_cast<int>(out.size() - 1));
    EXPECT_EQ(rc, 0) << asPWLastError();
    return out.data();
  }
  // The result code, and the decoded text in *plain.
  static int decode(const std::string& encoded, std::string* plain) {
    // The capacity equals the encoded length. A passed-through text has exactly that length, and a
    // decoded text is shorter than its encoding.
    std::vector<char> out(encoded.size() + 1, 'x');
    const int rc = asDecodePW(encoded.c_str(), out.data(), static_cast<int>(encoded.size()));
    *plain = out.data();
    return rc;
  }

  void writeKeyFile(const std::string& bytes, mode_t mode) const {
    // The stream is a temporary, so it closes and writes everything before chmod runs.
    std::ofstream(keyPath(), std::ios::binary) << bytes;
    ASSERT_EQ(chmod(keyPath().c_str(), mode), 0);
  }

  fs::path home_;
};

TEST_F(PasswordCodecTest, RoundTripsTextsOfEveryKind) {
  std::string binaryish;
  // Bytes 1 to 255, every value except NUL, since texts travel as NUL-terminated C strings.
  for (int i = 1; i < 256; ++i) binaryish.push_back(static_cast<char>(i));
  const std::vector<std::string> plains = {
      "", "p", "secret", "pass word;with=signs{}", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91",
      std::string(10 * 1024, 'k'), binaryish, "{ZNPW1}looks-encoded",
  };
  for (const std::string& plain : plains) {
    const std::string encoded = encode(plain);
    EXPECT_EQ(encoded.rfind("{ZNPW1}", 0), 0u) << encoded;
    // The size is the 7-character prefix plus base64 of 28 + n bytes, padded to groups of 4. For
    // "secret" (n = 6) that is 7 + 36 / 3 * 4 = 55.
    EXPECT_EQ(encoded.size(), 7 + (28 + plain.size() + 2) / 3 * 4);
    std::string decoded;
    EXPECT_EQ(decode(encoded, &decoded), 0) << asPWLastError();
    EXPECT_EQ(decoded, plain);
  }
}

TEST_F(PasswordCodecTest, EncodingsOfOneTextDifferByTheirNonce) {
  const std::string first = encode("same");
  const std::string second = encode("same");
  EXPECT_NE(first, second);
  // Characters 7 to 22 are the base64 of the payload's first 12 bytes, and two encodings of "same"
  // must differ there as well.
  EXPECT_NE(first.substr(7, 16), second.substr(7, 16));
}

// The two-call pattern: a too-small capacity gives the size with the NUL, and
// that size as capacity succeeds; decoding needs room for the plain text.
TEST_F(PasswordCodecTest, CapacityAndBytesNeeded) {
  const std::string plain(600, 'a');
  // For 600 bytes: 7 + 630 / 3 * 4 = 847 characters.
  const size_t length = 7 + (28 + plain.size() + 2) / 3 * 4;
  std::vector<char> small(512, '#');
  // Capacity 511 is too small, so the call returns the bytes needed, 848 with the NUL, and writes
  // nothing.
  const int needed = asEncodePW(plain.c_str(), kAsPWMethodAesGcm, small.data(), 511);
  EXPECT_EQ(needed, static_cast<int>(length + 1));
  EXPECT_EQ(small[0], '#');  // untouched
  std::vector<char> big(static_cast<size_t>(needed) + 1);
  ASSERT_EQ(asEncodePW(plain.c_str(), kAsPWMethodAesGcm, big.data(), needed), 0);
  EXPECT_EQ(std::strlen(big.data()), length);

  // Exactly the length fits (the buffer holds capacity + 1 bytes).
  std::vector<char> exact(length + 1);
  // Capacity 847 with a buffer of 848 bytes is just enough.
  EXPECT_EQ(asEncodePW(plain.c_str(), kAsPWMethodAesGcm, exact.data(), static_cast<int>(length)), 0);
  // For an empty text the formula gives 7 + 40 = 47 characters, or 48 with the NUL, so capacity 0
  // returns that minimum.
  EXPECT_EQ(asEncodePW("", kAsPWMethodAesGcm, exact.data(), 0), kAsPWMinEncodedSize);

  std::vector<char> out(601, '#');
  // For decoding, the capacity counts plain characters without the NUL: 599 is short of 600 and
  // fails, and a failure still writes a NUL at out[0].
  EXPECT_EQ(asDecodePW(big.data(), out.data(), 599), kAsPWBufferTooSmall);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(asDecodePW(big.data(), out.data(), 600), 0);
  EXPECT_EQ(std::string(out.data()), plain);
  // Passing a text through also needs room: "plain" has 5 characters, one more than the capacity.
  EXPECT_EQ(asDecodePW("plain", out.data(), 4), kAsPWBufferTooSmall);
}

TEST_F(PasswordCodecTest, RefusesBadArgumentsAndMethods) {
  char out[256];
  EXPECT_EQ(asEncodePW("x", 10, out, 255), kAsPWBadMethod);
  // The message names the refused method number.
  EXPECT_NE(std::string(asPWLastError()).find("10"), std::string::npos);
  EXPECT_EQ(asEncodePW(nullptr, kAsPWMethodAesGcm, out, 255), kAsPWBadArgument);
  EXPECT_EQ(asEncodePW("x", kAsPWMethodAesGcm, nullptr, 255), kAsPWBadArgument);
  EXPECT_EQ(asDecodePW(nullptr, out, 255), kAsPWBadArgument);
  EXPECT_EQ(asDecodePW("x", out, -1), kAsPWBadArgument);
}

TEST_F(PasswordCodecTest, ForeignTextComesBackUnchanged) {
  // Any text that does not begin with the exact prefix is foreign, including one with a leading
  // space or a missing "{".
  for (const std::string text : {"", "plain password", "ZNPW1}abc", " {ZNPW1}x"}) {
    std::string decoded = "junk";
    EXPECT_EQ(decode(text, &decoded), 0);
    EXPECT_EQ(decoded, text);
  }
  // These texts never load or create a key.
  EXPECT_FALSE(fs::exists(keyPath()));  // passing through needs no key
}

// Every one-character change and every truncation is refused. A change of the
// leading "{" makes a foreign text, which comes back as it is: never the
// original plain text.
TEST_F(PasswordCodecTest, RefusesEveryAlterationAndTruncation) {
  const std::string plain = "correct horse";
  const std::string encoded = encode(plain);
  // The replacements cover base64 letters, digits and symbols, padding, braces, a control byte, a
  // high byte and a space.
  const std::string replacements = "A/+=0z{}\x01\xff ";
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    for (const char c : replacements) {
      if (c == encoded[i]) continue;
      std::string altered = encoded;
      altered[i] = c;
      const int rc = decode(altered, &decoded);
      // At position 0 the text loses its prefix and so passes through as is.
      if (i == 0) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(decoded, altered);
      } else {
        EXPECT_NE(rc, 0) << "position " << i << " char " << static_cast<int>(c);
        // Even on failure the output must never hold the plain text.
        EXPECT_NE(decoded, plain);
      }
    }
  }
  for (size_t length = 1; length < encoded.size(); ++length) {
    EXPECT_NE(decode(encoded.substr(0, length), &decoded), 0) << length;
    // A failed decode leaves the output empty.
    EXPECT_EQ(decoded, "");
  }
  // Characters after a valid encoding make it invalid as well.
  EXPECT_NE(decode(encoded + "A", &decoded), 0);
  EXPECT_NE(decode(encoded + "\n", &decoded), 0);
}

TEST_F(PasswordCodecTest, NamesEachKindOfDamage) {
  const std::string encoded = encode("x");
  struct Case {
    std::string text;
    int code;
  };
  // In order: an unknown version tag, a lone "{", a '*' inside the base64, four characters that
  // hold only 3 bytes against the 28 fixed ones, and a changed character at index 11 that keeps
  // the base64 valid, so that only the authentication check fails.
  const Case cases[] = {
      {"{ZNPW2}" + encoded.substr(7), kAsPWBadVersion},
      {"{", kAsPWBadVersion},
      {"{ZNPW1}AAA*" + encoded.substr(11), kAsPWBadBase64},
      {"{ZNPW1}AAAA", kAsPWTruncated},
      {encoded.substr(0, 11) + (encoded[11] == 'A' ? "B" : "A") + encoded.substr(12), kAsPWTagMismatch},
  };
  std::string decoded;
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.text, &decoded), c.code) << c.text;
    EXPECT_STRNE(asPWLastError(), "");
  }
  EXPECT_EQ(decode(encoded, &decoded), 0);
  // A successful call clears the last error.
  EXPECT_STREQ(asPWLastError(), "");
}

TEST_F(PasswordCodecTest, CreatesThePrivateKeyFileOnFirstUse) {
  const std::string encoded = encode("x");
  struct stat info;
  ASSERT_EQ(stat(keyPath().c_str(), &info), 0);
  // Only the owner may read and write the file, and it holds exactly 32 bytes.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  // Creation leaves no other file in etc.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "etc"), fs::directory_iterator()), 1);

  // A fresh read of the same file decodes what the first key encoded; another
  // key refuses it.
  dkTestForgetPasswordKey();
  std::string decoded;
  EXPECT_EQ(decode(encoded, &decoded), 0);
  EXPECT_EQ(decoded, "x");
  dkTestForgetPasswordKey();
  writeKeyFile(std::string(32, '\x07'), 0600);
  // Another 32-byte key passes the file checks but fails the tag check.
  EXPECT_EQ(decode(encoded, &decoded), kAsPWTagMismatch);
}

TEST_F(PasswordCodecTest, RefusesKeyFilesOthersCanReachOrOfTheWrongLength) {
  struct Case {
    std::string bytes;
    mode_t mode;
    const char* text;
  };
  // Any group or other permission bit is refused, and so is any length other than 32, including an
  // empty file.
  const Case cases[] = {
      {std::string(32, 'k'), 0644, "has mode 0644"},
      {std::string(32, 'k'), 0620, "has mode 0620"},
      {std::string(32, 'k'), 0602, "has mode 0602"},
      {std::string(31, 'k'), 0600, "holds 31 bytes"},
      {std::string(33, 'k'), 0600, "holds 33 bytes"},
      {std::string(), 0600, "holds 0 bytes"},
  };
  for (const Case& c : cases) {
    dkTestForgetPasswordKey();
    writeKeyFile(c.bytes, c.mode);
    char out[256];
    EXPECT_EQ(asEncodePW("x", kAsPWMethodAesGcm, out, 255), kAsPWKeyFile);
    EXPECT_NE(std::string(asPWLastError()).find(c.text), std::string::npos) << asPWLastError();
    // The message also names the key file's path.
    EXPECT_NE(std::string(asPWLastError()).find(keyPath().string()), std::string::npos);
    // Decoding a prefixed text needs the key too, so it fails the same way.
    EXPECT_EQ(asDecodePW("{ZNPW1}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", out, 255), kAsPWKeyFile);
  }
  // A failed read is retried once the file is put right.
  ASSERT_EQ(chmod(keyPath().c_str(), 0600), 0);
  writeKeyFile(std::string(32, 'k'), 0600);
  std::string decoded;
  EXPECT_EQ(decode(encode("again"), &decoded), 0);
  EXPECT_EQ(decoded, "again");
}

TEST_F(PasswordCodecTest, KeyFileNamedBySettingOrMissingHome) {
  const fs::path named = home_ / "other.key";
  // The setting moves the key file out of etc.
  ASSERT_EQ(dkSetKeyValue("TKN/PW_KEY_FILE", named.c_str()), 0);
  encode("x");
  EXPECT_TRUE(fs::exists(named));
  EXPECT_FALSE(fs::exists(keyPath()));

  dkTestResetSettings();
  dkTestForgetPasswordKey();
  // With neither the setting nor ZNEXEC_HOME, there is no place for the key.
  unsetenv("ZNEXEC_HOME");
  char out[256];
  EXPECT_EQ(asEncodePW("x", kAsPWMethodAesGcm, out, 255), kAsPWKeyFile);
  EXPECT_NE(std::string(asPWLastError()).find("ZNEXEC_HOME"), std::string::npos);
}

// Processes that create the key file at once all end with the same key: each
// decodes what every other one encoded.
TEST_F(PasswordCodecTest, ConcurrentCreatorsShareOneKey) {
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child encodes, writes its result to a file of its own under home_, and reports the code
    // as its exit status. _exit skips the exit handlers and the test framework's shutdown in the
    // child, and the stream has already flushed at the end of its statement.
    if (pid == 0) {
      char out[256];
      const int rc = asEncodePW("shared", kAsPWMethodAesGcm, out, 255);
      const fs::path file = home_ / ("encoded" + std::to_string(i));
      std::ofstream(file) << out;
      _exit(rc);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Each child must have exited normally with code 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kProcesses; ++i) {
    std::string encoded;
    std::ifstream(home_ / ("encoded" + std::to_string(i))) >> encoded;
    std::string decoded;
    EXPECT_EQ(decode(encoded, &decoded), 0) << i << ": " << asPWLastError();
    EXPECT_EQ(decoded, "shared");
  }
  // All children agreed on a single key file and left nothing else in etc.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "etc"), fs::directory_iterator()), 1);
}

// Threads that start before any key is read all read the one key file
// once and agree on it.
using PasswordCodecConcurrencyTest = PasswordCodecTest;
TEST_F(PasswordCodecConcurrencyTest, ThreadsShareTheKeyReadOnce) {
  constexpr int kThreads = 4;
  std::vector<std::string> encoded(kThreads);
  // One slot per thread, so threads never write the same counter.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &encoded, &failures] {
      const std::string plain = "thread " + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        char out[256];
        char back[256];
        // Each of the 50 rounds encodes, decodes and compares. Any step that goes wrong counts as
        // one failure.
        if (asEncodePW(plain.c_str(), kAsPWMethodAesGcm, out, 255) != 0 || asDecodePW(out, back, 255) != 0 ||
            plain != back) {
          ++failures[t];
        }
        // Keeps the thread's last encoding for the check after join.
        encoded[t] = out;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << t;
    std::string decoded;
    // The main thread decodes every thread's text with the same key.
    EXPECT_EQ(decode(encoded[t], &decoded), 0);
    EXPECT_EQ(decoded, "thread " + std::to_string(t));
  }
}

}  // namespace
