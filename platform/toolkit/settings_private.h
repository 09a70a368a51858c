// What the toolkit's own parts read from its settings.
#pragma once

#include <optional>
#include <string>

// True and *value set (nullopt for a key kept without value) when the toolkit
// key `name` was set; false otherwise.
bool hvtkKeyValue(const std::string& name, std::optional<std::string>* value);

// The location kept by the last successful dkSetAuthServerLoc; "" when none.
std::string hvtkAuthServerLocation();
