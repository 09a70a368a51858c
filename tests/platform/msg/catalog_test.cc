/*
 * Drives the message catalog end to end through its C calls. Each test writes .msg files into a
 * temporary folder, points the ZENARO_ERROR_* environment variables at it, initialises, looks
 * texts up and terminates. Lookups go through the getMessage and getFragment helpers, which pass C
 * variable arguments and a fixed caller position, so the expected texts show both argument
 * insertion and the position suffix. The catalog is process-wide state: CatalogScope pairs its
 * initialise with a terminate, and the one direct successful initialise ends with its own
 * terminate. The tests cover failed start-up, lookup and escapes, truncation, malformed files,
 * locale fallback and switching, and concurrent readers.
 */
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/msg/test_support.h"
#include "znmsg112.h"

namespace {

using znb_test::getFragment;
using znb_test::getMessage;
using znb_test::ScopedEnv;
using znb_test::TempDir;
using znb_test::writeFile;

// A small catalog: en_US with three files, and a partial de_DE translation
// whose message 2 reads different arguments than the en_US text.
void writeCatalog(const TempDir& dir) {
  // Each line is a number, a tab and the text, and the '#' header line stands for a comment. The
  // C++ literal \\t reaches the file as a backslash and a t, which the catalog resolves. Message 4
  // is a bare %s, so the argument alone sets the length of the output.
  writeFile(dir.path() / "en_US" / "base_services.msg",
            "# Base texts\n"
            "1\tPlain text.\n"
            "2\tOpen '%s' failed with %d.\n"
            "3\tTab\\there\\nnext, backslash \\\\ and 100%% done.\n"
            "4\t%s\n");
  // The lookup of "EVENT PLUGIN" finds this file, so component names map to file names with case
  // ignored and spaces as underscores.
  writeFile(dir.path() / "en_US" / "event_plugin.msg", "29\tEvent memory%s.\n");
  // Fragments are looked up by number alone, with no component. Fragment 11 checks that %% becomes
  // % even when no arguments are given.
  writeFile(dir.path() / "en_US" / "fragments.msg",
            "444\tnot enough memory\n"
            "10\tpiece %s\n"
            "11\t100%% sure\n");
  // de_DE lacks message 3 and the event_plugin file, so those fall back to en_US. Its message 2
  // takes only %d where en_US takes %s and then %d, so the catalog keeps the en_US text for that
  // number.
  writeFile(dir.path() / "de_DE" / "base_services.msg",
            "1\tEinfacher Text.\n"
            "2\tÖffnen von %d schlug fehl.\n"
            "4\t%s!\n");
}

// Initialises the catalog over `dir` with the given locale and level.
class CatalogScope {
 public:
  // A variable given as nullopt is removed for the scope, so an unset locale or level tests the
  // defaults. env_ is set before initialise reads it, and it is restored only after the destructor
  // body has terminated the catalog.
  CatalogScope(const TempDir& dir, std::optional<std::string> locale = std::nullopt,
               std::optional<std::string> level = std::nullopt)
      : env_({{"ZENARO_ERROR_LOCATION", dir.path().string()},
              {"ZENARO_ERROR_LOCALE", std::move(locale)},
              {"ZENARO_ERROR_LEVEL", std::move(level)}}) {
    const char* error = nullptr;
    result_ = znmsg112_initialize(&error);
    // A failed initialise fails the test but still builds the scope. The error text, when one is
    // given, becomes the failure message.
    EXPECT_EQ(result_, 0) << (error ? error : "");
  }
  ~CatalogScope() { znmsg112_terminate(); }
  CatalogScope(const CatalogScope&) = delete;
  CatalogScope& operator=(const CatalogScope&) = delete;

