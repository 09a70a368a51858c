/*
 * Tests that a logged-in subject turns into a signed "{ZNST1}" token and comes back through
 * asReanimate with the same identity, groups, admin flag and auth time. Tokens fail when any byte
 * is changed, when they are cut short or extended, when signed with another key, expired,
 * malformed, or when their user is locked or no longer trusted. The helpers build payloads by hand
 * and sign them with a separate signer, so the toolkit's reader is checked against an outside
 * writer. Each SubjectTokenTest starts with alice logged in. The concurrency test drives one
 * shared subject from six threads.
 */
#include <openssl/evp.h>

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/toolkit/subject_fixture.h"
#include "testing/concat.h"
#include "testing/token_signer.h"

namespace {

using znb::testing::concat;
using znb::testing::kAlicePassword;
using znb::testing::kBobPassword;
using znb::testing::keyBytes;
using znb::testing::SubjectPtr;
using znb::testing::SubjectTest;

// Exact failure text for a bad signature; several tests compare it literally rather than searching
// for a word in it.
constexpr char kAltered[] = "The serialized subject's signature does not match: it was altered or made elsewhere.";

struct Payload {
  std::vector<std::string> fields;
  std::string bytes() const { return znb::testing::tokenPayload(fields); }
};

// A well-formed payload for the user `id`/`name` at `location`.
Payload payloadFor(const std::string& location, const std::string& id, const std::string& name, int64_t expiry) {
  // 44000.75 is exactly representable as a double, so the equality check after reanimation is
  // exact, not approximate.
  const double authTime = 44000.75;
  uint64_t bits = 0;
  std::memcpy(&bits, &authTime, sizeof bits);
  char hex[17];
  // Writes the double's raw bits as 16 lowercase, zero-padded hex digits. Field 5 must have
  // exactly this form: 17 digits or uppercase hex are rejected as malformed further down.
  std::snprintf(hex, sizeof hex, "%016" PRIx64, bits);
  // Nine fields in the order the reader expects; the expiry sits at index 7, which expiryOf relies
  // on.
  return {{"1", location, id, name, "", hex, "0", std::to_string(expiry), "00112233445566778899aabbccddeeff"}};
}

// As the tests show, seed 7 signs tokens the fixture's key accepts, and seed 8 signs tokens it
// refuses.
std::string signedToken(int seed, const std::string& payload) {
  return znb::testing::signedToken(keyBytes(seed), payload);
}

// asReanimate on `token`: the result code and the text of a failure.
std::pair<int, std::string> reanimate(const std::string& token, SubjectPtr* kept = nullptr) {
  ASSubject* subject = nullptr;
  const int rc = asReanimate(token.data(), static_cast<int>(token.size()), &subject);
  // Copies the message into a std::string before the subject is destroyed or handed over below, so
  // the text outlives the subject.
  std::string text = subject ? asSubjectGetErrorMessage(subject) : "(no subject)";
  if (kept != nullptr) kept->reset(subject);
  else asSubjectDestroy(subject);
  return {rc, text};
}

// The expiry a token states (its payload's eighth field).
int64_t expiryOf(const std::string& token) {
  const size_t dot = token.find('.');
  // Skips the seven-character "{ZNST1}" prefix and keeps the base64 payload up to the dot before
  // the signature.
  const std::string encoded = token.substr(7, dot - 7);
  std::string bytes(encoded.size(), '\0');
  // EVP_DecodeBlock does not strip padding, so n can count trailing zero bytes. Returning at field
  // 7 keeps the loop from parsing past the real fields.
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  if (n < 0) return -1;
  size_t at = 0;
  // Each field is a four-byte big-endian length followed by that many bytes; the loop stops if
  // fewer than four bytes remain.
  for (int index = 0; at + 4 <= static_cast<size_t>(n); ++index) {
    size_t size = 0;
    // Builds the length big-endian: bytes 00 00 00 0a give 10.
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    at += 4;
    if (index == 7) return std::stoll(bytes.substr(at, size));
    at += size;
  }
  return -1;
}

class SubjectTokenTest : public SubjectTest {
 protected:
  void SetUp() override {
    SubjectTest::SetUp();
    alice_.reset(login("alice", kAlicePassword));
    ASSERT_TRUE(alice_);
  }
  std::string serialize(ASSubject* subject) {
    const char* text = nullptr;
    // Uses EXPECT rather than ASSERT because this helper returns a value; on failure it returns an
    // empty string, which the caller's later checks then reject.
    EXPECT_EQ(asSubjectSerialize(subject, &text), 0) << asSubjectGetErrorMessage(subject);
    return text ? text : "";
  }
  int64_t inAnHour() const { return static_cast<int64_t>(std::time(nullptr)) + 3600; }

