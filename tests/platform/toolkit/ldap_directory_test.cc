// The LDAP back end on its own: its texts (location, escaping), injection
// attempts against a real slapd, TLS checks, and failures of the server
// with their time-outs measured.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "directory_backend.h"
#include "hvtk.h"
#include "ldap_text.h"
#include "testing/slapd_server.h"

namespace {

using hvtk::ldap::LdapLocation;
using znb::testing::SlapdServer;

TEST(LdapText, LocationsParseOrSayWhatIsWrong) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    const char* base;
  };
  const Case cases[] = {
      {"ldap://dir.example:1389/dc=example,dc=com", true, "dir.example", 1389, "dc=example,dc=com"},
      {"LDAPS://dir.example/dc=example,dc=com", true, "dir.example", 636, "dc=example,dc=com"},
      {"ldap://127.0.0.1/o=a%20b", true, "127.0.0.1", 389, "o=a b"},
      {"ldap://[::1]:10389/dc=x", true, "::1", 10389, "dc=x"},
      {"ldap://host:0/dc=x", false, "", 0, ""},
      {"ldap://host:65536/dc=x", false, "", 0, ""},
      {"ldap://host:12a/dc=x", false, "", 0, ""},
      {"ldap://host/", false, "", 0, ""},
      {"ldap://host", false, "", 0, ""},
      {"ldap://host/dc=x?uid?sub", false, "", 0, ""},
      {"ldap://host/not a dn", false, "", 0, ""},
      {"ldap://host/dc=x%2", false, "", 0, ""},
      {"ldap://host/dc=x%00", false, "", 0, ""},
      {"ldap://user:pw@host/dc=x", false, "", 0, ""},
      {"ldap://[::1/dc=x", false, "", 0, ""},
      {"ldap://ho st/dc=x", false, "", 0, ""},
      {"http://host/dc=x", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LdapLocation location;
    std::string error;
    // ASSERT rather than EXPECT stops at the first case whose success flag is wrong, because the
    // host, port, base or error checks after it would then test the wrong branch.
    ASSERT_EQ(hvtk::ldap::parseLocation(c.text, &location, &error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(location.host, c.host);
      EXPECT_EQ(location.port, c.port);
      EXPECT_EQ(location.baseDn, c.base);
    } else {
      // rfind with start position 0 only matches at the front, so every refusal must begin by
      // quoting the exact text it refused followed by a space, whatever the reason given after it.
      EXPECT_EQ(error.rfind(std::string("The LDAP location '") + c.text + "' ", 0), 0u) << error;
    }
  }
  for (const char* host : {"localhost", "127.0.0.1", "127.9.8.7", "::1"}) EXPECT_TRUE(hvtk::ldap::isLoopbackHost(host));
  for (const char* host : {"10.0.0.1", "dir.example", "::2", "128.0.0.1"}) EXPECT_FALSE(hvtk::ldap::isLoopbackHost(host));
}

TEST(LdapText, FilterAndDnValuesAreEscaped) {
  EXPECT_EQ(hvtk::ldap::escapeFilterValue("a*b(c)d\\e"), "a\\2ab\\28c\\29d\\5ce");
  // The length is passed explicitly so the NUL byte stays inside the string; a plain literal would
  // end at it and the case would test "x".
  EXPECT_EQ(hvtk::ldap::escapeFilterValue(std::string("x\0y", 3)), "x\\00y");
  EXPECT_EQ(hvtk::ldap::escapeFilterValue("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(hvtk::ldap::escapeDnValue("a,b+c\"d\\e<f>g;h=i"), "a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h\\=i");
  EXPECT_EQ(hvtk::ldap::escapeDnValue("#lead and trail "), "\\#lead and trail\\ ");
  EXPECT_EQ(hvtk::ldap::escapeDnValue(" "), "\\ ");
  EXPECT_EQ(hvtk::ldap::escapeDnValue(std::string("n\0l", 3)), "n\\00l");
  // Escaped values make one RDN value each, whatever they hold.
  for (const std::string value : {"a,cn=x", "x+uid=y", "\\,", "#23", " a ", "<>;\""}) {
    // Each value is put in the cn slot of a fixed DN, so any comma, plus, quote or leading '#' it
    // holds must stay escaped or the DN would gain extra attributes or RDNs.
    const std::string dn = "cn=" + hvtk::ldap::escapeDnValue(value) + ",dc=example,dc=com";
    std::string key;
    EXPECT_TRUE(hvtk::ldap::dnUnder(dn, "dc=example,dc=com", &key)) << dn;
    // Exactly three '=' are required in the key, one each for cn, dc and dc, even for values such
    // as "x+uid=y" that hold '=' themselves.
    EXPECT_EQ(std::count(key.begin(), key.end(), '='), 3) << key;
  }
  std::string key;
  EXPECT_FALSE(hvtk::ldap::dnUnder("cn=x,dc=other,dc=com", "dc=example,dc=com", &key));
  // The escaped comma keeps "x,dc=example" inside the cn value, so this DN ends in only dc=com and
  // is not under the base, while the next check shows attribute names and values compare without
  // regard to case.
  EXPECT_FALSE(hvtk::ldap::dnUnder("cn=x\\,dc=example,dc=com", "dc=example,dc=com", &key));
  EXPECT_TRUE(hvtk::ldap::dnUnder("CN=X,DC=Example,DC=com", "dc=example,dc=com", &key));
}

// A server of alice and bob, a group holding alice, and a service account.
class LdapServer : public ::testing::Test {
 protected:
  // The base appears both in the LDIF entries and in every location the tests build, so all users,
  // the group and the service account lie under it.
  static constexpr char kBase[] = "dc=example,dc=com";
  static constexpr char kServiceDn[] = "cn=service,dc=example,dc=com";

  // One slapd serves the whole suite; the LDIF holds four entries, passwords go through ssha
  // before being stored, and the server is released from its owner into server_, which
  // TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    std::string ldif;
    ldif += std::string("dn: ") + kServiceDn + "\nobjectClass: person\ncn: service\nsn: s\nuserPassword: " +
            SlapdServer::ssha("service-pw") + "\n\n";
    for (const char* user : {"alice", "bob"}) {
      ldif += std::string("dn: uid=") + user + "," + kBase + "\nobjectClass: inetOrgPerson\nuid: " + user +
              "\ncn: " + user + "\nsn: " + user + "\nuserPassword: " + SlapdServer::ssha(std::string(user) + "-pw") +
              "\n\n";
    }
    ldif += std::string("dn: cn=staff,") + kBase + "\nobjectClass: groupOfNames\ncn: staff\nmember: uid=alice," +
            kBase + "\n\n";
    std::string error;
    server_ = SlapdServer::start(kBase, ldif, &error).release();
    // If start fails, server_ stays null and SetUp's own check then fails each test instead of
    // letting it dereference null.
    ASSERT_NE(server_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // Settings are reset first and then the CA file and service account are set again, so a
    // plain-bind mode, time-out or wrong service password set by one test never carries into the
    // next; TearDown resets once more.
    dkTestResetSettings();
    dkSetKeyValue("TKN/LDAP_CA_FILE", server_->caFile().c_str());
    useService("service-pw");
  }
  void TearDown() override { dkTestResetSettings(); }

  static void useService(const char* password) {
    char text[256];
    int length = sizeof text;
    // Only the service DN and password vary here; length passes the buffer's size of 256 and text
    // takes any message back.
    dkSetAuthServerLoc("ldap://unused/dc=x", nullptr, kServiceDn, password, 0, text, &length);
  }

  // asAuthenticate: 0 or the failure with its text in *error.
  static int authenticate(const std::string& location, const std::string& user, const std::string& password,
                          std::string* error, std::string* id = nullptr) {
    ASSubject* subject = nullptr;
    // Sizes are given explicitly so names with embedded NUL bytes, such as "alice" followed by
    // NUL, reach the back end whole rather than being cut short.
    const int rc = asAuthenticate(location.c_str(), static_cast<int>(location.size()), user.data(),
                                  static_cast<int>(user.size()), password.data(), static_cast<int>(password.size()),
                                  45000.0, &subject);
    // The error text is copied whenever a subject came back, and the id only when authentication
    // also succeeded.
    if (subject != nullptr) {
      *error = asSubjectGetErrorMessage(subject);
      if (id != nullptr && rc == 0) *id = asSubjectGetID(subject);
    }
    asSubjectDestroy(subject);
    return rc;
  }

  static SlapdServer* server_;
};
SlapdServer* LdapServer::server_ = nullptr;

// Alice first logs in with her real password, so every later refusal comes from the name being
// refused and not from a broken server.
TEST_F(LdapServer, InjectionFindsNothingAndBindsNothing) {
  const std::string location = server_->location();
  std::string error;
  ASSERT_EQ(authenticate(location, "alice", "alice-pw", &error), 0) << error;
  // Each name below is refused with alice's or bob's password: no filter or
  // DN trick reaches either entry, and an empty password never binds.
  const std::vector<std::pair<std::string, std::string>> attempts = {
      {"*", "alice-pw"},
      {"a*", "alice-pw"},
      {"alice)(uid=*", "alice-pw"},
      {"*)(|(uid=*", "alice-pw"},
      {"alice)(|(objectClass=*)", "alice-pw"},
      {std::string("alice\0", 6), "alice-pw"},
      {"alice\\00", "alice-pw"},
      {"\\2a", "alice-pw"},
      {"uid=alice,dc=example,dc=com", "alice-pw"},
      {"alice,dc=example,dc=com", "alice-pw"},
      {"alice+cn=alice", "alice-pw"},
      {"\"alice\"", "alice-pw"},
      {"alice\\", "alice-pw"},
      {"<alice>", "alice-pw"},
      {"alice;", "alice-pw"},
      {"cn=service,dc=example,dc=com", "service-pw"},
      {"service", "service-pw"},
      {"alice", ""},
      {"bob", ""},
      {"staff", "alice-pw"},
  };
  for (const auto& [user, password] : attempts) {
    SCOPED_TRACE(user);
    EXPECT_NE(authenticate(location, user, password, &error), 0);
    // All refusals give this one text, so a caller cannot tell a name that matched nothing from a
    // wrong password.
    EXPECT_EQ(error, "Unknown user or wrong password.");
  }

  // Lookups with the same texts find nothing either.
  ASSubject* alice = nullptr;
  // A real session for alice is needed because the lookups below are made through her subject.
  ASSERT_EQ(asAuthenticate(location.c_str(), -1, "alice", -1, "alice-pw", -1, 45000.0, &alice), 0);
  // Each name is a wildcard, an escaped star or a filter fragment; a nonzero return means it
  // matched neither a user nor the staff group.
  for (const char* name : {"*", "a*", "alice)(uid=*", "st*", "staff)(cn=*", "\\2a"}) {
    char* id = nullptr;
    int isGroup = 0;
    EXPECT_NE(asSubjectLookupIDByName(alice, name, 1, &id, &isGroup), 0) << name;
    // id starts null and is freed after every lookup, found or not.
    asFreeText(id);
  }
  // Every id here is a wildcard, a filter fragment, a DN outside the base, the base itself, or the
  // service entry, which is not a group; both the member listing and the reverse lookup must fail
  // for each.
  for (const char* id : {"*", ")(member=*", "uid=alice,dc=other,dc=com", "cn=service,dc=example,dc=com",
                                "uid=*,dc=example,dc=com", "dc=example,dc=com"}) {
    ASMembers* members = nullptr;
    EXPECT_NE(asSubjectGroupMembers(alice, id, -1, 1, &members), 0) << id;
    asMembersDestroy(members);
    char* name = nullptr;
    int isGroup = 0;
    EXPECT_NE(asSubjectLookupNameByID(alice, id, 1, &name, &isGroup), 0) << id;
    asFreeText(name);
  }
  asSubjectDestroy(alice);
}

TEST_F(LdapServer, CertificatesAreChecked) {
  std::string error;
  // LDAPS and StartTLS to the name the certificate carries.
  EXPECT_EQ(authenticate(server_->location(true, "localhost"), "alice", "alice-pw", &error), 0) << error;
  // With "never" no bind may be sent without TLS, so the success that follows shows the plain
  // location was secured before the bind went out.
  dkSetKeyValue("TKN/LDAP_PLAIN_BIND", "never");
  EXPECT_EQ(authenticate(server_->location(false, "localhost"), "alice", "alice-pw", &error), 0) << error;

  struct Case {
    std::string location;
    std::string caFile;
    const char* text;
  };
  // Each case breaks one check on one of the two TLS paths, either the host name missing from the
  // certificate or a CA file that did not sign it, and the error must name that reason.
  const Case cases[] = {
      {server_->location(true, "127.0.0.1"), server_->caFile(), "certificate that was refused: it does not name the host '127.0.0.1'"},
      {server_->location(true, "localhost"), server_->otherCaFile(), "refused: it is not signed by a trusted certificate authority (CA file: '"},
      {server_->location(false, "127.0.0.1"), server_->caFile(), "does not name the host '127.0.0.1'"},
      {server_->location(false, "localhost"), server_->otherCaFile(), "not signed by a trusted certificate authority"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location + " " + c.caFile);
    // The CA file is changed for each case and left as the last case set it; the next check fails
    // on the plain-bind setting anyway.
    dkSetKeyValue("TKN/LDAP_CA_FILE", c.caFile.c_str());
    EXPECT_NE(authenticate(c.location, "alice", "alice-pw", &error), 0);
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
  // A value other than the three accepted ones refuses the authentication with a message naming
  // them.
  dkSetKeyValue("TKN/LDAP_PLAIN_BIND", "sometimes");
  EXPECT_NE(authenticate(server_->location(), "alice", "alice-pw", &error), 0);
  EXPECT_NE(error.find("TKN/LDAP_PLAIN_BIND must be loopback, allow or never"), std::string::npos) << error;
}

// A TCP server on loopback that misbehaves: it answers nothing, or answers
// the first request (the service bind) with success and then goes silent or
// drops the connection.
class BadServer {
 public:
  enum Mode { kSilent, kBindThenSilent, kBindThenDrop };

  explicit BadServer(Mode mode) : mode_(mode) {
    // The zeroed address has port 0, so the kernel chooses a free loopback port, which getsockname
    // reads back into port_.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 16);
    // The thread starts only after the listener and port are in place, since serve reads listener_
    // as soon as it runs.
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stop_ before join is needed because serve only leaves its loop when it sees the flag,
  // at most one 20 ms poll later.
  ~BadServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  // One thread polls the listener and every accepted connection; open and answered are parallel
  // lists, and fds[i] matches entry i-1 because fds[0] is always the listener.
  void serve() {
    std::vector<int> open;
    std::vector<bool> answered;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : open) fds.push_back({fd, POLLIN, 0});
      // The 20 ms poll wait bounds how long serve takes to notice stop_; a time-out or error just
      // starts the next round.
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          open.push_back(fd);
          answered.push_back(false);
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        // POLLHUP is included so a connection the client closed is read too; read then returns 0
        // and the connection is skipped.
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        unsigned char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0 || mode_ == kSilent) continue;
        // The first data read on each connection is taken as the bind and gets one success reply;
        // after that kBindThenSilent reads and ignores everything, and kBindThenDrop shuts the
        // connection both ways.
        if (!answered[i - 1]) {
          answered[i - 1] = true;
          // BindResponse, success, with the request's message id
          // (SEQUENCE, short length, INTEGER of one byte).
          const unsigned char id = got > 4 ? buffer[4] : 1;
          const unsigned char reply[] = {0x30, 0x0c, 0x02, 0x01, id, 0x61, 0x07, 0x0a, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00};
          if (::write(fds[i].fd, reply, sizeof reply) < 0) continue;
        } else if (mode_ == kBindThenDrop) {
          ::shutdown(fds[i].fd, SHUT_RDWR);
        }
      }
    }
    // Accepted connections stay open until serve ends, so a silent server keeps the client waiting
    // rather than showing it a closed socket.
    for (int fd : open) ::close(fd);
  }

  const Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  // stop_ is atomic because the test thread writes it while the serve thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(LdapServer, FailuresAreClearAndWithinTheTimeOut) {
  constexpr int kTimeoutMs = 400;
  // The margin lets a case spend up to 1000 ms in all, enough for one connect wait plus one
  // request wait of 400 ms each, with room left for a slow machine.
  constexpr int kMarginMs = 600;
  dkSetKeyValue("TKN/LDAP_CONNECT_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str());
  dkSetKeyValue("TKN/LDAP_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str());
  BadServer silent(BadServer::kSilent);
  BadServer slow(BadServer::kBindThenSilent);
  BadServer drops(BadServer::kBindThenDrop);
  // The free port is taken to have no listener, so connecting there fails at once and the back end
  // must report it as unreachable.
  const int down = SlapdServer::freePort();
  const auto at = [](const char* scheme, int port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/dc=example,dc=com";
  };
  struct Case {
    const char* what;
    std::string location;
    const char* servicePassword;
    const char* text;
  };
  // Silent never answers the bind, slow answers it and then ignores the search, drops closes
  // during the search, and the last case uses the real server with a wrong service password.
  const Case cases[] = {
      {"server down", at("ldap", down), "service-pw", "cannot be reached"},
      {"no answer to the bind", at("ldap", silent.port()), "service-pw", "did not answer within 400 ms"},
      {"slow search", at("ldap", slow.port()), "service-pw", "did not answer within 400 ms while searching"},
      {"dropped mid-search", at("ldap", drops.port()), "service-pw", "closed the connection while searching"},
      {"service account refused", server_->location(), "wrong-service-pw", "refused the service account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The service password is set anew for each case, so only the last case's wrong password is in
    // force when it runs.
    useService(c.servicePassword);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(authenticate(c.location, "alice", "alice-pw", &error), 0);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
    EXPECT_LT(took, kTimeoutMs + kMarginMs) << error;
    // Timings and messages go to stderr for every case, passing or not, so their spread can be
    // read from the test output.
    std::fprintf(stderr, "  %-24s %5lld ms  %s\n", c.what, static_cast<long long>(took), error.c_str());
  }
}

}  // namespace
