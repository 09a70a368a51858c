// Readers of the knowledge-base files and the rules they produce (formats in
// lmproxy.h). They work on texts already read into memory, so that the file
// layer and the fuzzer share one parser.
//
// This is a private header of the engine.

#ifndef ZNB_PLATFORM_QENGINE_KB_READER_H_
#define ZNB_PLATFORM_QENGINE_KB_READER_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lmq {

struct Manifest {
  int engine = -1;
  std::vector<std::string> locales;  // ISO names, in manifest order
};

// Parses manifest.txt. False with `*error` saying which line is wrong; the
// manifest is then unusable as a whole.
bool parseManifest(std::string_view text, Manifest* manifest, std::string* error);

enum class CaseStyle { kTitle, kUpper, kLower, kKeep };

// The indexed rules of one locale. Keys are ASCII-lower-case.
struct LocaleRules {
  CaseStyle style = CaseStyle::kTitle;
  std::unordered_map<std::string, std::string> casing;    // word -> exact form
  std::unordered_map<std::string, std::string> standard;  // token -> standard form
};

// Parse casing.txt / standard.txt into `rules`; each skipped line adds a
// warning naming the file's line ("casing.txt:3: ...").
void parseCasing(std::string_view text, LocaleRules* rules, std::vector<std::string>* warnings);
void parseStandard(std::string_view text, LocaleRules* rules, std::vector<std::string>* warnings);

// Standardises UTF-8 `text` with `rules`. With `keepPunctuation` a replaced
// word keeps its trailing '.' or ','.
std::string standardize(const LocaleRules& rules, std::string_view text, bool keepPunctuation);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool isUtf8(std::string_view text);

// The engine's code of an ISO locale name; 0 for a name it does not know.
unsigned int localeCode(std::string_view isoName);

std::string asciiLower(std::string_view text);

}  // namespace lmq

#endif  // ZNB_PLATFORM_QENGINE_KB_READER_H_
