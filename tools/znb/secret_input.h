// Passwords for the znb commands. They come only from the terminal (read
// without echo) or, when standard input is not a terminal, as one line of
// standard input: never from the command line, where every user of the
// machine can read them in the process list.
#pragma once

#include <string>

#include "platform/toolkit/secret.h"

namespace znb::tool {

// Reads one password. On a terminal the prompt goes to stderr, echo is off
// while the user types, and the terminal's settings come back whatever
// happens: on success, on a read error, and on a signal (which is then
// delivered as usual once the terminal is restored; a stop signal resumes
// the read afterwards). With `confirm` a terminal user types it twice and a
// mismatch fails. From a pipe or file one line is read (its "\n" or "\r\n"
// taken off) and nothing after it, so several passwords can follow each
// other. False with a text in *error (never holding the password) on end of
// input before any byte, a NUL byte, a text over `maxBytes` (at most 8192)
// bytes, or a mismatch.
bool readSecret(const char* prompt, bool confirm, size_t maxBytes, hvtk::Secret* secret, std::string* error);

// The longest password the commands take.
constexpr size_t kMaxPassword = 4096;

// The text that refuses an argument meant to carry a password, or "" when
// `arg` is not one: "--password", "--pass", "--pw", "-p" and their
// "--password=..." forms.
std::string passwordArgumentRefusal(const std::string& arg);

}  // namespace znb::tool
