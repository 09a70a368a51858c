// Binds the I/O library for tests, as library initialisation will: loads
// libznbio311.so from the directory of the running executable, creates its
// root object and makes it the process-wide one.
#pragma once

#include <string>

namespace znb::testing {

// Loads and binds once per process; later calls do nothing. Aborts the test
// run with a message when the library cannot be loaded.
void bindIOLibrary();
// Releases the root object and unbinds it (before the memory pool goes);
// the library stays loaded. Nothing happens when nothing is bound.
void releaseIOLibrary();
// The directory the I/O library was loaded from (its provider directory).
const std::string& ioLibraryDirectory();

}  // namespace znb::testing
