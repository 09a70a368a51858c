#include "znbb.h"

// Reference counts need acquire-release ordering: the thread that sees the
// count drop below 1 must see every write the other holders made before they
// let go.
void znAtomInit(ZnAtom* atom, int32_t value) { atom->store(value, std::memory_order_relaxed); }

int32_t znAtomAdd(ZnAtom* atom) { return atom->fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t znAtomSub(ZnAtom* atom) { return atom->fetch_sub(1, std::memory_order_acq_rel) - 1; }

int32_t znAtomGet(const ZnAtom* atom) { return atom->load(std::memory_order_acquire); }
