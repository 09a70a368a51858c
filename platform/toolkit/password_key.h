// The installation's 32-byte password key (the key file of asEncodePW), for
// the toolkit's other keyed texts. They derive keys of their own from it, so
// one key file serves the whole installation.
#pragma once

#include <string>

// Copies the key into `key` (read from the key file on first use, which is
// created when missing). False with *error saying why when there is none.
// The caller wipes its copy.
bool hvtkPasswordKey(unsigned char key[32], std::string* error);
