// Option expansion: a store filled with "NAME=VALUE" lines from the input is
// read back with %%NAME%% references expanded. Every read ends (references
// that loop fail, as do unset names); a successful expansion leaves no pair of
// "%%" markers; plain reads give the values as stored. An expansion is
// bounded by BASE/OPTION_EXPANSION_LIMIT, set low here so that references
// that multiply stay fast: a successful expansion fits it, and one read again
// under a limit just below its size fails with the limit's error text.
// The provenance snapshot traces the same expansion: it must reach the same
// text and outcome, with every reference but a failing last one
// substituted; each key's history is bounded and ends with its value; and
// the printable form of any text holds no control byte and is its own
// printable form.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "znb/options.h"
#include "znb/provenance.h"

namespace {

using znb::fuzz::bytes;
using znb::fuzz::owned;

constexpr int kMaxEntries = 12;
constexpr size_t kExpansionLimit = 64 * 1024;
const char* const kStore = "fuzz";
const char* const kLimitKey = "BASE/OPTION_EXPANSION_LIMIT";

bool hasPair(const std::string& text) {
  const size_t first = text.find("%%");
  return first != std::string::npos && text.find("%%", first + 2) != std::string::npos;
}

// The limit sits in the default store, which the input never writes.
void setExpansionLimit(size_t bytes) {
  ZnbConfigOptions* base = znbGetConfigOptions(ZnbString("", true));
  ZNB_FUZZ_CHECK(base != nullptr);
  ZNB_FUZZ_CHECK(base->setEntry(ZnbString(kLimitKey, true), owned(std::to_string(bytes))));
}

std::string limitError(const ZnbString& key, size_t limit) {
  return "Expanding option '" + bytes(key) + "' makes a value longer than " + std::to_string(limit) +
         " bytes (" + kLimitKey + ").";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limited = (setExpansionLimit(kExpansionLimit), true);
  (void)limited;
  znb::fuzz::Input in(data, size);
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString(kStore, true));
  ZNB_FUZZ_CHECK(store != nullptr);

  std::vector<std::string> keys;
  while (in.remaining() > 0 && static_cast<int>(keys.size()) < kMaxEntries) {
    const std::string line = in.text(in.remaining(), '\n');
    const size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq).c_str(), value = line.substr(eq + 1).c_str();
    if (key.empty()) continue;
    ZNB_FUZZ_CHECK(store->setEntry(owned(key), owned(value)));
    keys.push_back(key);
  }

  for (int i = 0; i < store->getEntryCount(); ++i) {
    ZnbString key, plain, expanded, byKey;
    ZNB_FUZZ_CHECK(store->getEntry(i, &key, &plain, false));
    ZNB_FUZZ_CHECK(store->getEntry(i, &key, &expanded, true));
    const bool ok = store->getEntry(key, &byKey, true);
    const std::string text = bytes(expanded);
    ZNB_FUZZ_CHECK(bytes(byKey) == text, bytes(byKey), text);
    if (ok) ZNB_FUZZ_CHECK(!hasPair(text) && text.size() <= kExpansionLimit, text);
    if (!hasPair(bytes(plain))) ZNB_FUZZ_CHECK(ok && text == bytes(plain));

    // A result that took substitutions was built up to its size: under a
    // limit one byte smaller the same substitutions fail on the limit.
    if (ok && hasPair(bytes(plain)) && text.size() > 1) {
      setExpansionLimit(text.size() - 1);
      ZnbString cut;
      const bool cutOk = store->getEntry(key, &cut, true);
      setExpansionLimit(kExpansionLimit);
      ZNB_FUZZ_CHECK(!cutOk, bytes(cut));
      ZNB_FUZZ_CHECK(bytes(store->getErrorMessage()) == limitError(key, text.size() - 1),
                     bytes(store->getErrorMessage()));
    }

    ZnbOptionProvenance provenance;
    ZNB_FUZZ_CHECK(provenance.load(ZnbString(kStore, true), key));
    ZNB_FUZZ_CHECK(bytes(provenance.getExpandedValue()) == text, bytes(provenance.getExpandedValue()), text);
    ZNB_FUZZ_CHECK(provenance.isExpansionComplete() == ok);
    ZNB_FUZZ_CHECK(provenance.getCount() >= 1 && provenance.getCount() <= 8);
    ZnbOptionOrigin last;
    ZNB_FUZZ_CHECK(provenance.getOrigin(provenance.getCount() - 1, &last));
    ZNB_FUZZ_CHECK(bytes(last.value) == bytes(plain), bytes(last.value), bytes(plain));
    for (int r = 0; r < provenance.getReferenceCount(); ++r) {
      ZnbOptionReference reference;
      ZNB_FUZZ_CHECK(provenance.getReference(r, &reference));
      const bool final = r == provenance.getReferenceCount() - 1;
      ZNB_FUZZ_CHECK(reference.status == 0 || (final && !ok));
      if (final && !ok) ZNB_FUZZ_CHECK(reference.status != 0);
    }
    ZNB_FUZZ_CHECK(ok || provenance.getReferenceCount() > 0);
    const std::string shown = bytes(znbOptionPrintable(plain));
    for (unsigned char c : shown) ZNB_FUZZ_CHECK(c >= 0x20 && c != 0x7F, shown);
    ZNB_FUZZ_CHECK(bytes(znbOptionPrintable(owned(shown))) == shown, shown);

    // The C read gives the stored value with its terminator.
    std::vector<char> buffer(plain.cStrSize());
    ZNB_FUZZ_CHECK(znbGetOption(kStore, key.asCstr(), buffer.data(), static_cast<int>(buffer.size())) == 0);
    ZNB_FUZZ_CHECK(std::strcmp(buffer.data(), plain.asCstr()) == 0, buffer.data(), bytes(plain));
  }
  if (!keys.empty()) {
    store->deleteEntry(owned(keys.front()));
    ZNB_FUZZ_CHECK(!store->getEntry(owned(keys.front()), nullptr, false));
  }
  znbClearConfigOptions(ZnbString(kStore, true));
  return 0;
}
