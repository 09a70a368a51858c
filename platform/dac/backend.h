// What the data source hands a back end, and the back ends' openers.
#pragma once

#include <string>

#include "connect_string.h"
#include "zndac.h"

namespace zndac {

struct ConnectParams {
  ConnectString attributes;  // as given, credentials not yet resolved
  std::string storedString;  // what getConnectString reports
  std::string user;          // resolved: UID, or the stored credentials
  std::string password;      // resolved; wiped when the parameters go
  int connectTimeoutSeconds = 30;
  int statementTimeoutSeconds = 0;

  ConnectParams() = default;
  ConnectParams(const ConnectParams&) = delete;
  ConnectParams& operator=(const ConnectParams&) = delete;
  ~ConnectParams();
};

// Each returns a new connection of the caller's, or null with *error set.
DacConnection* openSqlite(const ConnectParams& params, std::string* error);
DacConnection* openPostgres(const ConnectParams& params, std::string* error);
DacConnection* openOdbc(const ConnectParams& params, std::string* error);

// An owned ZnbString copy of `text`.
inline ZnbString owned(const std::string& text) { return ZnbString(text.c_str(), false); }

}  // namespace zndac
