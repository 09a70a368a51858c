// Start-up options: what a host hands to start-up before it runs, and the
// calls that edit the process options afterwards.
//
//   znbStartupSetUserPath("/home/alice/.znb");          // before znbStartup
//   znbStartupAddConfigFile("site.cfg", &error);
//   znbStartupAddParsedOptions("BASE/TEMP=/scratch;VERBOSE", &error);
//   ...znbStartup...
//   ZnwfCursor* previous = nullptr;
//   ZnwfCursor* added = nullptr;
//   if (znbStartupSetParsedOptions("BASE/TEMP=/fast", &previous, &added, &error) == 0) {
//     // undo: restore the overwritten values, drop the new keys
//     znbStartupSetOptions(previous, &error);   // either order works
//     znbStartupDeleteOptions(added, &error);
//     previous->functions->release(previous);   // the caller owns both cursors
//     added->functions->release(added);
//   }
//
// Every call with a `char** errorText` sets *errorText to null at entry; on
// failure it points at the start-up error text (a shared buffer that the
// next failing start-up call overwrites). Every call that needs an options
// store returns -1 "The options store is not available." before library
// initialisation.
//
// Thread safety: the registration calls (config files, options, user path)
// take the library's global mutex and so wait while start-up runs. The
// set/delete calls rely on the options store's own lock only; a sequence of
// them is not atomic.

#ifndef ZNB_STARTUP_H_
#define ZNB_STARTUP_H_

#include "znb/export.h"
#include "znb/string.h"
#include "znb/znwf.h"

