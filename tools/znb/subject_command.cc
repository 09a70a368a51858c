// znb subject: signs on to a user directory as the core library's hosts do
// and shows what the subject sees: who it is, its groups, a group's members,
// the servers of a type, and whether credentials are stored for a domain.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hvtk.h"
#include "tools/znb/command_args.h"
#include "tools/znb/commands.h"
#include "tools/znb/secret_input.h"
#include "tools/znb/host_session.h"
#include "znb/startup.h"
#include "znb/subject.h"

namespace znb::tool {
namespace {

// The usage text, printed after every argument error and, alone, for --help or -h.
constexpr char kUsage[] =
    "Usage: znb subject whoami [OPTIONS]\n"
    "       znb subject groups [--direct] [OPTIONS]\n"
    "       znb subject members GROUP [--nested] [OPTIONS]\n"
    "       znb subject servers TYPE [OPTIONS]\n"
    "       znb subject credentials DOMAIN [OPTIONS]\n"
    "Options: [--user USER] [--location LOC] [--key-file FILE]\n"
    "\n"
    "Signs on as USER (password typed without echo on a terminal, else one line of\n"
    "standard input; never from arguments) or, without --user, as the account\n"
    "running this program when the directory trusts it (no password then).\n"
    "  whoami       the subject's identity\n"
    "  groups       the subject's groups, through nesting unless --direct, and the\n"
    "               public group\n"
    "  members      the members of GROUP (--nested: of its member groups too)\n"
    "  servers      the servers registered under TYPE\n"
    "  credentials  the user stored for DOMAIN, and whether a password is stored;\n"
    "               the password itself is never printed\n"
    "Lists print tab-separated lines, the first naming the columns. The directory\n"
    "is LOC (a location or a file path), else the option BASE/AUTH_SERVER_LOC when\n"
    "it holds \"://\", else $ZNEXEC_HOME/etc/directory.db.\n";

// Exit status 2 marks a usage error: the reason comes first, then the whole usage text, both on
// stderr.
int usageError(const std::string& what) {
  std::fprintf(stderr, "znb subject: %s\n%s", what.c_str(), kUsage);
  return 2;
}

// Exit status 1 marks a failure after the arguments were accepted; an empty reason is shown as
// "failed".
int failure(const ZnbString& reason) {
  std::fprintf(stderr, "znb subject: %s\n", reason.length() > 0 ? reason.asCstr() : "failed");
  return 1;
}

// Text of a ZnbString for printing ("" for the null string).
const char* text(const ZnbString& value) { return value.length() > 0 ? value.asCstr() : ""; }

// Prints every row of `cursor` under its column names and releases it.
int printCursor(ZnbStringCursor* cursor, const ZnbString& err) {
  // A null cursor means the listing call failed, so `err` from that call holds the reason.
  if (cursor == nullptr) return failure(err);
  // The header row uses the same column count as the rows; for two columns named a and b it prints
  // "a", a tab, "b" and a newline.
  const int columns = cursor->getColumnCount();
  for (int i = 0; i < columns; ++i) {
    if (i > 0) std::fputc('\t', stdout);
    printCell(text(cursor->getColumnName(i)));
  }
  std::fputc('\n', stdout);
  int step;
  // next() returning 1 means a row is ready; the loop ends on any other value.
  while ((step = cursor->next()) == 1) {
    for (int i = 0; i < columns; ++i) {
      if (i > 0) std::fputc('\t', stdout);
      printCell(text(cursor->getValue(i)));
    }
    std::fputc('\n', stdout);
  }
  // The error message is read before release(), since the cursor is gone after it.
  const ZnbString reason = cursor->getErrorMessage();
  cursor->release();
  // Only 0 from next() counts as a clean end; any other final value is a failure, even after rows
  // were printed.
  if (step != 0) return failure(reason);
  return 0;
}

int whoami(ASSubject* subject) {
  ZnbSubjectInfoParm info;
  ZnbString err;
  if (!znbSubjectInfo(subject, &info, &err)) return failure(err);
  std::printf("Name: %s\n", text(info.name));
  std::printf("Resolved name: %s\n", text(info.resolvedName));
  std::printf("ID: %s\n", text(info.id));
  std::printf("Domain: %s\n", text(info.authDomain));
  std::printf("Description: %s\n", text(info.description));
  std::printf("Administrator: %s\n", info.admin ? "yes" : "no");
  // Only identityType 2 is shown as the running account; every other value is shown as a directory
  // user.
  std::printf("Identity: %s\n", info.identityType == 2 ? "the account running this program" : "directory user");
  // The configured location may carry the server account's password
  // ("pass=..."): shown masked, as start-up logs it.
  const ZnbString location = znbStartupMaskValue(ZnbString("BASE/AUTH_SERVER_LOC", true), info.serverLocation);
  std::printf("Directory: %s\n", text(location));
  return 0;
}

int members(ASSubject* subject, const std::string& group, bool nested) {
  ZnbString err;
  bool isGroup = false;
  // The name is looked up as a group. An empty ID means no match, and `err` may add a reason; "no
  // group 'x'" stands alone when it is empty.
  const ZnbString id = znbSubjectGetIDByName(subject, ZnbString(group.c_str(), true), true, &isGroup, &err);
  if (id.length() == 0) {
    return failure(ZnbString(joined({"no group '", group, "'", err.length() > 0 ? ": " : "", text(err)}).c_str(),
                             true));
  }
  // The lookup also finds users, so a match that is not a group is refused before any listing.
  if (!isGroup) return failure(ZnbString(joined({"'", group, "' is a user, not a group"}).c_str(), true));
  return printCursor(znbSubjectListMembersByGroupID(subject, id, nested, &err), err);
}

int credentials(ASSubject* subject, const std::string& domain) {
  ZnbString user;
  ZnbString password;
  ZnbString err;
  if (!znbSubjectCredentials(subject, ZnbString(domain.c_str(), true), user, password, &err)) return failure(err);
  std::printf("User: %s\n", text(user));
  std::printf("Password: %s\n", password.length() > 0 ? "stored (not shown)" : "none");
  // The password is set to null once its length has been used, so it is not kept longer than
  // needed.
  password.setNull(true);
  return 0;
}

}  // namespace

int runSubjectCommand(int argc, char** argv) {
  if (argc < 2) return usageError("give an action");
  const std::string action = argv[1];
  if (action == "--help" || action == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The number of words an action takes after its name: whoami and groups take none, the others
  // take one.
  size_t words;
  if (action == "whoami" || action == "groups") {
    words = 0;
  } else if (action == "members" || action == "servers" || action == "credentials") {
    words = 1;
  } else {
    return usageError(joined({"unknown action '", action, "'"}));
  }
  ParsedArgs args;
  std::string error;
  // Options shared by every action; --direct and --nested are added only for the action that reads
  // them, so any other action rejects them.
  std::vector<OptionSpec> specs{{"--user", 1, false}, {"--location", 1, false}, {"--key-file", 1, false}};
  if (action == "groups") specs.push_back({"--direct", 0, false});
  if (action == "members") specs.push_back({"--nested", 0, false});
  // Parsing starts at index 1, so the action itself is the first positional word.
  if (!parseArgs(argc, argv, 1, specs, &args, &error)) return usageError(error);
  // The positional words include the action, so "members admins" gives two words, which is words +
  // 1 with words = 1.
  if (args.positional.size() != words + 1) {
    return usageError(joined({"'", action, "' takes ", std::to_string(words), words == 1 ? " word" : " words"}));
  }
  if (args.has("--user") && args.value("--user").empty()) {
    return usageError("--user needs a name (leave it out to sign on as the account running this program)");
  }

  // Without --user the account running the program signs on, which takes
  // no password; so none is read then.
  hvtk::Secret password;
  // A password is read only with --user, and before the session opens, so a failed read costs no
  // start-up.
  if (args.has("--user") && !readSecret("Password: ", false, kMaxPassword, &password, &error)) {
    std::fprintf(stderr, "znb subject: no password: %s\n", error.c_str());
    return 1;
  }
  // The session must stay alive until the subject is destroyed; it is declared before every object
  // that uses the library.
  HostSession session("subject");
  if (!session.ok()) return 1;
  // After start-up, which hands the configuration's toolkit keys over: the
  // command line wins.
  if (args.has("--key-file")) dkSetKeyValue("TKN/PW_KEY_FILE", args.value("--key-file").c_str());
  // An empty --location stays empty, and the toolkit then picks the default directory.
  const std::string location = directoryLocation(args.value("--location"));
  ASSubject* subject = nullptr;
  ZnbString err;
  const std::string user = args.value("--user");
  // The password is borrowed in place (no copy is made) and wiped after.
  const bool signedOn = znbSubjectAuthenticate(ZnbString(location.c_str(), true), ZnbString(user.c_str(), true),
                                               ZnbString(password.c_str(), true), &subject, &err);
  // The password is wiped right after the call, whether or not sign-on worked.
  password.wipe();
  if (!signedOn) return failure(err);
  int status;
  // positional[1] is the action's one word; actions that take none get an empty target.
  const std::string target = words == 1 ? args.positional[1] : std::string();
  if (action == "whoami") {
    status = whoami(subject);
  } else if (action == "groups") {
    status = printCursor(znbSubjectListGroupsBySubject(subject, !args.has("--direct"), true, &err), err);
  } else if (action == "members") {
    status = members(subject, target, args.has("--nested"));
  } else if (action == "servers") {
    status = printCursor(znbSubjectListServers(subject, ZnbString(target.c_str(), true), &err), err);
  } else {
    status = credentials(subject, target);
  }
  // The subject is destroyed whatever status the action returned.
  znbSubjectDestroy(subject);
  // A failed flush means output was lost, so it overrides a success status with 1.
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "znb subject: cannot write: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace znb::tool
