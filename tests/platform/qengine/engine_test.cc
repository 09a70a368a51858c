// The quality engine through its proxy calls: the sample knowledge base,
// clones sharing locale data, session encodings, and damaged knowledge bases.

#include "lmproxy.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

const std::string kSample = std::string(ZNB_SOURCE_DIR) + "/share/quality/sample";

// Widens each byte to one char16_t, which matches the text only for ASCII input.
std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Every test must leave no session open and no locale data alive.
class QualityEngine : public ::testing::Test {
 protected:
  // Runs after every test body, so a session or locale copy left open is reported against the test
  // that left it.
  void TearDown() override {
    zn_proxy_counts counts{};
    zn_proxy_test_counts(&counts);
    EXPECT_EQ(counts.openSessions, 0);
    EXPECT_EQ(counts.localeCopies, 0);
  }

  // Opens a session with an empty plug-in directory and the current version. An empty root skips
  // setting the knowledge base, for tests that set it themselves.
  static zn_session* open(const std::string& root) {
    zn_session* s = nullptr;
    char text[kZnProxyTextBytes];
    EXPECT_EQ(zn_proxy_init(&s, "", kZnProxyCurrentVersion, text), 0) << text;
    if (!root.empty()) {
      EXPECT_EQ(proxy__zn_vrd_path_set(s, root.c_str()), 0) << lastError(s);
    }
    return s;
  }
  // Returns the name lookup's error if that fails, otherwise the load result. The locale is made
  // current only when the load gives zero or more, and the bad-lines test shows that this can be a
  // positive warning count.
  static int load(zn_session* s, const char* iso) {
    unsigned int code = 0;
    const int rc = proxy__zn_locale_code_get_by_iso_name(s, iso, &code);
    if (rc != 0) return rc;
    const int loaded = proxy__zn_vrd_locale_load(s, code, -1);
    if (loaded >= 0) {
      EXPECT_EQ(proxy__zn_locale_set(s, code), 0);
    }
    return loaded;
  }
  static std::string standardize(zn_session* s, const char* text) {
    char out[kZnProxyTextBytes];
    // A negative result becomes "error N", so a failure shows up in the compared text instead of
    // an unfilled buffer.
    const int rc = proxy__zn_standardize(s, text, out, sizeof out);
    return rc < 0 ? "error " + std::to_string(rc) : std::string(out);
  }
  static std::string lastError(zn_session* s) {
    int code = 0;
    char text[kZnProxyTextBytes];
    proxy__zn_error_info_get(s, &code, text);
    return std::to_string(code) + " " + text;
  }
  // Collects the recorded errors by index, in order, as "code text" strings.
  static std::vector<std::string> errorList(zn_session* s) {
    int count = 0;
    EXPECT_EQ(proxy__zn_error_count_get(s, &count), 0);
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
      int code = 0;
      char text[kZnProxyTextBytes];
      EXPECT_EQ(proxy__zn_error_info_get_by_index(s, i, &code, text), 0);
      list.push_back(std::to_string(code) + " " + text);
    }
    return list;
  }
  static int localeCopies() {
    zn_proxy_counts counts{};
    zn_proxy_test_counts(&counts);
    return counts.localeCopies;
  }
};

TEST_F(QualityEngine, StandardizesWithTheSampleLocales) {
  zn_session* s = open(kSample);
  struct Case {
    const char* locale;
    const char* in;
    const char* out;
  } cases[] = {
      {"en_US", "12 main st.", "12 Main Street"},
      {"en_US", "  742  evergreen  TERRACE ", "742 Evergreen Terrace"},
      {"en_US", "wm mcdonald jr", "William McDonald Junior"},
      {"en_US", "pobox 7 sw", "PO Box 7 SW"},
      {"en_US", "", ""},
      {"de_DE", "hauptstr 5", "Hauptstraße 5"},
      {"de_DE", "ludwig van beethoven str", "Ludwig van Beethoven Straße"},
      {"de_DE", "müller gmbh", "Müller GmbH"},
  };
  // The same session loads each case's locale before standardizing, switching between en_US and
  // de_DE several times.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": '" + c.in + "'");
    ASSERT_EQ(load(s, c.locale), 0) << lastError(s);
    EXPECT_EQ(standardize(s, c.in), c.out);
  }
  // Loading again replaces the data; the two locales stay one copy each.
  EXPECT_EQ(localeCopies(), 2);
  char version[kZnProxyTextBytes];
  EXPECT_EQ(zn_proxy_version_get(s, version), 0);
  EXPECT_NE(std::string(version), "");
  zn_proxy_close(s);
}

