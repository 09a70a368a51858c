// Everything a host program needs of the znb core library.

#ifndef ZNB_ZNB_H_
#define ZNB_ZNB_H_

#include "znb/export.h"
#include "znb/mempool.h"
#include "znb/runtime.h"
#include "znb/string.h"

#endif  // ZNB_ZNB_H_
