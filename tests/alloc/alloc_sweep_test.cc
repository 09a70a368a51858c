// Every main path of the core library run with each of its allocations
// failing in turn, from the memory pool and from operator new: reading and
// writing configuration files and overlays, parsing each URI kind, reading
// text files, converting variants, filling resident and row-set cursors.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc/sweep.h"
#include "platform/msg/test_support.h"
#include "znb/configfile.h"
#include "znb/cursor.h"
#include "znb/datavar.h"
#include "znb/date.h"
#include "znb/message.h"
#include "znb/real.h"
#include "znb/rowset_cursor.h"
#include "znb/shared_buffer.h"
#include "znb/txtfile.h"
#include "znb/uri.h"
#include "testing/concat.h"

namespace {

using znb_test::FaultSource;
using znb_test::Operation;
using znb_test::Outcome;
using znb_test::Injection;
using znb_test::show;

// Each operation is swept once per entry, so every test runs three sweeps; the order only sets the
// order of the traced failures and of the printed run counts.
constexpr FaultSource kSources[] = {FaultSource::kPool, FaultSource::kPoolOnce, FaultSource::kNew};

// Shorthand for keys, values, names and URI texts, built the same way the tests build their paths,
// with the second argument true.
ZnbString S(const char* text) { return ZnbString(text, true); }

// Each test gets its own dir_, so the files one test writes are never seen by another. sweepAll is
// static and reaches a test's files only through what its lambdas capture.
class AllocSweep : public ::testing::Test {
 protected:
  // Sweeps `op` with each fault source in turn.
  static void sweepAll(const znb_test::Operation& op, const std::vector<std::string>& alsoAccepted = {}) {
    for (FaultSource source : kSources) {
      // Tags any failure raised inside the sweep with the source that was active, and the line
      // after it prints how many runs that source needed.
      SCOPED_TRACE(znb_test::sourceName(source));
      const int runs = znb_test::sweep(source, op, alsoAccepted);
      std::printf("  %s: %d runs\n", znb_test::sourceName(source), runs);
    }
  }

