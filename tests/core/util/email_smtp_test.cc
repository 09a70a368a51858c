// The e-mail composer over a real mail path: msmtp as the mail command and
// an aiosmtpd server on the loopback interface. What the server received is
// taken apart by Python's email package and compared with what was composed:
// headers decoded, text parts and attachments byte for byte.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/textio/textio_support.h"
#include "testing/temp_dir.h"
#include "znb/email.h"
#include "znsys.h"

namespace {

using znb::testing::TempDir;

constexpr const char* kPython = "/usr/bin/python3";
const std::string kScripts = ZNB_SOURCE_DIR "/tests/core/util/";

class Email : public ZnbEmail {
 public:
  std::string error() { return getErrorText().asCstr(); }
};

ZnbString S(const std::string& text) { return ZnbString(text.c_str(), false); }

// The file's bytes, or "<missing>" when there is no such file.
std::string contentOf(const std::string& path) {
  return std::filesystem::exists(path) ? TempDir::read(path) : "<missing>";
}

// `text` with every line end written as CR LF, as the composer sends it.
std::string crlf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One SMTP server for the suite, in a process group of its own: stopped in
// the suite's tear-down, and by itself should this process die first.
class SmtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    spool = new TempDir;
    const std::string script = kScripts + "smtp_sink.py";
    const char* argv[] = {kPython, script.c_str(), spool->path().c_str(), nullptr};
    const std::string portFile = spool->file("port");
    const std::string errorFile = spool->file("server-errors");
    const NpProcRedirect redirect = {nullptr, errorFile.c_str(), portFile.c_str(), nullptr};
    ASSERT_EQ(np_proc_execute(argv, NP_PROC_INHERIT_ENV | NP_PROC_REDIRECT, &redirect, &server), 0)
        << np_proc_geterr(server);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (contentOf(portFile).find('\n') == std::string::npos) {
      int status = 0;
      ASSERT_EQ(np_proc_wait(server, 0, &status, nullptr), 0);
      ASSERT_NE(status, NP_PROC_ABNORMAL) << contentOf(errorFile);
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the SMTP server did not start";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port = std::stoi(contentOf(portFile));
  }
  static void TearDownTestSuite() {
    np_proc_destroy(server);  // ends the server's process group
    server = nullptr;
    delete spool;
    spool = nullptr;
  }

  // The template that hands the mail file to msmtp for this server.
  static std::string msmtp() {
    return "msmtp -C /dev/null --host=127.0.0.1 --port=" + std::to_string(port) +
           " --from=sender@example.org --auth=off --tls=off -- %T < %B";
  }

  // The directory the next message will be taken apart into, after waiting
  // (bounded) for the server to have stored it; "" when none arrived.
  std::string receive() {
    ++received;
    const std::string message = spool->file("msg" + std::to_string(received) + ".eml");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(message)) {
      if (std::chrono::steady_clock::now() > deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string out = work.file("parsed" + std::to_string(received));
    std::filesystem::create_directory(out);
    const std::string command = std::string(kPython) + " " + kScripts + "parse_mail.py '" + message + "' '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return out;
  }
  std::string recipients() { return contentOf(spool->file("msg" + std::to_string(received) + ".rcpt")); }

  static inline NpProc* server = nullptr;
  static inline TempDir* spool = nullptr;
  static inline int port = 0;
  static inline int received = 0;  // messages the suite's tests have taken

  textio_test::CatalogScope catalog;
  TempDir temp;
  TempDir work;
};

TEST_F(SmtpTest, EveryPartArrivesIntact) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  std::string megabyte(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : megabyte) c = static_cast<char>(random());
  struct Attachment {
    std::string name, bytes;
  };
  const Attachment attachments[] = {
      {"all-bytes.bin", allBytes},
      {"empty.dat", ""},
      {"fifty-eight.txt", std::string(58, '#')},
      {"large.bin", megabyte},
      {"r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s \"quoted\".bin", "x"},
  };
  const std::string texts[] = {
      "Dear reader,\nbare line feeds\rand a lone return\r\n.\n..\nFrom the start of a line\n",
      "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE6\xBC\xA2\xE5\xAD\x97\n\xF0\x9F\x93\xA7 done",
      std::string(5000, 'w') + "\n--ZN_EMAIL_00--\nafter",
      "",
  };
  std::string subject;
  for (int i = 0; i < 30; ++i) subject += "\xC3\xBC\xE6\xBC\xA2 ";
  subject += "end";

  Email mail;
  ASSERT_TRUE(mail.initialize(S(temp.path()), S(msmtp())));
  mail.setTo(S("ann@example.org"));
  mail.setFrom(S("Bob \xC3\x9C <bob@example.org>"));
  mail.setSubject(S(subject));
  for (const std::string& text : texts) mail.addMessage(S(text));
  for (const Attachment& a : attachments) mail.addAttachment(S(work.write(a.name, a.bytes)));
  ASSERT_TRUE(mail.sendMail()) << mail.error();

