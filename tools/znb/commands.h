// The subcommands of the znb host. Each takes the arguments after its own
// name (argv[0] is the subcommand name) and returns the process exit code:
// 0 on success, 1 when the work failed, 2 on a usage error.
#pragma once

namespace znb::tool {

struct Command {
  const char* name;
  const char* synopsis;  // one usage line, shown by --help
  int (*run)(int argc, char** argv);
};

// Every subcommand, in the order --help lists them; ends with a null name.
extern const Command kCommands[];

// znb uri TEXT...: each text's URI kind, components and composed forms
// (uri_command.cc).
int runUriCommand(int argc, char** argv);

// znb config list|get|set|delete|comment FILE [KEY [VALUE]]: reads or edits
// a configuration file in place, keeping comments and order
// (config_command.cc).
int runConfigCommand(int argc, char** argv);

// znb config overlay BASE OVERLAY [list|get KEY|set KEY VALUE|comment KEY
// TEXT]: the merged keys of a base and an overlay file, edits to the overlay
// alone (config_overlay_command.cc; argv[0] is "overlay").
int runConfigOverlayCommand(int argc, char** argv);

// znb cat [--encoding NAME] [--detect-bom] FILE...: the files' lines as UTF-8
// on standard output (cat_command.cc).
int runCatCommand(int argc, char** argv);

// znb convert --from NAME --to NAME [--bom] [--eol lf|crlf|cr|nel] IN OUT:
// rewrites a text file in another encoding (convert_command.cc).
int runConvertCommand(int argc, char** argv);

// znb options [--config FILE]... [--set KEY=VALUE]... [--options TEXT]...
// [--user-dir DIR] [--get KEY]: runs start-up and prints the effective
// options, secrets masked, or one value expanded (options_command.cc).
int runOptionsCommand(int argc, char** argv);

// znb password encode|decode [--key-file FILE]: a password from the terminal
// or standard input to its stored form, and back (password_command.cc).
int runPasswordCommand(int argc, char** argv);

// znb directory ACTION ARGS... [--location LOC]: creates and edits a user
// directory and lists its tables (directory_command.cc).
int runDirectoryCommand(int argc, char** argv);

// znb subject whoami|groups|members|servers|credentials [--user USER]: signs
// on and shows what the subject sees (subject_command.cc).
int runSubjectCommand(int argc, char** argv);

// znb mail --to ADDR [--from ADDR] --subject TEXT [--text TEXT|--text-file F]...
// [--attach F]... --command TEMPLATE: composes an e-mail and hands it to the
// mail command (mail_command.cc).
int runMailCommand(int argc, char** argv);

// znb template FILE [--set NAME=VALUE]... [--list]: renders a template file,
// values not given coming from the options store after start-up, or lists
// its variables (template_command.cc).
int runTemplateCommand(int argc, char** argv);

// znb quality locales|load LOCALE|standardize --locale LOCALE TEXT...: the
// locales of the knowledge base (VRD/PATH, else the shipped sample), loading
// one, standardising texts with it (quality_command.cc).
int runQualityCommand(int argc, char** argv);
// znb sql [--kind 1|2] [--user USER] CONNECT-STRING STATEMENT, and znb sql
// --explain CONNECT-STRING: runs a statement through the connection share
// and prints its rows, or shows the storable connect string and whether the
// cache served a second connect (sql_command.cc).
int runSqlCommand(int argc, char** argv);

}  // namespace znb::tool
