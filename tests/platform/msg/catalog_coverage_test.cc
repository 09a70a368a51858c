// Checks the shipped message catalog against the code that uses it:
//
// - every catalog file parses, and every text is a printf format that the
//   catalog can hand to vsnprintf;
// - every message or fragment number the sources ask for has a text.
//
// The sources are scanned for the calls that take a catalog number:
//   znb_get_message(file, line, component, NUMBER, ...)
//   ZNB_MESSAGE(NUMBER, ...)                 (the library's ZNB_COMPONENT)
//   ZNB_COMPONENT_MESSAGE(component, NUMBER, ...)
//   znmsg112_get_vmessage(file, line, component, NUMBER, ...)
//   znb_get_fragment(NUMBER, ...)
//   znmsg112_get_fragment(NUMBER, ...), znmsg112_get_vfragment(NUMBER, ...)
//   logger->logMessage(level, file, line, NUMBER, ...)    ("Base Services")
//   ZN_LOG_MESSAGE(logger, level, NUMBER, ...)            ("Base Services")
// The number must be an integer literal so that it can be checked here. A
// wrapper that forwards its own caller's number (such as the function behind
// znb_get_message itself) says so with a comment containing
// "catalog-forward" on the line of the call. Declarations and definitions of
// these functions, and macro definitions, are not calls and are skipped.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/msg/test_support.h"

namespace {

namespace fs = std::filesystem;

// File stem of the fragment catalog: the three fragment patterns look numbers up in fragments.msg,
// and a message call whose component is unknown may be satisfied by any file except this one.
constexpr char kFragments[] = "fragments";
// Searched for in the raw source line where a call's name starts, so it counts in a comment or
// anywhere else on that line; a marked call is skipped before any other check, even when its
// arguments cannot be read.
constexpr char kForwardMarker[] = "catalog-forward";

// ---- Catalog files ----------------------------------------------------------

struct CatalogLine {
  // One-based line in the file, kept only for failure messages.
  int lineNumber;
  // Parsed from at most nine digits, so std::stoi always fits in an int.
  int number;
  std::string text;  // as written, escapes unresolved
};

// Lines that parsed, plus one message per bad or duplicate line; a duplicate number is reported
// and still appended to `lines`, so later checks see both texts.
struct CatalogFileContent {
  std::vector<CatalogLine> lines;
  std::vector<std::string> problems;
};

// Reads a catalog file strictly: every line that is not blank or a comment
// must be NUMBER, one TAB, and a non-empty TEXT, each number once.
CatalogFileContent readCatalogFile(const fs::path& path) {
  CatalogFileContent content;
  std::istringstream in(znb_test::readFile(path));
  std::string line;
  std::set<int> seen;
  for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
    // Drops a trailing carriage return so files with CRLF line ends parse like LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    // Only lines that are empty after leading blanks, or whose first non-blank is '#', are
    // skipped; a number line may not itself start with blanks, because the digit scan below starts
    // at column 0.
    if (first == std::string::npos || line[first] == '#') continue;
    const std::string where = path.filename().string() + ":" + std::to_string(lineNumber) + ": ";
    size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    // Rejects: no leading digit, more than nine digits, no TAB right after the digits, nothing
    // after the TAB, or a second TAB or a space after it. Example: "12\tDone" gives i == 2,
    // line[2] is the TAB, number 12, text "Done".
    if (i == 0 || i > 9 || i == line.size() || line[i] != '\t' || i + 1 == line.size() || line[i + 1] == '\t' ||
        line[i + 1] == ' ') {
      content.problems.push_back(where + "expected NUMBER<TAB>TEXT, found '" + line + "'");
      continue;
    }
    const int number = std::stoi(line.substr(0, i));
    if (!seen.insert(number).second) content.problems.push_back(where + "number " + std::to_string(number) + " twice");
    content.lines.push_back({lineNumber, number, line.substr(i + 1)});
  }
  return content;
}

