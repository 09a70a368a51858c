// Shared quality-engine sessions: the run-time pool (clones, locale counts,
// reload, cloning disabled, compatible versions), the edit sessions and
// their lock, and bad input. After every test the engine's hook must show no
// session open and no locale data alive.

#include "znb/sings/lumora.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lmproxy.h"
#include "testing/temp_dir.h"
#include "znb/message.h"
#include "znb/options.h"
#include "znb/runtime.h"
#include "znlog.h"

namespace {

using znb::testing::TempDir;

const std::string kSample = std::string(ZNB_SOURCE_DIR) + "/share/quality/sample";

ZnbString S(const std::string& text) { return ZnbString(text.c_str(), false); }
std::string str(const ZnbString& s) { return s.asCstr(); }

zn_proxy_counts counts() {
  zn_proxy_counts c{};
  zn_proxy_test_counts(&c);
  return c;
}

void setOption(const char* key, const std::string& value) {
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
  ASSERT_NE(store, nullptr);
  if (value.empty())
    store->deleteEntry(ZnbString(key, true));
  else
    ASSERT_TRUE(store->setEntry(ZnbString(key, true), S(value)));
}

std::string tessel(int number, int arg = 0) {
  return str(znb_get_message(__FILE__, __LINE__, "Tessel Plugin", number, arg));
}

// A façade attached for the scope of a test.
struct Facade {
  explicit Facade(bool edit = false) : lm(edit) { EXPECT_TRUE(lm.initialize(nullptr)); }
  ~Facade() { lm.terminate(); }
  zn_session* get(const std::string& path, int expected = 0) {
    zn_session* handle = nullptr;
    EXPECT_EQ(lm.getInstance(S(path), &handle), expected) << str(lm.getErrorMessage());
    return handle;
  }
  int load(zn_session* handle, const char* locale) {
    unsigned int code = 0;
    return lm.loadLocale(handle, ZnbString(locale, true), &code, false);
  }
  LumoraSingleton lm;
};

std::string standardize(zn_session* handle, const char* text) {
  char out[kZnProxyTextBytes];
  const int rc = proxy__zn_standardize(handle, text, out, sizeof out);
  return rc < 0 ? "error " + std::to_string(rc) : std::string(out);
}

// Records of "ZN.VRD" (all levels) go to a file while it lives.
class VrdLog {
 public:
  explicit VrdLog(const TempDir& dir) : log_(dir.file("vrd.log")), config_(dir.file("vrd.properties")) {
    std::ofstream(config_) << "log4j.logger.ZN.VRD=TRACE, vrd\n"
                              "log4j.additivity.ZN.VRD=false\n"
                              "log4j.appender.vrd=org.apache.log4j.FileAppender\n"
                              "log4j.appender.vrd.File="
                           << log_
                           << "\nlog4j.appender.vrd.ImmediateFlush=true\n"
                              "log4j.appender.vrd.layout=org.apache.log4j.PatternLayout\n"
                              "log4j.appender.vrd.layout.ConversionPattern=%p %m%n\n";
    EXPECT_EQ(znlogConfigure(config_.c_str()), 0);
  }
  ~VrdLog() { znlogConfigure(nullptr); }
  bool has(const std::string& line) const {
    return ("\n" + TempDir::read(log_)).find("\n" + line + "\n") != std::string::npos;
  }
  std::string text() const { return TempDir::read(log_); }

 private:
  std::string log_;
  std::string config_;
};

class Lumora : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char* error = nullptr;
    ASSERT_EQ(znbInitialize((std::string(ZNB_BINARY_DIR) + "/bin/quality_tests").c_str(), &error), 0) << error;
  }
  static void TearDownTestSuite() { znbShutdown(); }
  void TearDown() override {
    for (const char* key : {"VRD/PATH", "VRD/COMPATVER", "BASE/PLUGIN_PATH", "VRD/SURFACEALL"}) setOption(key, "");
    EXPECT_EQ(counts().openSessions, 0);
    EXPECT_EQ(counts().localeCopies, 0);
  }
  // A copy of the sample knowledge base in the test's directory.
  std::string copySample(const std::string& name) {
    std::filesystem::copy(kSample, dir_.file(name), std::filesystem::copy_options::recursive);
    return dir_.file(name);
  }
  TempDir dir_;
};

