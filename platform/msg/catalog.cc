#include "znmsg112.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace {

namespace fs = std::filesystem;

constexpr char kDefaultLocale[] = "en_US";
constexpr char kFragmentFile[] = "fragments";
constexpr char kFileSuffix[] = ".msg";

// Results; the header promises only zero versus non-zero.
constexpr int kOk = 0;
constexpr int kNotInitialised = 1;
constexpr int kNotFound = 2;
constexpr int kBadArgument = 3;

struct Entry {
  std::string text;       // escapes already resolved
  bool formatOk = false;  // safe to hand to vsnprintf
  std::string signature;  // argument classes the conversions read, in order
};

using Table = std::unordered_map<int, Entry>;

// The texts of one locale folder, by file stem ("base_services", "fragments").
struct LocaleCatalog {
  std::string name;
  std::unordered_map<std::string, Table> files;
};

// One loaded catalog, never changed once published: set_locale and
// initialize publish a new one, and a lookup keeps the one it started with
// alive until it is done. Lookups therefore hold no lock while formatting
// and a locale switch never waits for them.
struct Snapshot {
  std::string location;
  int level = 0;
  std::shared_ptr<const LocaleCatalog> current;
  // The en_US texts behind the current locale; null when the current locale
  // is en_US itself or the location has no en_US folder.
  std::shared_ptr<const LocaleCatalog> english;
};

// Never destroyed: a lookup from another library's static destructor must
// still find a valid lock.
std::mutex& snapshotMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::shared_ptr<const Snapshot>& publishedSnapshot() {
  static auto* snapshot = new std::shared_ptr<const Snapshot>;
  return *snapshot;
}

// Null when the catalog is not initialised.
std::shared_ptr<const Snapshot> loadSnapshot() {
  std::lock_guard lock(snapshotMutex());
  return publishedSnapshot();
}

void publish(std::shared_ptr<const Snapshot> snapshot) {
  std::lock_guard lock(snapshotMutex());
  // The old snapshot may be the last reference to a catalog; it is released
  // after the lock by the caller's copy going out of scope.
  publishedSnapshot().swap(snapshot);
}

// Reads one printf conversion starting just after '%' at text[i]. Appends
// the argument classes it consumes ('i' int, 'l'/'L'/... length-qualified
// int, 'f' floating, 's' string, 'p' pointer) to `signature` and moves `i`
// past it. False for anything vsnprintf must not see: %n, positional
// arguments, the glibc 'I' flag, an unknown conversion or a cut-off one.
bool scanConversion(std::string_view text, size_t& i, std::string* signature) {
  const size_t n = text.size();
  if (i < n && text[i] == '%') {
    ++i;
    return true;
  }
  while (i < n && std::strchr("-+ #0'", text[i]) != nullptr && text[i] != '\0') ++i;
  if (i < n && text[i] == '*') {
    signature->append("i;");
    ++i;
  } else {
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (i < n && text[i] == '*') {
      signature->append("i;");
      ++i;
    } else {
      while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    }
  }
  std::string_view length;  // a view into `text`: no copy to make
  if (i + 1 < n && ((text[i] == 'h' && text[i + 1] == 'h') || (text[i] == 'l' && text[i + 1] == 'l'))) {
    length = text.substr(i, 2);
    i += 2;
  } else if (i < n && std::strchr("hljztL", text[i]) != nullptr && text[i] != '\0') {
    length = text.substr(i, 1);
    ++i;
  }
  if (i >= n) return false;
  const char conversion = text[i++];
  char kind;
  if (std::strchr("diouxXc", conversion) != nullptr) {
    kind = 'i';
  } else if (std::strchr("eEfFgGaA", conversion) != nullptr) {
    kind = 'f';
  } else if (conversion == 's') {
    kind = 's';
  } else if (conversion == 'p') {
    kind = 'p';
  } else {
    return false;
  }
  signature->append(length).push_back(kind);
  signature->push_back(';');
  return true;
}

// True when `text` is a format this catalog hands to vsnprintf.
bool scanFormat(std::string_view text, std::string* signature) {
  signature->clear();
  for (size_t i = 0; i < text.size();) {
    if (text[i++] != '%') continue;
    if (!scanConversion(text, i, signature)) {
      signature->clear();
      return false;
    }
  }
  return true;
}

