// The table of znb's subcommands.

#include "tools/znb/commands.h"

namespace znb::tool {

// Each row pairs a subcommand name with its help synopsis and its entry point. The last row's null
// name ends the table for anyone walking it. There is no row for "overlay": the config row's
// synopsis describes it because runConfigCommand passes "config overlay ..." on to
// runConfigOverlayCommand. Each entry point gets argv starting at the subcommand's own name. The
// sql synopsis says passwords are never shown. The synopses are the only usage text here for the
// commands' arguments, so they must follow any change to what those commands accept.
const Command kCommands[] = {
    {"uri", "uri TEXT...  show each text's URI kind, components and composed forms", runUriCommand},
    {"config", "config list|get|set|delete|comment FILE [KEY [VALUE]] | config overlay BASE OVERLAY [list|get KEY|set KEY VALUE|comment KEY TEXT]  read or edit a configuration file in place, or an overlay over a base file", runConfigCommand},
    {"cat", "cat [--encoding NAME] [--detect-bom] FILE...  write text files to standard output as UTF-8 lines", runCatCommand},
    {"convert", "convert --from NAME --to NAME [--bom] [--eol lf|crlf|cr|nel] IN OUT  convert a text file to another encoding", runConvertCommand},
    {"options", "options [--config FILE] [--set KEY=VALUE] [--options 'K=V;K2=V2'] [--user-dir DIR] [--get KEY]  run start-up and print the effective options", runOptionsCommand},
    {"password", "password encode|decode [--key-file FILE]  encode a password read from the terminal or standard input, or decode one", runPasswordCommand},
    {"directory", "directory init|settings|add-user|passwd|unlock|set-trusted|add-group|add-member|add-domain|add-server|add-job|add-subject|map-credentials|list ... [--location LOC]  create, edit or list a user directory", runDirectoryCommand},
    {"subject", "subject whoami|groups|members GROUP|servers TYPE|credentials DOMAIN [--user USER] [--location LOC]  sign on and show what the subject sees", runSubjectCommand},
    {"mail", "mail --to ADDR [--from ADDR] --subject TEXT [--text TEXT|--text-file F]... [--attach F]... --command TEMPLATE  compose an e-mail and send it through the mail command (%T recipient, %B mail file)", runMailCommand},
    {"template", "template FILE [--set NAME=VALUE]... [--list]  render a template file, taking values not given from the options store; --list shows its variables", runTemplateCommand},
    {"quality", "quality locales|load LOCALE|standardize --locale LOCALE TEXT...  list, load or use the locales of the quality knowledge base (VRD/PATH, else the shipped sample)", runQualityCommand},
    {"sql", "sql [--kind 1|2] [--user USER] CONNECT-STRING STATEMENT | sql --explain CONNECT-STRING  run a statement through the shared connections and print its rows, or show how the connection cache treats a connect string (passwords never shown)", runSqlCommand},
    {nullptr, nullptr, nullptr},
};

}  // namespace znb::tool
