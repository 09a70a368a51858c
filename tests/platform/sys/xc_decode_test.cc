#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/concat.h"
#include "testing/xc_encoder.h"
#include "znsys.h"

namespace {

using znb::testing::concat;
using znb::testing::xcEncode;

// Reads `text` as its users do: reset, then one read at each multiple of the
// block size up to and including the length. Returns the joined bytes and
// the byte count of each read. Each output buffer is exactly as large as the
// header asks, on the heap, so an over-run is seen by the address sanitizer.
std::string decodeAll(const std::string& text, std::vector<int>* counts = nullptr) {
  ZnsXcState state;
  zns_xc_reset(&state);
  std::string joined;
  for (size_t offset = 0; offset <= text.size(); offset += ZNS_XC_BLOCK) {
    std::vector<char> out(ZNS_XC_OUTPUT_SIZE, '#');
    const int n = zns_xc_read(&state, text.c_str() + offset, out.data());
    EXPECT_GE(n, 0);
    EXPECT_LE(n, ZNS_XC_BLOCK);
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0') << "read at " << offset << " not terminated";
    joined.append(out.data(), static_cast<size_t>(n));
    if (counts != nullptr) counts->push_back(n);
  }
  return joined;
}

std::string allBytes(size_t length) {
  std::string s;
  for (size_t i = 0; i < length; ++i) s.push_back(static_cast<char>((i * 37 + 1) % 256));
  return s;
}

TEST(XcDecode, KnownTextOfAnEarlierInstallation) {
  // Pins the key stream: texts already stored must keep decoding.
  EXPECT_EQ(xcEncode("pw!1"), "*XE46CF9EA");
  EXPECT_EQ(decodeAll("*XE46CF9EA"), "pw!1");
}

TEST(XcDecode, RoundTripsAcrossBlockBoundaries) {
  // 35 bytes fill the first block exactly ("*X" + 70 digits); 36 spill two
  // digits into the second; 71 fill two blocks; longer ones carry the key
  // stream over several blocks. Every byte value occurs, 0 excepted at the
  // start of the text.
  for (size_t length : {1u, 2u, 34u, 35u, 36u, 37u, 70u, 71u, 72u, 107u, 300u}) {
    const std::string plain = allBytes(length);
    EXPECT_EQ(decodeAll(xcEncode(plain)), plain) << "length " << length;
  }
}

TEST(XcDecode, ReadCountsPerBlock) {
  // A text of 144 characters: 71 bytes, read at 0, 72 and 144.
  const std::string encoded = xcEncode(std::string(71, 's'));
  ASSERT_EQ(encoded.size(), 144u);
  std::vector<int> counts;
  EXPECT_EQ(decodeAll(encoded, &counts), std::string(71, 's'));
  EXPECT_EQ(counts, (std::vector<int>{35, 36, 0}));
}

TEST(XcDecode, TextsNotInTheOlderFormComeBackUnchanged) {
  const std::string accented = concat(std::string(71, 'a'), "\xC3\xA9", std::string(80, 'b'));  // é split by a block
  for (const std::string& text :
       {std::string(""), std::string("password"), std::string("*X"), std::string("*XABC"), std::string("*Xe46c"),
        std::string("*XG0"), std::string("X*E46C"), std::string(" *XE46C"), accented, std::string(200, 'F')}) {
    std::vector<int> counts;
    EXPECT_EQ(decodeAll(text, &counts), text) << text;
    EXPECT_EQ(counts.size(), text.size() / ZNS_XC_BLOCK + 1);
  }
}

TEST(XcDecode, DamagedLaterBlockIsCopiedAndTheRestStillDecodes) {
  const std::string plain = allBytes(120);  // "*X" + 240 digits: blocks at 0, 72, 144, 216
  std::string encoded = xcEncode(plain);
  encoded[100] = 'z';
  const std::string decoded = decodeAll(encoded);
  // Block 0 (35 bytes) decodes, block 1 comes through as it is, and block 2
  // decodes with the key stream where block 1 left it: bytes 35..70 were
  // not consumed from the stream, so block 2 differs from the plain text.
  EXPECT_EQ(decoded.substr(0, 35), plain.substr(0, 35));
  EXPECT_EQ(decoded.substr(35, 72), encoded.substr(72, 72));
  ASSERT_EQ(decoded.size(), 35u + 72u + 36u + 13u);
  EXPECT_NE(decoded.substr(107, 36), plain.substr(71, 36));
}

TEST(XcDecode, BlockEndsAtTerminatorAndNullArgumentsGiveNothing) {
  ZnsXcState state;
  zns_xc_reset(&state);
  char out[ZNS_XC_OUTPUT_SIZE];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(zns_xc_read(&state, "", out), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(zns_xc_read(nullptr, "abc", out), 0);
  EXPECT_EQ(zns_xc_read(&state, nullptr, out), 0);
  EXPECT_EQ(zns_xc_read(&state, "abc", nullptr), 0);
  zns_xc_reset(nullptr);

  // A reset starts the key stream again: the same text decodes the same way
  // twice with one state.
  zns_xc_reset(&state);
  ASSERT_EQ(zns_xc_read(&state, "*XE46CF9EA", out), 4);
  EXPECT_STREQ(out, "pw!1");
  zns_xc_reset(&state);
  ASSERT_EQ(zns_xc_read(&state, "*XE46CF9EA", out), 4);
  EXPECT_STREQ(out, "pw!1");
}

}  // namespace