  // The test's scratch directory; `dir_ / name` yields a std::string path used for both input and
  // output files.
  znb_test::TempDir dir_;
};

// ---- Configuration files ---------------------------------------------------

// Comments, blank and plain lines, a repeated key, and values long enough to
// leave the smallest pool class.
const char kConfigText[] =
    "# settings of the test\n"
    "\n"
    "#the temp folder\n"
    "BASE/TEMP = /tmp/some/where\n"
    "plain line without equals\n"
    "Key.Two=value two\n"
    "key.two = value two again, a little longer than sixty-four bytes of text\n"
    "#-DELETED OLD=1\n"
    "EMPTY =\n"
    "unicode = gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC\n";

// Builds a text of the entry count, then each key=value #comment in the order getNextEntry gives
// them, so order, values and comments all show in the outcome.
std::string render(ZnbConfigFile& cfg) {
  std::string out = std::to_string(cfg.getEntryCount()) + ":";
  ZnbString key, value;
  // getNextEntry's first argument is true only on the first call, which starts the walk over; the
  // loop ends when it returns false.
  for (bool first = true; cfg.getNextEntry(first, &key, &value); first = false) {
    out += show(key) + "=" + show(value) + " #" + show(cfg.getEntryComment(key)) + ";";
  }
  return out;
}

// The config object is built before start, and the error and rendering are taken after stop, so
// only read() runs under the injection. render then shows whatever state read() left, even after a
// failure.
TEST_F(AllocSweep, ConfigFileRead) {
  const std::string path = dir_ / "app.cfg";
  znb_test::writeFile(path, kConfigText);
  sweepAll([&](Injection& fault) {
    Outcome outcome;
    ZnbConfigFile cfg;
    fault.start();
    outcome.failed = !cfg.read(ZnbString(path.c_str(), true));
    fault.stop();
    outcome.error = cfg.getErrorMessage();
    outcome.result = render(cfg);
    return outcome;
  });
}

TEST_F(AllocSweep, ConfigFileWrite) {
  const std::string in = dir_ / "in.cfg";
  const std::string out = dir_ / "out.cfg";
  znb_test::writeFile(in, kConfigText);
  sweepAll([&](Injection& fault) {
    Outcome outcome;
    ZnbConfigFile cfg;
    // The input is read and edited before start, outside the injection; if that read fails anyway,
    // the run is reported as failed with the text "not read".
    if (!cfg.read(ZnbString(in.c_str(), true))) return Outcome{true, true, cfg.getErrorMessage(), "not read"};
    cfg.setEntry(S("ADDED/KEY"), S("added value"));
    cfg.setEntryComment(S("ADDED/KEY"), S("added\ncomment"));
    cfg.deleteEntry(S("EMPTY"));
    // Removed first so that a failed write cannot leave an earlier run's file behind; the result
    // is then only what this run wrote.
    std::remove(out.c_str());
    fault.start();
    outcome.failed = !cfg.write(ZnbString(out.c_str(), true));
    fault.stop();
    outcome.error = cfg.getErrorMessage();
    // The written file itself is the result, so a write that reports success but leaves different
    // content shows up in the outcome.
    outcome.result = znb_test::readFile(out);
    return outcome;
  });
}

// Both files read under the fault; then the merged list, and the overlay as
// an edit writes it (with memory available again).
TEST_F(AllocSweep, ConfigOverlayRead) {
  // The overlay names a base key in another case and adds a key of its own, so the merged list has
  // both an overridden entry and an overlay-only entry.
  const std::string base = dir_ / "base.cfg";
  const std::string user = dir_ / "user.cfg";
  const std::string out = dir_ / "out.cfg";
  znb_test::writeFile(base, kConfigText);
  znb_test::writeFile(user, "#mine\nbase/temp = /var/tmp\nOWN = 1\n");
  sweepAll([&](Injection& fault) {
    Outcome outcome;
    ZnbConfigOverlay cfg;
    fault.start();
    // Short-circuit: when readBase fails, readOverlay is not called at all in that run.
    outcome.failed = !cfg.readBase(ZnbString(base.c_str(), true)) || !cfg.readOverlay(ZnbString(user.c_str(), true));
    fault.stop();
    outcome.error = cfg.getErrorMessage();
    // The listing and the write below run only when both reads succeeded; a failed run keeps an
    // empty result.
    if (outcome.failed) return outcome;
    outcome.result = std::to_string(cfg.getEntryCount()) + ":";
    // Entries are fetched by index until getEntry returns false, each giving the key with its base
    // and overlay value and its comment.
    for (int i = 0;; ++i) {
      ZnbString key, baseValue, overlayValue;
      if (!cfg.getEntry(i, &key, &baseValue, &overlayValue)) break;
      outcome.result += show(key) + "=" + show(baseValue) + "|" + show(overlayValue) + " #" +
                        show(cfg.getEntryComment(key)) + ";";
    }
    // The edit and the write happen after stop, with memory available again; a write failure here
    // is reported as "not written" with the overlay's error text.
    cfg.setOverlayEntry(S("unicode"), S("x"));
    std::remove(out.c_str());
    if (!cfg.writeOverlay(ZnbString(out.c_str(), true))) return Outcome{true, true, cfg.getErrorMessage(), "not written"};
    outcome.result += znb_test::readFile(out);
    return outcome;
  });
}

// ---- URIs -------------------------------------------------------------------

std::string renderUri(ZnURI* uri) {
  // A null URI renders as "none", so a failed parse still gives a result to record.
  if (uri == nullptr) return "none";
  std::string out = show(uri->getScheme()) + show(uri->getHost()) + show(uri->getPath()) + show(uri->getQuery()) +
                    show(uri->getFragment()) + show(uri->getURIString()) + show(uri->getEscapedURIString());
  // The static_cast is chosen by isDataURI, and the one at 207 by isReposURI; the extra accessors
  // of each kind are appended after the common parts.
  if (uri->isDataURI()) {
    auto* data = static_cast<ZnDataURI*>(uri);
    out += show(data->getSourceName()) + show(data->getSourceType()) + show(data->getFirstPart()) +
           show(data->getSecondPart()) + show(data->getMiddlePart()) + show(data->getObjectName()) +
           show(data->getFileSource());
  }
  if (uri->isReposURI()) {
    auto* repos = static_cast<ZnReposURI*>(uri);
    out += show(repos->getObjectType()) + show(repos->getServer()) + show(repos->getLocalURIString()) +
           show(repos->getObjectName());
  }
  return out;
}

TEST_F(AllocSweep, UriParsing) {
  // One text for each URI kind, with escaped characters, queries and fragments so that unescaping
  // and the escaped string both allocate.
  const char* const texts[] = {
      "file://server/a%20dir/x.txt?mode=r&x=%41#frag%20ment",
      "znd://source.ODBC/first/second/mid/dle/object%20name",
      "znf://files.csv/source/first/second/mid/object",
      "znr://server/folder/sub%20folder/name(Job)",
      "hvsref://server/folder/name?ObjectType=Table&ServiceType=Data#part",
  };
  // Each text is swept on its own, with the text in the trace, so a failure names the URI kind
  // that met it.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    sweepAll([&](Injection& fault) {
      Outcome outcome;
      outcome.hasText = false;
      fault.start();
      // Only the parse itself runs under the injection; all the accessor calls that render the URI
      // happen after stop.
      ZnURI* uri = getURIFromURIString(S(text));
      fault.stop();
      outcome.failed = uri == nullptr;
      // rfind(prefix, 0) == 0 is a starts-with test. Only hvsref texts are cast to ZnHVSRefURI to
      // read their service type and other extra fields.
      if (uri != nullptr && std::string(text).rfind("hvsref", 0) == 0) {
        auto* ref = static_cast<ZnHVSRefURI*>(uri);
        outcome.result = show(ref->getServer()) + show(ref->getLocalURIString()) + show(ref->getObjectName()) +
                         show(ref->getObjectType()) + show(ref->getServiceType());
      }
      outcome.result += renderUri(uri);
      // The URI is released after rendering, on every run where the parse gave one.
      if (uri != nullptr) uri->release();
      return outcome;
    });
  }
}