  const std::string out = receive();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(recipients(), "ann@example.org");
  EXPECT_EQ(contentOf(out + "/To"), "ann@example.org");
  EXPECT_EQ(contentOf(out + "/From"), "Bob \xC3\x9C <bob@example.org>");
  EXPECT_EQ(contentOf(out + "/Subject"), subject);
  // The one complaint is the sentence that follows the headers without an
  // empty line; the parser takes it as the start of the body.
  EXPECT_EQ(contentOf(out + "/defects"), "MissingHeaderBodySeparatorDefect");
  ASSERT_EQ(contentOf(out + "/parts"), "9");
  const char* const textTypes[] = {"text/plain\nus-ascii\n7bit", "text/plain\nutf-8\nbase64",
                                   "text/plain\nus-ascii\nbase64", "text/plain\nus-ascii\n7bit"};
  for (int i = 0; i < 4; ++i) {
    const std::string part = out + "/part" + std::to_string(i);
    EXPECT_EQ(contentOf(part + ".type"), textTypes[i]) << i;
    EXPECT_EQ(contentOf(part + ".data"), crlf(texts[i])) << i;
  }
  for (int i = 0; i < 5; ++i) {
    const std::string part = out + "/part" + std::to_string(4 + i);
    EXPECT_EQ(contentOf(part + ".type"), "application/octet-stream\nNone\nbase64") << i;
    EXPECT_EQ(contentOf(part + ".name"), attachments[i].name) << i;
    EXPECT_TRUE(contentOf(part + ".data") == attachments[i].bytes) << attachments[i].name;
  }
}

// Recipients and subjects meant to break out of the command or the headers:
// nothing runs but msmtp, a recipient reaches the server as one address or
// not at all, and no temporary file stays.
TEST_F(SmtpTest, HostileInputsOverTheMailPath) {
  const std::string marker = work.file("ran");
  // msmtp reads its argument as an address list, so only a plain address
  // must arrive exactly as it was set.
  const std::pair<std::string, bool> recipients_[] = {
      {"a@b; touch " + marker, false},
      {"$(touch " + marker + ")@example.org", false},
      {"`touch " + marker + "`@example.org", false},
      {"o'neil@example.org", true},
      {"\"; touch " + marker + "; \"@example.org", false},
      {std::string(10000, 'r') + "@example.org", true},
      {"\xFF\xFE@example.org", true},
      {"a@b\r\nRCPT TO:<c@d>", false},
  };
  for (const auto& [to, plain] : recipients_) {
    {
      Email mail;
      ASSERT_TRUE(mail.initialize(S(temp.path()), S(msmtp())));
      mail.setTo(S(to));
      mail.setSubject(S("hostile recipient"));
      if (mail.sendMail()) {
        ASSERT_FALSE(receive().empty());
        if (plain) {
          EXPECT_EQ(recipients(), to);
        }
      } else {
        EXPECT_FALSE(mail.error().empty());
      }
    }
    EXPECT_FALSE(std::filesystem::exists(marker)) << to;
    EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << to;
  }
  // Subjects arrive as they were set, whatever they hold.
  const std::string subjects[] = {std::string(10000, 's'), "$(touch " + marker + ") `x` 'q' \"d\" ;|&<>",
                                  "bad \xFF\xC3 utf-8 \xE2\x82", std::string(3000, 'x') + "\xC3\xBC"};
  for (const std::string& subject : subjects) {
    Email mail;
    ASSERT_TRUE(mail.initialize(S(temp.path()), S(msmtp())));
    mail.setTo(S("ann@example.org"));
    mail.setSubject(S(subject));
    ASSERT_TRUE(mail.sendMail()) << mail.error();
    const std::string out = receive();
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(contentOf(out + "/Subject") == subject) << subject.substr(0, 40);
  }
  {
    Email mail;
    ASSERT_TRUE(mail.initialize(S(temp.path()), S(msmtp())));
    mail.setTo(S("ann@example.org"));
    mail.setSubject(S("line\r\nBcc: eve@example.org"));
    EXPECT_FALSE(mail.sendMail());
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// A server that is not there: msmtp reports it, and the composer fails
// with what msmtp printed.
TEST_F(SmtpTest, UnreachableServerFails) {
  Email mail;
  ASSERT_TRUE(mail.initialize(S(temp.path()),
                              S("msmtp -C /dev/null --host=127.0.0.1 --port=1 --auth=off --tls=off "
                                "--from=s@example.org -- %T < %B")));
  mail.setTo(S("ann@example.org"));
  mail.setSubject(S("s"));
  EXPECT_FALSE(mail.sendMail());
  EXPECT_EQ(mail.error().rfind("[Base Services 333] The mail command 'msmtp ", 0), 0u) << mail.error();
  EXPECT_NE(mail.getExitCode(), 0);
}

}  // namespace