std::string unescape(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char next = raw[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        text.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
        ++i;
        continue;
      }
    }
    text.push_back(raw[i]);
  }
  return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Parses one catalog line. False for a comment, a blank line or a malformed
// line (they are all skipped).
bool parseLine(std::string_view line, int* number, std::string_view* text) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i == line.size() || line[i] == '#') return false;
  long long value = 0;
  const size_t digitsStart = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    value = value * 10 + (line[i] - '0');
    if (value > 2147483647LL) return false;
    ++i;
  }
  if (i == digitsStart || i == line.size() || !isBlank(line[i])) return false;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i == line.size()) return false;
  *number = static_cast<int>(value);
  *text = line.substr(i);
  return true;
}

// Throws what stopped the read (std::bad_alloc when memory ran out,
// std::ios_base::failure for a read error): a stream keeps such failures to
// itself by default, and a catalog file cut short would lose its texts
// without a word.
void loadFile(const fs::path& path, Table* table) {
  std::ifstream in(path, std::ios::binary);
  in.exceptions(std::ios::badbit);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    std::string_view view(line);
    if (first && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
    first = false;
    int number = 0;
    std::string_view raw;
    if (!parseLine(view, &number, &raw)) continue;
    if (table->count(number) != 0) continue;  // the first definition stands
    Entry entry;
    entry.text = unescape(raw);
    entry.formatOk = scanFormat(entry.text, &entry.signature);
    table->emplace(number, std::move(entry));
  }
}

// Loads every catalog file of `folder`. Null when the folder cannot be read
// or holds no catalog file.
std::shared_ptr<LocaleCatalog> loadLocale(const fs::path& folder, const std::string& name) {
  auto catalog = std::make_shared<LocaleCatalog>();
  catalog->name = name;
  // Listed with readdir rather than std::filesystem::directory_iterator:
  // the iterator builds each entry's path inside a noexcept function, so
  // running out of memory there would end the process instead of reaching
  // znmsg112_initialize's failure report.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (dir == nullptr) return nullptr;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return nullptr;
      break;
    }
    const fs::path path = folder / entry->d_name;
    std::error_code ec;
    if (path.extension() != kFileSuffix || !fs::is_regular_file(path, ec)) continue;
    loadFile(path, &catalog->files[path.stem().string()]);
  }
  if (catalog->files.empty()) return nullptr;
  return catalog;
}

// A translated text is only used when it reads the same arguments as the
// en_US text of that number; otherwise lookups fall through to en_US.
void dropMismatches(LocaleCatalog* translation, const LocaleCatalog& english) {
  for (auto& [stem, table] : translation->files) {
    const auto englishFile = english.files.find(stem);
    if (englishFile == english.files.end()) continue;
    for (auto it = table.begin(); it != table.end();) {
      const auto reference = englishFile->second.find(it->first);
      const bool mismatch = reference != englishFile->second.end() && reference->second.formatOk &&
                            (!it->second.formatOk || it->second.signature != reference->second.signature);
      it = mismatch ? table.erase(it) : std::next(it);
    }
  }
}

bool isPlainFolderName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  const std::string_view view(name);
  return view != "." && view != ".." && view.find_first_of("/\\") == std::string_view::npos;
}

// Writes into a caller's kZnMsgBufferSize buffer; everything past the end
// is cut, never inside a UTF-8 character, and the text is always terminated.
class BufferWriter {
 public:
  explicit BufferWriter(char* buffer) : buffer_(buffer) { buffer_[0] = '\0'; }

  void append(std::string_view text) {
    const size_t room = kCapacity - pos_;
    const size_t count = text.size() < room ? text.size() : room;
    std::memcpy(buffer_ + pos_, text.data(), count);
    pos_ += count;
    if (count < text.size()) cut_ = true;
  }

  void appendFormat(const char* format, va_list args) {
    const size_t room = kCapacity - pos_ + 1;
    const int written = std::vsnprintf(buffer_ + pos_, room, format, args);
    if (written < 0) {
      // Only an encoding failure (a wide string argument) gets here: show
      // the text rather than nothing.
      append(format);
      return;
    }
    if (static_cast<size_t>(written) >= room) {
      pos_ = kCapacity;
      cut_ = true;
    } else {
      pos_ += static_cast<size_t>(written);
    }
  }

