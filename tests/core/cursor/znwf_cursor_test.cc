/*
 * Tests the string cursor that is both a C++ ZnbStringCursor and a C function table reached
 * through getCursor(). In own mode it stores rows itself, and both views read and write the same
 * columns, rows and position. attachCursor switches it to forwarding every call to an outside C
 * cursor, which it then owns and releases. The C table returns 0 for success and, for next, 0 for
 * a row and a positive value at the end. The C++ view returns 1, 0 or 2. FakeCursor records the
 * calls it receives so that forwarding order and arguments can be checked. A memory pool fault
 * hook makes one text copy fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/mempool_faults.h"
#include "znb/cursor.h"

namespace {

ZnbString S(const char* text) { return ZnbString(text, false); }

TEST(ZnwfCursor, OwnModeIsAResidentCursorSharedWithTheCTable) {
  ZnbStringZNWFCursor* c = createStringZNWFCursor();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->isResident());
  EXPECT_EQ(c->getKind(), 4);
  ZnbStringCursor* other = createStringResidentCursor();
  // This cursor kind refuses to copy from another cursor.
  EXPECT_FALSE(c->copyFrom(other));
  other->release();

  // Filled from C++ ...
  c->addColumn(S("name"));
  c->addColumn(S("ünï"));
  EXPECT_TRUE(c->endColumns());
  EXPECT_TRUE(c->addRow());
  c->setValue(0, S("Ada"));
  c->setValue(1, ZnbString());  // null travels as an empty text
  EXPECT_TRUE(c->endRow());

  // ... and from C through the same table.
  ZnwfCursor* cc = c->getCursor();
  ASSERT_NE(cc, nullptr);
  const ZnwfCursorFunctions* f = cc->functions;
  EXPECT_EQ(f->addRow(cc), 0);
  // The text is read up to its NUL, so "Grace" is stored whole despite the length of 999.
  EXPECT_EQ(f->setValue(cc, 0, "Grace", 999), 0);  // the length is not trusted
  // Column 3 is outside the two defined columns, yet the value is stored. It reads back below
  // while getColumnCount stays 2.
  EXPECT_EQ(f->setValue(cc, 3, "far", 3), 0);
  EXPECT_EQ(f->endRow(cc), 0);
  EXPECT_EQ(f->finish(cc), 0);

  EXPECT_EQ(f->getColumnCount(cc), 2);
  EXPECT_EQ(f->getRowCount(cc), 2);
  int64_t count = 0;
  EXPECT_TRUE(c->getRowCount(&count));
  EXPECT_EQ(count, 2);
  const char* text = nullptr;
  EXPECT_EQ(f->getColumnName(cc, 1, &text), 0);
  EXPECT_STREQ(text, "ünï");
  // An out-of-range column name is not an error here: it returns 0 and an empty text.
  EXPECT_EQ(f->getColumnName(cc, 9, &text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_STREQ(f->getErrorMessage(cc), "");

  EXPECT_EQ(f->rewind(cc), 0);
  // The C next returns 0 when a row is current.
  EXPECT_EQ(f->next(cc), 0);
  EXPECT_EQ(f->getValue(cc, 0, &text), 0);
  EXPECT_STREQ(text, "Ada");
  EXPECT_EQ(f->getValue(cc, 1, &text), 0);
  EXPECT_STREQ(text, "");
  // The C++ next continues from the position the C view left, so the second row is current.
  EXPECT_EQ(c->next(), 1);
  EXPECT_STREQ(c->getValue(0).asCstr(), "Grace");
  EXPECT_STREQ(c->getValue(3).asCstr(), "far");
  EXPECT_TRUE(c->getColumnName(0).compare("name", true) == 0);
  // Both views agree that the end has been reached: the C next returns 1 and the C++ next returns
  // 0.
  EXPECT_EQ(f->next(cc), 1) << "no more rows";
  EXPECT_EQ(c->next(), 0);
  EXPECT_TRUE(c->rewind());
  EXPECT_EQ(c->next(), 1);

  // Releasing the C view destroys the whole cursor (the leak checker of the
  // sanitizer build watches the rest).
  f->release(cc);
}

TEST(ZnwfCursor, HandedOutTextStaysValidUntilTheNextTextCall) {
  ZnbStringZNWFCursor* c = createStringZNWFCursor();
  c->addColumn(S("col"));
  c->addRow();
  c->setValue(0, S("value"));
  c->endRow();
  c->next();
  ZnwfCursor* cc = c->getCursor();
  const char* value = nullptr;
  // `value` points into the cursor. It is checked after the cursor changes without any further
  // text call.
  ASSERT_EQ(cc->functions->getValue(cc, 0, &value), 0);
  // The cursor changes, but no text was handed out since.
  c->addRow();
  c->setValue(0, S("other"));
  c->endRow();
  EXPECT_STREQ(value, "value");
  c->release();
}

TEST(ZnwfCursor, CTableReportsATextThatCouldNotBeCopied) {
  ZnbStringZNWFCursor* c = createStringZNWFCursor();
  ZnwfCursor* cc = c->getCursor();
  const ZnwfCursorFunctions* f = cc->functions;
  EXPECT_EQ(f->addRow(cc), 0);
  // With pool failures armed, the copy of "lost" fails. setValue still returns 0; the failure
  // surfaces at endRow as 1 with an error message. Failures are disarmed before endRow, so only
  // that copy is affected.
  znb::testing::setMemPoolFailAfter(0);
  EXPECT_EQ(f->setValue(cc, 0, "lost", 4), 0);
  znb::testing::setMemPoolFailAfter(-1);
  EXPECT_EQ(f->endRow(cc), 1);
  EXPECT_STRNE(f->getErrorMessage(cc), "");
  EXPECT_EQ(f->finish(cc), 0);
  f->release(cc);
}

// An outside C cursor with canned answers that records what it is asked.
struct FakeState {
  std::vector<std::string> calls;
  int releases = 0;
  int status = 0;  // returned by the status entries
  int rows = 3;
  int nextResult = 0;
};

// `base` comes first, so the ZnwfCursor* the cursor receives can be cast back to the FakeCursor.
struct FakeCursor {
  ZnwfCursor base;
  FakeState* state;
};

FakeState* fake(ZnwfCursor* c) { return reinterpret_cast<FakeCursor*>(c)->state; }

int fakeStatus(ZnwfCursor* c, const char* op) {
  fake(c)->calls.push_back(op);
  return fake(c)->status;
}

// Initialised by position, so the entries must follow the member order of ZnwfCursorFunctions.
// getColumnCount always answers 7 and getErrorMessage a fixed text. getRowCount, next and release
// read or change FakeState instead of logging.
const ZnwfCursorFunctions kFakeFunctions = {
    [](ZnwfCursor* c, const char* name, int bytes) {
      fake(c)->calls.push_back("addColumn " + std::string(name) + " " + std::to_string(bytes));
      return 0;
    },
    [](ZnwfCursor* c) { return fakeStatus(c, "endColumns"); },
    [](ZnwfCursor* c) { return fakeStatus(c, "finish"); },
    [](ZnwfCursor* c) { return fakeStatus(c, "endRow"); },
    [](ZnwfCursor* c, int column, const char** name) {
      *name = "outside name";
      fake(c)->calls.push_back("getColumnName " + std::to_string(column));
      return fake(c)->status;
    },
    [](ZnwfCursor*) { return "outside error"; },
    [](ZnwfCursor*) { return 7; },
    [](ZnwfCursor* c) { return fake(c)->rows; },
    [](ZnwfCursor* c, int column, const char** value) {
      *value = "outside value";
      fake(c)->calls.push_back("getValue " + std::to_string(column));
      return fake(c)->status;
    },
    [](ZnwfCursor* c) { return fakeStatus(c, "addRow"); },
    [](ZnwfCursor* c) { return fake(c)->nextResult; },
    [](ZnwfCursor* c) { ++fake(c)->releases; },
    [](ZnwfCursor* c, int column, const char* value, int bytes) {
      fake(c)->calls.push_back("setValue " + std::to_string(column) + " " + value + " " + std::to_string(bytes));
      return 0;
    },
    [](ZnwfCursor* c) { return fakeStatus(c, "rewind"); },
};

TEST(ZnwfCursor, AttachedCursorGetsEveryOperation) {
  FakeState state;
  FakeCursor outside{{&kFakeFunctions}, &state};
  ZnbStringZNWFCursor* c = createStringZNWFCursor();
  // Resident columns added before attaching do not show through afterwards.
  c->addColumn(S("resident data goes away"));
  c->attachCursor(&outside.base);
  EXPECT_FALSE(c->isResident());
  EXPECT_EQ(c->getCursor(), &outside.base);
  EXPECT_EQ(c->getKind(), 4);

  // Answered by the fake, which always reports 7 columns.
  EXPECT_EQ(c->getColumnCount(), 7);
  EXPECT_STREQ(c->getColumnName(2).asCstr(), "outside name");
  EXPECT_STREQ(c->getValue(1).asCstr(), "outside value");
  EXPECT_STREQ(c->getErrorMessage().asCstr(), "outside error");
  int64_t count = 0;
  EXPECT_TRUE(c->getRowCount(&count));
  EXPECT_EQ(count, 3);
  c->addColumn(S("ä b"));
  c->setValue(4, S("xyz"));
  EXPECT_TRUE(c->rewind());
  EXPECT_TRUE(c->addRow());
  EXPECT_TRUE(c->endRow());
  EXPECT_TRUE(c->finish());
  EXPECT_TRUE(c->endColumns());
  // Only the recording entries appear, in call order. "ä" takes two bytes, so "ä b" is passed with
  // 4 bytes and "xyz" with 3.
  EXPECT_EQ(state.calls, (std::vector<std::string>{"getColumnName 2", "getValue 1", "addColumn ä b 4",
                                                  "setValue 4 xyz 3", "rewind", "addRow", "endRow", "finish",
                                                  "endColumns"}));

  // next: 0 is a row, a positive result no more rows, a negative one an error.
  for (auto [outsideResult, expected] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{5, 0}, std::pair{-1, 2}}) {
    state.nextResult = outsideResult;
    EXPECT_EQ(c->next(), expected) << outsideResult;
  }

  // Failures of the outside cursor.
  state.status = 1;
  state.rows = -1;
  // A failing name or value entry gives a null string, not the text the fake wrote.
  EXPECT_TRUE(c->getColumnName(0).isNull());
  EXPECT_TRUE(c->getValue(0).isNull());
  EXPECT_TRUE(c->getRowCount(&count)) << "the count fails as -1, the call does not";
  EXPECT_EQ(count, -1);
  EXPECT_FALSE(c->rewind());
  EXPECT_FALSE(c->addRow());
  EXPECT_FALSE(c->endRow());
  EXPECT_FALSE(c->finish());
  EXPECT_FALSE(c->endColumns());

  // The fake has not been released while it is still attached.
  EXPECT_EQ(state.releases, 0);
  c->release();
  EXPECT_EQ(state.releases, 1) << "the attached cursor is owned";
}

TEST(ZnwfCursor, AttachingAgainReleasesThePreviousOutsideCursor) {
  FakeState first, second;
  FakeCursor a{{&kFakeFunctions}, &first};
  FakeCursor b{{&kFakeFunctions}, &second};
  ZnbStringZNWFCursor* c = createStringZNWFCursor();
  c->attachCursor(&a.base);
  c->attachCursor(&a.base);  // the one already attached: nothing happens
  c->attachCursor(nullptr);  // nothing to forward to: ignored
  EXPECT_EQ(first.releases, 0);
  EXPECT_EQ(c->getCursor(), &a.base);
  c->attachCursor(&b.base);
  // Attaching a different cursor releases the previous one exactly once, and later calls go to the
  // new one.
  EXPECT_EQ(first.releases, 1);
  EXPECT_EQ(c->getColumnCount(), 7);
  c->release();
  EXPECT_EQ(first.releases, 1);
  EXPECT_EQ(second.releases, 1);
}

TEST(ZnwfCursor, ItsEmbeddedCursorCannotBeAttachedBack) {
  FakeState state;
  FakeCursor outside{{&kFakeFunctions}, &state};
  ZnbStringZNWFCursor* c = createStringZNWFCursor();
  ZnwfCursor* embedded = c->getCursor();
  c->attachCursor(&outside.base);
  c->attachCursor(embedded);  // emptied when the outside cursor came: ignored
  EXPECT_EQ(c->getCursor(), &outside.base);
  EXPECT_EQ(c->getColumnCount(), 7);
  EXPECT_EQ(state.releases, 0);
  c->release();
  EXPECT_EQ(state.releases, 1);
}

TEST(ZnwfCursor, AttachingItsOwnCursorOrNullKeepsOwnMode) {
  ZnbStringZNWFCursor* c = createStringZNWFCursor();
  c->addColumn(S("kept"));
  // Its own embedded cursor is ignored, and so is null. The resident column defined earlier stays
  // readable.
  c->attachCursor(c->getCursor());
  c->attachCursor(nullptr);
  EXPECT_TRUE(c->isResident());
  EXPECT_STREQ(c->getColumnName(0).asCstr(), "kept");
  c->release();
}

}  // namespace
