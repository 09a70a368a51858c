// Encryption of stored secrets: the toolkit's password form, and the older
// block form of earlier installations, which is still read.

#include <string.h>

#include <string>

#include "znb/subject.h"
#include "znlog.h"
#include "znsys.h"

namespace {

void logFailure(const char* format, const ZnbString& reason) {
  if (ZnLogger* log = znlogGetLogger("ZN.Base.Decrypt"); log != nullptr) {
    ZN_LOG(log, kZnLogWarning, format, reason.asCstr());
  }
}

// The older block form: one read at the start and at each further multiple
// of ZNS_XC_BLOCK bytes, the outputs joined. The result ends at a decoded
// byte 0, as a C text would.
ZnbString decodeOlderForm(const ZnbString& text) {
  const char* start = text.asCstr();
  const size_t length = text.cStrSize() - 1;
  ZnsXcState state;
  zns_xc_reset(&state);
  std::string joined;
  joined.reserve(length + 1);
  char block[ZNS_XC_OUTPUT_SIZE];
  for (size_t offset = 0; offset <= length; offset += ZNS_XC_BLOCK) {
    const int bytes = zns_xc_read(&state, start + offset, block);
    joined.append(block, static_cast<size_t>(bytes));
  }
  ZnbString plain;
  plain.assign(joined.c_str());
  // The secret's copies go as they came.
  explicit_bzero(block, sizeof block);
  explicit_bzero(joined.data(), joined.size());
  return plain;
}

}  // namespace

ZnbString znbEncryptString(const ZnbString& plain) {
  ZnbString encoded;
  ZnbString err;
  if (znbSubjectEncodePW(plain, encoded, &err)) return encoded;
  logFailure("Failed to encrypt string (%s).", err);
  return ZnbString();
}

ZnbString znbDecryptString(const ZnbString& encoded) {
  if (encoded.asCstr()[0] == '{') {
    ZnbString plain;
    ZnbString err;
    if (!znbSubjectDecodePW(encoded, plain, &err)) {
      logFailure("Failed to decrypt string (%s).", err);
      return ZnbString();
    }
    if (plain.compare(encoded, true) != 0) return plain;
  }
  return decodeOlderForm(encoded);
}
