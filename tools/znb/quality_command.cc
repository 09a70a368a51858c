// znb quality: the locales of a knowledge base, loading one, and
// standardising texts with it, through the shared quality-engine sessions.

#include <cstdio>
#include <string>
#include <vector>

#include "lmproxy.h"
#include "tools/znb/commands.h"
#include "tools/znb/host_session.h"
#include "znb/options.h"
#include "znb/sings/lumora.h"
#include "znb/string.h"

namespace znb::tool {
namespace {

constexpr char kUsage[] =
    "usage: znb quality locales | load LOCALE | standardize --locale LOCALE TEXT...\n"
    "The knowledge base is the option VRD/PATH after start-up, else the sample one shipped with znb.\n";

// Exit status 2 marks a mistake on the command line, apart from 1, which the run returns for any
// failure after start-up.
int usageError(const std::string& what) {
  std::fprintf(stderr, "znb quality: %s\n%s", what.c_str(), kUsage);
  return 2;
}

// VRD/PATH expanded, else the sample knowledge base beside the program:
// share/quality/sample in the build tree, share/znb/quality/sample installed.
std::string knowledgeBase() {
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
  ZnbString path;
  // An entry that exists but is empty counts as unset, so the sample knowledge base is used
  // instead.
  if (store != nullptr && store->getEntry(ZnbString("VRD/PATH", true), &path, true) && path.asCstr()[0] != '\0')
    return path.asCstr();
  // The caller treats an empty result as no knowledge base and stops with status 1.
  return shippedDirectory({"share/quality/sample", "share/znb/quality/sample"});
}

// One façade with one handle on the knowledge base for the command's life.
class Session {
 public:
  explicit Session(const std::string& path) {
    // When the pool cannot be reached, attached_ stays false and handle_ null, so the destructor
    // does nothing and the caller sees no handle.
    if (!lm_.initialize(nullptr)) {
      std::fputs("znb quality: the quality-engine pool cannot be reached\n", stderr);
      return;
    }
    // Set before the instance is asked for, so the destructor still leaves the pool when opening
    // the knowledge base fails.
    attached_ = true;
    const int rc = lm_.getInstance(ZnbString(path.c_str(), false), &handle_);
    if (rc != 0) {
      std::fprintf(stderr, "znb quality: cannot open the knowledge base '%s' (%d): %s\n", path.c_str(), rc,
                   lm_.getErrorMessage().asCstr());
      // A null handle is the only failure sign the caller checks, and it keeps the destructor from
      // freeing an instance that was never given.
      handle_ = nullptr;
    }
  }
  ~Session() {
    // The instance is freed before the façade is terminated, the reverse of the order in which
    // they were taken.
    if (handle_ != nullptr) lm_.freeInstance(handle_);
    if (attached_) lm_.terminate();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  zn_session* handle() const { return handle_; }

  // Loads `locale` (made current); false with the reason on stderr.
  bool load(const char* locale, unsigned int* code) {
    const int rc = lm_.loadLocale(handle_, ZnbString(locale, false), code, false);
    if (rc == 0) return true;
    std::fprintf(stderr, "znb quality: cannot load locale '%s' (%d): %s\n", locale, rc,
                 lm_.getErrorMessage().asCstr());
    return false;
  }

 private:
  LumoraSingleton lm_;
  zn_session* handle_ = nullptr;
  bool attached_ = false;
};

int listLocales(Session& session) {
  char name[kZnProxyTextBytes];
  // Indexes count up from 0 until the name lookup fails, so a knowledge base without locales
  // prints nothing and still returns 0.
  for (int i = 0; proxy__zn_vrd_locale_name_get(session.handle(), i, name) == 0; ++i) {
    unsigned int code = 0;
    proxy__zn_locale_code_get_by_iso_name(session.handle(), name, &code);
    std::printf("%s\t%u\n", name, code);
  }
  return 0;
}

int standardizeTexts(Session& session, const char* locale, const std::vector<const char*>& texts) {
  unsigned int code = 0;
  if (!session.load(locale, &code)) return 1;
  std::vector<char> out(kZnProxyTextBytes);
  for (const char* text : texts) {
    // The return is the size the result needs; when that exceeds the buffer, the buffer grows to
    // it once and the call is repeated. For example, a need of twice kZnProxyTextBytes gives a
    // second call with exactly that room.
    int need = proxy__zn_standardize(session.handle(), text, out.data(), static_cast<int>(out.size()));
    if (need > static_cast<int>(out.size())) {
      out.resize(static_cast<size_t>(need));
      need = proxy__zn_standardize(session.handle(), text, out.data(), static_cast<int>(out.size()));
    }
    // A negative value is an error code; the first failing text stops the run with status 1, after
    // the texts before it have already been printed.
    if (need < 0) {
      std::fprintf(stderr, "znb quality: cannot standardise '%s' (%d)%s\n", text, need,
                   need == kZnErrBadText ? ": not UTF-8 text" : "");
      return 1;
    }
    std::printf("%s\n", out.data());
  }
  return 0;
}

}  // namespace

int runQualityCommand(int argc, char** argv) {
  // Arguments are checked in full before start-up, so a usage error never opens a host session or
  // the engine pool.
  if (argc < 2) return usageError("no action given");
  const std::string action = argv[1];
  if (action == "--help" || action == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const char* locale = nullptr;
  std::vector<const char*> texts;
  if (action == "locales") {
    if (argc != 2) return usageError("locales takes no arguments");
  } else if (action == "load") {
    if (argc != 3) return usageError("load needs one LOCALE");
    locale = argv[2];
  } else if (action == "standardize") {
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      // A second --locale, or one with nothing after it, is a usage error; every other word,
      // before or after the option, is a text, so 'standardize x --locale en y' standardises x and
      // y.
      if (arg == "--locale" && i + 1 < argc && locale == nullptr) {
        locale = argv[++i];
      } else if (arg == "--locale") {
        return usageError("--locale needs one LOCALE");
      } else {
        texts.push_back(argv[i]);
      }
    }
    if (locale == nullptr) return usageError("standardize needs --locale LOCALE");
    if (texts.empty()) return usageError("standardize needs at least one TEXT");
  } else {
    return usageError("unknown action '" + action + "'");
  }

  HostSession startup("quality", HostSetup().withShippedHome());
  if (!startup.ok()) return 1;
  const std::string path = knowledgeBase();
  if (path.empty()) {
    std::fputs("znb quality: no knowledge base: set VRD/PATH\n", stderr);
    return 1;
  }
  // Stays 1 when the Session got no handle; its reason is already on stderr.
  int result = 1;
  {
    // The block ends the Session, freeing the instance and leaving the pool, while the host
    // session is still alive.
    Session session(path);
    if (session.handle() != nullptr) {
      if (action == "locales") {
        result = listLocales(session);
      } else if (action == "load") {
        unsigned int code = 0;
        if (session.load(locale, &code)) {
          std::printf("%s\tloaded\t%u\n", locale, code);
          result = 0;
        }
      } else {
        result = standardizeTexts(session, locale, texts);
      }
    }
  }
  return result;
}

}  // namespace znb::tool
