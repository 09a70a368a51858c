// Connect strings of the database access library: parse any bytes.
//
// Checked: nothing crashes; what parses formats to a text that parses back to
// the same pairs; the display form parses too and shows every secret as
// "****" and every other value unchanged.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connect_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zndac::ConnectString cs;
  std::string error;
  if (!zndac::ConnectString::parse(text, &cs, &error)) {
    if (error.empty() || !cs.attributes().empty()) std::abort();
    return 0;
  }
  zndac::ConnectString again;
  if (!zndac::ConnectString::parse(cs.format(), &again, &error) || again.format() != cs.format()) std::abort();
  zndac::ConnectString shown;
  if (!zndac::ConnectString::parse(cs.display(), &shown, &error)) std::abort();
  if (shown.attributes().size() != cs.attributes().size()) std::abort();
  for (size_t i = 0; i < cs.attributes().size(); ++i) {
    const auto& original = cs.attributes()[i];
    const std::string expected = zndac::isSecretKey(original.key) ? "****" : original.value;
    if (shown.attributes()[i].value != expected) std::abort();
  }
  return 0;
}
