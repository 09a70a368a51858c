// A PostgreSQL server of the test's own: a fresh cluster made with initdb in
// a temporary directory, started with pg_ctl on a free loopback port and
// stopped and removed when the object goes (also after failed tests). As
// root (CI) the server runs as "nobody", since PostgreSQL refuses root.
//
// The cluster has superuser "postgres" and user "dbuser" (the login the subject tests store for domain DB), both with
// password kSecretCanary, and database "znbtest" owned by dbuser; every
// connection needs the password (scram-sha-256 on 127.0.0.1).
//
// Every wait is bounded: initdb, start and stop each get at most a minute.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/concat.h"
#include "testing/secret_canary.h"
#include "testing/temp_dir.h"

namespace znb::testing {

class PostgresServer {
 public:
  PostgresServer() {
    bin_ = findBinaries();
    if (bin_.empty()) {
      error_ = "no PostgreSQL server binaries under /usr/lib/postgresql";
      return;
    }
    data_ = dir_.file("data");
    const std::string pwfile = dir_.write("pw", kSecretCanary);
    std::filesystem::create_directory(dir_.file("sock"));
    if (::geteuid() == 0) {
      run(concat("chown -R 65534:65534 ", dir_.path()));
      run(concat("chmod 0755 ", dir_.path()));
    }
    port_ = freePort();
    if (!runAsServer(concat(bin_, "/initdb -D ", data_, " -U postgres -A scram-sha-256 --pwfile=", pwfile,
                            " -E UTF8 --no-sync > ", dir_.file("initdb.log"), " 2>&1"))) {
      error_ = "initdb failed: " + readFile(dir_.file("initdb.log"));
      return;
    }
    std::filesystem::remove(pwfile);
    if (!start()) return;
    const std::string setup = concat(
        "CREATE ROLE dbuser LOGIN PASSWORD '", kSecretCanary, "'; CREATE DATABASE znbtest OWNER dbuser;");
    if (!psql("postgres", setup)) error_ = "creating the test role failed: " + readFile(dir_.file("psql.log"));
  }

  ~PostgresServer() {
    if (started_) stop();
  }

  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Empty when the server is up.
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  bool start() {
    started_ = runAsServer(concat(bin_, "/pg_ctl -D ", data_, " -l ", dir_.file("server.log"), " -w -t 60 -o \"-p ",
                                  port_, " -c listen_addresses=127.0.0.1 -k ", dir_.file("sock"),
                                  " -c fsync=off -c log_statement=none\" start > /dev/null 2>&1"));
    if (!started_) error_ = "pg_ctl start failed: " + readFile(dir_.file("server.log"));
    return started_;
  }

  // Stops at once, dropping connections (for tests of a server going away).
  bool stop() {
    const bool ok = runAsServer(concat(bin_, "/pg_ctl -D ", data_, " -w -t 60 -m immediate stop > /dev/null 2>&1"));
    started_ = !ok;
    return ok;
  }

  // Runs SQL as the superuser.
  bool psql(const std::string& database, const std::string& sql) {
    const std::string file = dir_.write("setup.sql", sql);
    if (::geteuid() == 0) run(concat("chown 65534:65534 ", file));
    const bool ok = runAsServer(concat("PGPASSWORD=", kSecretCanary, " ", bin_, "/psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p ",
                              port_, " -U postgres -d ", database, " -f ", file, " > ", dir_.file("psql.log"), " 2>&1"));
    std::filesystem::remove(file);  // it may hold a password
    return ok;
  }

 private:
  static std::string findBinaries() {
    std::string best;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const std::string bin = entry.path().string() + "/bin";
      if (std::filesystem::exists(bin + "/initdb") && bin > best) best = bin;
    }
    return best;
  }

  static int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }

  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

  // The server's programs run as nobody under root, as the caller otherwise.
  bool runAsServer(const std::string& command) {
    if (::geteuid() != 0) return run(command);
    std::string quoted;
    for (char c : command) {
      if (c == '\'') quoted += "'\\''";
      else quoted += c;
    }
    return run(concat("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '", quoted, "'"));
  }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempDir dir_;
  std::string bin_;
  std::string data_;
  std::string error_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace znb::testing
