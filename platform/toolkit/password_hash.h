// Password hashes of the user directory: salted scrypt, the cost kept in
// each stored hash.
//
// Stored form: "$scrypt$ln=<log2 N>,r=<r>,p=<p>$<base64 salt>$<base64 key>"
// with a 16-byte random salt and a 32-byte derived key, standard base64 with
// padding.

#pragma once

#include <cstdint>
#include <string>

#include "secret.h"

namespace hvtk {

struct ScryptCost {
  int logN = 15;
  int r = 8;
  int p = 1;
};

// False with a text when the cost is outside what the directory accepts
// (log2 N 1..24, r 1..64, p 1..16, at most 1 GiB of memory).
bool checkScryptCost(const ScryptCost& cost, std::string* error);

// A new stored hash of `password` at `cost`.
bool hashPassword(const Secret& password, const ScryptCost& cost, std::string* stored, std::string* error);

// Derives a key from `password` under the salt and cost of `stored` and
// compares it in constant time. A stored text that does not parse runs the
// derivation at `fallback` against a dummy and gives false, so the time
// spent does not tell the cases apart.
bool verifyPassword(const Secret& password, const std::string& stored, const ScryptCost& fallback);

// Runs the derivation at `cost` against a dummy hash and throws the result
// away: the time of a check for a user that does not exist.
void burnPasswordCheck(const Secret& password, const ScryptCost& cost);

// Test support: how many derivations ran in this process.
uint64_t passwordDerivations();

}  // namespace hvtk
