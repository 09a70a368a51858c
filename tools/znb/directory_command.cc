// znb directory: creates and edits a user directory through the toolkit's
// administration calls, and lists its tables. Passwords come from the
// terminal or standard input only; every change is one call, so a failed
// command leaves the directory as it was (add-user's --admin and --trusted
// and map-credentials' consumers are further calls, reported separately).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hvtk.h"
#include "platform/toolkit/ldif.h"
#include "tools/znb/command_args.h"
#include "tools/znb/commands.h"
#include "tools/znb/secret_input.h"
#include "tools/znb/host_session.h"

namespace znb::tool {
namespace {

// Printed to stdout by --help and after the message of every usage error. The ranges it gives must
// match takeSettings, which takes --scrypt-logn from 10 to 24, a lockout count from 0 and lockout
// seconds from 1.
constexpr char kUsage[] =
    "Usage: znb directory ACTION ARGS... [--location LOC] [--key-file FILE]\n"
    "\n"
    "Actions:\n"
    "  init [--scrypt-logn N] [--lockout COUNT SECONDS]\n"
    "      create a new directory (password hash cost 2^N, default 15; lock an\n"
    "      account for SECONDS after COUNT failures in a row, 0: never; default 5 900)\n"
    "  add-user NAME [--description D] [--domain D] [--admin] [--trusted]\n"
    "      add a user (password asked); --admin: into ADMINISTRATORS; --trusted: the\n"
    "      operating-system account of that name may sign on without a password\n"
    "  passwd NAME                  set a user's password (asked)\n"
    "  unlock NAME                  clear a user's lock and failure count\n"
    "  set-trusted NAME yes|no      whether the operating-system account NAME may\n"
    "                               sign on without a password\n"
    "  settings [--scrypt-logn N] [--lockout COUNT SECONDS]\n"
    "      change the hash cost (for passwords set from now on) or the lockout\n"
    "      rule, and print them\n"
    "  add-group NAME [--description D]\n"
    "  add-member GROUP MEMBER      put a user or group into a group\n"
    "  add-domain NAME [--description D] [--part-of-login] [--case-sensitive] [--upn]\n"
    "  add-server TYPE NAME [--description D] [--protocol P] [--host H] [--port N]\n"
    "             [--auth-domain D] [--auth-type T] [--proxy-url U]\n"
    "  add-job SERVER PATH FILE     register a job deployed on a server\n"
    "  add-subject NAME [--description D]\n"
    "  map-credentials LOGIN DOMAIN USER [--consumer NAME]... [--description D]\n"
    "      store USER and a password (asked) for DOMAIN under the login LOGIN\n"
    "      (made when missing), used by each consumer (user or group)\n"
    "  import-ldif FILE             add the users, groups, members, domains, logins,\n"
    "                               subjects, servers and jobs of an LDIF export of\n"
    "                               an LDAP directory (users get no password)\n"
    "  list users|groups|members|domains|logins|subjects|servers|jobs\n"
    "      print a table, tab-separated, its first line naming the columns\n"
    "\n"
    "The directory is LOC (a location such as sqlite:///path/directory.db, or a\n"
    "file path), else the option BASE/AUTH_SERVER_LOC when it holds \"://\", else\n"
    "$ZNEXEC_HOME/etc/directory.db. Passwords are typed twice without echo on a\n"
    "terminal, or read as one line of standard input; never from arguments.\n"
    "Stored credentials are encoded with $ZNEXEC_HOME/etc/pwkey.bin or FILE.\n";

// Exit code 2 for usage errors, with the full usage after the reason.
int usageError(const std::string& what) {
  std::fprintf(stderr, "znb directory: %s\n%s", what.c_str(), kUsage);
  return 2;
}

// Exit code 1 for work that failed; `reason` is usually the directory's own error message.
int failure(const std::string& what, const char* reason) {
  std::fprintf(stderr, "znb directory: %s: %s\n", what.c_str(), reason);
  return 1;
}

// One action: its name, its positional words, its own options and whether it
// reads a password.
struct Action {
  // Matched exactly against the first argument after "directory".
  const char* name;
  // Positional words after the action name. parseArgs keeps the action name itself as
  // positional[0], so the count checked is words + 1.
  size_t words;
  // This action's own options; withCommon adds --location and --key-file.
  std::vector<OptionSpec> options;
  // Whether a password is read before the directory is opened; only add-user, passwd and
  // map-credentials set it.
  bool password;
  // Runs on the open directory; the process exit code.
  int (*run)(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret& password);
};

// Skips positional[0], the action name. Example: "add-member G U" gives positional {add-member, G,
// U}, so word(args, 1) is "U". The index is not checked here: runDirectoryCommand has already
// required exactly words + 1 positional entries.
const std::string& word(const ParsedArgs& args, size_t index) { return args.positional[index + 1]; }

// Turns a toolkit result of 0 into exit code 0, and any other result into exit code 1 with the
// directory's error message.
int call(DkDirectory* directory, int result, const std::string& what) {
  return result == 0 ? 0 : failure(what, dkDirectoryGetErrorMessage(directory));
}

int addUser(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret& password) {
  const std::string& name = word(args, 0);
  // value() gives "" when --domain is absent, and that is passed as a null domain below.
  const std::string domain = args.value("--domain");
  if (dkDirectoryAddUser(directory, name.c_str(), password.c_str(), args.value("--description").c_str(),
                         domain.empty() ? nullptr : domain.c_str()) != 0) {
    return failure(joined({"cannot add user '", name, "'"}), dkDirectoryGetErrorMessage(directory));
  }
  // Each call is separate: a failure here or at --trusted leaves the user already added, and the
  // message says so.
  if (args.has("--admin") && dkDirectoryAddMember(directory, "ADMINISTRATORS", name.c_str()) != 0) {
    return failure(joined({"user '", name, "' was added, but not made an administrator"}),
                   dkDirectoryGetErrorMessage(directory));
  }
  if (args.has("--trusted") && dkDirectorySetTrusted(directory, name.c_str(), 1) != 0) {
    return failure(joined({"user '", name, "' was added, but not marked trusted"}),
                   dkDirectoryGetErrorMessage(directory));
  }
  return 0;
}

int setPassword(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret& password) {
  return call(directory, dkDirectorySetPassword(directory, word(args, 0).c_str(), password.c_str()),
              joined({"cannot set the password of '", word(args, 0), "'"}));
}

int unlock(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  return call(directory, dkDirectoryUnlockUser(directory, word(args, 0).c_str()),
              joined({"cannot unlock '", word(args, 0), "'"}));
}

int addGroup(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  return call(directory, dkDirectoryAddGroup(directory, word(args, 0).c_str(), args.value("--description").c_str()),
              joined({"cannot add group '", word(args, 0), "'"}));
}

int addMember(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  return call(directory, dkDirectoryAddMember(directory, word(args, 0).c_str(), word(args, 1).c_str()),
              joined({"cannot add '", word(args, 1), "' to group '", word(args, 0), "'"}));
}

int addDomain(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  return call(directory,
              dkDirectoryAddDomain(directory, word(args, 0).c_str(), args.value("--description").c_str(),
                                   args.has("--part-of-login") ? 1 : 0, args.has("--case-sensitive") ? 1 : 0,
                                   args.has("--upn") ? 1 : 0),
              joined({"cannot add domain '", word(args, 0), "'"}));
}

// Options not given become empty strings. --port stays text and is not checked here.
int addServer(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  DkServerRecord server;
  server.type = word(args, 0);
  server.name = word(args, 1);
  server.description = args.value("--description");
  server.protocol = args.value("--protocol");
  server.host = args.value("--host");
  server.port = args.value("--port");
  server.authDomain = args.value("--auth-domain");
  server.authType = args.value("--auth-type");
  server.proxyUrl = args.value("--proxy-url");
  return call(directory, dkDirectoryAddServer(directory, &server),
              joined({"cannot add server '", server.name, "'"}));
}

int addJob(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  return call(directory,
              dkDirectoryAddDeployedJob(directory, word(args, 0).c_str(), word(args, 1).c_str(),
                                        word(args, 2).c_str()),
              joined({"cannot add job '", word(args, 1), "' to server '", word(args, 0), "'"}));
}

int addSubject(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  return call(directory,
              dkDirectoryAddSubject(directory, word(args, 0).c_str(), args.value("--description").c_str()),
              joined({"cannot add subject '", word(args, 0), "'"}));
}

// Whether the table `what` has a row whose column "name" (any case) is `name`.
bool hasRow(DkDirectory* directory, const char* what, const std::string& name, bool* found) {
  // rows[0] is the header row. Returns false only when the listing fails or has no header. When no
  // column is named "name", column ends past every row and nothing is found.
  std::vector<std::vector<std::string>> rows;
  if (dkDirectoryList(directory, what, &rows) != 0 || rows.empty()) return false;
  size_t column = 0;
  while (column < rows[0].size() && strcasecmp(rows[0][column].c_str(), "name") != 0) ++column;
  *found = false;
  for (size_t i = 1; i < rows.size(); ++i)
    if (column < rows[i].size() && rows[i][column] == name) *found = true;
  return true;
}

int mapCredentials(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret& password) {
  const std::string& login = word(args, 0);
  bool exists = false;
  // A failed lookup stops before anything is changed.
  if (!hasRow(directory, "logins", login, &exists)) {
    return failure("cannot read the logins", dkDirectoryGetErrorMessage(directory));
  }
  // The login is added only when missing, so running map-credentials again for an existing login
  // only replaces its credentials.
  if (!exists && dkDirectoryAddLogin(directory, login.c_str(), args.value("--description").c_str()) != 0) {
    return failure(joined({"cannot add login '", login, "'"}), dkDirectoryGetErrorMessage(directory));
  }
  if (dkDirectorySetLoginCredentials(directory, login.c_str(), word(args, 1).c_str(), word(args, 2).c_str(),
                                     password.c_str()) != 0) {
    return failure(joined({"cannot store the credentials of login '", login, "' for domain '", word(args, 1), "'"}),
                   dkDirectoryGetErrorMessage(directory));
  }
  const auto consumers = args.options.find("--consumer");
  if (consumers == args.options.end()) return 0;
  // Consumers are added in the order given, and the loop stops at the first failure, leaving the
  // earlier ones in place.
  for (const std::string& consumer : consumers->second) {
    if (dkDirectoryAddLoginConsumer(directory, login.c_str(), consumer.c_str()) != 0) {
      return failure(joined({"the credentials were stored, but '", consumer, "' could not be made a consumer of '",
                             login, "'"}),
                     dkDirectoryGetErrorMessage(directory));
    }
  }
  return 0;
}

// The table name is passed through unchecked; an unknown one fails in dkDirectoryList. rows[0] is
// printed as the header line.
int list(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  std::vector<std::vector<std::string>> rows;
  if (dkDirectoryList(directory, word(args, 0).c_str(), &rows) != 0) {
    return failure(joined({"cannot list ", word(args, 0)}), dkDirectoryGetErrorMessage(directory));
  }
  for (const std::vector<std::string>& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) std::fputc('\t', stdout);
      // Escaping keeps a tab or line break inside a value from breaking the tab-separated layout.
      printCell(row[i]);
    }
    std::fputc('\n', stdout);
  }
  // Flushing here surfaces a write error on stdout, such as a closed pipe, as exit code 1.
  return std::fflush(stdout) == 0 ? 0 : failure("cannot write", std::strerror(errno));
}

