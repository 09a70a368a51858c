// What the toolkit's own parts read from its settings.
#pragma once

#include <optional>
#include <string>

// True and *value set (nullopt for a key kept without value) when the toolkit
// key `name` was set; false otherwise.
bool hvtkKeyValue(const std::string& name, std::optional<std::string>* value);

// The value of the toolkit setting "TKN/<name>" (for example
// hvtkToolkitKey("PW_KEY_FILE")): kept under "TKN/<name>" by a direct
// caller, or under "<name>" as start-up hands the configuration's TKN/
// options over (it takes the prefix off). The first form wins when both
// are set. Same results as hvtkKeyValue.
bool hvtkToolkitKey(const std::string& name, std::optional<std::string>* value);

// The location kept by the last successful dkSetAuthServerLoc; "" when none.
std::string hvtkAuthServerLocation();

// The account kept with the authentication server's location (user and
// password as given, either may be absent).
void hvtkAuthServerAccount(std::optional<std::string>* user, std::optional<std::string>* password);