  SubjectPtr alice_;
};

TEST_F(SubjectTokenTest, VexTokenCredentialsReanimateTheSameIdentity) {
  ASSERT_EQ(asSubjectNeedsConnection(alice_.get()), 0);
  char* user = nullptr;
  char* password = nullptr;
  int userLength = 0;
  int passwordLength = 0;
  ASSERT_EQ(asSubjectGetCredentialsByType(alice_.get(), "vexToken", 8, &user, &userLength, &password,
                                          &passwordLength),
            0)
      << asSubjectGetErrorMessage(alice_.get());
  EXPECT_EQ(std::string(user, static_cast<size_t>(userLength)), "alice");
  const std::string token(password, static_cast<size_t>(passwordLength));
  EXPECT_EQ(token.rfind("{ZNST1}", 0), 0u) << token;
  // Equal lengths show the credential buffer is NUL-terminated and holds no embedded NUL.
  EXPECT_EQ(std::strlen(password), token.size());
  asSubjectFreeCredentialsByType(alice_.get(), "vexToken", 8, user, userLength, password, passwordLength);
  EXPECT_NE(serialize(alice_.get()), token) << "every token is fresh";

  SubjectPtr again;
  const auto [rc, text] = reanimate(token, &again);
  ASSERT_EQ(rc, 0) << text;
  EXPECT_STREQ(asSubjectGetID(again.get()), asSubjectGetID(alice_.get()));
  EXPECT_STREQ(asSubjectGetName(again.get()), "alice");
  EXPECT_STREQ(asSubjectGetDescription(again.get()), "Alice A.");
  EXPECT_STREQ(asSubjectGetURI(again.get()), location_.c_str());
  EXPECT_EQ(asSubjectGetAuthTime(again.get()), asSubjectGetAuthTime(alice_.get()));
  EXPECT_EQ(asSubjectIdentityType(again.get()), 0);
  EXPECT_EQ(asSubjectConnected(again.get()), 0);
  ASGroups* groups = nullptr;
  ASSERT_EQ(asSubjectGroups(again.get(), 1, &groups), 0);
  EXPECT_EQ(asGroupsCount(groups), 3);
  asGroupsDestroy(groups);

  // The admin flag and the process-owner identity come back too.
  SubjectPtr bob(login("bob", kBobPassword));
  SubjectPtr bobAgain;
  ASSERT_EQ(reanimate(serialize(bob.get()), &bobAgain).first, 0);
  EXPECT_EQ(asSubjectIsAdmin(bobAgain.get()), 1);
}

TEST_F(SubjectTokenTest, ProcessOwnerTokensHoldWhileTheAccountIsTrusted) {
  const std::string owner = znb::testing::processOwnerName();
  ASSERT_EQ(dkDirectoryAddUser(admin_, owner.c_str(), "owner-pw", "", nullptr), 0);
  ASSERT_EQ(dkDirectorySetTrusted(admin_, owner.c_str(), 1), 0);
  ASSubject* subject = nullptr;
  // The token comes from an authentication with no user name or password, and it reanimates as
  // identity type 1.
  ASSERT_EQ(asAuthenticate(location_.c_str(), -1, "", 0, "", 0, 3, &subject), 0) << asSubjectGetErrorMessage(subject);
  SubjectPtr ownerSubject(subject);
  const std::string token = serialize(subject);

  SubjectPtr again;
  ASSERT_EQ(reanimate(token, &again).first, 0);
  EXPECT_EQ(asSubjectIdentityType(again.get()), 1);
  EXPECT_EQ(asSubjectGetName(again.get()), owner);

  // The same token is refused once the directory stops trusting the account, so trust is checked
  // at reanimation and is not fixed inside the token.
  ASSERT_EQ(dkDirectorySetTrusted(admin_, owner.c_str(), 0), 0);
  const auto [rc, text] = reanimate(token);
  EXPECT_NE(rc, 0);
  EXPECT_NE(text.find("no longer trusted"), std::string::npos) << text;
}

TEST_F(SubjectTokenTest, RefusesEveryAlteredByte) {
  const std::string token = serialize(alice_.get());
  ASSERT_FALSE(token.empty());
  const size_t dot = token.find('.');
  for (size_t at = 0; at < token.size(); ++at) {
    // Three masks per byte reach the low bit, the case bit and the high bit of every character.
    for (const char flip : {'\x01', '\x20', '\x80'}) {
      std::string altered = token;
      altered[at] = static_cast<char>(altered[at] ^ flip);
      const auto [rc, text] = reanimate(altered);
      ASSERT_NE(rc, 0) << "byte " << at;
      ASSERT_NE(text, "") << "byte " << at;
      // A payload that still reads as base64 fails on the signature.
      if (at > 7 && at < dot && flip == '\x20' && std::isalpha(static_cast<unsigned char>(token[at]))) {
        EXPECT_EQ(text, kAltered) << "byte " << at;
      }
    }
  }
}

TEST_F(SubjectTokenTest, RefusesEveryTruncationAndExtension) {
  const std::string token = serialize(alice_.get());
  // Every prefix, the empty one included, must be refused.
  for (size_t size = 0; size < token.size(); ++size) {
    EXPECT_NE(reanimate(token.substr(0, size)).first, 0) << size;
  }
  EXPECT_NE(reanimate(concat(token, "A")).first, 0);
  EXPECT_NE(reanimate(concat(token, "====")).first, 0);
  EXPECT_NE(reanimate(concat(token, '\0')).first, 0);
  const std::vector<std::string> junk = {"", "{ZNST1}", "{ZNST1}.", "{ZNST2}AAAA.AAAA", "{ZNPW1}AAAA",
                                         std::string(100000, 'A'), concat("{ZNST1}", std::string(100000, 'A'))};
  for (const std::string& text : junk) EXPECT_NE(reanimate(text).first, 0) << text.substr(0, 20);
  ASSubject* subject = nullptr;
  EXPECT_NE(asReanimate(nullptr, 5, &subject), 0);
  asSubjectDestroy(subject);
  // A length of -1 reads the text up to its NUL. With no place to store the subject the call
  // fails, and with one it succeeds.
  EXPECT_NE(asReanimate(token.c_str(), -1, nullptr), 0);
  subject = nullptr;
  EXPECT_EQ(asReanimate(token.c_str(), -1, &subject), 0);
  asSubjectDestroy(subject);
}

TEST_F(SubjectTokenTest, RefusesTokensSignedWithAnotherKey) {
  useKey(dir_.file("other.bin"), 100);
  const std::string forged = serialize(alice_.get());
  EXPECT_EQ(reanimate(forged).first, 0) << "good where it was made";
  useKey(dir_.file("pwkey.bin"), 7);
  // The token made under the other key is refused with result 1 and the signature message. It is
  // not reported as malformed.
  EXPECT_EQ(reanimate(forged), std::make_pair(1, std::string(kAltered)));
  EXPECT_EQ(reanimate(serialize(alice_.get())).first, 0);

  // The independent signer agrees with the toolkit on the format.
  const Payload good = payloadFor(location_, asSubjectGetID(alice_.get()), "alice", inAnHour());
  SubjectPtr made;
  EXPECT_EQ(reanimate(signedToken(7, good.bytes()), &made).first, 0);
  EXPECT_EQ(asSubjectGetAuthTime(made.get()), 44000.75);
  EXPECT_EQ(reanimate(signedToken(8, good.bytes())).second, kAltered);
}

TEST_F(SubjectTokenTest, RefusesExpiredTokensSayingWhen) {
  const std::string id = asSubjectGetID(alice_.get());
  // An expiry of 86400 seconds after the epoch is one day in, so the message gives 1970-01-02
  // 00:00:00 UTC.
  const auto [rc, text] = reanimate(signedToken(7, payloadFor(location_, id, "alice", 86400).bytes()));
  EXPECT_NE(rc, 0);
  EXPECT_EQ(text, "The serialized subject expired at 1970-01-02 00:00:00 UTC.");

  // The lifetime setting decides the expiry the toolkit writes.
  for (const auto& [setting, seconds] : {std::pair<const char*, int64_t>{nullptr, 28800}, {"60", 60}, {"", 28800}}) {
    if (setting != nullptr) dkSetKeyValue("TKN/SUBJECT_TOKEN_LIFETIME", setting);
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t expiry = expiryOf(serialize(alice_.get()));
    // The expiry is bracketed between now-before plus the lifetime and now-after plus the
    // lifetime, which absorbs a clock tick during serialization.
    EXPECT_GE(expiry, before + seconds) << (setting ? setting : "default");
    EXPECT_LE(expiry, static_cast<int64_t>(std::time(nullptr)) + seconds);
  }

  // Zero, negative, non-numeric, oversized and exponent forms are all refused, and the error names
  // the setting.
  for (const char* bad : {"0", "-5", "abc", "99999999999", "1e3"}) {
    dkSetKeyValue("TKN/SUBJECT_TOKEN_LIFETIME", bad);
    const char* out = nullptr;
    EXPECT_NE(asSubjectSerialize(alice_.get(), &out), 0) << bad;
    EXPECT_NE(std::string(asSubjectGetErrorMessage(alice_.get())).find("TKN/SUBJECT_TOKEN_LIFETIME"),
              std::string::npos);
  }
}

TEST_F(SubjectTokenTest, RefusesSignedPayloadsThatDoNotRead) {
  const std::string id = asSubjectGetID(alice_.get());
  const Payload good = payloadFor(location_, id, "alice", inAnHour());
  std::vector<std::string> payloads;
  // One payload per removed field: any missing field must be caught.
  for (size_t i = 0; i < good.fields.size(); ++i) {
    Payload fewer = good;
    fewer.fields.erase(fewer.fields.begin() + static_cast<long>(i));
    payloads.push_back(fewer.bytes());
  }
  const std::vector<std::pair<size_t, std::string>> badFields = {
      {0, "2"}, {5, "zz"}, {5, "0123456789abcdef0"}, {5, "0123456789ABCDEF"}, {6, "2"},
      {7, "-1"}, {7, "12a"}, {7, ""}, {7, "99999999999999999999"}};
  for (const auto& [index, value] : badFields) {
    Payload changed = good;
    changed.fields[index] = value;
    payloads.push_back(changed.bytes());
  }
  payloads.push_back(concat(good.bytes(), znb::testing::tokenField("extra")));
  payloads.push_back(concat(good.bytes(), "\x01"));
  std::string overlong = good.bytes();
  // Sets the top byte of the first big-endian length, so the first field claims far more bytes
  // than the payload holds.
  overlong[0] = '\x7f';
  payloads.push_back(overlong);
  payloads.push_back("");
  for (const std::string& payload : payloads) {
    const auto [rc, text] = reanimate(signedToken(7, payload));
    EXPECT_NE(rc, 0);
    // Properly signed but unreadable payloads all give the same malformed message, whatever the
    // defect.
    EXPECT_EQ(text, "The serialized subject is malformed.");
  }

  // Well-formed but naming what does not exist.
  for (const Payload& wrong : {payloadFor(location_, "no-such-id", "alice", inAnHour()),
                               payloadFor(concat("sqlite://", dir_.file("gone.db")), id, "alice", inAnHour())}) {
    const auto [rc, text] = reanimate(signedToken(7, wrong.bytes()));
    EXPECT_NE(rc, 0);
    EXPECT_NE(text, "");
  }
}

TEST_F(SubjectTokenTest, RefusesTokensOfALockedUser) {
  const std::string token = serialize(alice_.get());
  // Three wrong passwords lock alice, as the lock check below confirms.
  for (int i = 0; i < 3; ++i) {
    ASSubject* failed = nullptr;
    EXPECT_NE(authenticate("alice", "wrong", &failed), 0);
    asSubjectDestroy(failed);
  }
  const auto [rc, text] = reanimate(token);
  EXPECT_NE(rc, 0);
  EXPECT_NE(text.find("lock"), std::string::npos) << text;
  ASSERT_EQ(dkDirectoryUnlockUser(admin_, "alice"), 0);
  // Unlocking makes the same token valid again, so the lock is read at reanimation time.
  EXPECT_EQ(reanimate(token).first, 0);
}

// Many threads authenticate, read, list, serialize, reanimate and refresh
// on one shared subject at once; each reads back its own error texts.
class SubjectConcurrencyTest : public SubjectTokenTest {};

TEST_F(SubjectConcurrencyTest, SharedSubjectAcrossThreads) {
  ASSubject* shared = alice_.get();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 8; ++round) {
        ASSubject* own = nullptr;
        if (authenticate(t % 2 ? "bob" : "alice", t % 2 ? kBobPassword : kAlicePassword, &own) != 0) ++failures;
        asSubjectDestroy(own);

        // A type name unique to each thread and round; the error text read back must name it,
        // which shows error messages are kept per thread on the shared subject.
        const std::string type = concat("TYPE", t, '-', round);
        char* user = nullptr;
        char* password = nullptr;
        int userLength = 0;
        int passwordLength = 0;
        if (asSubjectGetCredentialsByType(shared, type.c_str(), -1, &user, &userLength, &password,
                                          &passwordLength) == 0) {
          ++failures;
        }
        if (std::string(asSubjectGetErrorMessage(shared)).find(type) == std::string::npos) ++failures;

        const char* token = nullptr;
        if (asSubjectSerialize(shared, &token) != 0) ++failures;
        const std::string kept = token ? token : "";
        ASSubject* again = nullptr;
        if (asReanimate(kept.c_str(), -1, &again) != 0) ++failures;
        asSubjectDestroy(again);
        // The serialized text must be unchanged after reanimation and after other threads'
        // serializations.
        if (kept != token) ++failures;

        ASGroups* groups = nullptr;
        if (asSubjectGroups(shared, 1, &groups) != 0 || asGroupsCount(groups) != 3) ++failures;
        asGroupsDestroy(groups);
        if (asSubjectRefresh(shared, 50000 + t) != 0) ++failures;
        if (asSubjectNeedsConnection(shared) != 0) ++failures;
        // Each thread refreshes with 50000 plus t (50000 to 50005), so after its own refresh the
        // auth time can never be below 45000, whichever thread refreshed last.
        if (asSubjectGetAuthTime(shared) < 45000 || std::strcmp(asSubjectGetName(shared), "alice") != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(asSubjectConnected(shared), 1);
}

}  // namespace
