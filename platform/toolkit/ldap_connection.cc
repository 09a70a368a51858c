/*
 * Reads LDAP settings from toolkit keys and the service account, opens LDAP connections with time
 * limits and TLS rules, binds and runs paged searches, and keeps a small pool of reusable
 * connections. Connection::open builds a handle and may upgrade it with StartTLS, bind and search
 * run on it, and failure turns a result code into a message while marking the connection unhealthy
 * or dropped. Pool::run takes an idle connection or opens a new one through fresh, runs the given
 * work, retries once with a new connection when an idle one turns out to be closed, and returns
 * healthy connections to the idle list.
 */
#include "ldap_connection.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <optional>

#include "directory_text.h"
#include "hvtk.h"
#include "settings_private.h"

namespace hvtk::ldap {

namespace {

// A whole decimal number from a toolkit key, within [low, high].
bool numberKey(const char* name, int low, int high, int* value, std::string* error) {
  // An absent, unreadable or empty key is not an error: the function returns true and leaves
  // *value at the caller's default.
  std::optional<std::string> text;
  if (!hvtkToolkitKey(name, &text) || !text || text->empty()) return true;
  long parsed = 0;
  // At most nine digits keeps the running total below 10^9, so it cannot overflow a long; a sign,
  // space or decimal point fails the digit test, so "-5" and "1.5" are both refused.
  bool ok = text->size() <= 9;
  for (char c : *text) {
    if (c < '0' || c > '9') ok = false;
    if (ok) parsed = parsed * 10 + (c - '0');
  }
  // Example: for LDAP_PAGE_SIZE with range 1 to 100000, "500" gives 500, while "0" or "200000" are
  // refused with this message.
  if (!ok || parsed < low || parsed > high) {
    *error = std::string("The toolkit key TKN/") + name + " must be a whole number from " + std::to_string(low) +
             " to " + std::to_string(high) + "; it is '" + *text + "'.";
    return false;
  }
  *value = static_cast<int>(parsed);
  return true;
}

// Splits milliseconds into whole seconds and leftover microseconds: 1500 gives 1 s and 500000 µs.
timeval millis(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

std::string diagnostic(LDAP* ld) {
  char* text = nullptr;
  std::string result;
  // Yields an empty string when the handle holds no diagnostic; the library's copy is freed once
  // it has been copied.
  if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text) == LDAP_OPT_SUCCESS && text != nullptr) {
    result = text;
    ldap_memfree(text);
  }
  return result;
}

// Only the text is lowercased, so callers pass the part already in lowercase.
bool contains(const std::string& text, const char* part) {
  return asciiLower(text).find(part) != std::string::npos;
}

// Entry::values returns this by reference for an absent attribute, so it needs static lifetime.
const std::vector<std::string> kNoValues;

// Called once a connection's socket is connected: blocking reads and
// writes on it give up after the connect time-out (in lc_arg,
// milliseconds). Results are awaited with limits of their own. Note: the
// TLS layer of the client library retries a timed-out read, so an ldaps
// server that accepts and never answers the handshake is not bounded here.
int limitSocket(LDAP*, Sockbuf* sb, LDAPURLDesc*, struct sockaddr*, struct ldap_conncb* context) {
  ber_socket_t fd = -1;
  // Failures are ignored: without a descriptor, or if setsockopt fails, the socket keeps its
  // default blocking behaviour.
  if (ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd) == 1 && fd >= 0) {
    const timeval limit = millis(*static_cast<const int*>(context->lc_arg));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  // Returning 0 lets the library go on using the connection.
  return 0;
}

// Nothing to release when a connection closes; supplied because the callback structure carries a
// close slot as well.
void noteClose(LDAP*, Sockbuf*, struct ldap_conncb*) {}

// Why the server's certificate was refused, found by fetching it again
// without checks and checking it here: the client library only says that
// the handshake failed. "" when no reason can be found.
std::string certificateProblem(const LdapLocation& location, const LdapOptions& options) {
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, location.serverUri().c_str()) != LDAP_SUCCESS || ld == nullptr) return "";
  const int version = LDAP_VERSION3;
  // Accepting any certificate lets the handshake finish so the peer's certificate can be fetched
  // and judged below.
  const int never = LDAP_OPT_X_TLS_NEVER;
  const int newContext = 0;
  const timeval limit = millis(options.connectTimeoutMs);
  const timeval opLimit = millis(options.timeoutMs);
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &opLimit);
  ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &never);
  // A context of its own keeps the relaxed check from reaching other handles' TLS settings.
  ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &newContext);
  // lc_arg is untyped; limitSocket only reads the value through it, and options outlives this
  // handle.
  ldap_conncb limits{&limitSocket, &noteClose, const_cast<int*>(&options.connectTimeoutMs)};
  ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &limits);
  // Only the handshake is wanted: an anonymous bind opens an ldaps
  // connection, StartTLS upgrades a plain one.
  int rc = LDAP_SUCCESS;
  if (location.tls) {
    berval none{};
    rc = ldap_sasl_bind_s(ld, nullptr, LDAP_SASL_SIMPLE, &none, nullptr, nullptr, nullptr);
  } else {
    rc = ldap_start_tls_s(ld, nullptr, nullptr);
  }
  berval der{};
  std::string problem;
  if (rc == LDAP_SUCCESS && ldap_get_option(ld, LDAP_OPT_X_TLS_PEERCERT, &der) == LDAP_OPT_SUCCESS &&
      der.bv_val != nullptr) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.bv_val);
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.bv_len));
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (certificate != nullptr && store != nullptr && context != nullptr) {
      // An empty CA file means the OpenSSL default trust locations are used.
      const bool loaded = options.caFile.empty() ? X509_STORE_set_default_paths(store) == 1
                                                 : X509_STORE_load_file(store, options.caFile.c_str()) == 1;
      if (!loaded) {
        problem = "the CA file '" + options.caFile + "' cannot be read";
      } else if (X509_STORE_CTX_init(context, store, certificate, nullptr) == 1 &&
                 X509_verify_cert(context) != 1) {
        problem = std::string("it is not signed by a trusted certificate authority (CA file: ") +
                  (options.caFile.empty() ? std::string("the system's") : "'" + options.caFile + "'") + "; " +
                  X509_verify_cert_error_string(X509_STORE_CTX_get_error(context)) + ")";
      } else {
        // The client library checks "localhost" against this machine's name.
        std::string name = location.host;
        // The buffer starts zeroed and gethostname may use one byte less than its size, so the
        // name stays terminated even if truncated.
        char self[256] = "";
        if (asciiLower(name) == "localhost" && ::gethostname(self, sizeof self - 1) == 0 && self[0] != '\0') {
          name = self;
        }
        // in6_addr is large enough for either an IPv4 or an IPv6 result; only whether parsing
        // succeeded is used.
        in6_addr address{};
        const bool isAddress = inet_pton(AF_INET, name.c_str(), &address) == 1 ||
                               inet_pton(AF_INET6, name.c_str(), &address) == 1;
        // An address literal is matched against the certificate's IP entries, anything else
        // against its host names.
        const int matched = isAddress ? X509_check_ip_asc(certificate, name.c_str(), 0)
                                      : X509_check_host(certificate, name.c_str(), name.size(), 0, nullptr);
        // The message names the configured host, not the local name that may have replaced
        // "localhost".
        if (matched != 1) problem = "it does not name the host '" + location.host + "'";
      }
    }
    // The OpenSSL free functions accept null, so this cleanup also covers a failed parse or
    // allocation.
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    X509_free(certificate);
    ber_memfree(der.bv_val);
  }
  // The probe handle is unbound on every path, including a failed handshake that leaves problem
  // empty.
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return problem;
}

}  // namespace

