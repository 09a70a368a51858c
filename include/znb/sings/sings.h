// Everything the singleton library (libznbsings.so) exports. The host links
// the core library and initialises it; this library never does.

#ifndef ZNB_SINGS_SINGS_H_
#define ZNB_SINGS_SINGS_H_

#include "znb/sings/export.h"
#include "znb/sings/lock_singletons.h"
#include "znb/sings/lumora.h"
#include "znb/sings/module_holder.h"

#endif  // ZNB_SINGS_SINGS_H_
