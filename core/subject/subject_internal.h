// Helpers shared by the subject functions and the directory queries.

#ifndef ZNB_CORE_SUBJECT_SUBJECT_INTERNAL_H_
#define ZNB_CORE_SUBJECT_SUBJECT_INTERNAL_H_

#include <cstdint>

#include "znb/export.h"
#include "znb/string.h"

namespace znb::subject {

// The text of a query made without a subject.
inline constexpr char kNoSubject[] = "There is not a subject.";

// Byte length of a text as the toolkit takes it (without the terminator).
inline int byteLength(const ZnbString& text) { return static_cast<int>(text.cStrSize()) - 1; }

// *out = the `length` bytes at `text` exactly (a toolkit text given by
// pointer and length, which need not be terminated); null for a null text.
// The temporary copy is wiped: such texts may be passwords. False when
// memory runs out (*out is then null).
bool copyBytes(ZnbString* out, const char* text, int length);

// Catalog message 29 of "Base Services" (memory could not be had) naming
// what was being made.
ZnbString allocationFailure(const char* what);

// How many process-wide subjects their last release has destroyed so far.
ZNB_CORE_TEST_API uint64_t processSubjectDestructions();

}  // namespace znb::subject

#endif  // ZNB_CORE_SUBJECT_SUBJECT_INTERNAL_H_
