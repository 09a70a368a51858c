/*
 * Turns connect strings into an ordered list of key/value pairs and back again. parse clears the
 * target and runs parseInto, which walks the text one pair at a time and appends each pair; on any
 * failure the list is cleared again, so the caller gets every pair or none. Lookups, set and erase
 * match keys without regard to ASCII case, and set keeps a pair's place in the list. format and
 * display write the pairs back in order, bracing values that would not otherwise read back the
 * same, and display masks the values of secret keys.
 */
#include "connect_string.h"

#include <algorithm>
#include <cctype>

namespace zndac {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A value needs braces when a plain reading would change it: leading or trailing white space would
// be trimmed, and ';', '{' or '}' would end it or be refused by the parser. An empty value is
// written bare.
bool needsBraces(std::string_view value) {
  if (value.empty()) return false;
  if (isSpace(value.front()) || isSpace(value.back())) return true;
  return value.find_first_of(";{}") != std::string_view::npos;
}

void appendValue(std::string* out, std::string_view value) {
  if (!needsBraces(value)) {
    out->append(value);
    return;
  }
  out->push_back('{');
  for (char c : value) {
    out->push_back(c);
    // A closing brace inside braces is doubled, the escape that parseInto undoes, so a}b is
    // written as {a}}b}.
    if (c == '}') out->push_back('}');
  }
  out->push_back('}');
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool isSecretKey(std::string_view key) {
  const std::string k = upper(trim(key));
  // PWD and PASS match only as whole keys; the words below match anywhere in the key, so
  // DB_PASSWORD or APITOKEN count as secret too.
  if (k == "PWD" || k == "PASS") return true;
  for (const char* word : {"PASSWORD", "PASSWD", "SECRET", "TOKEN"}) {
    if (k.find(word) != std::string::npos) return true;
  }
  return false;
}

bool ConnectString::parse(std::string_view text, ConnectString* out, std::string* error) {
  out->attributes_.clear();
  if (parseInto(text, out, error)) return true;
  // A string that does not parse leaves nothing half read behind.
  out->attributes_.clear();
  return false;
}

bool ConnectString::parseInto(std::string_view text, ConnectString* out, std::string* error) {
  if (text.size() > kMaxConnectStringBytes) {
    *error = "The connect string is longer than " + std::to_string(kMaxConnectStringBytes) + " bytes";
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    *error = "The connect string holds a NUL character";
    return false;
  }
  // Each pass reads one pair that starts at pos and leaves pos just past that pair's ';', or past
  // the end.
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eq = text.find_first_of("=;", pos);
    // With no '=' before the next ';', the stretch must be blank, so "A=1;;B=2" and a trailing ";
    // " are read as empty pairs and skipped.
    if (eq == std::string_view::npos || text[eq] == ';') {
      // A pair without '=': only white space may stand there.
      const size_t end = eq == std::string_view::npos ? text.size() : eq;
      if (!trim(text.substr(pos, end - pos)).empty()) {
        *error = "Attribute without '=' at offset " + std::to_string(pos) + " of the connect string";
        return false;
      }
      pos = end + 1;
      continue;
    }
    const std::string_view key = trim(text.substr(pos, eq - pos));
    if (key.empty() || key.find_first_of("{}") != std::string_view::npos) {
      *error = "Missing or invalid attribute name at offset " + std::to_string(pos) + " of the connect string";
      return false;
    }
    size_t p = eq + 1;
    while (p < text.size() && isSpace(text[p])) ++p;
    std::string value;
    if (p < text.size() && text[p] == '{') {
      bool closed = false;
      for (++p; p < text.size(); ++p) {
        if (text[p] == '}') {
          // Inside braces, "}}" stands for one '}' and a lone '}' closes the value, so {a}}b}
          // yields a}b.
          if (p + 1 < text.size() && text[p + 1] == '}') {
            value.push_back('}');
            ++p;
            continue;
          }
          closed = true;
          ++p;
          break;
        }
        value.push_back(text[p]);
      }
      if (!closed) {
        *error = "Unbalanced braces in the value of attribute '" + std::string(key) + "'";
        return false;
      }
      while (p < text.size() && isSpace(text[p])) ++p;
      // Only white space may stand between the closing brace and the ';' or the end, so "K={x} y"
      // is refused.
      if (p < text.size() && text[p] != ';') {
        *error = "Unexpected text after the closing brace of attribute '" + std::string(key) + "'";
        return false;
      }
    } else {
      // An unbraced value runs to the next ';' or the end and is trimmed; any brace inside it is
      // refused.
      const size_t end = std::min(text.find(';', p), text.size());
      const std::string_view raw = trim(text.substr(p, end - p));
      if (raw.find_first_of("{}") != std::string_view::npos) {
        *error = "Unbalanced braces in the value of attribute '" + std::string(key) + "'";
        return false;
      }
      value.assign(raw);
      p = end;
    }
    // The duplicate check ignores case, so "Uid=a;UID=b" is refused.
    if (out->find(key) != nullptr) {
      *error = "Attribute '" + std::string(key) + "' appears more than once in the connect string";
      return false;
    }
    out->attributes_.push_back({std::string(key), std::move(value)});
    // p stands on the ';' or at the end here, so this steps past the separator, and past the end
    // the loop stops.
    pos = p + 1;
  }
  return true;
}

const std::string* ConnectString::find(std::string_view key) const {
  for (const ConnectAttribute& a : attributes_) {
    if (equalsNoCase(a.key, key)) return &a.value;
  }
  return nullptr;
}

const std::string* ConnectString::findAny(std::initializer_list<std::string_view> keys) const {
  for (std::string_view key : keys) {
    if (const std::string* v = find(key)) return v;
  }
  return nullptr;
}

// A key that is already present keeps its first spelling and its position, so format keeps the
// original order.
void ConnectString::set(std::string_view key, std::string_view value) {
  for (ConnectAttribute& a : attributes_) {
    if (equalsNoCase(a.key, key)) {
      a.value.assign(value);
      return;
    }
  }
  attributes_.push_back({std::string(key), std::string(value)});
}

bool ConnectString::erase(std::string_view key) {
  const auto it = std::find_if(attributes_.begin(), attributes_.end(),
                               [&](const ConnectAttribute& a) { return equalsNoCase(a.key, key); });
  if (it == attributes_.end()) return false;
  attributes_.erase(it);
  return true;
}

std::string ConnectString::format() const {
  std::string out;
  for (const ConnectAttribute& a : attributes_) {
    out.append(a.key).push_back('=');
    appendValue(&out, a.value);
    out.push_back(';');
  }
  return out;
}

std::string ConnectString::display() const {
  std::string out;
  for (const ConnectAttribute& a : attributes_) {
    out.append(a.key).push_back('=');
    if (isSecretKey(a.key)) {
      out.append("****");
    } else {
      appendValue(&out, a.value);
    }
    out.push_back(';');
  }
  return out;
}

}  // namespace zndac