// ---- Text files -------------------------------------------------------------

TEST_F(AllocSweep, TextFileRead) {
  // UTF-16 with a byte-order mark, so that every line is converted; one line
  // longer than the first read buffer.
  std::u16string text = u"\uFEFFfirst line\r\nzweite Zeile \u00E4\u00F6\u00FC\r\n";
  // 3000 'x' units make one line longer than the first read buffer, per the comment above.
  text += std::u16string(3000, u'x') + u"\r\nlast";
  std::string bytes;
  // Each UTF-16 unit is written low byte first: the mark U+FEFF becomes FF FE, and 'ä' (U+00E4)
  // becomes E4 00.
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  const std::string path = dir_ / "text.txt";
  znb_test::writeFile(path, bytes);
  // Message 29 of "Base Services", filled in with the two buffer names, is handed to the sweep as
  // the texts it also accepts for this operation.
  const std::vector<std::string> documented = {
      znb_get_message(__FILE__, __LINE__, "Base Services", 29, "(Text file read buffer)").asCstr(),
      znb_get_message(__FILE__, __LINE__, "Base Services", 29, "(Text file preread buffer)").asCstr()};
  sweepAll(
      [&](Injection& fault) {
        Outcome outcome;
        // Each line in bytes takes two bytes per UTF-16 unit, so twice that is more than the text
        // can need even after the '|' marks are added.
        outcome.result.reserve(2 * bytes.size());  // no heap use while injecting
        fault.start();
        // When open fails, its message is left in outcome.error and the run ends as failed.
        ZnbTxtFile* file = znbTxtFileOpen(path.c_str(), ZnbTxtFileRead, -1, ZnbTxtFileDetectBOM, &outcome.error);
        if (file == nullptr) {
          outcome.failed = true;
          return outcome;
        }
        char* line = nullptr;
        bool lineEnd = false;
        for (;;) {
          // A negative count is an error; a zero count with no line end ends the loop; an empty
          // line (zero count, lineEnd set) still adds '|'.
          const int n = file->readln(-1, &line, &lineEnd);
          if (n < 0) {
            outcome.failed = true;
            outcome.error = file->getErrorMessage();
            break;
          }
          if (n == 0 && !lineEnd) break;
          outcome.result.append(line, static_cast<size_t>(n));
          if (lineEnd) outcome.result.push_back('|');
        }
        // close and release come before stop, so freeing the file is inside the injection too, and
        // the file is released whether the loop ended on an error or at the end.
        file->close();
        file->release();
        fault.stop();
        return outcome;
      },
      documented);
}

// ---- Variants -----------------------------------------------------------------

ZnbReal realOf(const char* text) {
  // Parses the decimal from text outside any injection that has not yet started.
  ZnbReal r;
  r.assign(text);
  return r;
}

