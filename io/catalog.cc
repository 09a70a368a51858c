/*
 * Collects the variadic arguments, has the message library write the catalog text into a stack
 * buffer, and returns it as a ZnbString.
 */
#include "io/catalog.h"

#include <cstdarg>

#include "znmsg112.h"

namespace znbio {

ZnbString znb_get_message(const char* file, int line, const char* component, int number, ...) {
  char text[kZnMsgBufferSize];
  va_list args;
  va_start(args, number);
  znmsg112_get_vmessage(file, line, component, number, text, args);  // catalog-forward
  va_end(args);
  return ZnbString(text, false);
}

}  // namespace znbio