// Builds into a local copy and assigns it to *options only at the end, so on any error the
// caller's options stay as they were.
bool readOptions(LdapOptions* options, std::string* error) {
  LdapOptions read;
  std::optional<std::string> text;
  // A present but empty value is kept and means the default trust locations.
  if (hvtkToolkitKey("LDAP_CA_FILE", &text) && text) read.caFile = *text;
  if (hvtkToolkitKey("LDAP_PLAIN_BIND", &text) && text && !text->empty()) {
    const std::string mode = asciiLower(*text);
    if (mode == "loopback") {
      read.plainBind = PlainBind::kLoopback;
    } else if (mode == "allow") {
      read.plainBind = PlainBind::kAllow;
    } else if (mode == "never") {
      read.plainBind = PlainBind::kNever;
    } else {
      *error = "The toolkit key TKN/LDAP_PLAIN_BIND must be loopback, allow or never; it is '" + *text + "'.";
      return false;
    }
  }
  // numberKey fills an int, so the pool size goes through one, starting from the default so an
  // unset key keeps it.
  int pool = static_cast<int>(read.poolSize);
  // The checks stop at the first bad key, whose message is left in *error.
  if (!numberKey("LDAP_CONNECT_TIMEOUT_MS", 1, 600000, &read.connectTimeoutMs, error) ||
      !numberKey("LDAP_TIMEOUT_MS", 1, 3600000, &read.timeoutMs, error) ||
      !numberKey("LDAP_PAGE_SIZE", 1, 100000, &read.pageSize, error) ||
      !numberKey("LDAP_POOL_SIZE", 0, 256, &pool, error)) {
    return false;
  }
  read.poolSize = static_cast<size_t>(pool);
  std::optional<std::string> user;
  std::optional<std::string> password;
  hvtkAuthServerAccount(&user, &password);
  if (user && !user->empty()) {
    read.serviceDn = *user;
    if (password && !password->empty()) {
      // Kept in configuration files encoded; a plain text passes through.
      std::vector<char> plain(password->size() + 1);
      const int rc = asDecodePW(password->c_str(), plain.data(), static_cast<int>(password->size()));
      read.servicePassword = Secret(plain.data());
      // The scratch buffer is wiped before the result is checked, so the plain password is erased
      // on the error path too.
      OPENSSL_cleanse(plain.data(), plain.size());
      if (rc != 0) {
        *error = std::string("The service account's password cannot be decoded: ") + asPWLastError();
        return false;
      }
    }
  }
  *options = std::move(read);
  return true;
}

