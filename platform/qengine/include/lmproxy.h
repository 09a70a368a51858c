// The quality engine proxy (liblmproxy99.so): engine sessions over a
// knowledge base of address and name rules, and a standardisation operation
// on loaded locales.
//
//   zn_session* s = nullptr;
//   char text[kZnProxyTextBytes];
//   if (zn_proxy_init(&s, "", kZnProxyCurrentVersion, text) == 0) {
//     proxy__zn_session_encoding_set(s, kZnEncodingUtf8);
//     proxy__zn_vrd_path_set(s, "/usr/share/znb/quality/sample");
//     unsigned int code = 0;
//     proxy__zn_locale_code_get_by_iso_name(s, "en_US", &code);
//     if (proxy__zn_vrd_locale_load(s, code, -1) >= 0 && proxy__zn_locale_set(s, code) == 0)
//       proxy__zn_standardize(s, "12 main st", text, sizeof text);  // "12 Main Street"
//     zn_proxy_close(s);
//   }
//
// Sessions. A run-time session (zn_proxy_init) or an edit session
// (zn_proxy_init_edit) holds its settings (option bits, text encoding,
// knowledge-base root, current locale) and a table of loaded locales. A clone
// (zn_proxy_clone) shares that table with the session it was cloned from:
// locales loaded or unloaded through any session of the family are seen by
// all of them, and the parsed data of a locale is loaded once, immutable and
// reference counted, so a clone costs no copy. A session's current locale
// keeps its data alive after an unload, until another locale is made current
// or the session closes. Closing a session leaves its clones working.
//
// Texts. Every text passed in or handed back (paths, locale names, versions,
// error texts, standardised texts) is in the session's encoding:
// kZnEncodingUtf8 (13, the default) means UTF-8 bytes ended by a zero byte;
// kZnEncodingUcs2 (14) and kZnEncodingUtf16 (15) mean native-order 16-bit
// units ended by a zero unit (15 also carries surrogate pairs). Text buffers
// the caller passes hold kZnProxyTextBytes bytes; what does not fit is cut
// at a character boundary. Texts that are not valid in their encoding are
// refused (kZnErrBadText). zn_proxy_init's and zn_proxy_init_edit's buffers
// are always UTF-8.
//
// Results. 0 is success; negative values are errors (kZnErr...); a locale
// load returns the number of warnings (positive) when bad lines were
// skipped. Each failing call and each locale load records its errors and
// warnings in the session's error list (cleared when the next such call
// begins), read with proxy__zn_error_count_get and the error info calls.
//
// Knowledge base. A directory (the "VRD" root):
//
//   <root>/manifest.txt    the engine version it was built for and its locales
//   <root>/<LOCALE>/casing.txt
//   <root>/<LOCALE>/standard.txt
//
// Every file is UTF-8 text; lines end with LF (a CR before it is dropped);
// blank lines and lines whose first non-blank character is '#' are ignored;
// fields are separated by spaces or tabs.
//
// manifest.txt:
//   format 1            the first line that is not ignored; the format version
//   engine N            the engine version (0 to 10) the rules were built for
//   locale ISO_NAME     once per locale; its folder is <root>/ISO_NAME
//   end                 the last line: a manifest without it is half written
// Any fault in the manifest (unknown keyword, missing or repeated "format" or
// "engine", unknown locale name, locale named twice, text after "end") makes
// it unusable: the knowledge base cannot be opened.
//
// casing.txt: how standardised words are written.
//   default title|upper|lower|keep   how words without a rule are written
//                                    (at most once; "title" when absent)
//   word FORM                        FORM, exactly, for every word equal to
//                                    it apart from ASCII letter case
// standard.txt: standard forms of tokens.
//   TOKEN => STANDARD FORM           TOKEN (no spaces; ASCII letter case
//                                    ignored) becomes the words after "=>"
// In a locale file a line that breaks these rules (an unknown keyword, a
// missing part, a token given twice) is a warning: it is skipped and the
// rest of the file loads. A locale file that is missing, unreadable or not
// UTF-8 is an error: the locale does not load and nothing of it is kept.
//
// Standardising splits the text at spaces and tabs into words; a word's
// ASCII-lower-case form, without trailing '.' or ',', is looked up among the
// tokens and replaced by its standard form ("St." -> "Street"); then every
// word is cased (a "word" rule, else the default). The words are joined by
// single spaces.
//
// Thread safety: different sessions (clones of one session included) may be
// used from different threads at the same time; one session is used by one
// thread at a time.