// Clones share the locale data of the session they came from. A locale loaded on the shared
// session after both clones exist can be made current on each, with one copy counted.
TEST_F(QualityEngine, ClonesShareLoadedDataWithoutCopies) {
  zn_session* shared = open(kSample);
  zn_session* a = nullptr;
  zn_session* b = nullptr;
  int scratch = 7;
  ASSERT_EQ(zn_proxy_clone(shared, &a, &scratch), 0);
  ASSERT_EQ(zn_proxy_clone(shared, &b, nullptr), 0);
  // The third argument of zn_proxy_clone, when not null, is set to 0 on success.
  EXPECT_EQ(scratch, 0);

  // A locale loaded on the shared session after cloning is seen by clones.
  unsigned int code = 0;
  ASSERT_EQ(proxy__zn_locale_code_get_by_iso_name(shared, "en_US", &code), 0);
  ASSERT_EQ(proxy__zn_vrd_locale_load(shared, code, -1), 0);
  EXPECT_EQ(proxy__zn_locale_set(a, code), 0);
  EXPECT_EQ(proxy__zn_locale_set(b, code), 0);
  EXPECT_EQ(localeCopies(), 1);
  EXPECT_EQ(standardize(b, "1 elm ave"), "1 Elm Avenue");

  // Unloaded from the family, the data lives on in the sessions that have it
  // current and goes with the last of them.
  EXPECT_EQ(proxy__zn_vrd_locale_unload(shared, code), 0);
  // Once the family has unloaded the locale, unloading it through a clone or making it current
  // again fails.
  EXPECT_EQ(proxy__zn_vrd_locale_unload(a, code), kZnErrLocaleNotLoaded);
  EXPECT_EQ(proxy__zn_locale_set(shared, code), kZnErrLocaleNotLoaded);
  zn_proxy_close(shared);
  EXPECT_EQ(standardize(a, "1 elm ave"), "1 Elm Avenue");
  zn_proxy_close(a);
  // b still has the locale current, so one copy lives until b closes, after which TearDown expects
  // none.
  EXPECT_EQ(localeCopies(), 1);
  zn_proxy_close(b);
}

TEST_F(QualityEngine, TextsCrossInTheSessionEncoding) {
  // Both encodings pass 16-bit texts; only UTF-16 accepts surrogate pairs.
  for (int encoding : {kZnEncodingUcs2, kZnEncodingUtf16}) {
    SCOPED_TRACE(encoding);
    zn_session* s = open("");
    ASSERT_EQ(proxy__zn_session_encoding_set(s, encoding), 0);
    int read = 0;
    EXPECT_EQ(proxy__zn_session_encoding_get(s, &read), 0);
    EXPECT_EQ(read, encoding);
    ASSERT_EQ(proxy__zn_vrd_path_set(s, u16(kSample).c_str()), 0) << lastError(s);
    char16_t root[kZnProxyTextBytes / 2];
    ASSERT_EQ(proxy__zn_root_path_get(s, root), 0);
    EXPECT_EQ(std::u16string(root), u16(kSample));
    unsigned int code = 0;
    ASSERT_EQ(proxy__zn_locale_code_get_by_iso_name(s, u16("de_DE").c_str(), &code), 0);
    ASSERT_EQ(proxy__zn_vrd_locale_load(s, code, -1), 0);
    ASSERT_EQ(proxy__zn_locale_set(s, code), 0);
    char16_t out[64];
    // The result is in bytes. 13 * 2 counts the twelve units of "Große Straße" plus the
    // terminating zero, at two bytes each.
    EXPECT_EQ(proxy__zn_standardize(s, u"gro\u00dfe str", out, sizeof out), 13 * 2);
    EXPECT_EQ(std::u16string(out), u"Gro\u00dfe Stra\u00dfe");
    // Cut at a whole character to fit a small buffer.
    EXPECT_EQ(proxy__zn_standardize(s, u"gro\u00dfe str", out, 8), 26);
    EXPECT_EQ(std::u16string(out), u"Gro");
    // A lone surrogate is not text in either encoding; a pair only in UTF-16.
    EXPECT_EQ(proxy__zn_standardize(s, u"a\xd800", out, sizeof out), kZnErrBadText);
    EXPECT_EQ(proxy__zn_standardize(s, u"\U0001F600", out, sizeof out) > 0, encoding == kZnEncodingUtf16);
    zn_proxy_close(s);
  }
  zn_session* s = open("");
  EXPECT_EQ(proxy__zn_session_encoding_set(s, 12), kZnErrEncoding);
  unsigned int code = 0;
  // A byte sequence that is not valid text fails with kZnErrBadText rather than the unknown-locale
  // code.
  EXPECT_EQ(proxy__zn_locale_code_get_by_iso_name(s, "en_\xff", &code), kZnErrBadText);
  EXPECT_EQ(proxy__zn_locale_code_get_by_iso_name(s, "xx_XX", &code), kZnErrUnknownLocale);
  EXPECT_EQ(lastError(s), "-20 unknown locale name 'xx_XX'");
  zn_proxy_close(s);
}

