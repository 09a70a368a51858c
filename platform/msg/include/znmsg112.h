// Message catalog: user-facing texts by component and number, per locale.
//
//   char text[kZnMsgBufferSize];
//   znmsg112_get_vmessage(__FILE__, __LINE__, "Base Services", 1455, text, args);
//
// Files. The catalog is plain UTF-8 text in <location>/<locale>/, one file per
// component ("Base Services" reads base_services.msg, "Event Plugin"
// event_plugin.msg: the component name in lower case with spaces as '_') and
// fragments.msg for fragments. Each line is `NUMBER<TAB>TEXT` (spaces may
// stand for the TAB); blank lines and lines whose first non-blank character
// is '#' are ignored, a trailing CR is dropped. NUMBER is a decimal number
// from 0 to 2147483647, each at most once per file. TEXT is a printf format
// for the arguments its callers pass, using only flags, width, precision,
// length modifiers and the conversions d i o u x X e E f F g G a A c s p and
// %% (no %n, no positional "%1$"). In TEXT "\n", "\t" and "\\" stand for a
// line end, a tab and a backslash. A line that breaks these rules is
// skipped; a TEXT with a malformed '%' is shown as written, without
// arguments, rather than handed to the formatter.
//
// Locales. A component file or a number missing from the current locale is
// taken from "en_US", so a partial translation still answers. A translated
// text whose conversions differ from the en_US text of the same number is
// not used (the en_US text is), so a faulty translation cannot read
// arguments its callers did not pass.
//
// Settings come from the environment when znmsg112_initialize runs:
//   ZENARO_ERROR_LOCATION  folder holding the locale folders (required)
//   ZENARO_ERROR_LOCALE    locale folder name (default "en_US"); a locale
//                          without a folder of catalog files falls back to
//                          "en_US"
//   ZENARO_ERROR_LEVEL     0 (default): the text alone; 1: messages prefixed
//                          with "[component number] "; 2: also suffixed with
//                          " (file:line)", the file name without its folder.
//                          Fragments are pieces of other texts and never get
//                          a prefix or suffix. Other values count as 0.
//
// Results. Every text written into a caller's buffer is cut to fit
// kZnMsgBufferSize bytes (never inside a UTF-8 character) and terminated.
//
// Thread safety: every function may be called from any thread. Lookups run
// concurrently with each other and with initialize, set_locale and
// terminate; a lookup answers from the catalog that was current when it
// began.

#ifndef ZNB_PLATFORM_ZNMSG112_H_
#define ZNB_PLATFORM_ZNMSG112_H_

#include <cstdarg>

#define ZNMSG_API __attribute__((visibility("default")))

// The size of the buffers callers pass, terminator included.
inline constexpr int kZnMsgBufferSize = 2048;

// Reads the settings and loads the catalog of the current locale, replacing
// a catalog loaded before. Returns 0; non-zero on failure (no location set,
// the location or its locale folder cannot be read, no catalog file in it)
// with `*errorText` (when given) set to a text that stays valid until this
// thread's next call; the catalog is then not initialised.
ZNMSG_API int znmsg112_initialize(const char** errorText);

// Switches to `locale`, a folder name under the location. Non-zero when the
// catalog is not initialised, the name is empty or not a plain folder name,
// or the folder holds no catalog file (the current locale then stays).
ZNMSG_API int znmsg112_set_locale(const char* locale);

// Writes fragment `number` into `buffer` (kZnMsgBufferSize bytes). Returns 0;
// non-zero with an explanation in the buffer when the catalog is not
// initialised or has no such fragment. znmsg112_get_fragment takes no
// arguments: conversions in the text are shown as written.
ZNMSG_API int znmsg112_get_fragment(int number, char* buffer);
ZNMSG_API int znmsg112_get_vfragment(int number, char* buffer, va_list args);

// Writes message `number` of `component` with `args` inserted into `buffer`
// (kZnMsgBufferSize bytes). `file` and `line` name the caller's position
// (used at level 2; `file` may be null). Same results as
// znmsg112_get_fragment. A null `buffer` returns non-zero and writes nothing.
ZNMSG_API int znmsg112_get_vmessage(const char* file, int line, const char* component,
                                    int number, char* buffer, va_list args);

// Drops the loaded catalog; lookups then report that it is not initialised.
ZNMSG_API void znmsg112_terminate();

#endif  // ZNB_PLATFORM_ZNMSG112_H_