// Attribute names match without regard to case, and the length test cheaply rejects most names
// first; with several matches the first listed wins.
const std::vector<std::string>& Entry::values(const char* name) const {
  for (const auto& attribute : attributes) {
    if (attribute.first.size() == std::strlen(name) && asciiLower(attribute.first) == asciiLower(name)) {
      return attribute.second;
    }
  }
  return kNoValues;
}

std::string Entry::first(const char* name) const {
  const auto& found = values(name);
  // An absent attribute or one with no values gives an empty string.
  return found.empty() ? std::string() : found.front();
}

// "true", "True" and "TRUE" all give true; anything else, or a missing attribute, gives false.
bool Entry::flag(const char* name) const { return asciiUpper(first(name)) == "TRUE"; }

Connection::Connection(LDAP* ld, const LdapLocation& location, const LdapOptions& options)
    : ld_(ld), location_(location), options_(options) {
  limits_.lc_add = &limitSocket;
  limits_.lc_del = &noteClose;
  // The callback argument points at this object's copy of the connect time-out; open hands limits_
  // to the handle by address, so the Connection stays where it was created behind its unique_ptr.
  limits_.lc_arg = const_cast<int*>(&options_.connectTimeoutMs);
}

Connection::~Connection() {
  if (ld_ != nullptr) ldap_unbind_ext_s(ld_, nullptr, nullptr);
}