// What a conversion left: its result and whether it said it failed. A null
// result is running out of memory, as the variant documents it.
Outcome variantOutcome(const ZnbDatavar& v, bool converted) {
  // Builds the outcome of a conversion: it fails when setType said so, when the variant is null,
  // or when asString gives a null string.
  Outcome outcome;
  outcome.hasText = false;
  outcome.failed = !converted || v.isNull();
  // The type number goes in front of the text, so two runs that give the same text but a different
  // type give different results.
  outcome.result = std::to_string(v.type()) + ":" + show(v.asString());
  if (!outcome.failed && v.asString().isNull()) outcome.failed = true;
  return outcome;
}

// Each case builds its own variant inside the run, so no state carries from one run to the next;
// both assign and setType are under the injection.
TEST_F(AllocSweep, DatavarConversions) {
  struct Case {
    const char* name;
    Operation run;
  };
  const std::vector<Case> cases = {
      {"string to integer",
       [](Injection& fault) {
         ZnbDatavar v;
         fault.start();
         // The most negative 64-bit integer, at the very edge of the range.
         v.assign("-9223372036854775808");
         const bool ok = v.setType(ZNB_TYPE_INTEGER);
         fault.stop();
         return variantOutcome(v, ok);
       }},
      {"string to decimal",
       [](Injection& fault) {
         ZnbDatavar v;
         fault.start();
         v.assign("12345678901234567890.123456789012345678901234567890");
         const bool ok = v.setType(ZNB_TYPE_REAL);
         fault.stop();
         return variantOutcome(v, ok);
       }},
      {"string to date",
       [](Injection& fault) {
         ZnbDatavar v;
         fault.start();
         v.assign("2024-03-05T07:08:09");
         const bool ok = v.setType(ZNB_TYPE_DATE);
         fault.stop();
         return variantOutcome(v, ok);
       }},
      {"integer to string",
       [](Injection& fault) {
         ZnbDatavar v;
         fault.start();
         v.assign(int64_t{-1234567890123});
         const bool ok = v.setType(ZNB_TYPE_STRING);
         fault.stop();
         return variantOutcome(v, ok);
       }},
      {"integer to decimal",
       [](Injection& fault) {
         ZnbDatavar v;
         fault.start();
         v.assign(int64_t{1234567890123});
         const bool ok = v.setType(ZNB_TYPE_REAL);
         fault.stop();
         return variantOutcome(v, ok);
       }},
      {"decimal to string",
       [](Injection& fault) {
         ZnbDatavar v;
         fault.start();
         // A decimal of 39 fraction digits is used, so the text it turns into is long.
         v.assign(realOf("-0.000000000000000000000000000000123456789"));
         const bool ok = v.setType(ZNB_TYPE_STRING);
         fault.stop();
         return variantOutcome(v, ok);
       }},
      {"decimal to integer",
       [](Injection& fault) {
         ZnbDatavar v;
         fault.start();
         v.assign(realOf("987654321.75"));
         const bool ok = v.setType(ZNB_TYPE_INTEGER);
         fault.stop();
         return variantOutcome(v, ok);
       }},
      {"date to string",
       [](Injection& fault) {
         ZnbDatavar v;
         fault.start();
         v.assign(ZnbDate(1999, 12, 31, 23, 59, 58));
         const bool ok = v.setType(ZNB_TYPE_STRING);
         fault.stop();
         return variantOutcome(v, ok);
       }},
      {"number to text accessors",
       [](Injection& fault) {
         ZnbDatavar v;
         fault.start();
         v.assign(2.5);
         bool error = false;
         // Here assign, asReal and asString(40) all run under the injection; the outcome fails if
         // asReal sets error or the text is null.
         const ZnbReal real = v.asReal(&error);
         const ZnbString text = real.asString(40);
         fault.stop();
         // converted is passed as true, so the outcome's failure comes only from the null checks
         // inside variantOutcome and the checks on the next line.
         Outcome outcome = variantOutcome(v, true);
         outcome.failed = outcome.failed || error || text.isNull();
         outcome.result += show(text);
         return outcome;
       }},
  };
  // Each case is swept separately under its name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sweepAll(c.run);
  }
}

// ---- Resident cursors -------------------------------------------------------

constexpr int kRows = 40;
// 40 rows × 3 columns gives the 120 cells each cursor test prepares.
constexpr int kColumns = 3;

