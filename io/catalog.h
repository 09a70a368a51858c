// Catalog texts for the I/O library's error messages.
//
// The I/O library reports failures as texts of the "Base Services" catalog
// component. Call sites pass the message number as a literal so that the
// catalog coverage test can check that every number has a text:
//
//   *error = znbio::znb_get_message(__FILE__, __LINE__, "Base Services", 1455, path.asCstr());
#pragma once

#include "znb/string.h"

namespace znbio {

// Message `number` of `component` with the arguments inserted by the catalog
// (texts as const char*, numbers as int). When the catalog is not set up the
// result is the catalog's explanation, never a null string.
ZnbString znb_get_message(const char* file, int line, const char* component, int number, ...);

}  // namespace znbio