#ifndef ZNB_PLATFORM_LMPROXY_H_
#define ZNB_PLATFORM_LMPROXY_H_

#define LMPROXY_API __attribute__((visibility("default")))

extern "C" {

// An engine session; opaque.
typedef struct zn_session zn_session;

}  // extern "C"

// The size of every text buffer the caller passes, terminator included.
inline constexpr int kZnProxyTextBytes = 4096;

// Text encodings of a session.
inline constexpr int kZnEncodingUtf8 = 13;
inline constexpr int kZnEncodingUcs2 = 14;
inline constexpr int kZnEncodingUtf16 = 15;

// The engine's own version number; zn_proxy_init takes it or an older one
// (0 to 9) to open knowledge bases built for that version.
inline constexpr int kZnProxyCurrentVersion = 10;

// Option bits (the rest are kept but mean nothing to this engine).
inline constexpr unsigned int kZnOptSurfaceAll = 0x300000;    // keep every word's trailing punctuation
inline constexpr unsigned int kZnOptOnDemandOff = 0x400000;   // recorded only: locales always load at once
inline constexpr unsigned int kZnOptAllowIncompat = 0x800000; // open knowledge bases of any engine version

// Error results.
inline constexpr int kZnErrArgument = -1;          // null session or pointer, index out of range
inline constexpr int kZnErrPluginDir = -2;         // the plug-in directory does not exist
inline constexpr int kZnErrVersion = -3;           // version code outside 0 to 10
inline constexpr int kZnErrEncoding = -4;          // encoding code other than 13, 14, 15
inline constexpr int kZnErrBadText = -5;           // a text not valid in the session's encoding
inline constexpr int kZnErrNoRoot = -10;           // no knowledge base opened on the session
inline constexpr int kZnErrKbMissing = -11;        // the root or its manifest cannot be read
inline constexpr int kZnErrKbDamaged = -12;        // the manifest is malformed or half written
inline constexpr int kZnErrKbVersion = -13;        // built for another engine version
inline constexpr int kZnErrUnknownLocale = -20;    // not an ISO locale name the engine knows
inline constexpr int kZnErrLocaleNotInKb = -21;    // the knowledge base has no such locale
inline constexpr int kZnErrLocaleUnreadable = -22; // a locale file is missing, unreadable or not UTF-8
inline constexpr int kZnErrNotEditSession = -30;   // an edit-only operation on a run-time session
inline constexpr int kZnErrLocaleNotLoaded = -707; // the locale is not loaded in the session

