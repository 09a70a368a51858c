// Everything a host program needs of the znb core library.

#ifndef ZNB_ZNB_H_
#define ZNB_ZNB_H_

#include "znb/date.h"
#include "znb/export.h"
#include "znb/format.h"
#include "znb/mempool.h"
#include "znb/real.h"
#include "znb/runtime.h"
#include "znb/string.h"
#include "znb/ucs2.h"

#endif  // ZNB_ZNB_H_