TEST_F(QualityEngine, SessionsOpenOnlyWithAPluginDirectoryThatExistsAndAKnownVersion) {
  // s starts non-null so the test can see a failed init reset it to nullptr.
  zn_session* s = reinterpret_cast<zn_session*>(1);
  char text[kZnProxyTextBytes];
  EXPECT_EQ(zn_proxy_init(&s, "/nonexistent/plugins", 10, text), kZnErrPluginDir);
  EXPECT_EQ(s, nullptr);
  EXPECT_STREQ(text, "plug-in directory '/nonexistent/plugins' does not exist");
  EXPECT_EQ(zn_proxy_init(&s, "", 11, text), kZnErrVersion);
  EXPECT_EQ(zn_proxy_init_edit(&s, "/nonexistent/plugins", text), kZnErrPluginDir);
  // zn_proxy_init_edit needs an existing plug-in directory, and the system temporary folder is
  // one. The session it opens has no locale current.
  ASSERT_EQ(zn_proxy_init_edit(&s, std::filesystem::temp_directory_path().c_str(), text), 0);
  unsigned int code = 0;
  EXPECT_EQ(proxy__zn_locale_get(s, &code), kZnErrLocaleNotLoaded);
  zn_proxy_close(s);
}

// A sample knowledge base copied to a temporary directory, to be damaged.
class DamagedKnowledgeBase : public QualityEngine {
 protected:
  void SetUp() override {
    // Each test gets its own copy of the sample under kb, so damaging it leaves the shared sample
    // untouched.
    std::filesystem::copy(kSample, dir_.file("kb"), std::filesystem::copy_options::recursive);
  }
  std::string root() const { return dir_.file("kb"); }
  znb::testing::TempDir dir_;
};