// import-ldif: reads the whole file first, so a damaged file changes
// nothing; then adds entry by entry and reports what it left out and why.
int importLdif(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  const std::string& file = word(args, 0);
  // Binary mode keeps the bytes as stored for the parser.
  std::ifstream in(file, std::ios::binary);
  if (!in) return failure(joined({"cannot read '", file, "'"}), std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return failure(joined({"cannot read '", file, "'"}), std::strerror(errno));
  std::vector<hvtk::ldif::Entry> entries;
  std::string error;
  // A parse failure returns before import, so the directory is untouched.
  if (!hvtk::ldif::parse(text.str(), &entries, &error)) return failure(file, error.c_str());

  hvtk::ldif::ImportReport r;
  // import returns nothing to check; what it added and left out is all in the report.
  hvtk::ldif::import(directory, entries, &r);
  std::printf("imported: %zu users, %zu groups, %zu members, %zu administrators, %zu domains, %zu logins, "
              "%zu login consumers, %zu subjects, %zu servers, %zu jobs\n",
              r.users, r.groups, r.members, r.administrators, r.domains, r.logins, r.consumers, r.subjects,
              r.servers, r.jobs);
  std::printf("containers passed over: %zu\nskipped: %zu\n", r.containers, r.skipped.size());
  for (const std::string& line : r.skipped) {
    std::fputs("  ", stdout);
    // Skipped-entry reasons are escaped like table cells, so each stays on one line.
    printCell(line);
    std::fputc('\n', stdout);
  }
  if (r.users > 0) {
    std::puts("The imported users have no password (an export holds none usable): set each with "
              "`znb directory passwd NAME`.");
  }
  return std::fflush(stdout) == 0 ? 0 : failure("cannot write", std::strerror(errno));
}

// Applies --scrypt-logn and --lockout to *settings. False with *error when
// a value is out of range.
bool takeSettings(const ParsedArgs& args, DkDirectorySettings* settings, std::string* error) {
  // Only the options given are written; other fields keep what *settings already held (the
  // directory's current values in changeSettings, the type's defaults in init).
  long number = 0;
  if (args.has("--scrypt-logn")) {
    // 10 to 24 gives a hash cost of 2^10 to 2^24.
    if (!parseNumber(args.value("--scrypt-logn"), 10, 24, &number)) {
      *error = "--scrypt-logn takes a number from 10 to 24";
      return false;
    }
    settings->scryptLogN = static_cast<int>(number);
  }
  if (args.has("--lockout")) {
    // Two values are always there: the spec asks for two and parseArgs fails without them.
    // Example: "--lockout 5 900" sets the count to 5 and the seconds to 900.
    const std::vector<std::string>& values = args.options.at("--lockout");
    // A count of 0 is accepted; the usage text reads it as never locking.
    if (!parseNumber(values[0], 0, 1000000, &number)) {
      *error = "--lockout takes a count from 0";
      return false;
    }
    settings->lockoutThreshold = static_cast<int>(number);
    // Both upper bounds fit in int, so the casts do not lose anything.
    if (!parseNumber(values[1], 1, 100000000, &number)) {
      *error = "--lockout takes a number of seconds from 1";
      return false;
    }
    settings->lockoutSeconds = static_cast<int>(number);
  }
  return true;
}

int setTrusted(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  const std::string& answer = word(args, 1);
  // Only lowercase "yes" and "no" are accepted; anything else exits with code 2 after the
  // directory was already opened.
  if (answer != "yes" && answer != "no") return usageError("set-trusted takes NAME yes|no");
  return call(directory, dkDirectorySetTrusted(directory, word(args, 0).c_str(), answer == "yes" ? 1 : 0),
              joined({"cannot change whether '", word(args, 0), "' is trusted"}));
}

// Changes the cost and lockout rule when asked to, then prints them.
int changeSettings(DkDirectory* directory, const ParsedArgs& args, const hvtk::Secret&) {
  // Reading first lets an option that is not given keep its stored value.
  DkDirectorySettings settings;
  if (dkDirectoryGetSettings(directory, &settings) != 0) {
    return failure("cannot read the settings", dkDirectoryGetErrorMessage(directory));
  }
  std::string error;
  if (!takeSettings(args, &settings, &error)) return usageError(error);
  // Written back only when a setting was given, so a bare "settings" just prints.
  if ((args.has("--scrypt-logn") || args.has("--lockout")) && dkDirectorySetSettings(directory, &settings) != 0) {
    return failure("cannot change the settings", dkDirectoryGetErrorMessage(directory));
  }
  // scrypt-r and scrypt-p are printed but cannot be changed by this command.
  std::printf("scrypt-logn\t%d\nscrypt-r\t%d\nscrypt-p\t%d\nlockout-count\t%d\nlockout-seconds\t%d\n",
              settings.scryptLogN, settings.scryptR, settings.scryptP, settings.lockoutThreshold,
              settings.lockoutSeconds);
  return std::fflush(stdout) == 0 ? 0 : failure("cannot write", std::strerror(errno));
}

// Shared specs, reused by several actions and by init.
const OptionSpec kDescription{"--description", 1, false};
const OptionSpec kScryptLogN{"--scrypt-logn", 1, false};
const OptionSpec kLockout{"--lockout", 2, false};

// init is not in this table: it creates a directory instead of opening one and is handled apart in
// runDirectoryCommand. Lookup walks the rows in order.
const Action kActions[] = {
    {"add-user", 1, {kDescription, {"--domain", 1, false}, {"--admin", 0, false}, {"--trusted", 0, false}}, true,
     addUser},
    {"passwd", 1, {}, true, setPassword},
    {"unlock", 1, {}, false, unlock},
    {"set-trusted", 2, {}, false, setTrusted},
    {"settings", 0, {kScryptLogN, kLockout}, false, changeSettings},
    {"add-group", 1, {kDescription}, false, addGroup},
    {"add-member", 2, {}, false, addMember},
    {"add-domain",
     1,
     {kDescription, {"--part-of-login", 0, false}, {"--case-sensitive", 0, false}, {"--upn", 0, false}},
     false,
     addDomain},
    {"add-server",
     2,
     {kDescription, {"--protocol", 1, false}, {"--host", 1, false}, {"--port", 1, false}, {"--auth-domain", 1, false},
      {"--auth-type", 1, false}, {"--proxy-url", 1, false}},
     false,
     addServer},
    {"add-job", 3, {}, false, addJob},
    {"add-subject", 1, {kDescription}, false, addSubject},
    {"map-credentials", 3, {kDescription, {"--consumer", 1, true}}, true, mapCredentials},
    {"import-ldif", 1, {}, false, importLdif},
    {"list", 1, {}, false, list},
};

// The options every action takes, plus `own`.
std::vector<OptionSpec> withCommon(std::vector<OptionSpec> own) {
  // Appended after the action's own options, so every action accepts them.
  own.push_back({"--location", 1, false});
  own.push_back({"--key-file", 1, false});
  return own;
}

// init: creates the directory with the given cost and lockout rule.
int init(const std::string& location, const ParsedArgs& args) {
  // Begins from the type's defaults, with --scrypt-logn and --lockout laid over them.
  DkDirectorySettings settings;
  std::string error;
  if (!takeSettings(args, &settings, &error)) return usageError(error);
  DkDirectory* directory = nullptr;
  if (dkDirectoryCreate(location.c_str(), &settings, &directory) != 0) {
    // The handle's message is used when creation left a handle; otherwise the last open error.
    const int status = failure("cannot create the directory", directory != nullptr
                                                                 ? dkDirectoryGetErrorMessage(directory)
                                                                 : dkDirectoryLastOpenError());
    // The handle is closed on both paths.
    dkDirectoryClose(directory);
    return status;
  }
  dkDirectoryClose(directory);
  return 0;
}

}  // namespace

