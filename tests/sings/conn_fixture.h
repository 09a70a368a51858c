// Shared set-up of the connection cache and share tests: the subject tests'
// directory (alice's stored credentials for domain DB are dbuser and the
// secret canary), the build's plug-in directory, our data-source file and an
// odbc.ini naming SQLite files and the test's PostgreSQL server, and the
// log lines of the cache, the share and the database access library
// captured in a file.
//
// Data sources (kind 2 in etc/dac_dsn.ini, kind 1 in odbc.ini):
//   local     SQLite file local.db            litedsn  the same file (NativeDSN local)
//   pgnative  PostgreSQL, AUTHDOMAIN DB       pgodbc   the same server, AuthDomain DB
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/subject/subject_fixture.h"
#include "testing/concat.h"
#include "testing/postgres_server.h"
#include "testing/temp_dir.h"
#include "znlog.h"

namespace znb::testing {

class ConnFixture : public SubjectFixture {
 protected:
  // The PostgreSQL server, started once per test program when first asked for.
  static PostgresServer& server() {
    static PostgresServer* s = new PostgresServer();
    return *s;
  }
  static void TearDownTestSuite() {}

  void SetUp() override {
    SubjectFixture::SetUp();
    setOption("BASE/PLUGIN_PATH", concat(ZNB_BINARY_DIR, "/bin"));
    std::filesystem::create_directory(files_.file("etc"));
    db_ = files_.file("local.db");
    writeDataSources(0);
    ::setenv("ZNEXEC_HOME", files_.path().c_str(), 1);
    ::setenv("ODBCINI", files_.file("odbc.ini").c_str(), 1);
    logPath_ = files_.file("conn.log");
    const std::string config = files_.write("log.properties", concat(
        "log4j.rootLogger=OFF\n"
        "log4j.logger.ZN.Base.ConnCache=TRACE, file\n"
        "log4j.logger.ZN.Base.ConnShare=TRACE, file\n"
        "log4j.logger.ZN.DAC=TRACE, file\n"
        "log4j.appender.file=org.apache.log4j.FileAppender\n"
        "log4j.appender.file.File=", logPath_, "\n"
        "log4j.appender.file.ImmediateFlush=true\n"
        "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
        "log4j.appender.file.layout.ConversionPattern=%c %p %m%n\n"));
    ASSERT_EQ(znlogConfigure(config.c_str()), 0);
  }

  void TearDown() override {
    znlogConfigure(nullptr);
    ::unsetenv("ZNEXEC_HOME");
    ::unsetenv("ODBCINI");
    SubjectFixture::TearDown();
  }

  // (Re)writes both data-source files; `port` 0 leaves the PostgreSQL
  // entries pointing nowhere.
  void writeDataSources(int port) {
    files_.write("etc/dac_dsn.ini", concat("[local]\nDBTYPE = SQLITE\nDATABASE = ", db_, "\nCREATE = 1\n\n",
                                           "[pgnative]\nDBTYPE = POSTGRESQL\nSERVER = 127.0.0.1\nPORT = ", port,
                                           "\nDATABASE = znbtest\nAUTHDOMAIN = DB\n"));
    files_.write("odbc.ini", concat("[litedsn]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase = ",
                                    db_, "\nNativeDSN = local\n\n",
                                    "[pgodbc]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n",
                                    "Servername = 127.0.0.1\nPort = ", port, "\nDatabase = znbtest\nAuthDomain = DB\n"));
  }

  // Starts the server and points the PostgreSQL data sources at it.
  void usePostgres() {
    ASSERT_TRUE(server().error().empty()) << server().error();
    writeDataSources(server().port());
  }

  void installAlice() {
    ASSubject* alice = login("alice", "alice-pw");
    ZnbString err;
    ASSERT_TRUE(znbSubjectSet(alice, &err)) << ss(err);
  }

  // The log lines written since the last call.
  std::string log() {
    const std::string text = TempDir::read(logPath_);
    const std::string fresh = text.size() >= logSeen_ ? text.substr(logSeen_) : text;
    logSeen_ = text.size();
    return fresh;
  }

  TempDir files_;
  std::string db_;
  std::string logPath_;
  size_t logSeen_ = 0;
};

}  // namespace znb::testing
