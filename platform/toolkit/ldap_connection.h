// Connections of the LDAP back end: opening one (TLS, StartTLS, time-outs,
// certificate checks), binding, paged searches, and a small pool.

#pragma once

#include <ldap.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ldap_text.h"
#include "secret.h"

namespace hvtk::ldap {

enum class PlainBind { kLoopback, kAllow, kNever };

struct LdapOptions {
  std::string caFile;
  PlainBind plainBind = PlainBind::kLoopback;
  int connectTimeoutMs = 5000;
  int timeoutMs = 10000;
  int pageSize = 500;
  size_t poolSize = 4;
  std::string serviceDn;  // "" : anonymous
  Secret servicePassword;
};

// Reads the toolkit keys and the service account; false with a text for a
// value out of range or a service password that cannot be decoded.
bool readOptions(LdapOptions* options, std::string* error);

// One entry of a search: its DN and the values of the attributes asked for.
struct Entry {
  std::string dn;
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
  // The values of `name` (compared without regard to case); empty when none.
  const std::vector<std::string>& values(const char* name) const;
  // The first value of `name`, or "".
  std::string first(const char* name) const;
  // True when the boolean attribute `name` reads "TRUE".
  bool flag(const char* name) const;
};

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens a connection to `location` (TLS as the options ask).
  static std::unique_ptr<Connection> open(const LdapLocation& location, const LdapOptions& options,
                                          std::string* error);

  // Simple bind. *invalid is set when the server refused the credentials
  // (and then *error is the server's text).
  bool bind(const std::string& dn, const Secret& password, bool* invalid, std::string* error);

  // Searches `base` with `scope` (LDAP_SCOPE_BASE, _ONELEVEL, _SUBTREE),
  // page by page; `each` sees every entry. A base that does not exist gives
  // no entries and success.
  bool search(const std::string& base, int scope, const std::string& filter, const std::vector<const char*>& attributes,
              const std::function<void(Entry&&)>& each, std::string* error);

  // False once a failure left the connection unusable.
  bool healthy() const { return healthy_; }
  // True once the server side was found closed (worth one new connection).
  bool dropped() const { return dropped_; }

 private:
  Connection(LDAP* ld, const LdapLocation& location, const LdapOptions& options);
  // The text for a failure of the client library with result `rc` while
  // `doing`; marks the connection unusable when the failure is local.
  std::string failure(int rc, const char* doing);

  LDAP* ld_;
  const LdapLocation& location_;
  const LdapOptions& options_;
  bool healthy_ = true;
  bool dropped_ = false;
  bool tlsStarted_ = false;  // StartTLS was asked for
  ldap_conncb limits_{};     // bounds the socket's reads and writes
};

// Idle connections of one kind, each bound as its kind needs.
class Pool {
 public:
  Pool(const LdapLocation& location, const LdapOptions& options, bool serviceBound)
      : location_(location), options_(options), serviceBound_(serviceBound) {}

  // Runs `work` on a connection: an idle one, or a new one. When an idle
  // connection turns out to be closed (the server restarted, or dropped it
  // while idle), `work` runs once more on a new one.
  bool run(const std::function<bool(Connection&, std::string*)>& work, std::string* error);

 private:
  std::unique_ptr<Connection> fresh(std::string* error);

  const LdapLocation& location_;
  const LdapOptions& options_;
  const bool serviceBound_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace hvtk::ldap
