// The key order folds ASCII a word at a time; it must order every pair of
// keys as a plain byte-by-byte comparison of the ASCII-folded texts does,
// handing over to the character layer at the first byte that is not ASCII.

#include "core/config/key_order.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "znsys.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// The order, one byte at a time.
int referenceOrder(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if ((ca | cb) >= 0x80) {
      return sign(np_uchar_nicomp(a.data() + i, a.size() - i, b.data() + i, b.size() - i));
    }
    const int la = ca >= 'A' && ca <= 'Z' ? ca + 32 : ca;
    const int lb = cb >= 'A' && cb <= 'Z' ? cb + 32 : cb;
    if (la != lb) return la < lb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

TEST(KeyOrder, WordsOrderAsBytesDo) {
  // Letters of both cases, the bytes beside them ('@', '[', '`', '{'),
  // digits and separators, and now and then a two-byte character.
  const std::string alphabet = "AaBbKkSsZz@[`{09/_.";
  const std::string wide[] = {"\xc3\xa9", "\xc3\x89", "\xc5\xbf"};
  std::mt19937 rng(17);
  auto randomKey = [&](size_t length) {
    std::string key;
    while (key.size() < length) {
      if (rng() % 40 == 0) {
        key += wide[rng() % 3];
      } else {
        key += alphabet[rng() % alphabet.size()];
      }
    }
    return key;
  };
  for (int round = 0; round < 200000; ++round) {
    std::string a = randomKey(rng() % 30);
    std::string b;
    switch (rng() % 3) {
      case 0: b = randomKey(rng() % 30); break;
      case 1: {  // the same key in other cases, perhaps cut or extended
        b = a;
        for (char& c : b) {
          if (rng() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        if (rng() % 2 && !b.empty()) b.resize(rng() % b.size());
        if (rng() % 2) b += randomKey(rng() % 4);
        break;
      }
      default: {  // a shared prefix, then a difference
        b = a.substr(0, a.empty() ? 0 : rng() % a.size()) + randomKey(rng() % 12);
        break;
      }
    }
    const int got = sign(znb::config::compareKeys(a.c_str(), a.size(), b.c_str(), b.size()));
    ASSERT_EQ(got, referenceOrder(a, b)) << "\"" << a << "\" against \"" << b << "\"";
  }
}

}  // namespace
