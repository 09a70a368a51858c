// The quality engine's knowledge-base readers on any bytes. The first byte
// picks the file: 0 a manifest; otherwise a casing file and a standard file
// (separated by a NUL), then a text standardised with what they hold.
// Checked: an accepted manifest names an engine version 0 to 10 and known
// locales once each; every rule key is non-empty, blank-free ASCII-lower-case
// text; standardising UTF-8 gives UTF-8 words joined by single spaces.

#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kb_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  znb::fuzz::Input in(data, size);
  if (in.pick(2) == 0) {
    lmq::Manifest manifest;
    std::string error;
    const std::string text = in.rest();
    if (lmq::parseManifest(text, &manifest, &error)) {
      ZNB_FUZZ_CHECK(manifest.engine >= 0 && manifest.engine <= 10, text);
      std::set<std::string> seen;
      for (const std::string& name : manifest.locales) {
        ZNB_FUZZ_CHECK(lmq::localeCode(name) != 0, name);
        ZNB_FUZZ_CHECK(seen.insert(name).second, name);
      }
    } else {
      ZNB_FUZZ_CHECK(!error.empty() && manifest.locales.empty() && manifest.engine == -1, text);
    }
    return 0;
  }
  lmq::LocaleRules rules;
  std::vector<std::string> warnings;
  const std::string casing = in.text(4096);
  const std::string standard = in.text(4096);
  lmq::parseCasing(casing, &rules, &warnings);
  lmq::parseStandard(standard, &rules, &warnings);
  for (const auto* table : {&rules.casing, &rules.standard}) {
    for (const auto& [key, value] : *table) {
      ZNB_FUZZ_CHECK(!key.empty() && !value.empty() && key == lmq::asciiLower(key), key);
      ZNB_FUZZ_CHECK(key.find_first_of(" \t") == std::string::npos, key);
    }
  }
  const std::string text = in.rest();
  const bool allUtf8 = lmq::isUtf8(casing) && lmq::isUtf8(standard) && lmq::isUtf8(text);
  for (bool keep : {false, true}) {
    const std::string out = lmq::standardize(rules, text, keep);
    if (out.empty()) continue;
    ZNB_FUZZ_CHECK(out.front() != ' ' && out.back() != ' ' && out.find("  ") == std::string::npos, out);
    // Rules from UTF-8 files keep UTF-8 text UTF-8 (the engine refuses
    // locale files that are not).
    ZNB_FUZZ_CHECK(!allUtf8 || lmq::isUtf8(out), out);
  }
  return 0;
}