TEST_F(Lumora, TwoFacadesGetClonesOfOneSessionAndShareItsLocales) {
  Facade a, b;
  zn_session* ha = a.get(kSample);
  zn_session* hb = b.get(kSample);
  ASSERT_NE(ha, nullptr);
  ASSERT_NE(hb, nullptr);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(counts().openSessions, 3);  // the pooled session and two clones

  ASSERT_EQ(a.load(ha, "en_US"), 0);
  ASSERT_EQ(b.load(hb, "en_US"), 0);
  EXPECT_EQ(counts().localeCopies, 1);  // loaded once, used by both
  EXPECT_EQ(standardize(ha, "1 elm st"), "1 Elm Street");
  EXPECT_EQ(standardize(hb, "2 oak ave"), "2 Oak Avenue");
  EXPECT_NE(str(a.lm.getLMVersion()), "undetermined Lumora version");

  // A handle belongs to the façade that got it.
  TempDir logDir;
  VrdLog log(logDir);
  a.lm.freeInstance(hb);
  EXPECT_TRUE(log.has("ERROR Illegal attempt to free cloned LM handle"));
  EXPECT_TRUE(b.lm.isLocaleLoaded(hb, ZnbString("en_US", true)));
  EXPECT_EQ(a.lm.unloadLocale(hb, ZnbString("en_US", true)), 666);
  EXPECT_EQ(str(a.lm.getErrorMessage()), tessel(1547));
}

TEST_F(Lumora, LocaleCountsFollowLoadUnloadAndFreeInstance) {
  TempDir logDir;
  VrdLog log(logDir);
  Facade f;
  zn_session* h = f.get(kSample);
  const ZnbString en("en_US", true);
  ASSERT_EQ(f.load(h, "en_US"), 0);
  ASSERT_EQ(f.load(h, "en_US"), 0);
  EXPECT_TRUE(log.has("TRACE loadLocale: inc ref to 2 for en_US"));
  EXPECT_EQ(f.lm.unloadLocale(h, en), 0);
  EXPECT_TRUE(f.lm.isLocaleLoaded(h, en));
  EXPECT_EQ(f.lm.unloadLocale(h, en), 0);
  EXPECT_FALSE(f.lm.isLocaleLoaded(h, en));
  EXPECT_TRUE(log.has("DEBUG unloadLocale: unload en_US"));
  // Unloaded from the engine, the data lives while the handle has it current.
  EXPECT_EQ(counts().localeCopies, 1);

  // freeInstance gives back the handle's loads but keeps the locale cached
  // in the pooled session, which stays open for the next user.
  ASSERT_EQ(f.load(h, "de_DE"), 0);
  EXPECT_EQ(counts().localeCopies, 1);
  ASSERT_EQ(f.load(h, "de_DE"), 0);
  f.lm.freeInstance(h);
  EXPECT_TRUE(log.has("TRACE releaseInstance: refs/locales exist. do not close(" + kSample + ")"));
  EXPECT_EQ(counts().localeCopies, 1);
  EXPECT_EQ(counts().openSessions, 1);
  h = f.get(kSample);
  EXPECT_TRUE(log.has("TRACE getInstance: Reuse hnd (" + kSample + ")"));
  ASSERT_EQ(f.load(h, "de_DE"), 0);
  EXPECT_TRUE(log.has("TRACE loadLocale: inc ref to 1 for de_DE"));
  EXPECT_EQ(standardize(h, "kirch str"), "Kirch Straße");
  // Unloading a locale the handle never loaded still reaches the pool.
  EXPECT_EQ(f.lm.unloadLocale(h, ZnbString("en_US", true)), 0);
  // The last façade's terminate frees the handle and closes everything.
}

TEST_F(Lumora, ReloadLeavesHandlesWorkingOnStaleSessionsUntilFreed) {
  TempDir logDir;
  VrdLog log(logDir);
  const std::string kb = copySample("kb");
  Facade a, b;
  zn_session* old = a.get(kb);
  ASSERT_EQ(a.load(old, "en_US"), 0);
  // A cached locale (count 0) on a second path is unloaded by the reload.
  zn_session* other = b.get(kSample);
  ASSERT_EQ(b.load(other, "de_DE"), 0);
  b.lm.freeInstance(other);
  EXPECT_EQ(counts().localeCopies, 2);

  // The rules change on disk; reload makes the next getInstance read them.
  std::ofstream(kb + "/en_US/standard.txt", std::ios::app) << "elm => Elmwood\n";
  a.lm.reload();
  EXPECT_TRUE(log.has("TRACE reload: stale set (ref count 1) for locale en_US"));
  EXPECT_TRUE(log.has("TRACE reload: unload unused locale de_DE"));
  EXPECT_TRUE(log.has("TRACE reload: keep stale instance 0"));
  EXPECT_TRUE(log.has("TRACE reload: release instance 1"));
  EXPECT_EQ(counts().localeCopies, 1);
  EXPECT_FALSE(a.lm.isLocaleLoaded(old, ZnbString("en_US", true)));

  zn_session* fresh = b.get(kb);
  EXPECT_EQ(counts().openSessions, 4);  // stale pooled + its clone, new pooled + its clone
  ASSERT_EQ(b.load(fresh, "en_US"), 0);
  EXPECT_EQ(standardize(fresh, "9 elm st"), "9 Elmwood Street");
  EXPECT_EQ(standardize(old, "9 elm st"), "9 Elm Street");  // the stale data is still in use

  // The last user of the stale session frees it: its locale is unloaded and
  // the session closed, although a forced unload keeps fresh locales cached.
  a.lm.freeInstance(old);
  EXPECT_TRUE(log.has("DEBUG unloadLocale: unload en_US"));
  EXPECT_TRUE(log.has("TRACE releaseInstance: no refs/no locales. close.(" + kb + ")"));
  EXPECT_EQ(counts().openSessions, 2);
  EXPECT_EQ(counts().localeCopies, 1);
}

