// Sessions of the quality engine. A session family (a session and its clones)
// shares one locale table; the data of a loaded locale is parsed once and
// held by shared pointers, so clones and current locales share it without
// copies and it goes away with its last holder.

#include "lmproxy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kb_reader.h"
#include "znsys.h"

namespace {

// Process-wide tallies read only by zn_proxy_test_counts. Relaxed order is enough because nothing
// else is ordered by them; they only count constructions minus destructions.
std::atomic<int> gOpenSessions{0};
std::atomic<int> gLocaleCopies{0};

constexpr char kVersionText[] = "Quality engine 10.2 (lmproxy99)";

// One locale's parsed and indexed rules; immutable once built.
struct LocaleData {
  // Each LocaleData counts itself while alive, so localeCopies shows how many parsed locales exist
  // across all families. Copying is deleted, so data can only be shared through shared_ptr.
  LocaleData() { gLocaleCopies.fetch_add(1, std::memory_order_relaxed); }
  ~LocaleData() { gLocaleCopies.fetch_sub(1, std::memory_order_relaxed); }
  LocaleData(const LocaleData&) = delete;
  LocaleData& operator=(const LocaleData&) = delete;

  unsigned int code = 0;
  std::string isoName;
  lmq::LocaleRules rules;
};

// The locale table a session shares with its clones.
struct Family {
  std::mutex mutex;
  // Keyed by the engine's locale code. Erasing an entry frees the data only when no session has it
  // as current. Every access takes the mutex, because clones used from other threads share this
  // map.
  std::map<unsigned int, std::shared_ptr<const LocaleData>> loaded;
};

// Reads a whole regular file. False with `*error` set when it cannot.
bool readFile(const std::string& path, std::string* out, std::string* error) {
  // O_CLOEXEC keeps the descriptor out of any child process started before it is closed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A failed open reports open's errno. A path that opens but is not a regular file reports
    // EISDIR, whatever kind of file it is.
    const int cause = fd < 0 ? errno : (S_ISREG(st.st_mode) ? errno : EISDIR);
    if (fd >= 0) ::close(fd);
    *error = path + ": " + std::strerror(cause);
    return false;
  }
  out->clear();
  char block[16384];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    // A read interrupted by a signal is retried instead of failing the load.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    // Zero bytes read is end of file. Content is gathered in 16 KiB blocks, so the size from fstat
    // is never used.
    if (n == 0) break;
    out->append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes init-time texts, which are always UTF-8, because no session encoding exists yet. It
// copies at most kZnProxyTextBytes - 1 bytes plus a zero and backs n off while the first uncopied
// byte is a continuation byte (10xxxxxx), so a multi-byte character is never split. A null buffer
// means no text is wanted.
void copyUtf8(std::string_view text, char* buffer) {
  if (buffer == nullptr) return;
  size_t n = std::min(text.size(), static_cast<size_t>(kZnProxyTextBytes - 1));
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Longest 16-bit text read from a caller, in units; guards against a text
// without its terminator running on forever.
constexpr size_t kMaxTextUnits = size_t{1} << 24;

}  // namespace

// Settings and the open knowledge base belong to each session, while the loaded-locale table lives
// in the shared Family. current pins one LocaleData, so standardising keeps working after that
// locale is unloaded or reloaded elsewhere.
struct zn_session {
  zn_session(bool edit, int version) : edit(edit), version(version), family(std::make_shared<Family>()) {
    gOpenSessions.fetch_add(1, std::memory_order_relaxed);
  }
  // A clone copies the settings, the family pointer, root and manifest, but not current, errors or
  // encodingFault. It therefore starts with no current locale, an empty error list and the test
  // hook off.
  zn_session(const zn_session& shared)
      : edit(shared.edit),
        version(shared.version),
        options(shared.options),
        encoding(shared.encoding),
        family(shared.family),
        root(shared.root),
        manifest(shared.manifest) {
    gOpenSessions.fetch_add(1, std::memory_order_relaxed);
  }
  ~zn_session() { gOpenSessions.fetch_sub(1, std::memory_order_relaxed); }
  zn_session& operator=(const zn_session&) = delete;