// The argument classes a printf format reads ('i' integer, 'f' floating,
// 's' text, 'p' pointer, with length modifiers), or nullopt when the text
// is not a format the catalog may hand to vsnprintf: no %n, no positional
// arguments, no glibc-only flags such as the 'I' of "%I64i".
std::optional<std::string> formatSignature(std::string_view text) {
  // One class per argument, each followed by a comma, so "%s and %d" yields "s,i," and a text with
  // no conversions yields the empty string.
  std::string signature;
  for (size_t i = 0; i < text.size();) {
    // The post-increment leaves i on the character after the '%'.
    if (text[i++] != '%') continue;
    if (i < text.size() && text[i] == '%') {
      ++i;
      continue;
    }
    while (i < text.size() && std::string_view("-+ #0'").find(text[i]) != std::string_view::npos) ++i;
    // A '*' width or precision takes an int argument before the conversion's own, so "%.*s" gives
    // "i,s,"; digits take none.
    auto number = [&] {
      if (i < text.size() && text[i] == '*') {
        signature += "i,";
        ++i;
        return;
      }
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    };
    number();
    if (i < text.size() && text[i] == '.') {
      ++i;
      number();
    }
    std::string length;
    // The two-letter modifiers are tried before their one-letter prefixes; otherwise "%lld" would
    // match "l" and then fail on 'l' as a conversion. With this order it gives "lli,".
    for (std::string_view candidate : {"hh", "ll", "h", "l", "j", "z", "t", "L"}) {
      if (text.substr(i, candidate.size()) == candidate) {
        length = candidate;
        i += candidate.size();
        break;
      }
    }
    // A '%' with nothing after it, as in "trailing %", is rejected.
    if (i >= text.size()) return std::nullopt;
    const char conversion = text[i++];
    // 'c' reads an int through varargs, so it shares the integer class.
    if (std::string_view("diouxXc").find(conversion) != std::string_view::npos) {
      signature += length + "i,";
    } else if (std::string_view("eEfFgGaA").find(conversion) != std::string_view::npos) {
      signature += length + "f,";
    } else if (conversion == 's' || conversion == 'p') {
      // 's' and 'p' keep their own letter after the modifier, so "%ls" gives "ls," and differs
      // from "s,".
      signature += length + conversion + ",";
    } else {
      // Every other conversion fails the text: 'n'; 'I', which reaches this point because it is
      // not a flag (the "%I64i" case); and unknown letters such as 'k'.
      return std::nullopt;
    }
  }
  return signature;
}

// One folder per locale under share/msg of the source tree.
fs::path catalogRoot() { return fs::path(ZNB_SOURCE_DIR) / "share" / "msg"; }