// After a reload, a handle on the stale session may load a locale again
// while another handle still uses the stale copy: the engine keeps the
// locale loaded until neither needs it.
TEST_F(Lumora, StaleAndFreshLoadsOfOneLocaleShareTheEngineCopy) {
  Facade a, b;
  zn_session* first = a.get(kSample);
  zn_session* second = b.get(kSample);
  ASSERT_EQ(a.load(first, "en_US"), 0);
  a.lm.reload();
  ASSERT_EQ(b.load(second, "en_US"), 0);
  EXPECT_TRUE(b.lm.isLocaleLoaded(second, ZnbString("en_US", true)));
  EXPECT_EQ(a.lm.unloadLocale(first, ZnbString("en_US", true)), 0);
  EXPECT_TRUE(b.lm.isLocaleLoaded(second, ZnbString("en_US", true)));
  // The stale session still has the locale: a handle can make it current.
  EXPECT_EQ(proxy__zn_locale_set(second, 1033), 0);
  EXPECT_EQ(standardize(second, "3 oak st"), "3 Oak Street");
}

TEST_F(Lumora, CloningDisabledHandsOutTheSessionItselfOnce) {
  TempDir logDir;
  VrdLog log(logDir);
  Facade f;
  f.lm.disableClone();
  zn_session* h = f.get(kSample);
  EXPECT_EQ(counts().openSessions, 1);  // no clone
  f.get(kSample, 666);
  EXPECT_TRUE(log.has(
      "ERROR LMS Cloning disabled. More than one instance of LM handle was requested from the same LMS. Not "
      "allowed right now."));
  EXPECT_EQ(str(f.lm.getErrorMessage()), tessel(1547));

  // Another façade still gets a clone of the same session; disabling cloning
  // once it holds a handle is refused.
  Facade g;
  zn_session* clone = g.get(kSample);
  EXPECT_NE(clone, h);
  g.lm.disableClone();
  EXPECT_TRUE(log.has("ERROR LMS Cloning can't be disabled once an instance is present."));
  g.get(kSample);
  EXPECT_EQ(counts().openSessions, 3);

  // The session's encoding is checked before every text crosses: an
  // unreadable one or an unknown code throws, and the pool stays usable.
  for (int fault : {-1, 12}) {
    zn_proxy_test_encoding_fault(h, fault);
    unsigned int code = 0;
    EXPECT_THROW(f.lm.loadLocale(h, ZnbString("en_US", true), &code, false), LumoraSingletonException);
  }
  zn_proxy_test_encoding_fault(h, 0);
  EXPECT_EQ(f.load(h, "en_US"), 0);
  f.lm.freeInstance(h);
  EXPECT_EQ(counts().openSessions, 3);  // the pooled session is still cloned by g
}