 private:
  ScopedEnv env_;
  int result_;
};

// The default text and value fill the %s and %d of message 2. Texts with fewer conversions simply
// never read the extra arguments.
std::string message(const char* component, int number, const char* text = "a.txt", int value = 5) {
  char buffer[kZnMsgBufferSize];
  getMessage(buffer, component, number, text, value);
  return buffer;
}

// Each row initialises with one bad ZENARO_ERROR_LOCATION and checks that the error text names the
// cause. Afterwards every lookup must fail, yet still fill the buffer with a sentence saying the
// catalog is not initialised.
TEST(CatalogInitialize, FailsWithAClearTextWhenTheLocationIsUnusable) {
  TempDir empty;
  TempDir onlyOtherFiles;
  writeFile(onlyOtherFiles.path() / "en_US" / "readme.txt", "1\tnot a catalog file\n");
  struct Row {
    const char* name;
    std::optional<std::string> location;
    const char* expected;  // part of the error text
  } rows[] = {
      {"variable missing", std::nullopt, "ZENARO_ERROR_LOCATION"},
      {"variable empty", "", "ZENARO_ERROR_LOCATION"},
      {"folder missing", empty / "nowhere", "nowhere' named by ZENARO_ERROR_LOCATION cannot be read"},
      {"a file, not a folder", "/dev/null", "/dev/null"},
      {"no locale folders", empty.path().string(), "holds no catalog files"},
      {"no .msg files", onlyOtherFiles.path().string(), "holds no catalog files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The locale is cleared too, so a value in the caller's environment cannot change the outcome.
    ScopedEnv env({{"ZENARO_ERROR_LOCATION", row.location}, {"ZENARO_ERROR_LOCALE", std::nullopt}});
    const char* error = nullptr;
    EXPECT_NE(znmsg112_initialize(&error), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::strstr(error, row.expected), nullptr) << error;
    // A null error pointer must still give a non-zero result.
    EXPECT_NE(znmsg112_initialize(nullptr), 0) << "the error text is optional";

    char buffer[kZnMsgBufferSize];
    EXPECT_NE(getMessage(buffer, "Base Services", 1), 0);
    EXPECT_STREQ(buffer,
                 "The message catalog is not initialised; message 1 of component 'Base Services' cannot be shown.");
    EXPECT_NE(znmsg112_get_fragment(444, buffer), 0);
    EXPECT_STREQ(buffer, "The message catalog is not initialised; fragment 444 cannot be shown.");
  }
}

// A second initialise that fails after a successful one leaves no catalog behind. Fragment 444,
// present before, can no longer be looked up.
TEST(CatalogInitialize, FailedInitializeDropsTheCatalogLoadedBefore) {
  TempDir dir;
  writeCatalog(dir);
  CatalogScope scope(dir);
  // env is destroyed before scope, so the location is back in place by the time scope terminates.
  ScopedEnv env({{"ZENARO_ERROR_LOCATION", std::nullopt}});
  EXPECT_NE(znmsg112_initialize(nullptr), 0);
  char buffer[kZnMsgBufferSize];
  EXPECT_NE(znmsg112_get_fragment(444, buffer), 0);
}

TEST(CatalogInitialize, TerminateLeavesNothingToLookUp) {
  TempDir dir;
  writeCatalog(dir);
  char buffer[kZnMsgBufferSize];
  {
    CatalogScope scope(dir);
    EXPECT_EQ(znmsg112_get_fragment(444, buffer), 0);
    EXPECT_STREQ(buffer, "not enough memory");
  }
  // After terminate, both lookups and locale switches fail.
  EXPECT_NE(znmsg112_get_fragment(444, buffer), 0);
  EXPECT_NE(znmsg112_set_locale("en_US"), 0);
}

TEST(CatalogLookup, InsertsArgumentsAndResolvesEscapes) {
  TempDir dir;
  writeCatalog(dir);
  CatalogScope scope(dir);
  char buffer[kZnMsgBufferSize];
  // The arguments fill the conversions in text order: 'x.cfg' goes into %s and -3 into %d.
  EXPECT_EQ(getMessage(buffer, "Base Services", 2, "x.cfg", -3), 0);
  EXPECT_STREQ(buffer, "Open 'x.cfg' failed with -3.");
  EXPECT_EQ(getMessage(buffer, "Base Services", 3), 0);
  EXPECT_STREQ(buffer, "Tab\there\nnext, backslash \\ and 100% done.");
  // The component name picks the file without regard to case.
  EXPECT_EQ(getMessage(buffer, "EVENT PLUGIN", 29, ""), 0);
  // An empty string for %s leaves just "Event memory."
  EXPECT_STREQ(buffer, "Event memory.");
  EXPECT_EQ(getFragment(buffer, 10, "two"), 0);
  EXPECT_STREQ(buffer, "piece two");
  // Without arguments conversions are shown as written, never formatted.
  EXPECT_EQ(znmsg112_get_fragment(10, buffer), 0);
  EXPECT_STREQ(buffer, "piece %s");
  EXPECT_EQ(znmsg112_get_fragment(11, buffer), 0);
  // %% still collapses to one % without arguments, while other conversions, as in fragment 10,
  // stay as written.
  EXPECT_STREQ(buffer, "100% sure");
}

// Each failed lookup returns non-zero and writes a sentence naming the number, the component and
// the current locale. A null component is shown as an empty name.
TEST(CatalogLookup, ReportsWhatIsMissing) {
  TempDir dir;
  writeCatalog(dir);
  CatalogScope scope(dir);
  char buffer[kZnMsgBufferSize];
  EXPECT_NE(getMessage(buffer, "Base Services", 999), 0);
  EXPECT_STREQ(buffer, "Message 999 of component 'Base Services' is not in the catalog (locale en_US).");
  EXPECT_NE(getMessage(buffer, "No Such Plugin", 1), 0);
  EXPECT_STREQ(buffer, "Message 1 of component 'No Such Plugin' is not in the catalog (locale en_US).");
  EXPECT_NE(getMessage(buffer, nullptr, 1), 0);
  EXPECT_STREQ(buffer, "Message 1 of component '' is not in the catalog (locale en_US).");
  EXPECT_NE(znmsg112_get_fragment(-4, buffer), 0);
  EXPECT_STREQ(buffer, "Fragment -4 is not in the catalog (locale en_US).");
  // A null buffer is reported as a failure by both lookups.
  EXPECT_NE(getMessage(nullptr, "Base Services", 1), 0);
  EXPECT_NE(znmsg112_get_fragment(444, nullptr), 0);
}

TEST(CatalogLookup, LevelAddsPrefixAndPositionToMessagesOnly) {
  struct Row {
    const char* name;
    std::optional<std::string> level;
    const char* message;
  } rows[] = {
      {"unset", std::nullopt, "Open 'a.txt' failed with 5."},
      {"0", "0", "Open 'a.txt' failed with 5."},
      {"1", "1", "[Base Services 2] Open 'a.txt' failed with 5."},
      {"2", "2", "[Base Services 2] Open 'a.txt' failed with 5. (caller.cc:77)"},
      {"unknown value counts as 0", "7", "Open 'a.txt' failed with 5."},
      {"not a number counts as 0", "high", "Open 'a.txt' failed with 5."},
  };
  TempDir dir;
  writeCatalog(dir);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row builds a fresh scope, so each initialise reads the level again.
    CatalogScope scope(dir, std::nullopt, row.level);
    EXPECT_EQ(message("Base Services", 2), row.message);
    char buffer[kZnMsgBufferSize];
    EXPECT_EQ(getFragment(buffer, 10, "x"), 0);
    EXPECT_STREQ(buffer, "piece x");
  }
}

// capacity is the buffer size less one byte for the terminating zero. A multi-byte sequence that
// would not fit whole is dropped completely. With capacity-1 'a's and a two-byte sequence, only
// one byte is left, so the output ends after the 'a's.
TEST(CatalogLookup, CutsLongTextsToTheBufferAtACharacterBoundary) {
  TempDir dir;
  writeCatalog(dir);
  const int capacity = kZnMsgBufferSize - 1;
  struct Row {
    const char* name;
    std::string argument;
    std::string expected;
  } rows[] = {
      {"fits exactly", std::string(capacity, 'a'), std::string(capacity, 'a')},
      {"one byte too long", std::string(capacity + 1, 'a'), std::string(capacity, 'a')},
      {"far too long", std::string(5000, 'b'), std::string(capacity, 'b')},
      {"two-byte character across the end", std::string(capacity - 1, 'a') + "\xC3\xA9",
       std::string(capacity - 1, 'a')},
      {"three-byte character across the end", std::string(capacity - 2, 'a') + "\xE2\x82\xAC!",
       std::string(capacity - 2, 'a')},
      {"character ending at the end", std::string(capacity - 2, 'a') + "\xC3\xA9!",
       std::string(capacity - 2, 'a') + "\xC3\xA9"},
  };
  CatalogScope scope(dir);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The vector is 64 bytes longer than the buffer size and filled with 'Z', so any write past
    // kZnMsgBufferSize shows up as a changed guard byte.
    std::vector<char> buffer(kZnMsgBufferSize + 64, 'Z');
    EXPECT_EQ(getMessage(buffer.data(), "Base Services", 4, row.argument.c_str()), 0);
    EXPECT_EQ(std::string(buffer.data()), row.expected);
    for (size_t i = kZnMsgBufferSize; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'Z') << "written past the end";
  }
}

