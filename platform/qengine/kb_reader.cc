/*
 * Parses the knowledge-base text files and standardises text with the rules they produce.
 * forEachLine passes each meaningful line, with its physical line number, to the manifest, casing
 * and standard parsers. The manifest parser fails as a whole on its first fault, while the locale
 * parsers skip a bad line with a warning and fill the one LocaleRules that standardize later
 * reads. standardize splits text with firstField, replaces tokens from the standard table and
 * cases each word through the casing table or the default style. isUtf8 is the strict check
 * applied to locale files and to UTF-8 caller text.
 */
#include "kb_reader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace lmq {
namespace {

// The ISO locale names the engine knows, with its codes for them.
constexpr std::pair<std::string_view, unsigned int> kLocales[] = {
    {"de_CH", 2055}, {"de_DE", 1031}, {"en_CA", 4105}, {"en_GB", 2057}, {"en_US", 1033}, {"es_ES", 3082},
    {"fr_CA", 3084}, {"fr_FR", 1036}, {"it_IT", 1040}, {"ja_JP", 1041}, {"nl_NL", 1043}, {"pt_BR", 1046},
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only; CR is removed by forEachLine.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first field (up to a blank); `rest` gets the trimmed remainder.
std::string_view firstField(std::string_view line, std::string_view* rest) {
  size_t end = 0;
  while (end < line.size() && !isBlank(line[end])) ++end;
  *rest = trim(line.substr(end));
  return line.substr(0, end);
}

// Calls `visit(lineNumber, line)` for each line that is not blank or a
// comment, trimmed, CR dropped.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  // number counts every physical line, including skipped ones, so messages cite real line numbers.
  // A last line without LF is still visited, and a final LF adds no empty line.
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    visit(number, line);
  }
}

std::string where(const char* file, int line) { return std::string(file) + ":" + std::to_string(line) + ": "; }

bool hasBlank(std::string_view s) { return std::any_of(s.begin(), s.end(), isBlank); }

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

unsigned int localeCode(std::string_view isoName) {
  for (const auto& [name, code] : kLocales)
    if (name == isoName) return code;
  return 0;
}

bool parseManifest(std::string_view text, Manifest* manifest, std::string* error) {
  *manifest = Manifest{};
  bool sawFormat = false;
  bool sawEnd = false;
  std::string problem;
  forEachLine(text, [&](int number, std::string_view line) {
    // Once one problem is found, later lines return at once, so the error names a single line.
    if (!problem.empty()) return;
    const std::string at = where("manifest.txt", number);
    if (sawEnd) {
      problem = at + "text after 'end'";
      return;
    }
    std::string_view rest;
    const std::string_view key = firstField(line, &rest);
    // The first meaningful line is used up as the format line even when wrong, so the message
    // names that line.
    if (!sawFormat) {
      if (key != "format" || rest != "1") problem = at + "expected 'format 1' first";
      sawFormat = true;
      return;
    }
    if (key == "engine") {
      // An engine below 0 is read as not yet given. Only one digit or exactly "10" is accepted, so
      // "010" and "+5" fail.
      if (manifest->engine >= 0) {
        problem = at + "'engine' given twice";
      } else if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
        manifest->engine = rest[0] - '0';
      } else if (rest == "10") {
        manifest->engine = 10;
      } else {
        problem = at + "engine version must be 0 to 10";
      }
    } else if (key == "locale") {
      if (localeCode(rest) == 0) {
        problem = at + "unknown locale '" + std::string(rest) + "'";
      } else if (std::find(manifest->locales.begin(), manifest->locales.end(), rest) != manifest->locales.end()) {
        problem = at + "locale '" + std::string(rest) + "' given twice";
      } else {
        manifest->locales.emplace_back(rest);
      }
    } else if (key == "end" && rest.empty()) {
      sawEnd = true;
    } else {
      problem = at + "unknown line '" + std::string(line.substr(0, 60)) + "'";
    }
  });
  // These checks run in this order, so an empty file reports "empty" rather than a missing engine.
  if (problem.empty() && !sawFormat) problem = "manifest.txt: empty";
  if (problem.empty() && manifest->engine < 0) problem = "manifest.txt: no engine version";
  if (problem.empty() && !sawEnd) problem = "manifest.txt: no 'end' line (half written)";
  if (!problem.empty()) {
    *manifest = Manifest{};
    *error = std::move(problem);
    return false;
  }
  return true;
}

void parseCasing(std::string_view text, LocaleRules* rules, std::vector<std::string>* warnings) {
  bool sawDefault = false;
  forEachLine(text, [&](int number, std::string_view line) {
    std::string_view rest;
    const std::string_view key = firstField(line, &rest);
    if (key == "default") {
      static constexpr std::pair<std::string_view, CaseStyle> kStyles[] = {
          {"title", CaseStyle::kTitle}, {"upper", CaseStyle::kUpper},
          {"lower", CaseStyle::kLower}, {"keep", CaseStyle::kKeep}};
      const auto* style = std::find_if(std::begin(kStyles), std::end(kStyles),
                                       [&](const auto& s) { return s.first == rest; });
      // Only a valid default sets sawDefault. An invalid default followed by a valid one loads the
      // second, while any default after a valid one warns.
      if (sawDefault) {
        warnings->push_back(where("casing.txt", number) + "'default' given twice");
      } else if (style == std::end(kStyles)) {
        warnings->push_back(where("casing.txt", number) + "unknown default '" + std::string(rest.substr(0, 40)) + "'");
      } else {
        rules->style = style->second;
        sawDefault = true;
      }
    } else if (key == "word" && !rest.empty() && !hasBlank(rest)) {
      // Keys are ASCII-lower forms and the first entry wins: "word McDonald" then "word MCDONALD"
      // keeps McDonald and warns.
      if (!rules->casing.emplace(asciiLower(rest), std::string(rest)).second)
        warnings->push_back(where("casing.txt", number) + "word '" + std::string(rest.substr(0, 40)) + "' given twice");
    } else {
      warnings->push_back(where("casing.txt", number) + "expected 'default STYLE' or 'word FORM'");
    }
  });
}