  void clearErrors() { errors.clear(); }
  // Appends to the error list and returns the code, so a caller can record and return in one
  // statement. Entries pile up until the next clearErrors.
  int fail(int code, std::string text) {
    errors.emplace_back(code, std::move(text));
    return code;
  }

  // `text` in the session's encoding to UTF-8; false when it is not valid.
  bool readText(const void* text, std::string* out) const {
    if (text == nullptr) return false;
    if (encoding == kZnEncodingUtf8) {
      // UTF-8 input is read up to its zero byte and then checked as a whole; one bad sequence
      // refuses the entire text.
      out->assign(static_cast<const char*>(text));
      return lmq::isUtf8(*out);
    }
    const auto* units = static_cast<const uint16_t*>(text);
    // Unit by unit: the caller's text may end right after its terminator, so
    // nothing past it may be read (block scans would).
    size_t count = 0;
    while (count < kMaxTextUnits && units[count] != 0) ++count;
    // A text with no zero unit within the first 2^24 units is refused like an invalid one.
    if (count == kMaxTextUnits) return false;
    // Example: D83D DE00 passes in UTF-16, because the pair is whole and i steps over the low
    // half. A lone DE00 fails at u > 0xDBFF, and D83D as the last unit fails at i + 1 == count.
    for (size_t i = 0; i < count; ++i) {
      const uint16_t u = units[i];
      if (u < 0xD800 || u > 0xDFFF) continue;
      // UCS-2 has no surrogates; UTF-16 only whole pairs.
      if (encoding == kZnEncodingUcs2 || u > 0xDBFF || i + 1 == count || units[i + 1] < 0xDC00 ||
          units[i + 1] > 0xDFFF)
        return false;
      ++i;
    }
    // A first conversion with no output buffer sizes out, and a second fills it.
    out->resize(np_utf16_to_utf8(units, count, nullptr, 0, nullptr));
    np_utf16_to_utf8(units, count, out->data(), out->size(), nullptr);
    return true;
  }

  // UTF-8 `text` into `buffer` of `bytes` bytes in the session's encoding,
  // cut at a character boundary. Returns the bytes the whole text needs.
  int writeText(std::string_view text, void* buffer, size_t bytes) const {
    if (encoding == kZnEncodingUtf8) {
      if (buffer != nullptr && bytes > 0) {
        // Example: bytes 4 and "abé" (61 62 C3 A9). n starts at 3, text[3] is the continuation
        // byte A9, so n drops to 2 and "ab" is written. The result is still 5.
        size_t n = std::min(text.size(), bytes - 1);
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        std::memcpy(buffer, text.data(), n);
        static_cast<char*>(buffer)[n] = '\0';
      }
      // The size counts the terminator whether or not anything was written, so a null buffer or
      // zero bytes still tells the caller how much room the text needs.
      return static_cast<int>(text.size() + 1);
    }
    size_t units = np_utf8_to_utf16(text.data(), text.size(), nullptr, 0, nullptr);
    if (buffer != nullptr && bytes >= 2) {
      auto* out = static_cast<uint16_t*>(buffer);
      size_t written = 0;
      // At most bytes/2 - 1 units are written, so the zero unit always fits; 4096 bytes hold 2047
      // units plus the terminator. The result comes from the unbounded count in units.
      np_utf8_to_utf16(text.data(), text.size(), out, bytes / 2 - 1, &written);
      out[written] = 0;
    }
    return static_cast<int>((units + 1) * 2);
  }

