// The shared object behind "DACCONNCACHE" and helpers common to the cache and
// the share.
#pragma once

#include <map>

#include "zndac.h"
#include "znb/string.h"
#include "znlog.h"

namespace znb::sings {

// Case-sensitive order of names (null first).
struct NameLess {
  bool operator()(const ZnbString& a, const ZnbString& b) const { return a.compare(b, true) < 0; }
};

using NameMap = std::map<ZnbString, ZnbString, NameLess>;

struct ConnCache {
  ZnLogger* log = nullptr;
  DacCreateDataSourceFn create = nullptr;
  ZnbString error;
  NameMap tickets;  // kind 2
  NameMap odbc;     // kind 1
  ZnbString lastSubject;
};

// "odbc", "tkts", or "" for other kinds.
inline const char* kindText(int kind) {
  return kind == kDacKindOdbc ? "odbc" : kind == kDacKindTkts ? "tkts" : "";
}

// The database access library's entry point, or null (logged by the module
// holder).
DacCreateDataSourceFn loadDataSourceFactory();

}  // namespace znb::sings
