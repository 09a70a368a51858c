// Stored passwords: the toolkit form through znbSubjectEncodePW and
// znbSubjectDecodePW, and znbEncryptString / znbDecryptString with the older
// block form.

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/subject/subject_fixture.h"
#include "core/values/blob_support.h"
#include "testing/concat.h"
#include "testing/xc_encoder.h"

namespace {

using znb::testing::concat;
using znb::testing::LogCapture;
using znb::testing::ss;
using znb::testing::SubjectFixture;
using znb::testing::xcEncode;
using znb::testing::zs;

class StoredPasswords : public SubjectFixture {
 protected:
  // Points the toolkit at a key file that it must refuse (readable by all).
  void useRefusedKeyFile() {
    const std::string path = dir_.write("open-key.bin", std::string(32, 'k'));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    dkSetKeyValue("TKN/PW_KEY_FILE", path.c_str());
    dkTestForgetPasswordKey();
  }

  // Log lines of "ZN.Base.Decrypt".
  static int decryptLines(const LogCapture& log) {
    const std::string text = log.text();
    int lines = 0;
    for (size_t at = text.find("ZN.Base.Decrypt"); at != std::string::npos;
         at = text.find("ZN.Base.Decrypt", at + 1)) {
      ++lines;
    }
    return lines;
  }
};

TEST_F(StoredPasswords, EncodeAndDecodeAroundTheLocalBufferSize) {
  // Plain texts whose encodings fit the 511-byte buffer, just do not, and
  // need far more (the toolkit is then asked twice); encoded texts of 512
  // bytes and more are decoded in a buffer of their own size.
  for (size_t length : {0u, 1u, 350u, 355u, 356u, 600u, 5000u}) {
    SCOPED_TRACE(length);
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain.push_back(static_cast<char>('!' + i % 90));
    ZnbString encoded;
    ZnbString err("stale", true);
    ASSERT_TRUE(znbSubjectEncodePW(zs(plain), encoded, &err)) << ss(err);
    EXPECT_TRUE(err.isNull());
    EXPECT_EQ(ss(encoded).rfind("{ZNPW1}", 0), 0u);
    EXPECT_EQ(ss(encoded).size(), 7 + (28 + length + 2) / 3 * 4);
    ZnbString decoded;
    ASSERT_TRUE(znbSubjectDecodePW(encoded, decoded, &err)) << ss(err);
    EXPECT_EQ(ss(decoded), plain);
  }
}

TEST_F(StoredPasswords, DecodeFailuresGiveTheToolkitCode) {
  ZnbString encoded;
  ZnbString err;
  ASSERT_TRUE(znbSubjectEncodePW(zs("secret"), encoded, &err));
  std::string altered = ss(encoded);
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  struct Case {
    std::string text;
    int code;
  };
  const Case cases[] = {
      {altered, kAsPWTagMismatch},
      {"{ZNPW2}AAAA", kAsPWBadVersion},
      {"{ZNPW1}@@@@", kAsPWBadBase64},
      {"{ZNPW1}AAAA", kAsPWTruncated},
      {concat("{ZNPW1}", std::string(800, '*')), kAsPWBadBase64},  // the heap-buffer path
  };
  for (const Case& c : cases) {
    ZnbString plain("untouched", true);
    EXPECT_FALSE(znbSubjectDecodePW(zs(c.text), plain, &err));
    EXPECT_EQ(ss(err), concat("Failed to decode password, rc=", c.code, ".")) << c.text;
    EXPECT_EQ(ss(plain), "untouched");
  }
  // Not the toolkit form: passed through.
  ZnbString plain;
  ASSERT_TRUE(znbSubjectDecodePW(zs("plain text"), plain, &err));
  EXPECT_EQ(ss(plain), "plain text");
}

TEST_F(StoredPasswords, EncodeFailsWithARefusedKeyFile) {
  useRefusedKeyFile();
  ZnbString encoded("untouched", true);
  ZnbString err;
  EXPECT_FALSE(znbSubjectEncodePW(zs("secret"), encoded, &err));
  EXPECT_EQ(ss(err), concat("Failed to encode password, rc=", static_cast<int>(kAsPWKeyFile), "."));
  EXPECT_EQ(ss(encoded), "untouched");
}

TEST_F(StoredPasswords, EncryptAndDecryptStrings) {
  const ZnbString encrypted = znbEncryptString(zs("s3cret \xC3\xA9"));
  ASSERT_FALSE(encrypted.isNull());
  EXPECT_EQ(ss(znbDecryptString(encrypted)), "s3cret \xC3\xA9");

  // The older form, 144 characters: read at 0, 72 and 144.
  const std::string older = xcEncode(std::string(71, 'o'));
  ASSERT_EQ(older.size(), 144u);
  EXPECT_EQ(ss(znbDecryptString(zs(older))), std::string(71, 'o'));
  EXPECT_EQ(ss(znbDecryptString(zs(xcEncode("pw")))), "pw");

  // Neither form: as it is. The empty text is not null.
  for (const std::string& text : {std::string(""), std::string("plain"), std::string(150, 'p'),
                                  concat(std::string(71, 'a'), "\xC3\xA9", std::string(5, 'b'))}) {
    const ZnbString back = znbDecryptString(zs(text));
    EXPECT_FALSE(back.isNull());
    EXPECT_EQ(ss(back), text);
  }
}

TEST_F(StoredPasswords, RejectedTextsGiveNullAndOneWarning) {
  LogCapture log(dir_);
  EXPECT_TRUE(znbDecryptString(zs("{ZNPW1}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")).isNull());
  EXPECT_EQ(decryptLines(log), 1) << log.text();
  EXPECT_TRUE(log.has("WARN ZN.Base.Decrypt")) << log.text();
  EXPECT_TRUE(log.has("Failed to decrypt string (Failed to decode password, rc=")) << log.text();

  useRefusedKeyFile();
  EXPECT_TRUE(znbEncryptString(zs("secret")).isNull());
  EXPECT_EQ(decryptLines(log), 2) << log.text();
  EXPECT_TRUE(log.has(concat("Failed to encrypt string (Failed to encode password, rc=",
                             static_cast<int>(kAsPWKeyFile), ".)."))) << log.text();
  // The secret itself is never written.
  EXPECT_FALSE(log.has("secret")) << log.text();
}

}  // namespace
