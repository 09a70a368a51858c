// Toolkit settings: keys and the authentication server's location, kept as
// given under one mutex.

#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "hvtk.h"
#include "settings_private.h"

namespace {

// The map keeps a null value apart from an absent name. dkSetKeyValue with a null value stores
// nullopt, and hvtkKeyValue then returns true with an empty optional.
struct Settings {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> keys;
  DkAuthServerSettings authServer;
};

// Never destroyed: callers may run during the exit of the process.
Settings& settings() {
  static Settings* instance = new Settings();
  return *instance;
}

std::optional<std::string> optionalText(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Writes `text` into the caller's error buffer (cut to fit) and its length.
void reportError(const char* text, char* buffer, int* length) {
  // *length is the buffer size on entry and the length of the text written on return. With no
  // buffer or a size of 0 or less, it becomes 0.
  if (length == nullptr) return;
  if (buffer == nullptr || *length <= 0) {
    *length = 0;
    return;
  }
  // snprintf returns the full text length, so a cut text gives *length - 1. For example, a size of
  // 10 and a 44-character text leave 9 characters and the terminator.
  const int written = std::snprintf(buffer, static_cast<size_t>(*length), "%s", text);
  *length = written < *length ? written : *length - 1;
}

}  // namespace

int dkSetKeyValue(const char* name, const char* value) {
  if (name == nullptr || name[0] == '\0') return 1;
  try {
    // Copies are made before taking the lock, so a bad_alloc leaves the settings unchanged.
    std::optional<std::string> kept = optionalText(value);
    std::string key(name);
    Settings& s = settings();
    std::lock_guard<std::mutex> hold(s.mutex);
    // Setting a name again replaces its value.
    s.keys.insert_or_assign(std::move(key), std::move(kept));
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

int dkSetAuthServerLoc(const char* location, const char* repositoryName, const char* user,
                       const char* password, int useSspi, char* errorBuffer, int* errorLength) {
  if (location == nullptr || location[0] == '\0') {
    reportError("No authentication server location was given.", errorBuffer, errorLength);
    return 2;
  }
  try {
    // Built fully outside the lock and moved in, so readers never see half-set server settings. A
    // null argument stays nullopt.
    DkAuthServerSettings kept;
    kept.isSet = true;
    kept.location = location;
    kept.repositoryName = optionalText(repositoryName);
    kept.user = optionalText(user);
    kept.password = optionalText(password);
    kept.useSspi = useSspi != 0;
    Settings& s = settings();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.authServer = std::move(kept);
  } catch (const std::bad_alloc&) {
    reportError("Not enough memory to keep the authentication server location.", errorBuffer, errorLength);
    return 3;
  }
  // On success the caller's error buffer is emptied and its length set to 0.
  if (errorLength != nullptr) {
    if (errorBuffer != nullptr && *errorLength > 0) errorBuffer[0] = '\0';
    *errorLength = 0;
  }
  return 0;
}

bool hvtkKeyValue(const std::string& name, std::optional<std::string>* value) {
  Settings& s = settings();
  std::lock_guard<std::mutex> hold(s.mutex);
  const auto found = s.keys.find(name);
  if (found == s.keys.end()) return false;
  if (value != nullptr) *value = found->second;
  return true;
}

bool hvtkToolkitKey(const std::string& name, std::optional<std::string>* value) {
  std::string prefixed("TKN/");
  prefixed.append(name);
  // The TKN/ form wins: with both TKN/PW_KEY_FILE and PW_KEY_FILE set, the first is returned.
  return hvtkKeyValue(prefixed, value) || hvtkKeyValue(name, value);
}

std::string hvtkAuthServerLocation() {
  Settings& s = settings();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.authServer.isSet ? s.authServer.location : std::string();
}

// Both come back nullopt while no server location is set.
void hvtkAuthServerAccount(std::optional<std::string>* user, std::optional<std::string>* password) {
  Settings& s = settings();
  std::lock_guard<std::mutex> hold(s.mutex);
  *user = s.authServer.isSet ? s.authServer.user : std::nullopt;
  *password = s.authServer.isSet ? s.authServer.password : std::nullopt;
}

bool dkTestGetKeyValue(const std::string& name, std::optional<std::string>* value) {
  return hvtkKeyValue(name, value);
}

DkAuthServerSettings dkTestGetAuthServerLoc() {
  Settings& s = settings();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.authServer;
}

void dkTestResetSettings() {
  Settings& s = settings();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.keys.clear();
  // Clears names and server settings together under one lock.
  s.authServer = DkAuthServerSettings();
}