// These overloads let fillAndRead print both cell types; a datavar cell is shown with its type
// number in front.
std::string showCell(const ZnbString& s) { return show(s); }
std::string showCell(const ZnbDatavar& v) { return std::to_string(v.type()) + show(v.asString()); }

// Fills a cursor whose columns are defined with the given cells (row by
// row), then stops the injection and reads everything back;
// outcome.failed when any step said so.
template <typename Cursor, typename Cell>
Outcome fillAndRead(Cursor* c, const std::vector<Cell>& cells, Injection& fault) {
  // Injection has started before this is called, so the fill runs under it; reading back runs
  // after stop.
  Outcome outcome;
  bool ok = c->endColumns();
  for (int row = 0; row < kRows; ++row) {
    // The call comes before `&& ok`, so every row is still tried after an earlier failure; ok only
    // records that some step failed.
    ok = c->addRow() && ok;
    // setValue's result is not checked; its failures can show only through endRow, finish or the
    // values read back.
    for (int column = 0; column < kColumns; ++column) c->setValue(column, cells[row * kColumns + column]);
    ok = c->endRow() && ok;
  }
  ok = c->finish() && ok;
  fault.stop();
  outcome.failed = !ok;
  outcome.error = c->getErrorMessage();
  // Starts at -1, so the result shows -1 if getRowCount leaves it unchanged.
  int64_t count = -1;
  c->getRowCount(&count);
  outcome.result = std::to_string(count) + ":";
  for (int column = 0; column < c->getColumnCount(); ++column) outcome.result += show(c->getColumnName(column));
  c->rewind();
  // Only a return of 1 from next() counts as a row; any other value ends the walk.
  while (c->next() == 1) {
    for (int column = 0; column < kColumns; ++column) outcome.result += showCell(c->getValue(column));
  }
  return outcome;
}

// Dots grow by 30 per column: column 2 of row 3 is "row 3 column 2" followed by 60 dots, so the
// cells differ in size.
std::string cellText(int row, int column) {
  return znb::testing::concat("row ", row, " column ", column, std::string(column * 30, '.'));
}

TEST_F(AllocSweep, ResidentStringCursorFill) {
  // Borrowed texts: the cursor must make copies of its own.
  std::vector<std::string> texts;
  // Cell i goes to row i / 3 and column i % 3: cell 7 is row 2, column 1.
  for (int i = 0; i < kRows * kColumns; ++i) texts.push_back(cellText(i / kColumns, i % kColumns));
  std::vector<ZnbString> cells;
  for (const std::string& text : texts) cells.emplace_back(text.c_str(), true);
  sweepAll([&](Injection& fault) {
    fault.start();
    ZnbStringCursorCreater* c = createStringResidentCursor();
    // A cursor that cannot be created ends the run as failed, with an empty error and result.
    if (c == nullptr) return Outcome{true, false, ZnbString(), ""};
    for (const char* name : {"first", "second", "third column with a longer name"}) c->addColumn(S(name));
    Outcome outcome = fillAndRead(c, cells, fault);
    c->release();
    return outcome;
  });
}

TEST_F(AllocSweep, ResidentDatavarCursorFill) {
  // Each row holds a text, a decimal "row.125" and the integer row × 1000003; row 2 gives "2.125"
  // and 2000006.
  std::vector<ZnbDatavar> cells(kRows * kColumns);
  for (int row = 0; row < kRows; ++row) {
    cells[row * kColumns].assign(cellText(row, 0).c_str());
    cells[row * kColumns + 1].assign(realOf((std::to_string(row) + ".125").c_str()));
    cells[row * kColumns + 2].assign(int64_t{row} * 1000003);
  }
  sweepAll([&](Injection& fault) {
    fault.start();
    ZnbDatavarCursorCreater* c = createDatavarResidentCursor();
    if (c == nullptr) return Outcome{true, false, ZnbString(), ""};
    c->addColumn(S("text"), ZNB_TYPE_STRING);
    c->addColumn(S("number"), ZNB_TYPE_REAL);
    c->addColumn(S("count"), ZNB_TYPE_INTEGER);
    Outcome outcome = fillAndRead(c, cells, fault);
    c->release();
    return outcome;
  });
}

// ---- Shared buffers ---------------------------------------------------------