void parseStandard(std::string_view text, LocaleRules* rules, std::vector<std::string>* warnings) {
  forEachLine(text, [&](int number, std::string_view line) {
    const size_t arrow = line.find("=>");
    // The split is at the first "=>". The token must be non-empty and free of blanks, and the form
    // non-empty.
    const std::string_view token = arrow == std::string_view::npos ? std::string_view() : trim(line.substr(0, arrow));
    const std::string_view form = arrow == std::string_view::npos ? std::string_view() : trim(line.substr(arrow + 2));
    if (token.empty() || form.empty() || hasBlank(token)) {
      warnings->push_back(where("standard.txt", number) + "expected 'TOKEN => STANDARD FORM'");
      return;
    }
    // Words of the form are joined by single spaces, as standardised text is.
    std::string words;
    std::string_view rest = form;
    while (!rest.empty()) {
      std::string_view tail;
      const std::string_view word = firstField(rest, &tail);
      if (!words.empty()) words += ' ';
      words.append(word);
      rest = tail;
    }
    // "ST  =>  Street   West" stores key "st" with form "Street West". A repeated token keeps its
    // first form.
    if (!rules->standard.emplace(asciiLower(token), std::move(words)).second)
      warnings->push_back(where("standard.txt", number) + "token '" + std::string(token.substr(0, 40)) + "' given twice");
  });
}

namespace {

// Only ASCII letters change; other bytes pass through and set first to false. In title style
// "o'neil" becomes "O'Neil". kUpper and kLower ignore first.
void applyStyle(CaseStyle style, std::string* word) {
  bool first = true;
  for (char& c : *word) {
    const bool upper = style == CaseStyle::kUpper || (style == CaseStyle::kTitle && first);
    if (style != CaseStyle::kKeep) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A title starts again after a hyphen or apostrophe ("Saint-Denis").
    first = c == '-' || c == '\'';
  }
}

void caseWord(const LocaleRules& rules, std::string* word) {
  // An exact casing entry wins over the style. The key is the whole word lowered, including any
  // trailing punctuation.
  if (auto it = rules.casing.find(asciiLower(*word)); it != rules.casing.end()) {
    *word = it->second;
    return;
  }
  applyStyle(rules.style, word);
}

}  // namespace

// Trace with st => Street and a title default: "12 main st." gives "12", "Main", then "st." with
// bare "st" gives "Street". The result is "12 Main Street", or "12 Main Street." when punctuation
// is kept.
std::string standardize(const LocaleRules& rules, std::string_view text, bool keepPunctuation) {
  std::string out;
  auto emit = [&](std::string word) {
    caseWord(rules, &word);
    if (!out.empty()) out += ' ';
    out += word;
  };
  while (!text.empty()) {
    std::string_view rest;
    std::string_view word = firstField(trim(text), &rest);
    text = rest;
    // word is empty only when the trimmed text is empty, so trailing blanks end the loop.
    if (word.empty()) break;
    std::string_view bare = word;
    while (!bare.empty() && (bare.back() == '.' || bare.back() == ',')) bare.remove_suffix(1);
    // A word made only of '.' and ',' is not looked up and is emitted unchanged.
    const auto it = bare.empty() ? rules.standard.end() : rules.standard.find(asciiLower(bare));
    if (it == rules.standard.end()) {
      // Unreplaced words keep their trailing punctuation whatever keepPunctuation says.
      emit(std::string(word));
      continue;
    }
    // A standard form of several words is cased word by word.
    std::string_view form = it->second;
    while (!form.empty()) {
      std::string_view tail;
      const std::string_view part = firstField(form, &tail);
      form = tail;
      emit(std::string(part));
    }
    // The punctuation is appended right after the form's last word, with no space.
    if (keepPunctuation) out.append(word.substr(bare.size()));
  }
  return out;
}

// Lead bytes C2–DF, E0–EF and F0–F4 need 1, 2 or 3 continuation bytes. Overlong 3- and 4-byte
// forms, values past 10FFFF and encoded surrogates fail. Examples: ED A0 80 decodes to D800 and
// fails, F4 90 80 80 decodes to 110000 and fails, and a sequence cut off by the end fails the
// length check.
bool isUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length;
    unsigned int value;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2, value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, value = c & 0x07;
    } else {
      return false;
    }
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      value = (value << 6) | (p[i] & 0x3F);
    }
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
      return false;
    p += length;
  }
  return true;
}

}  // namespace lmq
