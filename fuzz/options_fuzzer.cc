// Option expansion: a store filled with "NAME=VALUE" lines from the input is
// read back with %%NAME%% references expanded. Every read ends (references
// that loop fail, as do unset names); a successful expansion leaves no pair of
// "%%" markers; plain reads give the values as stored.
//
// Inputs are capped at kMaxInput bytes: expansion work grows with the
// product of reference count and text length, and this target looks for
// wrong results, not for slow ones.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "znb/options.h"

namespace {

constexpr size_t kMaxInput = 256;
constexpr int kMaxEntries = 12;
const char* const kStore = "fuzz";

bool hasPair(const std::string& text) {
  const size_t first = text.find("%%");
  return first != std::string::npos && text.find("%%", first + 2) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  znb::fuzz::Input in(data, size);
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString(kStore, true));
  ZNB_FUZZ_CHECK(store != nullptr);

  std::vector<std::string> keys;
  while (in.remaining() > 0 && static_cast<int>(keys.size()) < kMaxEntries) {
    const std::string line = in.text(kMaxInput, '\n');
    const size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq).c_str(), value = line.substr(eq + 1).c_str();
    if (key.empty()) continue;
    ZNB_FUZZ_CHECK(store->setEntry(znb::fuzz::owned(key), znb::fuzz::owned(value)));
    keys.push_back(key);
  }

  for (int i = 0; i < store->getEntryCount(); ++i) {
    ZnbString key, plain, expanded, byKey;
    ZNB_FUZZ_CHECK(store->getEntry(i, &key, &plain, false));
    ZNB_FUZZ_CHECK(store->getEntry(i, &key, &expanded, true));
    const bool ok = store->getEntry(key, &byKey, true);
    ZNB_FUZZ_CHECK(znb::fuzz::bytes(byKey) == znb::fuzz::bytes(expanded), znb::fuzz::bytes(byKey),
                   znb::fuzz::bytes(expanded));
    if (ok) ZNB_FUZZ_CHECK(!hasPair(znb::fuzz::bytes(expanded)), znb::fuzz::bytes(expanded));
    if (!hasPair(znb::fuzz::bytes(plain)))
      ZNB_FUZZ_CHECK(ok && znb::fuzz::bytes(expanded) == znb::fuzz::bytes(plain));

    // The C read gives the stored value with its terminator.
    char buffer[kMaxInput + 1];
    ZNB_FUZZ_CHECK(znbGetOption(kStore, key.asCstr(), buffer, sizeof buffer) == 0);
    ZNB_FUZZ_CHECK(std::strcmp(buffer, plain.asCstr()) == 0, buffer, znb::fuzz::bytes(plain));
  }
  if (!keys.empty()) {
    store->deleteEntry(znb::fuzz::owned(keys.front()));
    ZNB_FUZZ_CHECK(!store->getEntry(znb::fuzz::owned(keys.front()), nullptr, false));
  }
  znbClearConfigOptions(ZnbString(kStore, true));
  return 0;
}