std::vector<fs::path> catalogFiles(const fs::path& localeFolder) {
  std::vector<fs::path> files;
  // Not recursive: only .msg files directly in the locale folder count. The sort gives a fixed
  // order, since directory order is unspecified.
  for (const auto& entry : fs::directory_iterator(localeFolder)) {
    if (entry.path().extension() == ".msg") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Numbers of the en_US catalog by file stem.
std::map<std::string, std::set<int>> englishNumbers() {
  std::map<std::string, std::set<int>> numbers;
  for (const fs::path& file : catalogFiles(catalogRoot() / "en_US")) {
    // The stem gets an entry even when no line of the file parses; problem lines are dropped here
    // and are reported by the catalog test.
    auto& set = numbers[file.stem().string()];
    for (const CatalogLine& line : readCatalogFile(file).lines) set.insert(line.number);
  }
  return numbers;
}

// Turns a component name into a catalog file stem: "Event Plugin" becomes "event_plugin". Only
// spaces are replaced; every other character is just lowercased. The argument is taken by value
// and changed in place.
std::string fileStem(std::string component) {
  for (char& c : component) c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return component;
}

// ---- Source scanning --------------------------------------------------------

struct CallPattern {
  const char* name;
  // Zero-based index of the catalog number in the call's argument list.
  size_t numberArgument;
  int componentArgument;        // -1: fixed component
  const char* fixedComponent;   // file stem when componentArgument is -1;
                                // null: the library's component
  bool memberCall;              // only after "->" or "."
};

// Each name is searched on its own. For example, znb_get_message takes its number at index 3 and
// its component at index 2. logMessage is a member call only, so free-standing declarations and
// definitions of it are not matched.
constexpr CallPattern kPatterns[] = {
    {"znb_get_message", 3, 2, nullptr, false},
    {"ZNB_MESSAGE", 0, -1, nullptr, false},
    {"ZNB_COMPONENT_MESSAGE", 1, 0, nullptr, false},
    {"znmsg112_get_vmessage", 3, 2, nullptr, false},
    {"znb_get_fragment", 0, -1, kFragments, false},
    {"znmsg112_get_fragment", 0, -1, kFragments, false},
    {"znmsg112_get_vfragment", 0, -1, kFragments, false},
    {"logMessage", 3, -1, "base_services", true},
    {"ZN_LOG_MESSAGE", 2, -1, "base_services", false},
};

// One call site found by findCatalogCalls; `number` stays empty when `unparsed` is set.
struct CatalogCall {
  std::string function;
  // One-based line of the function name, not of the number, which may sit on a later line.
  int line = 0;
  std::string number;                    // the number argument as written
  std::optional<std::string> component;  // file stem, when known
  std::string componentText;             // the component argument as written
  bool forwarded = false;
  bool unparsed = false;                 // argument list not closed or too short
};

// Used to reject matches inside longer names such as my_znb_get_fragment or
// znb_get_fragment_count.
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with comments blanked out (line ends kept, so offsets and line
// numbers stay); the contents of string and character literals are blanked
// too when `blankLiterals` is set, and left in place otherwise.
std::string blankComments(std::string_view source, bool blankLiterals) {
  std::string code(source);
  for (size_t i = 0; i < code.size(); ++i) {
    // Literals are handled before comment markers, so a "//" inside a string is never taken for a
    // comment. A literal ends at its closing quote or at the end of its line; the quotes stay, and
    // only the contents are blanked.
    if (code[i] == '"' || code[i] == '\'') {
      const char quote = code[i];
      for (++i; i < code.size() && code[i] != quote && code[i] != '\n'; ++i) {
        // A backslash and the character after it are consumed together, so \" does not end the
        // literal.
        const bool escape = code[i] == '\\' && i + 1 < code.size();
        if (blankLiterals) code[i] = ' ';
        if (escape) {
          ++i;
          if (blankLiterals) code[i] = ' ';
        }
      }
    } else if (code.compare(i, 2, "//") == 0) {
      // Stops on the newline, which the outer ++i then steps over.
      for (; i < code.size() && code[i] != '\n'; ++i) code[i] = ' ';
    } else if (code.compare(i, 2, "/*") == 0) {
      // An unclosed block comment blanks everything to the end of the text.
      const size_t end = code.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? code.size() : end + 2;
      for (; i < stop; ++i) {
        if (code[i] != '\n') code[i] = ' ';
      }
      --i;
    }
  }
  return code;
}

// Offsets [begin, end) of preprocessor directives, continuation lines included.
std::vector<std::pair<size_t, size_t>> directiveRanges(const std::string& code) {
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t lineStart = 0;
  while (lineStart < code.size()) {
    // `first` may lie on a later line when this line is blank, hence the check first < end below.
    const size_t first = code.find_first_not_of(" \t", lineStart);
    size_t end = code.find('\n', lineStart);
    if (end == std::string::npos) end = code.size();
    if (first != std::string::npos && first < end && code[first] == '#') {
      // A directive ending in a backslash runs on to the next line. For "#define A \\\n  b\nc" the
      // range covers the first two lines but not "c".
      while (end < code.size() && end > lineStart && code[end - 1] == '\\') {
        const size_t next = code.find('\n', end + 1);
        end = next == std::string::npos ? code.size() : next;
      }
      ranges.emplace_back(lineStart, end);
    }
    // Skips the newline; on the last line end == size, so lineStart passes the end and the loop
    // stops.
    lineStart = end + 1;
  }
  return ranges;
}

// Returns the text without leading and trailing blanks and line ends, or an empty string when
// nothing else is left.
std::string trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Splits the argument list that opens at code[open] == '('. False when it
// does not close.
bool splitArguments(const std::string& code, size_t open, std::vector<std::string>* arguments) {
  // One counter covers (, [ and {, so only commas at depth 1 split arguments. Example: "(a, f(b,
  // c))" gives "a" and "f(b, c)".
  int depth = 0;
  size_t start = open + 1;
  // Starting at the '(' itself puts the depth at 1 before the first argument.
  for (size_t i = open; i < code.size(); ++i) {
    const char c = code[i];
    // `code` still holds literal contents, so commas and brackets inside strings are skipped here;
    // a backslash skips the next character.
    if (c == '"' || c == '\'') {
      for (++i; i < code.size() && code[i] != c; ++i) {
        if (code[i] == '\\') ++i;
      }
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        // The last argument is pushed when the opening bracket's depth closes, so "()" yields one
        // empty argument.
        arguments->push_back(trim(std::string_view(code).substr(start, i - start)));
        return true;
      }
    } else if (c == ',' && depth == 1) {
      arguments->push_back(trim(std::string_view(code).substr(start, i - start)));
      start = i + 1;
    }
  }
  return false;
}

// A parameter declaration ("int number", "const char*", "...") rather than an
// argument: the text of a declaration or definition of the function.
bool isParameterDeclaration(const std::string& argument) {
  // Matched on the first identifier only: "const char* file" gives "const". Parameters of any
  // other type are not recognized.
  if (argument == "...") return true;
  size_t end = 0;
  while (end < argument.size() && isIdentifierChar(argument[end])) ++end;
  const std::string firstWord = argument.substr(0, end);
  for (std::string_view type : {"int", "const", "unsigned", "signed", "long", "short", "char", "va_list", "size_t",
                                "int32_t", "int64_t"}) {
    if (firstWord == type) return true;
  }
  return false;
}

// Accepts only one plain literal. Any quote or backslash inside, such as from concatenated
// literals or escapes, leaves the component unknown.
std::optional<std::string> stringLiteral(const std::string& argument) {
  if (argument.size() < 2 || argument.front() != '"' || argument.back() != '"') return std::nullopt;
  const std::string inner = argument.substr(1, argument.size() - 2);
  if (inner.find_first_of("\"\\") != std::string::npos) return std::nullopt;
  return inner;
}

// Plain decimal digits only, so forms like 0x1F, 12u or -3 fail and are reported as non-literal
// numbers.
bool isIntegerLiteral(const std::string& argument) {
  return !argument.empty() && argument.size() <= 10 &&
         std::all_of(argument.begin(), argument.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The component (as a file stem) of ZNB_MESSAGE calls in the sources of a
// library: what the library's znb_library call names as COMPONENT, else the
// default of znb/message.h. The library is the nearest CMakeLists.txt up from
// `file` that calls znb_library.
std::string libraryComponent(const fs::path& file) {
  const fs::path root = fs::path(ZNB_SOURCE_DIR);
  // Walks up from the file's folder and stops at the source root.
  for (fs::path dir = file.parent_path(); dir.string().size() >= root.string().size(); dir = dir.parent_path()) {
    const fs::path lists = dir / "CMakeLists.txt";
    if (fs::is_regular_file(lists)) {
      const std::string text = znb_test::readFile(lists);
      // Only the first znb_library call in a CMakeLists.txt is read, and only up to the first ')'
      // after it.
      const size_t call = text.find("znb_library(");
      if (call != std::string::npos) {
        const size_t end = text.find(')', call);
        const std::string arguments = text.substr(call, end == std::string::npos ? std::string::npos : end - call);
        const size_t key = arguments.find("COMPONENT \"");
        // The nearest library has no COMPONENT, so the search stops here and falls back to the
        // default below rather than looking further up.
        if (key == std::string::npos) break;
        const size_t open = key + std::string_view("COMPONENT \"").size();
        // For znb_library(tessel COMPONENT "Tessel Plugin") this returns "tessel_plugin". Without
        // a closing quote the rest of the argument text is used.
        return fileStem(arguments.substr(open, arguments.find('"', open) - open));
      }
    }
    if (dir == root) break;
  }
  return "base_services";
}

// `ownComponent` is the file stem that ZNB_MESSAGE calls look up.
std::vector<CatalogCall> findCatalogCalls(std::string_view source, const std::string& ownComponent = "base_services") {
  // Names are searched in `bare`, where literals cannot match; arguments are
  // read from `code`, which keeps the component's string literal.
  const std::string code = blankComments(source, false);
  const std::string bare = blankComments(source, true);
  // Built from `bare`, so a '#' inside a string or comment does not start a directive.
  const auto directives = directiveRanges(bare);
  auto inDirective = [&](size_t offset) {
    return std::any_of(directives.begin(), directives.end(),
                       [&](const auto& range) { return offset >= range.first && offset < range.second; });
  };
  std::vector<CatalogCall> calls;
  for (const CallPattern& pattern : kPatterns) {
    const std::string_view name(pattern.name);
    // Searching again from at + 1 finds every occurrence, including ones that start inside a
    // longer rejected name.
    for (size_t at = bare.find(name); at != std::string::npos; at = bare.find(name, at + 1)) {
      if (at > 0 && isIdentifierChar(bare[at - 1])) continue;
      size_t open = at + name.size();
      if (open < bare.size() && isIdentifierChar(bare[open])) continue;
      while (open < bare.size() && std::isspace(static_cast<unsigned char>(bare[open]))) ++open;
      // A name that is not followed by '(', after optional whitespace, is a mention, not a call.
      if (open >= bare.size() || bare[open] != '(') continue;
      if (pattern.memberCall) {
        size_t before = at;
        while (before > 0 && std::isspace(static_cast<unsigned char>(bare[before - 1]))) --before;
        const bool arrow = before >= 2 && bare.compare(before - 2, 2, "->") == 0;
        const bool dot = before >= 1 && bare[before - 1] == '.';
        if (!arrow && !dot) continue;
      }
      // Skips #define bodies, including continuation lines, so the macro definitions of
      // ZNB_MESSAGE and ZN_LOG_MESSAGE are not reported as calls.
      if (inDirective(at)) continue;

      CatalogCall call;
      call.function = pattern.name;
      // Blanking only overwrites characters in place, so an offset in `bare` is the same offset in
      // `code` and `source`.
      call.line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n'));
      // The match starts with a name character, never a newline, so rfind gives the newline before
      // the line or none on the first line.
      const size_t lineStart = source.rfind('\n', at) == std::string_view::npos ? 0 : source.rfind('\n', at) + 1;
      const size_t lineEnd = std::min(source.find('\n', at), source.size());
      // Reads the raw source because the marker lives in a comment, which `code` has blanked.
      call.forwarded = source.substr(lineStart, lineEnd - lineStart).find(kForwardMarker) != std::string_view::npos;

      std::vector<std::string> arguments;
      // An unclosed list is still recorded, with an empty number, so the coverage test can report
      // it.
      if (!splitArguments(code, open, &arguments)) {
        call.unparsed = true;
        calls.push_back(call);
        continue;
      }
      // A declaration is recognized only by the text in the number's slot. It is checked before
      // the length check so that a short declaration such as znb_get_fragment(int, ...) is dropped
      // rather than reported.
      if (pattern.numberArgument < arguments.size() && isParameterDeclaration(arguments[pattern.numberArgument])) {
        continue;
      }
      // A call with too few arguments, such as znb_get_message("Base Services", 12), has no index
      // 3 and is marked unparsed.
      if (pattern.numberArgument >= arguments.size()) {
        call.unparsed = true;
        calls.push_back(call);
        continue;
      }
      call.number = arguments[pattern.numberArgument];
      // Fragments use fragments.msg, the logger patterns use base_services, and ZNB_MESSAGE uses
      // `ownComponent`.
      if (pattern.componentArgument < 0) {
        call.component = pattern.fixedComponent != nullptr ? pattern.fixedComponent : ownComponent;
      } else if (static_cast<size_t>(pattern.componentArgument) < arguments.size()) {
        call.componentText = arguments[static_cast<size_t>(pattern.componentArgument)];
        // A component passed through a name such as kComponent stays unknown; the coverage test
        // then accepts the number from any message file.
        if (auto literal = stringLiteral(call.componentText)) call.component = fileStem(*literal);
      }
      calls.push_back(call);
    }
  }
  // Calls were collected one pattern at a time; sorting puts them in source order. The sort is not
  // stable, so two calls on one line may come in either order.
  std::sort(calls.begin(), calls.end(), [](const CatalogCall& a, const CatalogCall& b) { return a.line < b.line; });
  return calls;
}

std::vector<fs::path> sourceFiles() {
  std::vector<fs::path> files;
  // Folders that do not exist are skipped.
  for (const char* folder : {"core", "io", "sings", "platform", "tools", "include"}) {
    const fs::path root = fs::path(ZNB_SOURCE_DIR) / folder;
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string extension = entry.path().extension().string();
      if (entry.is_regular_file() &&
          (extension == ".cc" || extension == ".h" || extension == ".cpp" || extension == ".hpp" ||
           extension == ".c" || extension == ".inc")) {
        files.push_back(entry.path());
      }
    }
  }
  // Sorted so that failures come out in a fixed order.
  std::sort(files.begin(), files.end());
  return files;
}

// ---- Tests of the scanner itself -------------------------------------------

std::string describe(const std::vector<CatalogCall>& calls) {
  // One "name@line(number|component) " entry per call, with "?" for an unknown component and
  // "|fwd" or "|unparsed" added, for example "znb_get_fragment@1(444|fragments) ".
  std::string text;
  for (const CatalogCall& call : calls) {
    text += call.function + "@" + std::to_string(call.line) + "(" + call.number + "|" +
            call.component.value_or("?") + (call.forwarded ? "|fwd" : "") + (call.unparsed ? "|unparsed" : "") + ") ";
  }
  return text;
}

TEST(CatalogScanner, FindsCallsAndTheirNumbers) {
  struct Row {
    const char* name;
    const char* source;
    const char* expected;
  } rows[] = {
      {"message with literal component",
       "e = znb_get_message(__FILE__, __LINE__, \"Event Plugin\", 378, code);",
       "znb_get_message@1(378|event_plugin) "},
      {"component through a constant", "e = znb_get_message(__FILE__, __LINE__, kComponent, 29, \"\");",
       "znb_get_message@1(29|?) "},
      {"call over several lines with nested calls",
       "x;\ne = znb_get_message(__FILE__, __LINE__,\n   \"Base Services\", 1353,\n   name.c_str(), f(a, b));",
       "znb_get_message@2(1353|base_services) "},
      {"fragment", "s = znb_get_fragment(444);", "znb_get_fragment@1(444|fragments) "},
      {"catalog entry points", "znmsg112_get_fragment(444, buf);\nznmsg112_get_vfragment(12, buf, ap);",
       "znmsg112_get_fragment@1(444|fragments) znmsg112_get_vfragment@2(12|fragments) "},
      {"member logMessage", "log_->logMessage(3, __FILE__, __LINE__, 1776, \"column\", n);\nl.logMessage(1, f, 2, 29, x);",
       "logMessage@1(1776|base_services) logMessage@2(29|base_services) "},
      {"macro", "ZN_LOG_MESSAGE(log, 4, 1455, path);", "ZN_LOG_MESSAGE@1(1455|base_services) "},
      {"message of the library's component", "e = ZNB_MESSAGE(1455, path.c_str());\nf = ZNB_MESSAGE(444);",
       "ZNB_MESSAGE@1(1455|base_services) ZNB_MESSAGE@2(444|base_services) "},
      {"message of another component", "e = ZNB_COMPONENT_MESSAGE(\"Tessel Plugin\", 348, rc);",
       "ZNB_COMPONENT_MESSAGE@1(348|tessel_plugin) "},
      {"non-literal number", "znb_get_message(__FILE__, __LINE__, \"Base Services\", code, x);",
       "znb_get_message@1(code|base_services) "},
      {"forwarding wrapper", "znmsg112_get_vmessage(file, line, component, number, buf, ap);  // catalog-forward",
       "znmsg112_get_vmessage@1(number|?|fwd) "},
      {"unclosed call", "znb_get_fragment(444", "znb_get_fragment@1(|?|unparsed) "},
      {"too few arguments", "znb_get_message(\"Base Services\", 12);", "znb_get_message@1(|?|unparsed) "},
  };
  // Every row uses the default component, so the ZNB_MESSAGE row expects base_services.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(describe(findCatalogCalls(row.source)), row.expected);
  }
}

TEST(CatalogScanner, SkipsWhatIsNotACall) {
  const char* rows[] = {
      "ZnbString znb_get_message(const char* file, int line, const char* component, int messageNumber, ...);",
      "ZNMSG_API int znmsg112_get_fragment(int number, char* buffer);",
      "ZnbString znb_get_fragment(int, ...);",
      "ZnbString znb_get_message(const char*, int, const char*, int, ...);",
      "virtual void logMessage(int level, const char* file, int line, int messageNumber, ...) = 0;",
      "void logMessage(int level, const char* file, int line, int number, ...) override {",
      "vlogMessage(level, file, line, messageNumber, args);",
      "#define ZN_LOG_MESSAGE(logger, level, number, ...) \\\n  (logger)->logMessage((level), __FILE__, __LINE__, (number))",
      "// znb_get_message(__FILE__, __LINE__, \"Base Services\", code);",
      "/* ZN_LOG_MESSAGE(log, 4, n);\n znb_get_fragment(k); */",
      "const char* text = \"znb_get_fragment(k)\";",
      "my_znb_get_fragment(k); znb_get_fragment_count(k);",
      "#define ZNB_MESSAGE(messageNumber, ...) \\\n  znb_get_message(__FILE__, __LINE__, ZNB_COMPONENT, (messageNumber))",
  };
  // Each row is a declaration, a definition, a macro, a comment, a string, or a longer name, and
  // must give no calls.
  for (const char* source : rows) {
    SCOPED_TRACE(source);
    EXPECT_EQ(describe(findCatalogCalls(source)), "");
  }
}

// ---- Tests of the shipped catalog ------------------------------------------

TEST(CatalogFiles, EveryLineParsesAndEveryTextIsASafeFormat) {
  const fs::path root = catalogRoot();
  ASSERT_TRUE(fs::is_directory(root / "en_US")) << root;
  // en_US signatures by file and number, for comparing translations.
  std::map<std::string, std::map<int, std::string>> english;
  // en_US comes first so that its signatures are all recorded before any translation is compared.
  std::vector<fs::path> folders{root / "en_US"};
  for (const auto& entry : fs::directory_iterator(root)) {
    // Every other folder under share/msg is a locale; plain files there are ignored.
    if (entry.is_directory() && entry.path().filename() != "en_US") folders.push_back(entry.path());
  }
  for (const fs::path& folder : folders) {
    const bool isEnglish = folder.filename() == "en_US";
    const auto files = catalogFiles(folder);
    EXPECT_FALSE(files.empty()) << folder << " holds no catalog file";
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.string());
      const CatalogFileContent content = readCatalogFile(file);
      // Parse problems fail the test, but the lines that did parse are still checked below.
      for (const std::string& problem : content.problems) ADD_FAILURE() << problem;
      EXPECT_FALSE(content.lines.empty());
      for (const CatalogLine& line : content.lines) {
        const auto signature = formatSignature(line.text);
        if (!signature) {
          ADD_FAILURE() << file.filename().string() << ":" << line.lineNumber << ": '" << line.text
                        << "' is not a safe printf format (use %d, %s, ... and %% for a percent sign)";
          // An unsafe text records no signature, so a translation of that number is not compared.
          continue;
        }
        const std::string stem = file.stem().string();
        if (isEnglish) {
          english[stem][line.number] = *signature;
        } else if (english[stem].count(line.number) != 0 && english[stem][line.number] != *signature) {
          ADD_FAILURE() << file.filename().string() << ":" << line.lineNumber << ": number " << line.number
                        << " reads other arguments than its en_US text";
        }
      }
    }
  }
}