std::string Connection::failure(int rc, const char* doing) {
  const std::string where = "The LDAP server at " + location_.serverUri();
  const std::string detail = diagnostic(ld_);
  // Negative codes come from the client side and mark the connection unfit for reuse; a lost
  // server also sets dropped_ so Pool::run may retry.
  if (rc < 0) healthy_ = false;
  if (rc == LDAP_SERVER_DOWN) dropped_ = true;
  if (rc == LDAP_TIMEOUT) {
    return where + " did not answer within " + std::to_string(options_.timeoutMs) + " ms while " + doing + ".";
  }
  if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR) {
    // A refused certificate reads as a failed connection: look at it.
    if ((location_.tls || tlsStarted_) && !contains(detail, "timed out")) {
      const std::string problem = certificateProblem(location_, options_);
      if (!problem.empty()) return where + " presented a certificate that was refused: " + problem + ".";
    }
    // With no certificate reason, a time-out is told apart from a refusal by the diagnostic text.
    if (contains(detail, "timed out") || contains(detail, "timeout")) {
      return where + " could not be reached within " + std::to_string(options_.connectTimeoutMs) + " ms while " +
             doing + ".";
    }
    return where + " cannot be reached or closed the connection while " + doing + ": " + ldap_err2string(rc) +
           (detail.empty() ? "" : " (" + detail + ")") + ".";
  }
  return where + " failed while " + doing + ": " + ldap_err2string(rc) + (detail.empty() ? "" : " (" + detail + ")") +
         ".";
}

std::unique_ptr<Connection> Connection::open(const LdapLocation& location, const LdapOptions& options,
                                             std::string* error) {
  LDAP* ld = nullptr;
  const std::string uri = location.serverUri();
  int rc = ldap_initialize(&ld, uri.c_str());
  if (rc != LDAP_SUCCESS || ld == nullptr) {
    *error = "The LDAP location " + uri + " cannot be used: " + ldap_err2string(rc) + ".";
    return nullptr;
  }
  // The Connection is created before any setting so its limits_ address can be registered and the
  // destructor unbinds the handle on every early return.
  std::unique_ptr<Connection> connection(new Connection(ld, location, options));
  const int version = LDAP_VERSION3;
  const timeval connectTimeout = millis(options.connectTimeoutMs);
  const timeval timeout = millis(options.timeoutMs);
  // The handshake fails unless the server certificate checks out.
  const int requireCert = LDAP_OPT_X_TLS_HARD;
  const int newContext = 0;
  bool set = ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
             ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS &&
             ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connectTimeout) == LDAP_OPT_SUCCESS &&
             ldap_set_option(ld, LDAP_OPT_TIMEOUT, &timeout) == LDAP_OPT_SUCCESS &&
             ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &requireCert) == LDAP_OPT_SUCCESS &&
             ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &connection->limits_) == LDAP_OPT_SUCCESS;
  // Without a CA file the library's default trust settings apply.
  if (set && !options.caFile.empty()) {
    set = ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, options.caFile.c_str()) == LDAP_OPT_SUCCESS;
  }
  // The TLS settings above belong to this handle only once it has a context
  // of its own.
  if (set) set = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &newContext) == LDAP_OPT_SUCCESS;
  if (!set) {
    *error = "The TLS settings for " + uri + " cannot be applied" +
             (options.caFile.empty() ? std::string() : " (CA file '" + options.caFile + "')") + ": " +
             diagnostic(ld) + ".";
    return nullptr;
  }
  const bool plainAllowed = options.plainBind == PlainBind::kAllow ||
                            (options.plainBind == PlainBind::kLoopback && isLoopbackHost(location.host));
  if (!location.tls && !plainAllowed) {
    // Set before the attempt so failure() probes the certificate when StartTLS itself fails.
    connection->tlsStarted_ = true;
    rc = ldap_start_tls_s(ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
      std::string text = connection->failure(rc, "starting TLS");
      // A positive code means the server answered but refused StartTLS, so the hint about clear
      // text is added.
      if (rc > 0) {
        text += " Passwords are not sent in clear text to '" + location.host +
                "': use ldaps://, a server that offers StartTLS, or TKN/LDAP_PLAIN_BIND=allow.";
      }
      *error = text;
      return nullptr;
    }
  }
  return connection;
}

