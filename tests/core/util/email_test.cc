// The e-mail composer without a mail server: the exact mail file, the
// filled command, the outcome of the command, hostile headers and
// recipients, and the temporary files on every path.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/textio/textio_support.h"
#include "testing/fs_faults.h"
#include "testing/process_hygiene.h"
#include "testing/temp_dir.h"
#include "znb/email.h"

namespace {

using znb::testing::FsFaults;
using znb::testing::TempDir;

// Reaches the error text and the encoding steps.
class Email : public ZnbEmail {
 public:
  using ZnbEmail::encodeHeaderValue;
  std::string error() { return getErrorText().asCstr(); }
};

ZnbString S(const std::string& text) { return ZnbString(text.c_str(), false); }

// Names in `dir` (the temporary files the composer left there).
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A composer whose temporary files go to a directory of their own, so a
// test sees exactly what is left behind.
class EmailTest : public ::testing::Test {
 protected:
  std::string mailFileAfterSend(Email& mail) {
    EXPECT_TRUE(mail.sendMail()) << mail.error();
    return TempDir::read(mail.getEmailFile().asCstr());
  }
  void init(Email& mail, const std::string& command) {
    ASSERT_TRUE(mail.initialize(S(temp.path()), S(command))) << mail.error();
  }

  textio_test::CatalogScope catalog;  // texts carry their numbers
  TempDir temp;  // the composer's temporary files
  TempDir work;  // what commands and tests write
};

TEST_F(EmailTest, HeadersOnlyAndEncodedSubject) {
  {
    Email mail;
    init(mail, "true");
    mail.setTo(S("ann@example.org"));
    mail.setSubject(S("Gr\xC3\xBC\xC3\x9F" "e"));
    EXPECT_EQ(mailFileAfterSend(mail), "To: ann@example.org\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n");
  }
  {
    Email mail;
    init(mail, "true");
    mail.setTo(S("ann@example.org"));
    mail.setFrom(S("bob@example.org"));
    mail.setSubject(S(""));
    EXPECT_EQ(mailFileAfterSend(mail), "To: ann@example.org\r\nFrom: bob@example.org\r\nSubject: \r\n");
  }
  EXPECT_TRUE(entries(temp.path()).empty());
}

TEST_F(EmailTest, TextPartsAndAttachmentLayout) {
  Email mail;
  init(mail, "true");
  mail.setTo(S("a@b"));
  mail.setSubject(S("s"));
  mail.addMessage(S("one\ntwo\r\nthree\r"));
  mail.addMessage(S("\xC3\xBC"));
  std::string bytes;
  for (int i = 0; i < 58; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  mail.addAttachment(S(work.write("data.bin", bytes)));
  const std::string expected =
      "To: a@b\r\nSubject: s\r\n"
      "Content-Type: multipart/mixed; boundary=\"ZN_EMAIL_00\"\r\nMIME-version: 1.0\r\n"
      "This is a multi-part message in MIME format.\r\n\r\n"
      "--ZN_EMAIL_00\r\nContent-Type: text/plain; charset=US-ASCII\r\n"
      "Content-Transfer-Encoding: 7bit\r\n\r\none\r\ntwo\r\nthree\r\n\r\n"
      "--ZN_EMAIL_00\r\nContent-Type: text/plain; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nw7w=\r\n"
      "--ZN_EMAIL_00\r\nContent-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n"
      "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5emFiY2Rl\r\n"
      "Zg==\r\n"
      "--ZN_EMAIL_00--\r\n";
  EXPECT_EQ(mailFileAfterSend(mail), expected);
}

// A text that 7bit cannot carry safely goes in base64, in lines of 76.
TEST_F(EmailTest, UnsafeAsciiTextsGoInBase64Lines) {
  for (const std::string& text : {std::string(2000, 'x'), std::string("a\n--ZN_EMAIL_00--\nb")}) {
    Email mail;
    init(mail, "true");
    mail.setTo(S("a@b"));
    mail.setSubject(S("s"));
    mail.addMessage(S(text));
    const std::string file = mailFileAfterSend(mail);
    EXPECT_NE(file.find("charset=US-ASCII\r\nContent-Transfer-Encoding: base64\r\n"), std::string::npos);
    EXPECT_EQ(file.find("\r\n--ZN_EMAIL_00--\r\n"), file.size() - 19);
    size_t start = 0;
    for (size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2) {
      EXPECT_LE(end - start, 76u);
    }
  }
}

TEST_F(EmailTest, HeaderValuesBecomeShortEncodedWordsOfWholeCharacters) {
  Email mail;
  // 100 two-byte characters, then an ASCII value too long for one line.
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "\xC3\xBC";
  const std::string encoded = mail.encodeHeaderValue(S(umlauts)).asCstr();
  size_t start = 0;
  int words = 0;
  for (;;) {
    const size_t end = encoded.find("\r\n ", start);
    const std::string word = encoded.substr(start, end - start);
    EXPECT_LE(word.size(), 75u);
    EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u);
    // 44 bytes (22 characters) per word: 45 would split a character.
    if (end != std::string::npos) {
      EXPECT_EQ(word, "=?UTF-8?B?w7zDvMO8w7zDvMO8w7zDvMO8w7zDvMO8w7zDvMO8w7zDvMO8w7zDvMO8w7w=?=");
    }
    ++words;
    if (end == std::string::npos) break;
    start = end + 3;
  }
  EXPECT_EQ(words, 5);

  init(mail, "true");
  mail.setTo(S("a@b"));
  mail.setSubject(S(std::string(10000, 'q')));
  const std::string file = mailFileAfterSend(mail);
  EXPECT_EQ(file.rfind("To: a@b\r\nSubject: =?UTF-8?B?cXFx", 0), 0u);
  for (size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2) {
    EXPECT_LE(end - at, 84u);
  }
}

TEST_F(EmailTest, TemplatePlaceholdersAreQuotedShellWords) {
  Email mail;
  const std::string args = work.file("args");
  init(mail, "printf '[%s]' %T %B %T %B > '" + args + "'");
  mail.setTo(S("x@y %B"));
  mail.setSubject(S("s"));
  EXPECT_TRUE(mail.sendMail()) << mail.error();
  const std::string path = mail.getEmailFile().asCstr();
  EXPECT_EQ(TempDir::read(args), "[x@y %B][" + path + "][x@y %B][" + path + "]");
  EXPECT_EQ(mail.getExitCode(), 0);
}

// Whatever the recipient holds, the command receives it as one argument and
// nothing else runs.
TEST_F(EmailTest, HostileRecipientsRunNothing) {
  const std::string marker = work.file("ran");
  const std::string args = work.file("args");
  const std::string recipients[] = {
      "a@b; touch " + marker,
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "a'b; touch " + marker + "; '",
      "\"; touch " + marker + "; \"",
      "a@b && touch " + marker + " | cat > " + marker,
      "-x@y \\' \\",
      "\xFF\xFE@b; touch " + marker,
      std::string(10000, 'r') + "; touch " + marker,
  };
  // The placeholder bare, in single quotes, in double quotes, after an
  // escaped quote (which the argument then starts with).
  const std::pair<std::string, std::string> templates[] = {
      {"printf '%s' %T", ""}, {"printf '%s' '%T'", ""}, {"printf '%s' \"%T\"", ""}, {"printf '%s' \\'%T", "'"}};
  for (const auto& [pattern, prefix] : templates) {
    for (const std::string& to : recipients) {
      Email mail;
      init(mail, pattern + " > '" + args + "'");
      mail.setTo(S(to));
      mail.setSubject(S("s"));
      EXPECT_TRUE(mail.sendMail()) << mail.error();
      EXPECT_EQ(TempDir::read(args), prefix + to) << pattern;
      EXPECT_FALSE(std::filesystem::exists(marker)) << pattern << " " << to;
    }
  }
}

// A header value with a line break would add headers: it is refused and the
// command never runs.
TEST_F(EmailTest, LineBreaksInHeadersAreRefused) {
  const std::string marker = work.file("ran");
  struct Row {
    const char* header;
    std::string value;
  };
  const Row rows[] = {{"To", "a@b\r\nBcc: c@d"}, {"To", "a@b\nX: y"},  {"From", "f@g\rBcc: c@d"},
                      {"Subject", "hi\r\n\r\nbody"}, {"Subject", "\xC3\xBC\n"}};
  for (const Row& row : rows) {
    Email mail;
    init(mail, "touch '" + marker + "'");
    mail.setTo(S(row.header == std::string("To") ? row.value : "a@b"));
    mail.setSubject(S(row.header == std::string("Subject") ? row.value : "s"));
    if (row.header == std::string("From")) mail.setFrom(S(row.value));
    EXPECT_FALSE(mail.sendMail());
    EXPECT_EQ(mail.error(), std::string("[Base Services 455] The e-mail header '") + row.header +
                                "' holds a line break; it would add headers and is not written.");
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  EXPECT_TRUE(entries(temp.path()).empty());
}

TEST_F(EmailTest, CommandOutcomes) {
  struct Row {
    std::string command;
    bool sent;
    std::string error;  // the start of the error text
    int exitCode;
  };
  const Row rows[] = {
      {"exit 0", true, "", 0},
      {"echo '  first line  '; echo; echo second >&2", false,
       "[Base Services 333] The mail command 'echo '  first line  '; echo; echo second >&2' reported:   first line second", 0},
      {"exit 3", false, "[Base Services 378] The command ended abnormally with exit code 3.", 3},
      {"echo failing; exit 1", false, "[Base Services 333] The mail command 'echo failing; exit 1' reported: failing", 1},
      {"/no/such/mailer %B", false, "[Base Services 333] The mail command '/no/such/mailer '", 127},
      {"kill -9 $$", false, "[Base Services 378] The command ended abnormally with exit code -9.", -9},
  };
  const int descriptors = znb::testing::openDescriptorCount();
  for (const Row& row : rows) {
    Email mail;
    init(mail, row.command);
    mail.setTo(S("a@b"));
    mail.setSubject(S("s"));
    EXPECT_EQ(mail.sendMail(), row.sent) << row.command;
    EXPECT_EQ(mail.error().substr(0, row.error.size()), row.error) << row.command;
    EXPECT_EQ(mail.getExitCode(), row.exitCode) << row.command;
  }
  // Nothing is left: files, descriptors, children.
  EXPECT_TRUE(entries(temp.path()).empty());
  EXPECT_EQ(znb::testing::openDescriptorCount(), descriptors);
  EXPECT_EQ(znb::testing::childProcessCount(), 0);
}

// A command that outlives the time-out fails the sending; its process group
// (a grandchild too) is ended and the files are removed.
TEST_F(EmailTest, HangingCommandTimesOut) {
  const std::string pidFile = work.file("pid");
  {
    Email mail;
    init(mail, "sh -c 'echo $$ > " + pidFile + "; exec sleep 60' & wait");
    mail.setTo(S("a@b"));
    mail.setSubject(S("s"));
    EXPECT_FALSE(mail.sendMail());
    EXPECT_EQ(mail.error().rfind("[Base Services 377] Waiting for the command to end failed: ", 0), 0u) << mail.error();
  }
  EXPECT_TRUE(znb::testing::processEnds(std::stoi(TempDir::read(pidFile)), std::chrono::seconds(2)));
  EXPECT_TRUE(entries(temp.path()).empty());
}

TEST_F(EmailTest, CompositionFailuresRunNothing) {
  const std::string marker = work.file("ran");
  struct Row {
    bool to, subject;
    std::string attachment;
    std::string error;
  };
  const Row rows[] = {
      {false, true, "", "[Base Services 450] The e-mail has no recipient."},
      {true, false, "", "[Base Services 451] The e-mail has no subject."},
      {true, true, work.file("missing.bin"), "[Base Services 471] Cannot open the e-mail attachment: No such file or directory"},
      {true, true, work.path(), "[Base Services 471] Cannot open the e-mail attachment: Is a directory"},
  };
  for (const Row& row : rows) {
    Email mail;
    init(mail, "touch '" + marker + "'");
    if (row.to) mail.setTo(S("a@b"));
    if (row.subject) mail.setSubject(S("s"));
    if (!row.attachment.empty()) mail.addAttachment(S(row.attachment));
    EXPECT_FALSE(mail.sendMail());
    EXPECT_EQ(mail.error(), row.error);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  EXPECT_TRUE(entries(temp.path()).empty());
}

// A composition that failed can be corrected and sent again: the mail file
// starts over.
TEST_F(EmailTest, CorrectedMailIsSentAfresh) {
  Email mail;
  init(mail, "true");
  mail.setTo(S("a@b"));
  mail.addMessage(S("text"));
  EXPECT_FALSE(mail.sendMail());
  mail.setSubject(S("s"));
  const std::string file = mailFileAfterSend(mail);
  EXPECT_EQ(file.rfind("To: a@b\r\nSubject: s\r\nContent-Type", 0), 0u);
  EXPECT_EQ(file.find("To:", 1), std::string::npos);
}

// Every file operation of a sending fails once in turn: the sending fails
// (or, when the failing call did not matter, succeeds), the command runs
// only after a whole mail file was written, and nothing is left behind.
TEST_F(EmailTest, FileFaultsFailCleanly) {
  const std::string attachment = work.write("a.bin", std::string(100000, 'z'));
  const std::string copy = work.file("copy");
  std::set<std::string> messages;
  for (int n = 1;; ++n) {
    bool fired = false;
    {
      Email mail;
      init(mail, "cat %B > '" + copy + "'");
      mail.setTo(S("a@b"));
      mail.setSubject(S("s"));
      mail.addMessage(S("text"));
      mail.addAttachment(S(attachment));
      bool sent = false;
      {
        FsFaults faults(n, EIO);
        sent = mail.sendMail();
        fired = faults.fired();
      }
      if (sent || std::filesystem::exists(copy)) {
        EXPECT_EQ(TempDir::read(copy), TempDir::read(mail.getEmailFile().asCstr())) << n;
        EXPECT_EQ(TempDir::read(copy).substr(TempDir::read(copy).size() - 19), "\r\n--ZN_EMAIL_00--\r\n") << n;
      }
      if (!sent) {
        const std::string error = mail.error();
        EXPECT_EQ(error.rfind("[Base Services ", 0), 0u) << error;
        messages.insert(error.substr(0, error.find(']') + 1));
      }
      std::filesystem::remove(copy);
    }
    EXPECT_TRUE(entries(temp.path()).empty()) << n;
    if (!fired) break;
  }
  // Among them: the attachment's read (as when it vanishes mid-read), a
  // header, a boundary and a part written.
  for (const char* number : {"97", "449", "448", "452"}) {
    EXPECT_EQ(messages.count(std::string("[Base Services ") + number + "]"), 1u) << number;
  }
}

TEST_F(EmailTest, TemporaryFilesArePrivateAndOwnedOnce) {
  Email mail;
  init(mail, "true");
  struct stat info {};
  ASSERT_EQ(stat(mail.getEmailFile().asCstr(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(temp.path()).size(), 2u);
  for (const auto& name : entries(temp.path())) {
    ASSERT_EQ(stat((temp.path() + "/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // Initializing again replaces the files; a copy gets files of its own.
  init(mail, "true");
  EXPECT_EQ(entries(temp.path()).size(), 2u);
  mail.setTo(S("a@b"));
  mail.setSubject(S("copied"));
  {
    Email copy(mail);
    EXPECT_NE(std::string(copy.getEmailFile().asCstr()), mail.getEmailFile().asCstr());
    EXPECT_EQ(entries(temp.path()).size(), 4u);
    EXPECT_EQ(mailFileAfterSend(copy), "To: a@b\r\nSubject: copied\r\n");
    Email assigned;
    assigned = copy;
    EXPECT_EQ(entries(temp.path()).size(), 6u);
  }
  EXPECT_EQ(entries(temp.path()).size(), 2u);
  EXPECT_EQ(mailFileAfterSend(mail), "To: a@b\r\nSubject: copied\r\n");
}

TEST_F(EmailTest, MissingTemporaryDirectoryFails) {
  Email mail;
  EXPECT_FALSE(mail.initialize(S(work.file("none")), S("true")));
  EXPECT_EQ(mail.error(), "[Base Services 332] Cannot create a temporary file (error 2) in the folder '" + work.file("none") +
                              "': No such file or directory");
  EXPECT_STREQ(mail.getEmailFile().asCstr(), "");
}

}  // namespace