  bool edit;
  int version;
  unsigned int options = 0;
  int encoding = kZnEncodingUtf8;
  std::shared_ptr<Family> family;
  std::string root;
  std::shared_ptr<const lmq::Manifest> manifest;
  // The locale standardize uses. This holder keeps the data alive independently of the family
  // table.
  std::shared_ptr<const LocaleData> current;
  // Each entry is a result code and a text; locale-load warnings use code 1.
  std::vector<std::pair<int, std::string>> errors;
  int encodingFault = 0;  // test hook: see zn_proxy_test_encoding_fault
};

namespace {

// After the null check, *session stays null unless the call succeeds. The version must lie in 0 to
// kZnProxyCurrentVersion, and a null or empty plug-in directory is not checked. A failure text
// goes to buffer; on success the buffer is emptied.
int openSession(zn_session** session, const char* pluginDir, int version, bool edit, char* buffer) {
  if (session == nullptr) return kZnErrArgument;
  *session = nullptr;
  if (version < 0 || version > kZnProxyCurrentVersion) {
    copyUtf8("engine version code " + std::to_string(version) + " is not 0 to 10", buffer);
    return kZnErrVersion;
  }
  if (pluginDir != nullptr && pluginDir[0] != '\0' && !isDirectory(pluginDir)) {
    copyUtf8(std::string("plug-in directory '") + pluginDir + "' does not exist", buffer);
    return kZnErrPluginDir;
  }
  *session = new zn_session(edit, version);
  if (buffer != nullptr) buffer[0] = '\0';
  return 0;
}

// Returns a copy of the table's pointer taken under the family lock. The caller keeps the data
// even if another session of the family unloads or replaces it right afterwards. The result is
// null when the code is not loaded.
std::shared_ptr<const LocaleData> findLoaded(zn_session* s, unsigned int code) {
  std::lock_guard<std::mutex> guard(s->family->mutex);
  auto it = s->family->loaded.find(code);
  return it == s->family->loaded.end() ? nullptr : it->second;
}

// Maps each listed name back through lmq::localeCode. The returned pointer is valid only while
// this manifest is held.
const char* isoNameOf(const lmq::Manifest& manifest, unsigned int code) {
  for (const std::string& name : manifest.locales)
    if (lmq::localeCode(name) == code) return name.c_str();
  return nullptr;
}

}  // namespace

extern "C" {

int zn_proxy_init(zn_session** session, const char* pluginDir, int versionCode, char* buffer) {
  return openSession(session, pluginDir, versionCode, false, buffer);
}

int zn_proxy_init_edit(zn_session** session, const char* pluginDir, char* buffer) {
  return openSession(session, pluginDir, kZnProxyCurrentVersion, true, buffer);
}

// scratch is zeroed before any argument check, so it reads 0 even when the call fails.
int zn_proxy_clone(zn_session* shared, zn_session** session, int* scratch) {
  if (scratch != nullptr) *scratch = 0;
  if (session == nullptr) return kZnErrArgument;
  *session = nullptr;
  if (shared == nullptr) return kZnErrArgument;
  *session = new zn_session(*shared);
  return 0;
}

int zn_proxy_close(zn_session* session) {
  // Deleting drops only this session's hold on its family and current locale. The table and locale
  // data live on while a clone or another session still holds them.
  delete session;
  return 0;
}

int zn_proxy_version_get(zn_session* session, void* buffer) {
  if (session == nullptr || buffer == nullptr) return kZnErrArgument;
  // The needed size from writeText is dropped; a longer text is cut to kZnProxyTextBytes.
  session->writeText(kVersionText, buffer, kZnProxyTextBytes);
  return 0;
}

unsigned int proxy__zn_options_get(zn_session* session) { return session == nullptr ? 0 : session->options; }

int proxy__zn_options_set(zn_session* session, unsigned int options) {
  if (session == nullptr) return kZnErrArgument;
  session->options = options;
  return 0;
}

int proxy__zn_session_encoding_set(zn_session* session, int encoding) {
  if (session == nullptr) return kZnErrArgument;
  if (encoding != kZnEncodingUtf8 && encoding != kZnEncodingUcs2 && encoding != kZnEncodingUtf16)
    return kZnErrEncoding;
  // The new encoding governs only texts passed or returned afterwards.
  session->encoding = encoding;
  return 0;
}

int proxy__zn_session_encoding_get(zn_session* session, int* encoding) {
  if (session == nullptr || encoding == nullptr) return kZnErrArgument;
  // A negative fault value becomes the result, and a positive one is reported in place of
  // encoding. The encoding field itself is never changed.
  if (session->encodingFault < 0) return session->encodingFault;
  *encoding = session->encodingFault > 0 ? session->encodingFault : session->encoding;
  return 0;
}

int proxy__zn_vrd_path_set(zn_session* session, const void* path) {
  if (session == nullptr) return kZnErrArgument;
  session->clearErrors();
  std::string root;
  if (!session->readText(path, &root)) return session->fail(kZnErrBadText, "the path is not valid text");
  // Root and manifest are dropped before the new base is read, so any failure below leaves no
  // knowledge base rather than the previous one. The family's loaded locales stay as they are.
  session->root.clear();
  session->manifest.reset();
  std::string text;
  std::string error;
  if (root.empty() || !readFile(root + "/manifest.txt", &text, &error))
    return session->fail(kZnErrKbMissing, "knowledge base '" + root + "' cannot be read: " + error);
  auto manifest = std::make_shared<lmq::Manifest>();
  if (!lmq::parseManifest(text, manifest.get(), &error))
    return session->fail(kZnErrKbDamaged, "knowledge base '" + root + "' is damaged: " + error);
  // The engine version must equal the session's unless the allow-incompatible bit is set; a
  // session opened for 9 refuses a manifest saying engine 10.
  if (manifest->engine != session->version && (session->options & kZnOptAllowIncompat) == 0)
    return session->fail(kZnErrKbVersion, "knowledge base '" + root + "' was built for engine version " +
                                              std::to_string(manifest->engine) + ", the session reads version " +
                                              std::to_string(session->version));
  // Root and manifest are set only once every check has passed.
  session->root = std::move(root);
  session->manifest = std::move(manifest);
  return 0;
}

int proxy__zn_root_path_get(zn_session* session, void* buffer) {
  if (session == nullptr || buffer == nullptr) return kZnErrArgument;
  session->writeText(session->root, buffer, kZnProxyTextBytes);
  return 0;
}

int proxy__zn_vrd_locale_name_get(zn_session* session, int index, void* buffer) {
  if (session == nullptr || buffer == nullptr) return kZnErrArgument;
  if (!session->manifest) return kZnErrNoRoot;
  if (index < 0 || index >= static_cast<int>(session->manifest->locales.size())) return kZnErrArgument;
  session->writeText(session->manifest->locales[static_cast<size_t>(index)], buffer, kZnProxyTextBytes);
  return 0;
}

int proxy__zn_locale_code_get_by_iso_name(zn_session* session, const void* name, unsigned int* code) {
  if (session == nullptr || code == nullptr) return kZnErrArgument;
  session->clearErrors();
  std::string iso;
  if (!session->readText(name, &iso)) return session->fail(kZnErrBadText, "the locale name is not valid text");
  *code = lmq::localeCode(iso);
  // lmq::localeCode gives 0 for a name it does not know. The message quotes at most 64 bytes of
  // the name.
  if (*code == 0) return session->fail(kZnErrUnknownLocale, "unknown locale name '" + iso.substr(0, 64) + "'");
  return 0;
}

// The locale goes into the family table, so every clone sees it; flags is ignored.
int proxy__zn_vrd_locale_load(zn_session* session, unsigned int code, int /*flags*/) {
  if (session == nullptr) return kZnErrArgument;
  session->clearErrors();
  if (!session->manifest) return session->fail(kZnErrNoRoot, "no knowledge base is open");
  // The code must be listed in this base's manifest. iso points into that manifest, which the
  // session holds for the whole call.
  const char* iso = isoNameOf(*session->manifest, code);
  if (iso == nullptr)
    return session->fail(kZnErrLocaleNotInKb,
                         "knowledge base '" + session->root + "' has no locale " + std::to_string(code));
  // Everything is read and parsed before the table changes, so a failure
  // leaves nothing of the locale behind.
  auto data = std::make_shared<LocaleData>();
  data->code = code;
  data->isoName = iso;
  std::vector<std::string> warnings;
  // Both files are required and fill the same rules object. The first letter of the file name
  // picks the parser.
  for (const char* file : {"casing.txt", "standard.txt"}) {
    std::string text;
    std::string error;
    const std::string path = session->root + "/" + iso + "/" + file;
    if (!readFile(path, &text, &error))
      return session->fail(kZnErrLocaleUnreadable, "locale " + std::string(iso) + " cannot be read: " + error);
    if (!lmq::isUtf8(text))
      return session->fail(kZnErrLocaleUnreadable, "locale " + std::string(iso) + ": " + path + " is not UTF-8");
    if (file[0] == 'c')
      lmq::parseCasing(text, &data->rules, &warnings);
    else
      lmq::parseStandard(text, &data->rules, &warnings);
  }
  {
    std::lock_guard<std::mutex> guard(session->family->mutex);
    // This replaces any earlier entry for the code. Sessions holding the old data as current keep
    // it until they change locale.
    session->family->loaded[code] = std::move(data);
  }
  // Warnings are recorded with code 1 only after a successful load, and their count is the result.
  // For example, two skipped lines give 2 and two list entries.
  for (std::string& warning : warnings) session->errors.emplace_back(1, std::move(warning));
  return static_cast<int>(warnings.size());
}

int proxy__zn_vrd_locale_unload(zn_session* session, unsigned int code) {
  if (session == nullptr) return kZnErrArgument;
  session->clearErrors();
  std::shared_ptr<const LocaleData> dropped;  // released outside the lock
  {
    std::lock_guard<std::mutex> guard(session->family->mutex);
    auto it = session->family->loaded.find(code);
    if (it != session->family->loaded.end()) {
      // The pointer is moved out so the erase happens under the lock. If this was the last holder,
      // LocaleData's destructor then runs after the lock is released.
      dropped = std::move(it->second);
      session->family->loaded.erase(it);
    }
  }
  // Other sessions' current locales are untouched by an unload.
  if (!dropped) return session->fail(kZnErrLocaleNotLoaded, "locale " + std::to_string(code) + " is not loaded");
  return 0;
}

int proxy__zn_locale_set(zn_session* session, unsigned int code) {
  if (session == nullptr) return kZnErrArgument;
  if (code == 0) {
    session->current.reset();
    return 0;
  }
  // Only a code in the family table can become current. A failure keeps the previous current
  // locale and records nothing in the error list.
  std::shared_ptr<const LocaleData> data = findLoaded(session, code);
  if (!data) return kZnErrLocaleNotLoaded;
  session->current = std::move(data);
  return 0;
}

int proxy__zn_locale_get(zn_session* session, unsigned int* code) {
  if (session == nullptr || code == nullptr) return kZnErrArgument;
  if (!session->current) return kZnErrLocaleNotLoaded;
  *code = session->current->code;
  return 0;
}

int proxy__zn_error_info_get(zn_session* session, int* code, void* buffer) {
  if (session == nullptr || code == nullptr || buffer == nullptr) return kZnErrArgument;
  // An empty list is reported as code 0 with an empty text, not as a failure.
  if (session->errors.empty()) {
    *code = 0;
    session->writeText("", buffer, kZnProxyTextBytes);
    return 0;
  }
  *code = session->errors.back().first;
  session->writeText(session->errors.back().second, buffer, kZnProxyTextBytes);
  return 0;
}

int proxy__zn_error_count_get(zn_session* session, int* count) {
  if (session == nullptr || count == nullptr) return kZnErrArgument;
  *count = static_cast<int>(session->errors.size());
  return 0;
}

int proxy__zn_error_info_get_by_index(zn_session* session, int index, int* code, void* buffer) {
  if (session == nullptr || code == nullptr || buffer == nullptr || index < 0 ||
      index >= static_cast<int>(session->errors.size()))
    return kZnErrArgument;
  *code = session->errors[static_cast<size_t>(index)].first;
  session->writeText(session->errors[static_cast<size_t>(index)].second, buffer, kZnProxyTextBytes);
  return 0;
}

// A negative size is refused. Zero is allowed: nothing is written, but the needed size is still
// returned. Errors here are returned without being recorded.
int proxy__zn_standardize(zn_session* session, const void* text, void* buffer, int bufferBytes) {
  if (session == nullptr || bufferBytes < 0) return kZnErrArgument;
  if (!session->current) return kZnErrLocaleNotLoaded;
  std::string in;
  if (!session->readText(text, &in)) return kZnErrBadText;
  const std::string out =
      lmq::standardize(session->current->rules, in, (session->options & kZnOptSurfaceAll) == kZnOptSurfaceAll);
  return session->writeText(out, buffer, static_cast<size_t>(bufferBytes));
}

void zn_proxy_test_encoding_fault(zn_session* session, int result) {
  if (session != nullptr) session->encodingFault = result;
}

void zn_proxy_test_counts(zn_proxy_counts* counts) {
  if (counts == nullptr) return;
  counts->openSessions = gOpenSessions.load(std::memory_order_relaxed);
  // The two loads are separate, so the pair is not one atomic snapshot.
  counts->localeCopies = gLocaleCopies.load(std::memory_order_relaxed);
}

}  // extern "C"