bool Connection::bind(const std::string& dn, const Secret& password, bool* invalid, std::string* error) {
  *invalid = false;
  berval credentials{};
  credentials.bv_val = const_cast<char*>(password.c_str());
  credentials.bv_len = password.size();
  // Sent and awaited apart: the synchronous bind waits without limit.
  int id = 0;
  // An empty DN is sent as null, giving an anonymous or unauthenticated simple bind.
  int rc = ldap_sasl_bind(ld_, dn.empty() ? nullptr : dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr,
                          &id);
  if (rc == LDAP_SUCCESS) {
    timeval limit = millis(options_.timeoutMs);
    LDAPMessage* result = nullptr;
    const int got = ldap_result(ld_, id, LDAP_MSG_ALL, &limit, &result);
    // Zero means the time limit ran out: the request is abandoned and reported as a time-out.
    if (got == 0) {
      ldap_abandon_ext(ld_, id, nullptr, nullptr);
      rc = LDAP_TIMEOUT;
    } else if (got < 0 || result == nullptr) {
      ldap_get_option(ld_, LDAP_OPT_RESULT_CODE, &rc);
      // When the handle holds no error code, a failed wait is treated as a lost server.
      if (rc == LDAP_SUCCESS) rc = LDAP_SERVER_DOWN;
    } else {
      int code = LDAP_SUCCESS;
      // The final argument frees the result message once its code is read.
      rc = ldap_parse_result(ld_, result, &code, nullptr, nullptr, nullptr, nullptr, 1);
      if (rc == LDAP_SUCCESS) rc = code;
    }
  }
  if (rc == LDAP_SUCCESS) return true;
  // Credential problems set *invalid and skip failure(), so they neither mark the connection
  // unhealthy nor dropped.
  if (rc == LDAP_INVALID_CREDENTIALS || rc == LDAP_INAPPROPRIATE_AUTH || rc == LDAP_INVALID_DN_SYNTAX) {
    *invalid = true;
    *error = ldap_err2string(rc);
    return false;
  }
  *error = failure(rc, "binding");
  return false;
}

