// znb mail --to ADDR [--from ADDR] --subject TEXT [--text TEXT|--text-file F]...
// [--attach F]... --command TEMPLATE: composes an e-mail and sends it through
// the mail command ("%T" the recipient, "%B" the mail file, each passed as
// one shell word). Texts keep the order they are given in.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/znb/commands.h"
#include "tools/znb/host_session.h"
#include "znb/email.h"

namespace znb::tool {

namespace {

constexpr char kUsage[] =
    "Usage: znb mail --to ADDR [--from ADDR] --subject TEXT [--text TEXT|--text-file F]... [--attach F]... "
    "--command TEMPLATE\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The composer with its error text in reach.
class Mail : public ZnbEmail {
 public:
  using ZnbEmail::getErrorText;
};

ZnbString owned(const char* text) { return ZnbString(text, false); }

}  // namespace

int runMailCommand(int argc, char** argv) {
  const char* to = nullptr;
  const char* from = nullptr;
  const char* subject = nullptr;
  const char* command = nullptr;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const char* name = argv[i];
    const char* value = argv[i + 1];
    if (std::strcmp(name, "--to") == 0 && to == nullptr) {
      to = value;
    } else if (std::strcmp(name, "--from") == 0 && from == nullptr) {
      from = value;
    } else if (std::strcmp(name, "--subject") == 0 && subject == nullptr) {
      subject = value;
    } else if (std::strcmp(name, "--command") == 0 && command == nullptr) {
      command = value;
    } else if (std::strcmp(name, "--text") == 0 || std::strcmp(name, "--text-file") == 0 ||
               std::strcmp(name, "--attach") == 0) {
      // Parts are added after initialize (which empties them): checked here,
      // added below in the same order.
      continue;
    } else {
      return usage();
    }
  }
  if (to == nullptr || subject == nullptr || command == nullptr) return usage();

  HostSession session("mail", HostSetup().withoutStartup());
  if (!session.ok()) return 1;
  Mail mail;  // after the session: its strings live in the library's pool
  if (!mail.initialize(ZnbString(), owned(command))) {
    std::fprintf(stderr, "znb mail: %s\n", mail.getErrorText().asCstr());
    return 1;
  }
  mail.setTo(owned(to));
  if (from != nullptr) mail.setFrom(owned(from));
  mail.setSubject(owned(subject));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--text") == 0) {
      mail.addMessage(owned(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--text-file") == 0) {
      std::ifstream in(argv[i + 1], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "znb mail: cannot read the text file '%s'\n", argv[i + 1]);
        return 1;
      }
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      mail.addMessage(owned(text.c_str()));
    } else if (std::strcmp(argv[i], "--attach") == 0) {
      mail.addAttachment(owned(argv[i + 1]));
    }
  }
  if (!mail.sendMail()) {
    std::fprintf(stderr, "znb mail: %s\n", mail.getErrorText().asCstr());
    return 1;
  }
  return 0;
}

}  // namespace znb::tool