// At level 2, a 3000-character argument fills all kZnMsgBufferSize-1 bytes. The prefix is still
// written first, and no part of the position suffix appears.
TEST(CatalogLookup, PositionSuffixIsDroppedWhenTheTextFillsTheBuffer) {
  TempDir dir;
  writeCatalog(dir);
  CatalogScope scope(dir, std::nullopt, "2");
  const std::string longText(3000, 'c');
  const std::string text = message("Base Services", 4, longText.c_str());
  EXPECT_EQ(text.size(), size_t{kZnMsgBufferSize - 1});
  // rfind with position 0 checks that the text starts with the prefix.
  EXPECT_EQ(text.rfind("[Base Services 4] ccc", 0), 0u);
  EXPECT_EQ(text.find("caller.cc"), std::string::npos);
}

// The lines with a bad number, no text or a repeated number must not stop the lines after them
// from loading. A repeated number keeps its first text, and a CR before the line end is dropped.
// Texts 25 to 28 hold conversions the catalog will not format, so they come back verbatim even
// though an argument is passed.
TEST(CatalogFile, SkipsMalformedLinesAndNeverFormatsUnsafeTexts) {
  TempDir dir;
  writeFile(dir.path() / "en_US" / "base_services.msg",
            "\xEF\xBB\xBF"
            "20\tafter a byte-order mark\n"
            "  # an indented comment\n"
            "\n"
            "21 separated by spaces\n"
            "22\n"
            "abc\tnot a number\n"
            "99999999999\tnumber too large\n"
            "-5\tnegative number\n"
            "23\tfirst definition\n"
            "23\tsecond definition\n"
            "24\tWindows line end\r\n"
            "25\tcounts %n bytes\n"
            "26\tpositional %1$s\n"
            "27\twide %I64i\n"
            "28\tends in %\n"
            "29\tlast line without a line end");
  CatalogScope scope(dir);
  struct Row {
    int number;
    const char* expected;  // null: not in the catalog
  } rows[] = {
      {20, "after a byte-order mark"}, {21, "separated by spaces"}, {22, nullptr},
      {23, "first definition"},        {24, "Windows line end"},    {25, "counts %n bytes"},
      {26, "positional %1$s"},         {27, "wide %I64i"},          {28, "ends in %"},
      {29, "last line without a line end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    char buffer[kZnMsgBufferSize];
    // The argument would be read by a formatted %n or %1$s; unsafe texts
    // must come back as written instead.
    const int result = getMessage(buffer, "Base Services", row.number, "arg");
    // A null expectation marks a line that was not loaded: 22 has a number but no text.
    if (row.expected == nullptr) {
      EXPECT_NE(result, 0);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_STREQ(buffer, row.expected);
    }
  }
}

// Lookups try the de_DE file first and then en_US, deciding file by file and number by number.
TEST(CatalogLocale, FallsBackToEnglishPerFileAndPerNumber) {
  TempDir dir;
  writeCatalog(dir);
  CatalogScope scope(dir, "de_DE");
  EXPECT_EQ(message("Base Services", 1), "Einfacher Text.");
  // Message 4 is translated with the same single %s, so the German text is used and given the
  // argument.
  EXPECT_EQ(message("Base Services", 4, "Hallo"), "Hallo!");
  // Translated with other conversions than en_US: the en_US text is used.
  EXPECT_EQ(message("Base Services", 2), "Open 'a.txt' failed with 5.");
  // Missing from the translation, and a file the locale does not have.
  EXPECT_EQ(message("Base Services", 3), "Tab\there\nnext, backslash \\ and 100% done.");
  // de_DE has no event_plugin.msg, so the en_US file serves the whole component.
  EXPECT_EQ(message("Event Plugin", 29, ""), "Event memory.");
  // The sentence names de_DE, the selected locale, even though both locales were searched.
  EXPECT_EQ(message("Base Services", 999),
            "Message 999 of component 'Base Services' is not in the catalog (locale de_DE).");
}

// Each of these settings leaves en_US selected: a locale with no catalog files, a name that leaves
// the location folder, an empty name and the current folder. The locale named in the
// missing-message sentence shows which one is in use.
TEST(CatalogLocale, UnusableLocaleSettingFallsBackToEnglish) {
  TempDir dir;
  writeCatalog(dir);
  for (const char* locale : {"fr_FR", "../de_DE", "", "."}) {
    SCOPED_TRACE(locale);
    CatalogScope scope(dir, locale);
    EXPECT_EQ(message("Base Services", 1), "Plain text.");
    EXPECT_EQ(message("Base Services", 999),
              "Message 999 of component 'Base Services' is not in the catalog (locale en_US).");
  }
}

// With only de_DE present, initialise succeeds on that locale alone. Switching to the absent en_US
// fails and keeps de_DE current.
TEST(CatalogLocale, LocationWithoutEnglishServesTheLocaleAlone) {
  TempDir dir;
  writeFile(dir.path() / "de_DE" / "base_services.msg", "1\tNur Deutsch.\n");
  CatalogScope scope(dir, "de_DE");
  EXPECT_EQ(message("Base Services", 1), "Nur Deutsch.");
  EXPECT_NE(znmsg112_set_locale("en_US"), 0);
  EXPECT_EQ(message("Base Services", 1), "Nur Deutsch.");
}

// The fr_FR folder exists but holds only a .txt file, so it is refused just like names that are
// absent or contain path parts.
TEST(CatalogLocale, SetLocaleSwitchesOrKeepsTheCurrentLocale) {
  TempDir dir;
  writeCatalog(dir);
  writeFile(dir.path() / "fr_FR" / "notes.txt", "no catalog files here\n");
  CatalogScope scope(dir);
  EXPECT_EQ(znmsg112_set_locale("de_DE"), 0);
  EXPECT_EQ(message("Base Services", 1), "Einfacher Text.");
  EXPECT_EQ(message("Base Services", 2), "Open 'a.txt' failed with 5.");
  for (const char* bad : {"fr_FR", "xx_XX", "../de_DE", "de_DE/", "", ".."}) {
    SCOPED_TRACE(bad);
    // Each refused name returns non-zero and leaves de_DE current, as the German text of message 1
    // shows.
    EXPECT_NE(znmsg112_set_locale(bad), 0);
    EXPECT_EQ(message("Base Services", 1), "Einfacher Text.");
  }
  EXPECT_NE(znmsg112_set_locale(nullptr), 0);
  EXPECT_EQ(znmsg112_set_locale("en_US"), 0);
  EXPECT_EQ(message("Base Services", 1), "Plain text.");
}

// Initialises on the catalog in the source tree and checks that fragment 444 and message 444
// exist. Message 1353 takes two strings, the path and then the reason. Without a CatalogScope, the
// test terminates the catalog itself.
TEST(CatalogShipped, AnswersTheStartUpProbe) {
  ScopedEnv env({{"ZENARO_ERROR_LOCATION", std::string(ZNB_SOURCE_DIR) + "/share/msg"},
                 {"ZENARO_ERROR_LOCALE", std::nullopt},
                 {"ZENARO_ERROR_LEVEL", std::nullopt}});
  const char* error = nullptr;
  ASSERT_EQ(znmsg112_initialize(&error), 0) << error;
  char buffer[kZnMsgBufferSize];
  EXPECT_EQ(znmsg112_get_fragment(444, buffer), 0) << buffer;
  EXPECT_EQ(getMessage(buffer, "Base Services", 444), 0) << buffer;
  EXPECT_EQ(getMessage(buffer, "Base Services", 1353, "/tmp/x", "Path is a directory"), 0);
  EXPECT_STREQ(buffer, "Cannot open the file '/tmp/x': Path is a directory");
  znmsg112_terminate();
}

// Eight threads each make 2000 pairs of lookups, with arguments unique to the thread and the
// iteration. Any text that mixes in another thread's arguments, and any failed fragment, counts as
// wrong.
TEST(CatalogConcurrency, ParallelLookupsGiveWholeTexts) {
  TempDir dir;
  writeCatalog(dir);
  CatalogScope scope(dir);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop variable changes while the threads still run.
    threads.emplace_back([&, t] {
      char buffer[kZnMsgBufferSize];
      for (int i = 0; i < 2000; ++i) {
        const std::string name = "file" + std::to_string(t);
        getMessage(buffer, "Base Services", 2, name.c_str(), i);
        if (std::string(buffer) != "Open '" + name + "' failed with " + std::to_string(i) + ".") ++wrong;
        if (getFragment(buffer, 10, "p") != 0 || std::strcmp(buffer, "piece p") != 0) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Readers run while the main thread switches the locale 200 times. Message 1 may come back in
// either language, but message 2 must always be the en_US text.
TEST(CatalogConcurrency, LookupsStayWholeWhileTheLocaleSwitches) {
  TempDir dir;
  writeCatalog(dir);
  CatalogScope scope(dir);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      char buffer[kZnMsgBufferSize];
      while (!stop.load()) {
        getMessage(buffer, "Base Services", 1);
        if (std::strcmp(buffer, "Plain text.") != 0 && std::strcmp(buffer, "Einfacher Text.") != 0) ++wrong;
        // Never the German text of 2: it reads other arguments.
        getMessage(buffer, "Base Services", 2, "f", 1);
        if (std::strcmp(buffer, "Open 'f' failed with 1.") != 0) ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(znmsg112_set_locale(i % 2 == 0 ? "de_DE" : "en_US"), 0);
  }
  // Readers loop until stop is set, so they are stopped only after all the switches. They are
  // joined before the counter is read.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