  bool full() const { return cut_ || pos_ == kCapacity; }

  void finish() {
    if (cut_) dropPartialCharacter();
    buffer_[pos_] = '\0';
  }

 private:
  static constexpr size_t kCapacity = kZnMsgBufferSize - 1;

  void dropPartialCharacter() {
    size_t start = pos_;
    while (start > 0 && (static_cast<unsigned char>(buffer_[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return;
    const auto lead = static_cast<unsigned char>(buffer_[start - 1]);
    size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    if (start - 1 + length > pos_) pos_ = start - 1;
  }

  char* buffer_;
  size_t pos_ = 0;
  bool cut_ = false;
};

// The text of an entry shown without arguments: "%%" becomes "%" when the
// text is a sound format without conversions; otherwise it stays as written.
void appendLiteral(BufferWriter& out, const Entry& entry) {
  if (!entry.formatOk || !entry.signature.empty()) {
    out.append(entry.text);
    return;
  }
  std::string_view text(entry.text);
  for (size_t percent; (percent = text.find('%')) != std::string_view::npos;) {
    out.append(text.substr(0, percent + 1));
    text.remove_prefix(percent + 2);
  }
  out.append(text);
}

void appendEntry(BufferWriter& out, const Entry& entry, va_list* args) {
  if (args != nullptr && entry.formatOk && !entry.signature.empty()) {
    out.appendFormat(entry.text.c_str(), *args);
  } else {
    appendLiteral(out, entry);
  }
}

std::string fileStem(const char* component) {
  std::string stem(component);
  for (char& c : stem) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ') c = '_';
  }
  return stem;
}

const Entry* findEntry(const Snapshot& s, const std::string& stem, int number) {
  for (const LocaleCatalog* catalog : {s.current.get(), s.english.get()}) {
    if (catalog == nullptr) continue;
    const auto file = catalog->files.find(stem);
    if (file == catalog->files.end()) continue;
    const auto entry = file->second.find(number);
    if (entry != file->second.end()) return &entry->second;
  }
  return nullptr;
}

std::string_view baseName(const char* file) {
  std::string_view path(file);
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void appendText(BufferWriter& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendText(BufferWriter& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  out.appendFormat(format, args);
  va_end(args);
}

int getFragment(int number, char* buffer, va_list* args) {
  if (buffer == nullptr) return kBadArgument;
  BufferWriter out(buffer);
  const std::shared_ptr<const Snapshot> s = loadSnapshot();
  int result = kOk;
  if (s == nullptr) {
    appendText(out, "The message catalog is not initialised; fragment %d cannot be shown.", number);
    result = kNotInitialised;
  } else if (const Entry* entry = findEntry(*s, kFragmentFile, number)) {
    appendEntry(out, *entry, args);
  } else {
    appendText(out, "Fragment %d is not in the catalog (locale %s).", number, s->current->name.c_str());
    result = kNotFound;
  }
  out.finish();
  return result;
}

}  // namespace

int znmsg112_initialize(const char** errorText) {
  thread_local std::string error;
  auto fail = [&](std::string text) {
    error = std::move(text);
    if (errorText != nullptr) *errorText = error.c_str();
    publish(nullptr);
    return 1;
  };
  try {
    const char* location = std::getenv("ZENARO_ERROR_LOCATION");
    if (location == nullptr || *location == '\0') {
      return fail("The message catalog cannot be opened: the environment variable "
                  "ZENARO_ERROR_LOCATION that names its folder is not set.");
    }
    std::error_code ec;
    if (!fs::is_directory(location, ec)) {
      return fail(std::string("The message catalog folder '") + location +
                  "' named by ZENARO_ERROR_LOCATION cannot be read: " +
                  (ec ? ec.message() : std::string("it is not a folder")) + ".");
    }
    const char* requested = std::getenv("ZENARO_ERROR_LOCALE");
    std::string localeName = requested != nullptr && *requested != '\0' ? requested : kDefaultLocale;
    const char* levelText = std::getenv("ZENARO_ERROR_LEVEL");
    int level = 0;
    if (levelText != nullptr && (std::strcmp(levelText, "1") == 0 || std::strcmp(levelText, "2") == 0)) {
      level = levelText[0] - '0';
    }

    const fs::path folder(location);
    std::shared_ptr<LocaleCatalog> english = loadLocale(folder / kDefaultLocale, kDefaultLocale);
    std::shared_ptr<LocaleCatalog> current;
    if (localeName != kDefaultLocale && isPlainFolderName(localeName.c_str())) {
      current = loadLocale(folder / localeName, localeName);
    }
    if (current == nullptr) {
      current = english;
      english = nullptr;
    } else if (english != nullptr) {
      dropMismatches(current.get(), *english);
    }
    if (current == nullptr) {
      return fail(std::string("The message catalog folder '") + location + "' holds no catalog files (*" +
                  kFileSuffix + ") for locale '" + localeName + "' or " + kDefaultLocale + ".");
    }

    auto snapshot = std::make_shared<Snapshot>();
    snapshot->location = location;
    snapshot->level = level;
    snapshot->current = std::move(current);
    snapshot->english = std::move(english);
    publish(std::move(snapshot));
    return 0;
  } catch (const std::bad_alloc&) {
    return fail("The message catalog cannot be loaded: out of memory.");
  } catch (const std::ios_base::failure&) {
    return fail("The message catalog cannot be loaded: a catalog file cannot be read.");
  }
}

int znmsg112_set_locale(const char* locale) {
  if (!isPlainFolderName(locale)) return 1;
  try {
    const std::shared_ptr<const Snapshot> old = loadSnapshot();
    if (old == nullptr) return 1;
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->location = old->location;
    snapshot->level = old->level;
    std::shared_ptr<const LocaleCatalog> english = old->current->name == kDefaultLocale ? old->current : old->english;
    if (english != nullptr && locale == english->name) {
      snapshot->current = std::move(english);
    } else {
      std::shared_ptr<LocaleCatalog> loaded = loadLocale(fs::path(old->location) / locale, locale);
      if (loaded == nullptr) return 1;
      if (english != nullptr) dropMismatches(loaded.get(), *english);
      snapshot->current = std::move(loaded);
      snapshot->english = std::move(english);
    }
    // A terminate or initialize that ran meanwhile wins over this switch.
    std::lock_guard lock(snapshotMutex());
    if (publishedSnapshot() != old) return 1;
    publishedSnapshot() = std::move(snapshot);
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::ios_base::failure&) {
    return 1;
  }
}

int znmsg112_get_fragment(int number, char* buffer) { return getFragment(number, buffer, nullptr); }

int znmsg112_get_vfragment(int number, char* buffer, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int result = getFragment(number, buffer, &copy);
  va_end(copy);
  return result;
}

int znmsg112_get_vmessage(const char* file, int line, const char* component, int number, char* buffer,
                          va_list args) {
  if (buffer == nullptr) return kBadArgument;
  if (component == nullptr) component = "";
  BufferWriter out(buffer);
  const std::shared_ptr<const Snapshot> s = loadSnapshot();
  int result = kOk;
  if (s == nullptr) {
    appendText(out, "The message catalog is not initialised; message %d of component '%s' cannot be shown.",
               number, component);
    result = kNotInitialised;
  } else {
    std::string stem;
    try {
      stem = fileStem(component);
    } catch (const std::bad_alloc&) {
    }
    if (const Entry* entry = findEntry(*s, stem, number)) {
      if (s->level >= 1) appendText(out, "[%s %d] ", component, number);
      va_list copy;
      va_copy(copy, args);
      appendEntry(out, *entry, &copy);
      va_end(copy);
      if (s->level >= 2 && file != nullptr && !out.full()) {
        const std::string_view name = baseName(file);
        appendText(out, " (%.*s:%d)", static_cast<int>(name.size()), name.data(), line);
      }
    } else {
      appendText(out, "Message %d of component '%s' is not in the catalog (locale %s).", number, component,
                 s->current->name.c_str());
      result = kNotFound;
    }
  }
  out.finish();
  return result;
}

void znmsg112_terminate() { publish(nullptr); }