TEST(CatalogFiles, FormatCheckerAcceptsAndRejectsTheRightTexts) {
  struct Row {
    const char* text;
    const char* signature;  // null: rejected
  } rows[] = {
      {"plain", ""},
      {"100%% done", ""},
      {"%s and %d", "s,i,"},
      {"%-10.3s|%+05d|%#x|%lld|%zu|%.*s|%c|%p|%g", "s,i,i,lli,zi,i,s,i,p,f,"},
      {"%n", nullptr},
      {"%1$s", nullptr},
      {"%I64i", nullptr},
      {"%k", nullptr},
      {"trailing %", nullptr},
  };
  // The long row traces as: %-10.3s gives s, %+05d i, %#x i, %lld lli, %zu zi, %.*s i and s, %c i,
  // %p p, %g f.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto signature = formatSignature(row.text);
    if (row.signature == nullptr) {
      EXPECT_FALSE(signature.has_value());
    } else {
      ASSERT_TRUE(signature.has_value());
      EXPECT_EQ(*signature, row.signature);
    }
  }
}

TEST(CatalogCoverage, EveryNumberTheSourcesAskForIsInTheCatalog) {
  // Numbers come from en_US only; translations are not required to cover every number.
  const auto catalog = englishNumbers();
  ASSERT_FALSE(catalog.empty());
  const auto files = sourceFiles();
  ASSERT_FALSE(files.empty());
  int checked = 0;
  for (const fs::path& file : files) {
    const std::string relative = fs::relative(file, ZNB_SOURCE_DIR).string();
    // ZNB_MESSAGE calls in each file look up the component of that file's own library.
    for (const CatalogCall& call : findCatalogCalls(znb_test::readFile(file), libraryComponent(file))) {
      const std::string where = relative + ":" + std::to_string(call.line) + ": " + call.function;
      if (call.forwarded) continue;
      if (call.unparsed) {
        ADD_FAILURE() << where << ": cannot read the call's arguments";
        continue;
      }
      if (!isIntegerLiteral(call.number)) {
        ADD_FAILURE() << where << " passes '" << call.number
                      << "' as the catalog number; write the number as an integer literal so that the catalog "
                         "can be checked (a wrapper that forwards its caller's number marks the call with a '"
                      << kForwardMarker << "' comment)";
        continue;
      }
      // isIntegerLiteral has ruled out anything but digits.
      const int number = std::stoi(call.number);
      // Counts every call with a literal number, whether or not the catalog has it.
      ++checked;
      if (call.component) {
        const auto found = catalog.find(*call.component);
        // A known component must have the number in exactly its own file:
        // ZNB_COMPONENT_MESSAGE("Tessel Plugin", 348, rc) needs 348 in tessel_plugin.msg.
        if (found == catalog.end() || found->second.count(number) == 0) {
          ADD_FAILURE() << where << " asks for number " << number << ", which share/msg/en_US/" << *call.component
                        << ".msg does not have";
        }
      } else {
        const bool anywhere = std::any_of(catalog.begin(), catalog.end(), [&](const auto& entry) {
          return entry.first != kFragments && entry.second.count(number) != 0;
        });
        EXPECT_TRUE(anywhere) << where << " asks for message " << number << " of component " << call.componentText
                              << ", which no catalog file of share/msg/en_US has";
      }
    }
  }
  // Writes the count of checked calls into the test report as a property.
  RecordProperty("catalog_numbers_checked", checked);
}

}  // namespace
