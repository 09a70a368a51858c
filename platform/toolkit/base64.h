// Base64 (RFC 4648 alphabet, with padding) for the toolkit's encoded texts:
// stored passwords and serialized subjects.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hvtk {

// The encoded size of `bytes` bytes.
inline size_t base64Size(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes base64Size(size) characters to `out` (no NUL).
void base64Encode(const unsigned char* in, size_t size, char* out);
std::string base64Encode(const unsigned char* in, size_t size);

// Strict decoding: whole groups of four, padding only at the end, and the
// bits that padding leaves over must be zero. So every encoded byte string
// has exactly one text, and no change to the text decodes to the same bytes.
bool base64Decode(const char* in, size_t size, std::vector<unsigned char>* out);

}  // namespace hvtk