extern "C" {

// Registers a further configuration file that the next start-up reads
// (relative names are taken under the configuration and user directories).
// Recorded in the store ".@=Files=@." as "FileCount" and "FilePrefix_0001",
// "FilePrefix_0002", ... 0 when recorded; 1 "Too many configuration files
// registered." once 9999 files are (the key has room for four digits).
ZNB_CORE_API int znbStartupAddConfigFile(const char* path, char** errorText);

// Records a command-line option that the next start-up applies last, over
// every other source (store ".@=CommandArgs=@."). A null value records the
// key with the null string. 0 when recorded.
ZNB_CORE_API int znbStartupAddOption(const char* key, const char* value, char** errorText);

// Records every attribute of an attribute text ('k=v;k2=v2', separators
// inside values %-escaped) as a command-line option; an attribute without a
// name is recorded as a key with a null value. 0 on success; 1 "Failed to
// parse options string.", 2 "Failed to retrieve parsed option.".
ZNB_CORE_API int znbStartupAddParsedOptions(const char* text, char** errorText);

// Sets the options of an attribute text in the default store at once. A
// value "%%NAME%%" takes NAME's stored (unexpanded) value when NAME is set.
// An attribute without a name sets its text as a key with a null value. A key
// named more than once is recorded for undo by its state before this call.
// On success (0) hands out two undo cursors the caller owns and releases
// through their C release entry:
//   *previousValues  columns "key","value": keys that were overwritten, with
//                    their previous values (feed to znbStartupSetOptions);
//   *addedKeys       column "key": keys that were new (feed to
//                    znbStartupDeleteOptions).
// On failure both are null and the result is 1 to 8:
//   1 "Failed to create options cursors."  2 "Failed to create columns." or
//   "Failed to parse options string."      3 "Failed to retrieve parsed option."
//   4/6 "Failed to initialize row."        5/7 "Failed to finalize row."
//   8 "Failed to finalize rows."
ZNB_CORE_API int znbStartupSetParsedOptions(const char* text, ZnwfCursor** previousValues,
                                            ZnwfCursor** addedKeys, char** errorText);

// Sets the default store's options from the (key, value) rows of a cursor
// (rewound first, so a cursor already read is applied whole). A null value
// comes back as an empty text through the C view. Does not release the
// cursor. 0 (also for a null cursor).
ZNB_CORE_API int znbStartupSetOptions(ZnwfCursor* cursor, char** errorText);

// Deletes from the default store the keys in column 0 of a cursor's rows
// (rewound first). Does not release the cursor. 0 (also for a null cursor).
ZNB_CORE_API int znbStartupDeleteOptions(ZnwfCursor* cursor, char** errorText);

// Sets the user's own configuration directory that the next start-up reads
// (empty or null: no user directory). A path longer than 259 bytes is not
// kept, since a cut path would name another directory: the user path is then
// cleared and a warning logged. Library initialisation clears it.
ZNB_CORE_API void znbStartupSetUserPath(const char* path);

// The user path; empty when there is none. The text stays valid until the
// next znbStartupSetUserPath.
ZNB_CORE_API const char* znbStartupGetUserPath();

// ---- Start-up --------------------------------------------------------------
//
// znbStartup fills the default options store (name "") from these sources,
// each later one winning for the same key (keys compare without regard to
// case):
//   1. $ZNEXEC_HOME/etc/app.cfg ($ZNEXEC_HOME/app.cfg when there is no etc/),
//      then the user directory's app.cfg;
//   2. the files registered with znbStartupAddConfigFile, each under the
//      configuration directory and then under the user directory;
//   3. the macros directory ("BASE/MACROS_PATH", default etc/macros): every
//      *.cfg file, then every *.xml file, then the user's macros/*.cfg;
//   4. etc/macros.cfg, then the user's macros.cfg;
//   5. the process environment;
//   6. the options registered with znbStartupAddOption and
//      znbStartupAddParsedOptions.
// It then derives the standard paths ("BASE/TEMP", "BASE/EXE_PATH",
// "BASE/LIBRARY_PATH", "BASE/MESSAGE_PATH", ...), starts the message catalog
// and logging, hands "TKN/" keys and the authentication server to the
// toolkit, logs the effective options (passwords masked) and runs the
// dependency library's start-up. The boot level then becomes 2.

// Start-up flag: a missing or failing dependency library does not fail
// start-up, and logging (its level and configuration) is left to the host.
inline constexpr unsigned ZnbStartupTolerant = 2;

// 0 on success. 1 on failure (the library not initialised, "ZNEXEC_HOME"
// not set, the message catalog, the logging configuration or the dependency
// library failing), with *errorText (when given) pointing to the start-up
// error text. May be called again after a failure; options applied by the
// failed call stay in the store. Serialised with the registration calls
// above on the library's global mutex.
ZNB_CORE_API int znbStartup(char** errorText, unsigned flags);

}  // extern "C"

// The text under which start-up's effective-options log and `znb options`
// show `value` of option `key`, so that no secret reaches a log or terminal:
// - "********" in place of the whole value for "METAPASS" and for every key
//   with a word that marks a secret: PASS, PASSWORD, PASSWD, PASSPHRASE, PWD,
//   SECRET(S), TOKEN, CREDENTIAL(S), APIKEY, API_KEY, PRIVATE_KEY. Words are
//   runs of letters and digits, so "DB_PASSWORD", "base/auth_server_pass" and
//   "my.secret" are masked, "PASSAGE", "COMPASS" and "BYPASS_CACHE" are not.
// - in any other value, "********" in place of the value of each attribute
//   "pass=", "passwd=", "password=" or "pwd=" whose name starts a word
//   ("host;PWD=x" but not "bypass=x"): up to the next ",", "/" or ";", or for
//   a braced value such as "PWD={a;b}" through its closing brace ("}}" inside
//   stands for "}"), or else to the end of the value.
// - for "BASE/AUTH_SERVER_LOC" besides, every secret after a "pass=" even
//   inside a longer name ("metapass=a") up to the next "," or "/".
// Keys and attribute names compare without regard to case; a value with
// nothing to mask is returned as it is. Like every string operation it needs
// the initialised library.
ZNB_CORE_API ZnbString znbStartupMaskValue(const ZnbString& key, const ZnbString& value);

#endif  // ZNB_STARTUP_H_
