// Everything a host program needs of the znb core library.

#ifndef ZNB_ZNB_H_
#define ZNB_ZNB_H_

#include "znb/blob.h"
#include "znb/configfile.h"
#include "znb/cursor.h"
#include "znb/datavar.h"
#include "znb/date.h"
#include "znb/email.h"
#include "znb/execute.h"
#include "znb/export.h"
#include "znb/format.h"
#include "znb/mempool.h"
#include "znb/message.h"
#include "znb/options.h"
#include "znb/parse.h"
#include "znb/path.h"
#include "znb/profiler.h"
#include "znb/provenance.h"
#include "znb/real.h"
#include "znb/rowset_cursor.h"
#include "znb/runtime.h"
#include "znb/shared_buffer.h"
#include "znb/singleton.h"
#include "znb/startup.h"
#include "znb/string.h"
#include "znb/subject.h"
#include "znb/template.h"
#include "znb/thread_pool.h"
#include "znb/txtfile.h"
#include "znb/type_detect.h"
#include "znb/ucs2.h"
#include "znb/uri.h"
#include "znb/znwf.h"

#endif  // ZNB_ZNB_H_