// Each case replaces manifest.txt, opens a fresh session and points it at the copy. The path must
// be refused with the given code, and the error must contain the detail, including its line
// number. The root must stay empty, and loading a locale must then fail with kZnErrNoRoot.
TEST_F(DamagedKnowledgeBase, ManifestFaultsKeepTheKnowledgeBaseClosed) {
  struct Case {
    const char* name;
    const char* manifest;  // null: no manifest file
    int result;
    const char* detail;
  } cases[] = {
      {"missing", nullptr, kZnErrKbMissing, "manifest.txt: No such file or directory"},
      {"half written", "format 1\nengine 10\nlocale en_US\n", kZnErrKbDamaged, "no 'end' line (half written)"},
      {"other engine", "format 1\nengine 8\nlocale en_US\nend\n", kZnErrKbVersion, "built for engine version 8"},
      {"unknown locale", "format 1\nengine 10\nlocale xx_XX\nend\n", kZnErrKbDamaged, ":3: unknown locale 'xx_XX'"},
      {"no format line", "engine 10\nend\n", kZnErrKbDamaged, ":1: expected 'format 1' first"},
      {"after end", "format 1\nengine 10\nend\nlocale en_US\n", kZnErrKbDamaged, ":4: text after 'end'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This overload of remove returns false without throwing when the file is already gone, as it
    // is for the first case.
    std::filesystem::remove(root() + "/manifest.txt");
    if (c.manifest != nullptr) dir_.write("kb/manifest.txt", c.manifest);
    zn_session* s = open("");
    EXPECT_EQ(proxy__zn_vrd_path_set(s, root().c_str()), c.result);
    EXPECT_NE(lastError(s).find(c.detail), std::string::npos) << lastError(s);
    char path[kZnProxyTextBytes];
    proxy__zn_root_path_get(s, path);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(proxy__zn_vrd_locale_load(s, 1033, -1), kZnErrNoRoot);
    zn_proxy_close(s);
  }
  // The option bit for other versions opens the one built for version 8.
  dir_.write("kb/manifest.txt", "format 1\nengine 8\nlocale en_US\nend\n");
  zn_session* s = open("");
  // The allow-incompatible bit is added to the session's current options rather than replacing
  // them.
  proxy__zn_options_set(s, proxy__zn_options_get(s) | kZnOptAllowIncompat);
  EXPECT_EQ(proxy__zn_vrd_path_set(s, root().c_str()), 0);
  zn_proxy_close(s);
}

// Five bad lines become warnings with code 1 in the error list, and load returns their count
// instead of failing. When a token is given twice, its first definition wins.
TEST_F(DamagedKnowledgeBase, BadLinesWarnAndTheRestLoads) {
  dir_.write("kb/en_US/standard.txt", "st => Street\nno arrow here\n => Nothing\nst => Stone\nrd => Road\n");
  dir_.write("kb/en_US/casing.txt", "default shouting\nword\nword USA\n");
  zn_session* s = open(root());
  EXPECT_EQ(load(s, "en_US"), 5);
  EXPECT_EQ(errorList(s), (std::vector<std::string>{
                              "1 casing.txt:1: unknown default 'shouting'",
                              "1 casing.txt:2: expected 'default STYLE' or 'word FORM'",
                              "1 standard.txt:2: expected 'TOKEN => STANDARD FORM'",
                              "1 standard.txt:3: expected 'TOKEN => STANDARD FORM'",
                              "1 standard.txt:4: token 'st' given twice",
                          }));
  // "usa" takes its casing from the "word USA" line that follows the bad ones, and "st" keeps its
  // first standard form.
  EXPECT_EQ(standardize(s, "5 st rd usa"), "5 Street Road USA");
  zn_proxy_close(s);
}

// A locale that cannot be read is not loaded at all: no copy remains, and it cannot be made
// current.
TEST_F(DamagedKnowledgeBase, AnUnreadableLocaleLoadsNothing) {
  zn_session* s = open(root());
  unsigned int code = 0;
  ASSERT_EQ(proxy__zn_locale_code_get_by_iso_name(s, "de_DE", &code), 0);
  // A folder where a file should be cannot be read, whoever runs the test.
  std::filesystem::remove(root() + "/de_DE/standard.txt");
  std::filesystem::create_directory(root() + "/de_DE/standard.txt");
  EXPECT_EQ(proxy__zn_vrd_locale_load(s, code, -1), kZnErrLocaleUnreadable);
  EXPECT_NE(lastError(s).find("de_DE/standard.txt: Is a directory"), std::string::npos) << lastError(s);
  EXPECT_EQ(localeCopies(), 0);
  EXPECT_EQ(proxy__zn_locale_set(s, code), kZnErrLocaleNotLoaded);

  dir_.write("kb/de_DE/casing.txt", "word M\xfc\x6cler\n");  // Latin-1, not UTF-8
  std::filesystem::remove(root() + "/de_DE/standard.txt");
  dir_.write("kb/de_DE/standard.txt", "");
  // With standard.txt a plain file again, the casing line whose bytes are not UTF-8 still makes
  // the whole locale unreadable.
  EXPECT_EQ(proxy__zn_vrd_locale_load(s, code, -1), kZnErrLocaleUnreadable);
  EXPECT_EQ(localeCopies(), 0);

  // A locale the engine knows but the knowledge base does not have.
  ASSERT_EQ(proxy__zn_locale_code_get_by_iso_name(s, "fr_FR", &code), 0);
  EXPECT_EQ(proxy__zn_vrd_locale_load(s, code, -1), kZnErrLocaleNotInKb);
  zn_proxy_close(s);
}

}  // namespace