bool Connection::search(const std::string& base, int scope, const std::string& filter,
                        const std::vector<const char*>& attributes, const std::function<void(Entry&&)>& each,
                        std::string* error) {
  std::vector<char*> names;
  for (const char* name : attributes) names.push_back(const_cast<char*>(name));
  // The library expects a null-terminated attribute list; an empty list asks for all user
  // attributes.
  names.push_back(nullptr);
  timeval timeout = millis(options_.timeoutMs);
  berval cookie{};
  std::string cookieBytes;
  for (;;) {
    LDAPControl* page = nullptr;
    LDAPControl* controls[2] = {nullptr, nullptr};
    // A base-scope search returns at most one entry, so it is sent without a paging control.
    if (scope != LDAP_SCOPE_BASE) {
      // The first page goes out with no cookie; later pages send back the server's cookie.
      cookie.bv_val = cookieBytes.empty() ? nullptr : cookieBytes.data();
      cookie.bv_len = cookieBytes.size();
      if (ldap_create_page_control(ld_, options_.pageSize, &cookie, 0, &page) != LDAP_SUCCESS) {
        *error = failure(LDAP_NO_MEMORY, "preparing a paged search");
        return false;
      }
      controls[0] = page;
    }
    LDAPMessage* result = nullptr;
    int rc = ldap_search_ext_s(ld_, base.c_str(), scope, filter.c_str(), names.data(), 0,
                               page != nullptr ? controls : nullptr, nullptr, &timeout, 0, &result);
    if (page != nullptr) ldap_control_free(page);
    // A missing base is not an error: it counts as an empty result.
    if (rc != LDAP_SUCCESS && rc != LDAP_NO_SUCH_OBJECT) {
      if (result != nullptr) ldap_msgfree(result);
      *error = failure(rc, "searching");
      return false;
    }
    if (rc == LDAP_NO_SUCH_OBJECT) {
      if (result != nullptr) ldap_msgfree(result);
      return true;
    }
    // Each entry is fully copied out of the message before the callback gets it, since the message
    // is freed further down.
    for (LDAPMessage* e = ldap_first_entry(ld_, result); e != nullptr; e = ldap_next_entry(ld_, e)) {
      Entry entry;
      if (char* dn = ldap_get_dn(ld_, e)) {
        entry.dn = dn;
        ldap_memfree(dn);
      }
      BerElement* ber = nullptr;
      for (char* a = ldap_first_attribute(ld_, e, &ber); a != nullptr; a = ldap_next_attribute(ld_, e, ber)) {
        std::vector<std::string> values;
        if (berval** v = ldap_get_values_len(ld_, e, a)) {
          for (berval** p = v; *p != nullptr; ++p) values.emplace_back((*p)->bv_val, (*p)->bv_len);
          ldap_value_free_len(v);
        }
        entry.attributes.emplace_back(a, std::move(values));
        ldap_memfree(a);
      }
      if (ber != nullptr) ber_free(ber, 0);
      each(std::move(entry));
    }
    // The next page, when the server pages and has more.
    LDAPControl** returned = nullptr;
    int code = LDAP_SUCCESS;
    // The final argument frees the result, so this comes only after all its entries have been
    // handed on.
    rc = ldap_parse_result(ld_, result, &code, nullptr, nullptr, nullptr, &returned, 1);
    if (rc != LDAP_SUCCESS) {
      *error = failure(rc, "reading search results");
      return false;
    }
    if (code != LDAP_SUCCESS) {
      if (returned != nullptr) ldap_controls_free(returned);
      if (code == LDAP_NO_SUCH_OBJECT) return true;
      *error = failure(code, "searching");
      return false;
    }
    // Cleared first so that a result without a paging response ends the loop.
    cookieBytes.clear();
    if (LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr)) {
      ber_int_t estimate = 0;
      berval next{};
      if (ldap_parse_pageresponse_control(ld_, response, &estimate, &next) == LDAP_SUCCESS) {
        if (next.bv_val != nullptr) {
          cookieBytes.assign(next.bv_val, next.bv_len);
          ber_memfree(next.bv_val);
        }
      }
    }
    if (returned != nullptr) ldap_controls_free(returned);
    // An empty cookie marks the last page; example: page size 500 and 1200 entries take three
    // rounds, the third bringing back no cookie.
    if (cookieBytes.empty()) return true;
  }
}

std::unique_ptr<Connection> Pool::fresh(std::string* error) {
  std::unique_ptr<Connection> connection = Connection::open(location_, options_, error);
  // Without a service account, or when the pool is not set to bind one, the connection is handed
  // out unbound.
  if (connection == nullptr || !serviceBound_ || options_.serviceDn.empty()) return connection;
  bool invalid = false;
  std::string why;
  if (!connection->bind(options_.serviceDn, options_.servicePassword, &invalid, &why)) {
    *error = invalid ? "The LDAP server at " + location_.serverUri() + " refused the service account '" +
                           options_.serviceDn + "': " + why + "."
                     : why;
    return nullptr;
  }
  return connection;
}

bool Pool::run(const std::function<bool(Connection&, std::string*)>& work, std::string* error) {
  std::unique_ptr<Connection> connection;
  {
    // Only the idle list is locked; opening, binding and the work itself run outside the lock.
    std::lock_guard<std::mutex> hold(mutex_);
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  const bool pooled = connection != nullptr;
  if (!pooled) connection = fresh(error);
  if (connection == nullptr) return false;
  bool ok = work(*connection, error);
  // Only a reused connection is retried, and only when the server was lost; a failure on a
  // brand-new connection is returned as is.
  if (!ok && pooled && connection->dropped()) {
    // An idle connection may have been closed under us; one new try.
    connection = fresh(error);
    if (connection == nullptr) return false;
    ok = work(*connection, error);
  }
  // Healthy connections go back to the pool even when the work failed; beyond poolSize, or with
  // poolSize 0, they are closed on leaving this function.
  if (connection->healthy()) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (idle_.size() < options_.poolSize) idle_.push_back(std::move(connection));
  }
  return ok;
}

}  // namespace hvtk::ldap
