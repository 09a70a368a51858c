// Message catalog: user-facing texts by component and number, per locale.
//
// Catalog files are plain text in <location>/<locale>/, one per component
// ("Base Services" reads base_services.msg, "Event Plugin" event_plugin.msg:
// the component name in lower case with spaces as '_') and fragments.msg for
// fragments. Each line is `NUMBER<TAB>TEXT`; blank lines and lines starting
// with '#' are ignored. TEXT is a printf format; "\n" and "\t" in it stand
// for a line end and a tab.
//
// Settings come from the environment when znmsg112_initialize runs:
//   ZENARO_ERROR_LOCATION  folder holding the locale folders (required)
//   ZENARO_ERROR_LOCALE    locale folder name (default "en_US"); a locale
//                          without a file falls back to "en_US"
//   ZENARO_ERROR_LEVEL     0 (default): the text alone; 1: prefixed with
//                          "[component number] "; 2: also suffixed with
//                          " (file:line)" for messages
//
// Thread safety: lookups may run concurrently with each other; initialize,
// set_locale and terminate must not run concurrently with anything else.

#ifndef ZNB_PLATFORM_ZNMSG112_H_
#define ZNB_PLATFORM_ZNMSG112_H_

#include <cstdarg>

#define ZNMSG_API __attribute__((visibility("default")))

// The size of the buffers callers pass, terminator included.
inline constexpr int kZnMsgBufferSize = 2048;

// Reads the settings and loads the catalog of the current locale. Returns 0;
// non-zero on failure with `*errorText` (when given) set to a static text.
ZNMSG_API int znmsg112_initialize(const char** errorText);

// Switches to `locale`. Non-zero when the catalog has no such locale (the
// current locale then stays).
ZNMSG_API int znmsg112_set_locale(const char* locale);

// Writes fragment `number` into `buffer` (kZnMsgBufferSize bytes, text cut to
// fit). Returns 0; non-zero with an explanation in the buffer when the catalog
// is not initialised or has no such fragment.
ZNMSG_API int znmsg112_get_fragment(int number, char* buffer);
ZNMSG_API int znmsg112_get_vfragment(int number, char* buffer, va_list args);

// Writes message `number` of `component` with `args` inserted into `buffer`
// (kZnMsgBufferSize bytes). Same results as znmsg112_get_fragment.
ZNMSG_API int znmsg112_get_vmessage(const char* file, int line, const char* component,
                                    int number, char* buffer, va_list args);

// Drops the loaded catalog.
ZNMSG_API void znmsg112_terminate();

#endif  // ZNB_PLATFORM_ZNMSG112_H_
