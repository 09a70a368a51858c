// A real LDAP directory server for tests: slapd from Debian's packages on
// free loopback ports (plain and TLS), with a temporary configuration and
// database loaded from an LDIF seed, and a test CA and server certificate
// made with openssl when it starts. The server certificate names
// "localhost" and this machine's host name (the client library checks a
// certificate for "localhost" against the host name), not "127.0.0.1": that
// is the host it does not match.
//
// The server runs as the user running the tests (root in CI, which slapd
// accepts). It is stopped and its folder removed when the object goes; if
// the test process dies first, the kernel stops it (parent-death signal).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

#ifndef ZNB_SOURCE_DIR
#error "ZNB_SOURCE_DIR must name the source tree (for share/ldap/znb-directory.schema)"
#endif

namespace znb::testing {

class SlapdServer {
 public:
  static constexpr char kRootPassword[] = "root-of-the-test-directory";

  // Starts a server for `suffix` seeded with `ldif` (entries below the
  // suffix; the suffix entry itself is made here). Null with *error on
  // failure.
  static std::unique_ptr<SlapdServer> start(const std::string& suffix, const std::string& ldif, std::string* error) {
    std::unique_ptr<SlapdServer> server(new SlapdServer(suffix));
    if (!server->prepare(ldif, error) || !server->launch(error)) return nullptr;
    return server;
  }

  ~SlapdServer() { stop(); }

  const std::string& suffix() const { return suffix_; }
  std::string rootDn() const { return "cn=admin," + suffix_; }
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  std::string caFile() const { return dir_.file("ca.pem"); }
  std::string otherCaFile() const { return dir_.file("other-ca.pem"); }
  std::string folder() const { return dir_.path(); }
  // "ldap://127.0.0.1:PORT/SUFFIX", or with TLS and a host of the caller's.
  std::string location(bool tls = false, const std::string& host = "127.0.0.1") const {
    return std::string(tls ? "ldaps://" : "ldap://") + host + ":" + std::to_string(tls ? tlsPort_ : port_) + "/" +
           suffix_;
  }

  // Runs ldapmodify as the root DN with `ldif` (changetype records).
  bool modify(const std::string& ldif, std::string* error) const {
    const std::string file = dir_.write("change.ldif", ldif);
    return run({"ldapmodify", "-x", "-H", "ldap://127.0.0.1:" + std::to_string(port_), "-D", rootDn(), "-w",
                kRootPassword, "-f", file},
               error);
  }

  // A {SSHA} userPassword value, so no plain password is stored.
  static std::string ssha(const std::string& password) {
    unsigned char salt[8];
    RAND_bytes(salt, sizeof salt);
    std::string input = password + std::string(reinterpret_cast<char*>(salt), sizeof salt);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
    std::string raw(reinterpret_cast<char*>(digest), length);
    raw.append(reinterpret_cast<char*>(salt), sizeof salt);
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(raw.data()),
                        static_cast<int>(raw.size()));
    out.resize(static_cast<size_t>(written));
    return "{SSHA}" + out;
  }

