// The toolkit's password decoding on any bytes, and encode -> decode round
// trips. Input: a selector byte (even: decode, odd: round trip), a capacity
// byte (below 200: that capacity; from 200: the text's length plus the byte
// minus 200), then the text (up to its first NUL).
//
// Checked: decoding never writes past the caller's capacity + 1 bytes (the
// buffer is exactly that large, so the sanitizer sees any over-run), always
// leaves a NUL-terminated text within it, passes a text not beginning with
// "{" through unchanged, and refuses what does not fit. A round trip gives
// the plain text back, with the size a too-small capacity asks for.
//
// The key is a fixed test key in a private key file, so the seeds in
// corpus/password_decode/ (made with that key) decode.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hvtk.h"

namespace {

// Key bytes 0, 1, ..., 31 in a 0600 file named by the toolkit setting.
void useTestKey() {
  static const bool ready = [] {
    const std::string path = "/tmp/znb_fuzz_pwkey_" + std::to_string(getpid()) + ".bin";
    std::string key;
    for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary) << key;
    chmod(path.c_str(), 0600);
    dkSetKeyValue("TKN/PW_KEY_FILE", path.c_str());
    dkTestForgetPasswordKey();
    return true;
  }();
  (void)ready;
}

// The result of asDecodePW on `text` with exactly capacity + 1 bytes of room.
int decode(const std::string& text, int capacity, std::string* plain) {
  std::vector<char> out(static_cast<size_t>(capacity) + 1, '#');
  const int rc = asDecodePW(text.c_str(), out.data(), capacity);
  const void* end = std::memchr(out.data(), '\0', out.size());
  ZNB_FUZZ_CHECK(end != nullptr, "decoded text not terminated within capacity", text);
  *plain = out.data();
  return rc;
}

void checkDecode(const std::string& text, int capacity) {
  std::string plain;
  const int rc = decode(text, capacity, &plain);
  if (!text.empty() && text[0] == '{') {
    if (rc != 0) ZNB_FUZZ_CHECK(plain.empty(), "failed decode left text behind", text);
    return;
  }
  if (text.size() <= static_cast<size_t>(capacity)) {
    ZNB_FUZZ_CHECK(rc == 0 && plain == text, "foreign text not passed through", text);
  } else {
    ZNB_FUZZ_CHECK(rc == kAsPWBufferTooSmall, "foreign text too long was not refused", text);
  }
}

void checkRoundTrip(const std::string& plain, int capacity) {
  std::vector<char> out(static_cast<size_t>(capacity) + 1, '#');
  int rc = asEncodePW(plain.c_str(), kAsPWMethodAesGcm, out.data(), capacity);
  if (rc != 0) {
    ZNB_FUZZ_CHECK(rc >= kAsPWMinEncodedSize, "encode failed", asPWLastError());
    out.assign(static_cast<size_t>(rc) + 1, '#');
    const int again = asEncodePW(plain.c_str(), kAsPWMethodAesGcm, out.data(), rc);
    ZNB_FUZZ_CHECK(again == 0, "encode with the size asked for failed", plain);
  }
  const std::string encoded = out.data();
  std::string decoded;
  rc = decode(encoded, static_cast<int>(plain.size()), &decoded);
  ZNB_FUZZ_CHECK(rc == 0, "round trip: decode failed", encoded);
  ZNB_FUZZ_CHECK(decoded == plain, "round trip: text changed", encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  useTestKey();
  znb::fuzz::Input in(data, size);
  const bool roundTrip = (in.byte() & 1) != 0;
  const int capacityByte = in.byte();
  const std::string text = in.text(64 * 1024);
  const int capacity = capacityByte < 200 ? capacityByte : static_cast<int>(text.size()) + capacityByte - 200;
  if (roundTrip) {
    checkRoundTrip(text, capacity);
  } else {
    checkDecode(text, capacity);
  }
  return 0;
}