TEST_F(Lumora, CompatibleVersionNamesPickTheEngineVersion) {
  const struct {
    const char* name;
    int engine;
  } names[] = {{"halden82", 0}, {"vesk21", 1}, {"orvyn21", 1}, {"vesk22", 2}, {"orvyn22", 2}, {"vesk23", 3},
               {"vesk24", 4},   {"vesk25", 5}, {"vesk26", 6},  {"vesk28", 8}, {"", 10}};
  for (const auto& row : names) {
    SCOPED_TRACE(row.name);
    // A knowledge base built for exactly that engine version opens; the
    // sample one (version 10) only with the current version.
    const std::string kb = dir_.file(std::string("kb") + row.name);
    std::filesystem::create_directories(kb);
    std::ofstream(kb + "/manifest.txt") << "format 1\nengine " << row.engine << "\nend\n";
    setOption("VRD/COMPATVER", row.name);
    Facade f;
    f.get(kb);
    f.get(kSample, row.engine == 10 ? 0 : kZnErrKbVersion);
  }
  TempDir logDir;
  VrdLog log(logDir);
  setOption("VRD/COMPATVER", "Vesk21");  // names are case-sensitive
  Facade f;
  f.get(kSample, -1);
  EXPECT_TRUE(log.has("ERROR Invalid Lumora version: Vesk21."));
  EXPECT_EQ(str(f.lm.getErrorMessage()), tessel(1546));
  EXPECT_EQ(counts().openSessions, 0);
  // With compatible versions disabled the option is not read.
  f.lm.disableCompatibleVersionLoading();
  f.get(kSample);
  EXPECT_TRUE(log.has("DEBUG Compatible Lumora version loading is disabled."));
}

TEST_F(Lumora, BadInputFailsWithTheReasonAndLeavesNothingOpen) {
  Facade f;
  // No path given and none in the options.
  f.get("", -1);
  EXPECT_EQ(str(f.lm.getErrorMessage()), tessel(345));
  setOption("VRD/PATH", kSample);
  zn_session* h = f.get("");
  EXPECT_NE(h, nullptr);
  f.lm.freeInstance(h);

  // A knowledge base that is missing, half written, or for another version:
  // the engine's reason, and the session opened for it is closed again.
  const std::string kb = copySample("kb");
  std::ofstream(kb + "/manifest.txt") << "format 1\nengine 10\nlocale en_US\n";
  const struct {
    std::string path;
    int result;
    const char* reason;
  } cases[] = {
      {dir_.file("nowhere"), kZnErrKbMissing, "manifest.txt: No such file or directory"},
      {kb, kZnErrKbDamaged, "no 'end' line (half written)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    f.get(c.path, c.result);
    EXPECT_NE(str(f.lm.getErrorMessage()).find(c.reason), std::string::npos) << str(f.lm.getErrorMessage());
    EXPECT_EQ(counts().openSessions, 0);
  }
  setOption("BASE/PLUGIN_PATH", dir_.file("no-plugins"));
  f.get(kSample, kZnErrPluginDir);
  EXPECT_EQ(str(f.lm.getErrorMessage()), "plug-in directory '" + dir_.file("no-plugins") + "' does not exist");
  setOption("BASE/PLUGIN_PATH", "");

  // Unknown locale names; locales the knowledge base lacks or cannot read.
  std::ofstream(kb + "/manifest.txt") << "format 1\nengine 10\nlocale en_US\nlocale de_DE\nlocale fr_FR\nend\n";
  std::ofstream(kb + "/en_US/standard.txt") << "st => Street\nbroken line\n";
  std::filesystem::remove(kb + "/de_DE/casing.txt");
  h = f.get(kb);
  EXPECT_EQ(f.load(h, "xx_XX"), kZnErrUnknownLocale);
  EXPECT_EQ(str(f.lm.getErrorMessage()), tessel(348, kZnErrUnknownLocale));
  EXPECT_EQ(f.load(h, "fr_FR"), kZnErrLocaleUnreadable);
  EXPECT_EQ(f.load(h, "de_DE"), kZnErrLocaleUnreadable);
  EXPECT_NE(str(f.lm.getErrorMessage()).find(" -- locale de_DE cannot be read: "), std::string::npos);
  EXPECT_FALSE(f.lm.isLocaleLoaded(h, ZnbString("de_DE", true)));
  EXPECT_EQ(counts().localeCopies, 0);
  // Bad lines are warnings: the locale loads.
  EXPECT_EQ(f.load(h, "en_US"), 0);
  EXPECT_EQ(standardize(h, "1 main st"), "1 Main Street");

  // The dummy root opens a session without a knowledge base.
  zn_session* dummy = f.get("DUMMY_VRD_ROOT_PATH");
  EXPECT_EQ(f.load(dummy, "en_US"), kZnErrNoRoot);
}

TEST_F(Lumora, EditSessionsAreSharedPerRootAndClosedByTheLastFree) {
  Facade edit(true);
  zn_session* first = edit.get(kSample);
  zn_session* second = edit.get(kSample);
  EXPECT_EQ(first, second);
  EXPECT_EQ(counts().openSessions, 1);
  EXPECT_NE(str(edit.lm.getLMVersion()), "");

  EXPECT_EQ(edit.load(first, "en_US"), 0);
  EXPECT_EQ(edit.load(first, "en_US"), 0);  // every call loads again
  EXPECT_EQ(edit.load(first, "xx_XX"), kZnErrUnknownLocale);
  // isLocaleLoaded leaves the current locale as it was, none included.
  EXPECT_TRUE(edit.lm.isLocaleLoaded(first, ZnbString("en_US", true)));
  EXPECT_FALSE(edit.lm.isLocaleLoaded(first, ZnbString("de_DE", true)));
  unsigned int current = 0;
  EXPECT_EQ(proxy__zn_locale_get(first, &current), kZnErrLocaleNotLoaded);
  ASSERT_EQ(edit.load(first, "de_DE"), 0);
  ASSERT_EQ(proxy__zn_locale_set(first, 1031), 0);
  EXPECT_TRUE(edit.lm.isLocaleLoaded(first, ZnbString("en_US", true)));
  EXPECT_EQ(proxy__zn_locale_get(first, &current), 0);
  EXPECT_EQ(current, 1031u);
  EXPECT_EQ(edit.lm.unloadLocale(first, ZnbString("en_US", true)), 0);
  EXPECT_EQ(edit.lm.unloadLocale(first, ZnbString("en_US", true)), kZnErrLocaleNotLoaded);

  edit.lm.freeInstance(first);
  EXPECT_EQ(counts().openSessions, 1);
  edit.lm.freeInstance(second);
  EXPECT_EQ(counts().openSessions, 0);

  // An edit session that cannot be opened keeps no record.
  setOption("BASE/PLUGIN_PATH", dir_.file("no-plugins"));
  EXPECT_EQ(edit.get(kSample, -100), nullptr);
  EXPECT_EQ(str(edit.lm.getLMVersion()), "");
}

TEST_F(Lumora, EditLockIsTakenTwiceByItsOwnerWhileAnotherThreadWaits) {
  Facade edit(true);
  zn_session* h = edit.get(kSample);
  edit.lm.lockInstance(h);
  edit.lm.lockInstance(h);  // the owner takes it again without waiting

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    LumoraSingleton other(true);
    ASSERT_TRUE(other.initialize(nullptr));
    other.lockInstance(h);
    acquired = true;
    other.unlockInstance(h);
    other.terminate();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired);
  edit.lm.unlockInstance(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired);  // still held once
  edit.lm.unlockInstance(h);
  waiter.join();
  EXPECT_TRUE(acquired);
  edit.lm.freeInstance(h);
}