extern "C" {

// Opens a run-time session for knowledge bases of engine version
// `versionCode` (0 to 10). `pluginDir` (may be null or empty) names a
// directory that must exist. 0 with *session set; else an error with a text
// in `buffer` (kZnProxyTextBytes, UTF-8) and *session null.
LMPROXY_API int zn_proxy_init(zn_session** session, const char* pluginDir, int versionCode, char* buffer);
// Opens an edit session (engine version 10). As zn_proxy_init otherwise.
LMPROXY_API int zn_proxy_init_edit(zn_session** session, const char* pluginDir, char* buffer);
// Opens a session sharing `shared`'s loaded locales and copying its settings
// (no current locale). `scratch` (may be null) receives 0. 0 with *session set.
LMPROXY_API int zn_proxy_clone(zn_session* shared, zn_session** session, int* scratch);
// Closes a session; null is ignored. 0.
LMPROXY_API int zn_proxy_close(zn_session* session);
// The engine's version text in `buffer` (session encoding). 0.
LMPROXY_API int zn_proxy_version_get(zn_session* session, void* buffer);

// The session's option bits (0 for a null session).
LMPROXY_API unsigned int proxy__zn_options_get(zn_session* session);
LMPROXY_API int proxy__zn_options_set(zn_session* session, unsigned int options);
LMPROXY_API int proxy__zn_session_encoding_set(zn_session* session, int encoding);
LMPROXY_API int proxy__zn_session_encoding_get(zn_session* session, int* encoding);

// Opens the knowledge base at `path` (session encoding): reads and checks
// its manifest. Locales loaded before stay loaded. On failure the session
// has no knowledge base.
LMPROXY_API int proxy__zn_vrd_path_set(zn_session* session, const void* path);
// The root of the session's knowledge base (empty without one) in `buffer`.
LMPROXY_API int proxy__zn_root_path_get(zn_session* session, void* buffer);

// The ISO name of locale `index` (0 first) of the knowledge base's manifest;
// kZnErrArgument past the last, kZnErrNoRoot without a knowledge base.
LMPROXY_API int proxy__zn_vrd_locale_name_get(zn_session* session, int index, void* buffer);
// The engine's code of an ISO locale name ("en_US"); kZnErrUnknownLocale for
// a name it does not know. Needs no knowledge base.
LMPROXY_API int proxy__zn_locale_code_get_by_iso_name(zn_session* session, const void* name, unsigned int* code);
// Reads, checks and indexes a locale's files from the knowledge base and
// enters it in the session family's table (replacing data loaded before).
// `flags` is reserved (-1). 0, the number of warnings, or an error.
LMPROXY_API int proxy__zn_vrd_locale_load(zn_session* session, unsigned int code, int flags);
// Removes a locale from the family's table; kZnErrLocaleNotLoaded when absent.
LMPROXY_API int proxy__zn_vrd_locale_unload(zn_session* session, unsigned int code);
// Makes a loaded locale current; kZnErrLocaleNotLoaded when it is not loaded.
// Code 0 leaves the session without a current locale.
LMPROXY_API int proxy__zn_locale_set(zn_session* session, unsigned int code);
// The current locale's code; kZnErrLocaleNotLoaded when there is none.
LMPROXY_API int proxy__zn_locale_get(zn_session* session, unsigned int* code);

// The last recorded error or warning: its code and text; 0 and an empty text
// when the list is empty.
LMPROXY_API int proxy__zn_error_info_get(zn_session* session, int* code, void* buffer);
LMPROXY_API int proxy__zn_error_count_get(zn_session* session, int* count);
// Entry `index` (0 is the first recorded) of the error list.
LMPROXY_API int proxy__zn_error_info_get_by_index(zn_session* session, int index, int* code, void* buffer);

// Standardises `text` with the current locale into `buffer` of `bufferBytes`
// bytes (session encoding, cut at a character boundary to fit). Returns the
// bytes the whole result needs, terminator included, or an error
// (kZnErrLocaleNotLoaded without a current locale).
LMPROXY_API int proxy__zn_standardize(zn_session* session, const void* text, void* buffer, int bufferBytes);

// Test hook: sessions open now and locale data copies alive now, in the
// whole process.
struct zn_proxy_counts {
  int openSessions;
  int localeCopies;
};
LMPROXY_API void zn_proxy_test_counts(zn_proxy_counts* counts);
// Test hook: from now on proxy__zn_session_encoding_get on `session` fails
// with `result` when it is negative, reports `result` as the encoding when
// it is positive, and works again for 0. The session's texts are unchanged.
LMPROXY_API void zn_proxy_test_encoding_fault(zn_session* session, int result);

}  // extern "C"

#endif  // ZNB_PLATFORM_LMPROXY_H_