// The order of steps: find the action, parse and count arguments, read any password, start the
// host session, apply --key-file, resolve the location, then create (init) or open, run and close.
int runDirectoryCommand(int argc, char** argv) {
  if (argc < 2) return usageError("give an action");
  const std::string name = argv[1];
  // --help is recognised only right after "directory".
  if (name == "--help" || name == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const Action* action = nullptr;
  for (const Action& candidate : kActions)
    if (name == candidate.name) action = &candidate;
  // For init, action stays null; isInit guards every use of action before the open below.
  const bool isInit = name == "init";
  if (action == nullptr && !isInit) return usageError(joined({"unknown action '", name, "'"}));

  ParsedArgs args;
  std::string error;
  const std::vector<OptionSpec> specs =
      withCommon(isInit ? std::vector<OptionSpec>{kScryptLogN, kLockout} : action->options);
  if (!parseArgs(argc, argv, 1, specs, &args, &error)) return usageError(error);
  const size_t words = isInit ? 0 : action->words;
  // Example: add-job needs 4 positional entries (the action name plus SERVER PATH FILE); otherwise
  // "'add-job' takes 3 words".
  if (args.positional.size() != words + 1) {
    return usageError(joined({"'", name, "' takes ", std::to_string(words), words == 1 ? " word" : " words"}));
  }
  hvtk::Secret password;
  if (action != nullptr && action->password) {
    if (!readSecret("Password: ", true, kMaxPassword, &password, &error)) return failure("no password", error.c_str());
    // add-user and passwd refuse an empty password; map-credentials accepts one and stores it.
    if (password.empty() && name != "map-credentials") return failure("no password", "an empty password is refused");
  }

  HostSession session("directory");
  if (!session.ok()) return 1;
  // After start-up, which hands the configuration's toolkit keys over: the
  // command line wins.
  if (args.has("--key-file")) dkSetKeyValue("TKN/PW_KEY_FILE", args.value("--key-file").c_str());
  // An absent --location passes "" to directoryLocation.
  const std::string location = directoryLocation(args.value("--location"));
  if (isInit) return init(location, args);
  // rfind with position 0 is a prefix test. This check runs before the directory is opened.
  if (name == "import-ldif" && (location.rfind("ldap://", 0) == 0 || location.rfind("ldaps://", 0) == 0)) {
    return failure(joined({"cannot import into '", location, "'"}),
                   "an LDAP directory is edited with its server's own tools; import into an embedded directory "
                   "(--location sqlite:///path/directory.db)");
  }

  DkDirectory* directory = nullptr;
  if (dkDirectoryOpen(location.c_str(), &directory) != 0) {
    const int status = failure("cannot open the directory", directory != nullptr
                                                               ? dkDirectoryGetErrorMessage(directory)
                                                               : dkDirectoryLastOpenError());
    dkDirectoryClose(directory);
    return status;
  }
  // action is not null here, because init has already returned. Actions that read no password get
  // an empty one, which they ignore.
  const int status = action->run(directory, args, password);
  dkDirectoryClose(directory);
  return status;
}

}  // namespace znb::tool
