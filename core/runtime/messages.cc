// Catalog texts as ZnbString, through the message catalog.

#include "znb/message.h"

#include <cstdarg>

#include "core/runtime/globals.h"

#include "znmsg112.h"

// Formats the catalog message into a stack buffer of kZnMsgBufferSize bytes; clearing the first
// byte keeps the result an empty string if the catalog writes nothing into it.
ZnbString znb_get_message(const char* file, int line, const char* component, int messageNumber, ...) {
  char buffer[kZnMsgBufferSize];
  buffer[0] = '\0';
  va_list args;
  va_start(args, messageNumber);
  znmsg112_get_vmessage(file, line, component, messageNumber, buffer, args);  // catalog-forward
  va_end(args);
  return ZnbString(buffer, false);
}

ZnbString znb_get_fragment(int fragmentNumber, ...) {
  char buffer[kZnMsgBufferSize];
  buffer[0] = '\0';
  va_list args;
  va_start(args, fragmentNumber);
  znmsg112_get_vfragment(fragmentNumber, buffer, args);  // catalog-forward
  va_end(args);
  return ZnbString(buffer, false);
}

// The catalog's result is passed back unchanged; errorText is written only when that result is
// nonzero and the caller gave somewhere to put it.
int znbSetMessageLocale(const char* locale, const char** errorText) {
  const int result = znmsg112_set_locale(locale);
  if (result != 0 && errorText != nullptr) *errorText = "Failed to set locale";
  return result;
}

namespace znb::detail {

// A null error is treated like catalog message 444: both record an allocation failure and return
// true, while any other error returns false without recording anything.
bool noteIfOutOfMemory(const ZnbString& error) {
  if (!error.isNull() && error.compare(ZNB_MESSAGE(444), true) != 0) {
    return false;
  }
  noteAllocationFailure();
  return true;
}

}  // namespace znb::detail