// A manager made and a table moved through it: making the manager fails
// whole (null), a pool short of memory keeps the buffers it made (one
// suffices here), and a buffer whose storage cannot be had is not handed
// out.
TEST_F(AllocSweep, SharedBufferRoundTrip) {
  // Three rows of two values each are filled into one buffer.
  constexpr int kBufferRows = 3;
  std::vector<ZnbDatavar> cells(kBufferRows * 2);
  for (int row = 0; row < kBufferRows; ++row) {
    cells[row * 2].assign(cellText(row, 1).c_str());
    cells[row * 2 + 1].assign(int64_t{row} * 7);
  }
  std::vector<ZnbDatavar> read(cells.size());
  sweepAll([&](Injection& fault) {
    // Reset to null each run, so a run that reads nothing shows nulls and not the values of the
    // run before it.
    for (ZnbDatavar& v : read) v.setNull();
    fault.start();
    SharedBufferManager* m = ssSharedBufferManager(2, kBufferRows, 2, 2, 1, 1);
    if (m == nullptr) return Outcome{true, false, ZnbString(), ""};
    bool ok = false;
    // When no free buffer is handed out, ok stays false and the run fails; the manager is still
    // released.
    if (SharedBuffer* w = m->takeFreeForward()) {
      // Copies share the cells' records: nothing is allocated per value.
      for (int row = 0; ZnbDatavar* values = w->nextRow(); ++row) {
        values[0] = cells[row * 2];
        values[1] = cells[row * 2 + 1];
      }
      w->done();
      SharedBuffer* r = m->waitForwardReady(nullptr);
      for (int row = 0; ZnbDatavar* values = r->nextRow(); ++row) {
        read[row * 2] = values[0];
        read[row * 2 + 1] = values[1];
      }
      r->done();
      ok = true;
    }
    // The manager is released before stop, so its teardown also runs under the injection.
    m->release();
    fault.stop();
    Outcome outcome{!ok, false, ZnbString(), ""};
    for (const ZnbDatavar& v : read) outcome.result += showCell(v);
    return outcome;
  });
}

// ---- Row-set cursors ----------------------------------------------------------

// fillAndRead goes on after a failed endColumns: its rows then have no row
// set to go to.
const std::vector<std::string> kRowSetTexts = {"Rowset missing"};

// The same fill as the resident string cursor, but through a row-set cursor, with "Rowset missing"
// also accepted.
TEST_F(AllocSweep, WlpStringCursorFill) {
  std::vector<std::string> texts;
  for (int i = 0; i < kRows * kColumns; ++i) texts.push_back(cellText(i / kColumns, i % kColumns));
  std::vector<ZnbString> cells;
  for (const std::string& text : texts) cells.emplace_back(text.c_str(), true);
  sweepAll(
      [&](Injection& fault) {
        fault.start();
        ZnbStringWlpCursor* c = createStringWlpCursor();
        if (c == nullptr) return Outcome{true, false, ZnbString(), ""};
        for (const char* name : {"first", "second", "third column with a longer name"}) c->addColumn(S(name));
        Outcome outcome = fillAndRead(c, cells, fault);
        c->release();
        return outcome;
      },
      kRowSetTexts);
}

TEST_F(AllocSweep, WlpDatavarCursorFill) {
  std::vector<ZnbDatavar> cells(kRows * kColumns);
  for (int row = 0; row < kRows; ++row) {
    cells[row * kColumns].assign(cellText(row, 0).c_str());
    cells[row * kColumns + 1].assign(realOf((std::to_string(row) + ".125").c_str()));
    // Rows whose index divides by 3 (0, 3, … 39, 14 rows) leave the count cell null.
    if (row % 3 != 0) cells[row * kColumns + 2].assign(int64_t{row} * 1000003);  // some nulls
  }
  sweepAll(
      [&](Injection& fault) {
        fault.start();
        ZnbDatavarWlpCursor* c = createDatavarWlpCursor();
        if (c == nullptr) return Outcome{true, false, ZnbString(), ""};
        c->addColumn(S("text"), ZNB_TYPE_STRING);
        c->addColumn(S("number"), ZNB_TYPE_REAL);
        c->addColumn(S("count"), ZNB_TYPE_INTEGER);
        Outcome outcome = fillAndRead(c, cells, fault);
        c->release();
        return outcome;
      },
      kRowSetTexts);
}

}  // namespace
