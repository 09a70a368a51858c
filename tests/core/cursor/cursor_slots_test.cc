// The cursor interfaces are implemented outside the library too (row-set
// cursors, hosts), so the order of their virtual operations is part of the
// binary interface. These tests read each operation's slot from its
// member-function pointer: under the Itanium C++ ABI a pointer to a virtual
// function holds 1 + the byte offset of its slot in the table.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "znb/cursor.h"
#include "znb/rowset_cursor.h"

namespace {

// Reads a pointer to member as its two-word Itanium form: a function pointer or slot offset, and
// an adjustment for this.
template <typename Member>
ptrdiff_t slotOf(Member member) {
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  } rep;
  // Fails to compile where a member pointer is not two words, which the copy below requires.
  static_assert(sizeof(Member) == sizeof(Representation));
  std::memcpy(&rep, &member, sizeof rep);
  // An odd value marks a virtual function; an even one is a plain function address, reported as
  // -1.
  if ((rep.pointer & 1) == 0) return -1;  // not virtual
  // For example, on a 64-bit target a stored value of 17 gives (17 - 1) / 8 = slot 2.
  return static_cast<ptrdiff_t>((rep.pointer - 1) / sizeof(void*));
}

// Each derived interface adds its slots after its base's: cursor reading 0 to 8, appending 9 to
// 12, creating 13 to 15, then 16 to 18 for ZnbStringZNWFCursor. Moving, adding or removing any of
// them moves every later slot.
TEST(CursorSlots, StringFamilyInFixedOrder) {
  EXPECT_EQ(slotOf(&ZnbStringCursor::isResident), 0);
  EXPECT_EQ(slotOf(&ZnbStringCursor::getColumnName), 1);
  EXPECT_EQ(slotOf(&ZnbStringCursor::getColumnCount), 2);
  EXPECT_EQ(slotOf(&ZnbStringCursor::getValue), 3);
  EXPECT_EQ(slotOf(&ZnbStringCursor::getErrorMessage), 4);
  EXPECT_EQ(slotOf(&ZnbStringCursor::getRowCount), 5);
  EXPECT_EQ(slotOf(&ZnbStringCursor::next), 6);
  EXPECT_EQ(slotOf(&ZnbStringCursor::release), 7);
  EXPECT_EQ(slotOf(&ZnbStringCursor::rewind), 8);
  EXPECT_EQ(slotOf(&ZnbStringCursorAppender::addRow), 9);
  EXPECT_EQ(slotOf(&ZnbStringCursorAppender::setValue), 10);
  EXPECT_EQ(slotOf(&ZnbStringCursorAppender::endRow), 11);
  EXPECT_EQ(slotOf(&ZnbStringCursorAppender::finish), 12);
  EXPECT_EQ(slotOf(&ZnbStringCursorCreater::copyFrom), 13);
  EXPECT_EQ(slotOf(&ZnbStringCursorCreater::addColumn), 14);
  EXPECT_EQ(slotOf(&ZnbStringCursorCreater::endColumns), 15);
  EXPECT_EQ(slotOf(&ZnbStringZNWFCursor::getKind), 16);
  EXPECT_EQ(slotOf(&ZnbStringZNWFCursor::getCursor), 17);
  EXPECT_EQ(slotOf(&ZnbStringZNWFCursor::attachCursor), 18);
}

TEST(CursorSlots, DatavarFamilyInFixedOrder) {
  EXPECT_EQ(slotOf(&ZnbDatavarCursor::isResident), 0);
  EXPECT_EQ(slotOf(&ZnbDatavarCursor::getColumnName), 1);
  // getColumnType sits at slot 2, so every later datavar slot is one above its string counterpart.
  EXPECT_EQ(slotOf(&ZnbDatavarCursor::getColumnType), 2);
  EXPECT_EQ(slotOf(&ZnbDatavarCursor::getColumnCount), 3);
  EXPECT_EQ(slotOf(&ZnbDatavarCursor::getValue), 4);
  EXPECT_EQ(slotOf(&ZnbDatavarCursor::getErrorMessage), 5);
  EXPECT_EQ(slotOf(&ZnbDatavarCursor::getRowCount), 6);
  EXPECT_EQ(slotOf(&ZnbDatavarCursor::next), 7);
  EXPECT_EQ(slotOf(&ZnbDatavarCursor::release), 8);
  EXPECT_EQ(slotOf(&ZnbDatavarCursor::rewind), 9);
  EXPECT_EQ(slotOf(&ZnbDatavarCursorAppender::addRow), 10);
  EXPECT_EQ(slotOf(&ZnbDatavarCursorAppender::setValue), 11);
  EXPECT_EQ(slotOf(&ZnbDatavarCursorAppender::endRow), 12);
  EXPECT_EQ(slotOf(&ZnbDatavarCursorAppender::finish), 13);
  EXPECT_EQ(slotOf(&ZnbDatavarCursorCreater::copyFrom), 14);
  EXPECT_EQ(slotOf(&ZnbDatavarCursorCreater::addColumn), 15);
  EXPECT_EQ(slotOf(&ZnbDatavarCursorCreater::endColumns), 16);
  EXPECT_EQ(slotOf(&ZnbDatavarWlpCursor::getRowSet), 17);
  EXPECT_EQ(slotOf(&ZnbDatavarWlpCursor::setRowSet), 18);
}

// The C table: 14 pointers in a fixed order.
TEST(CursorSlots, ZnwfTableInFixedOrder) {
  // p is the size of one function pointer; the static_assert rules out extra members or padding in
  // the table.
  constexpr size_t p = sizeof(void (*)());
  static_assert(sizeof(ZnwfCursorFunctions) == 14 * p);
  // This order is its own: it matches neither virtual table, starting with addColumn and ending
  // with rewind.
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, addColumn), 0 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, endColumns), 1 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, finish), 2 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, endRow), 3 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, getColumnName), 4 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, getErrorMessage), 5 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, getColumnCount), 6 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, getRowCount), 7 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, getValue), 8 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, addRow), 9 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, next), 10 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, release), 11 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, setValue), 12 * p);
  EXPECT_EQ(offsetof(ZnwfCursorFunctions, rewind), 13 * p);
  // The table pointer must be the first member of ZnwfCursor.
  EXPECT_EQ(offsetof(ZnwfCursor, functions), 0u);
}

}  // namespace