  // A free TCP port on 127.0.0.1 (free when asked; taken by whoever binds it first).
  static int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
  }

  // Runs a program to its end (bounded: killed after 60 s); its output goes to
  // a log in the server's folder, shown in *error on failure.
  bool run(const std::vector<std::string>& argv, std::string* error) const {
    const std::string log = dir_.file("tool.log");
    const pid_t pid = spawn(argv, log, false);
    if (pid < 0) {
      *error = "cannot start " + argv[0];
      return false;
    }
    int status = 0;
    if (!waitFor(pid, std::chrono::seconds(60), &status)) {
      *error = argv[0] + " did not finish within 60 s";
      return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *error = argv[0] + " failed: " + TempDir::read(log);
      return false;
    }
    return true;
  }

 private:
  explicit SlapdServer(std::string suffix) : suffix_(std::move(suffix)) {}

  // Forks and runs argv with stdout and stderr to `log`; the child dies with
  // the test process.
  static pid_t spawn(const std::vector<std::string>& argv, const std::string& log, bool dieWithParent) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (dieWithParent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
    }
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }

  static bool waitFor(pid_t pid, std::chrono::milliseconds limit, int* status) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const pid_t done = ::waitpid(pid, status, WNOHANG);
      if (done == pid) return true;
      if (done < 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, status, 0);
    return false;
  }

  bool prepare(const std::string& ldif, std::string* error) {
    const std::string d = dir_.path();
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    dir_.write("ext.cnf", std::string("subjectAltName=DNS:localhost,DNS:") + host + "\nbasicConstraints=CA:FALSE\n");
    const std::vector<std::vector<std::string>> certificates = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=znb test CA"},
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "/other-ca.key", "-out", d + "/other-ca.pem", "-days", "2", "-subj", "/CN=znb other CA"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
         "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/ext.cnf"},
    };
    for (const auto& command : certificates) {
      if (!run(command, error)) return false;
    }
    std::filesystem::create_directory(d + "/db");
    port_ = freePort();
    tlsPort_ = freePort();
    while (tlsPort_ == port_) tlsPort_ = freePort();
    const std::string schemas = "/etc/ldap/schema/";
    std::string conf;
    for (const char* s : {"core", "cosine", "inetorgperson", "nis"}) conf += "include " + schemas + s + ".schema\n";
    conf += "include " ZNB_SOURCE_DIR "/share/ldap/znb-directory.schema\n";
    conf += "pidfile " + d + "/slapd.pid\nargsfile " + d + "/slapd.args\n";
    conf += "modulepath /usr/lib/ldap\nmoduleload back_mdb\n";
    conf += "TLSCACertificateFile " + d + "/ca.pem\nTLSCertificateFile " + d + "/server.pem\n";
    conf += "TLSCertificateKeyFile " + d + "/server.key\n";
    // Plain searches stop at 1000 entries; paged ones may read everything.
    conf += "sizelimit size.soft=1000 size.hard=1000 size.prtotal=unlimited\n";
    conf += "database mdb\nmaxsize 268435456\nsuffix \"" + suffix_ + "\"\nrootdn \"" + rootDn() + "\"\n";
    conf += std::string("rootpw ") + kRootPassword + "\ndirectory " + d + "/db\n";
    conf += "index objectClass,uid,cn,member,znbConsumer eq\n";
    conf += "access to attrs=userPassword by anonymous auth by self read by * none\n";
    conf += "access to attrs=znbEncodedPassword by dn.exact=\"cn=service,ou=system," + suffix_ +
            "\" read by * none\n";
    conf += "access to * by * read\n";
    dir_.write("slapd.conf", conf);
    const std::string top = suffix_.substr(suffix_.find('=') + 1, suffix_.find(',') - suffix_.find('=') - 1);
    const std::string seed = "dn: " + suffix_ + "\nobjectClass: dcObject\nobjectClass: organization\no: test\ndc: " +
                             top + "\n\n" + ldif;
    dir_.write("seed.ldif", seed);
    return run({"slapadd", "-q", "-f", d + "/slapd.conf", "-l", d + "/seed.ldif"}, error);
  }

  bool launch(std::string* error) {
    const std::string urls =
        "ldap://127.0.0.1:" + std::to_string(port_) + "/ ldaps://127.0.0.1:" + std::to_string(tlsPort_) + "/";
    pid_ = spawn({"slapd", "-d", "0", "-f", dir_.file("slapd.conf"), "-h", urls}, dir_.file("slapd.log"), true);
    if (pid_ < 0) {
      *error = "cannot start slapd";
      return false;
    }
    // Ready when both ports take connections; bounded.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *error = "slapd stopped at once: " + TempDir::read(dir_.file("slapd.log"));
        return false;
      }
      if (accepts(port_) && accepts(tlsPort_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "slapd did not listen within 20 s: " + TempDir::read(dir_.file("slapd.log"));
    stop();
    return false;
  }

  static bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!waitFor(pid_, std::chrono::seconds(10), &status)) {
      // waitFor killed it.
    }
    pid_ = -1;
  }

  const std::string suffix_;
  TempDir dir_;
  int port_ = 0;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
};

}  // namespace znb::testing
