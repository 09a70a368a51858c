// Checks of the texts a directory stores, and the ASCII case folding its
// names compare under.

#pragma once

#include <string>

namespace hvtk {

// A name (user, group, domain, login, subject, server...): valid UTF-8 of 1
// to 256 bytes without control characters. False with a text naming `field`
// ("user name") otherwise.
bool checkName(const std::string& field, const std::string& value, std::string* error);

// A free text (description, host, URL...): valid UTF-8 of at most 4096 bytes
// without control characters other than tab and line feed; may be empty.
bool checkText(const std::string& field, const std::string& value, std::string* error);

// `text` with ASCII letters lowered; other bytes unchanged.
std::string asciiLower(const std::string& text);
std::string asciiUpper(const std::string& text);

}  // namespace hvtk
