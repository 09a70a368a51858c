// Portable system layer: characters, UTF-16 conversion, number parsing, time
// stamps, unique identifiers, dates, files, directories, dynamic libraries,
// the environment, outside processes and encodings.
//
// Each component has its own header; this one includes them all, for callers
// that want the whole layer:
//   znsys_chr.h  characters, UTF-16 conversion and encodings
//   znsys_utf.h  the UTF-8 and UTF-16 codec steps behind them
//   znsys_str.h  number parsing, base64, dates and older secret texts
//   znsys_sys.h  time stamps, identifiers, dynamic libraries, the
//                environment and processes
//   znsys_fio.h  files and directories
//
// Thread safety: every function may be called from any thread.

#ifndef ZNB_PLATFORM_ZNSYS_H_
#define ZNB_PLATFORM_ZNSYS_H_

#include "znsys_chr.h"
#include "znsys_fio.h"
#include "znsys_str.h"
#include "znsys_sys.h"
#include "znsys_utf.h"

#endif  // ZNB_PLATFORM_ZNSYS_H_