// A façade without implementation answers neutrally; copies of a façade
// share its implementation and the last one destroys it.
TEST_F(Lumora, CopiesShareTheImplementation) {
  auto* original = new LumoraSingleton;
  ASSERT_TRUE(original->initialize(nullptr));
  zn_session* h = nullptr;
  ASSERT_EQ(original->getInstance(S(kSample), &h), 0);
  LumoraSingleton copy(*original);
  delete original;
  EXPECT_EQ(copy.loadLocale(h, ZnbString("en_US", true), nullptr, false), 0);
  EXPECT_TRUE(copy.isLocaleLoaded(h, ZnbString("en_US", true)));
  EXPECT_FALSE(copy.isLocaleDefault(h, ZnbString("en_US", true)));
  copy.terminate();
}

// 8 threads on two knowledge bases get, load, unload and free while a ninth
// reloads; at the end every count is back to nothing.
class LumoraConcurrency : public Lumora {};

TEST_F(LumoraConcurrency, GetLoadUnloadFreeWhileReloading) {
  const std::string paths[] = {kSample, copySample("kb2")};
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      LumoraSingleton lm;
      if (!lm.initialize(nullptr)) {
        ++failures;
        return;
      }
      const char* locale = t % 3 == 0 ? "de_DE" : "en_US";
      for (int i = 0; i < 200; ++i) {
        zn_session* h = nullptr;
        if (lm.getInstance(S(paths[(t + i) % 2]), &h) != 0) {
          ++failures;
          continue;
        }
        unsigned int code = 0;
        if (lm.loadLocale(h, ZnbString(locale, true), &code, false) != 0) ++failures;
        if (i % 2 == 0) lm.loadLocale(h, ZnbString(locale, true), &code, false);
        char out[256];
        if (proxy__zn_standardize(h, "1 main st", out, sizeof out) < 0) ++failures;
        lm.unloadLocale(h, ZnbString(locale, true));
        if (i % 3 != 0) lm.freeInstance(h);  // the rest go with terminate
      }
      lm.terminate();
    });
  }
  std::thread reloader([&] {
    LumoraSingleton lm;
    ASSERT_TRUE(lm.initialize(nullptr));
    while (!done) {
      lm.reload();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lm.terminate();
  });
  for (std::thread& w : workers) w.join();
  done = true;
  reloader.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
