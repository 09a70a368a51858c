// Picks a directory back end by the scheme of a location, and shares open
// directories per location.

#include <cstdlib>
#include <map>
#include <mutex>

#include "directory_backend.h"
#include "directory_text.h"
#include "settings_private.h"
#include "ldap_directory.h"
#include "sqlite_directory.h"

namespace hvtk {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, BackendFactory> factories{
      {"sqlite", &makeSqliteDirectory}, {"ldap", &makeLdapDirectory}, {"ldaps", &makeLdapDirectory}};
  // Open directories while someone holds them: a second open of a location
  // shares the first one's connections.
  std::map<std::string, std::weak_ptr<DirectoryBackend>> open;
};

// Never destroyed: subjects may be released during the exit of the process.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

// The location with its scheme lower-cased, the scheme in *scheme; false
// with a text when there is no scheme.
bool splitScheme(const std::string& location, std::string* normalized, std::string* scheme, std::string* error) {
  const size_t separator = location.find("://");
  if (separator == std::string::npos || separator == 0) {
    *error = "The directory location '" + location + "' has no scheme; write it as sqlite:///path/directory.db.";
    return false;
  }
  *scheme = asciiLower(location.substr(0, separator));
  *normalized = *scheme + location.substr(separator);
  return true;
}

bool openOrCreate(const std::string& location, bool create, const DkDirectorySettings& settings,
                  std::shared_ptr<DirectoryBackend>* backend, std::string* error) {
  std::string normalized;
  std::string scheme;
  if (!splitScheme(location, &normalized, &scheme, error)) return false;
  Registry& r = registry();
  // Held while the back end opens, so two threads opening one location
  // share one back end.
  std::lock_guard<std::mutex> hold(r.mutex);
  const auto factory = r.factories.find(scheme);
  if (factory == r.factories.end()) {
    *error = "The directory location '" + location + "' names the unknown scheme '" + scheme + "'.";
    return false;
  }
  for (auto it = r.open.begin(); it != r.open.end();) {
    it = it->second.expired() ? r.open.erase(it) : std::next(it);
  }
  if (!create) {
    const auto found = r.open.find(normalized);
    if (found != r.open.end()) {
      if (std::shared_ptr<DirectoryBackend> shared = found->second.lock()) {
        *backend = std::move(shared);
        return true;
      }
    }
  }
  std::shared_ptr<DirectoryBackend> made;
  if (!factory->second(normalized, create, settings, &made, error)) return false;
  r.open[normalized] = made;
  *backend = std::move(made);
  return true;
}

}  // namespace

bool openDirectory(const std::string& location, std::shared_ptr<DirectoryBackend>* backend, std::string* error) {
  return openOrCreate(location, false, DkDirectorySettings(), backend, error);
}

bool createDirectory(const std::string& location, const DkDirectorySettings& settings,
                     std::shared_ptr<DirectoryBackend>* backend, std::string* error) {
  return openOrCreate(location, true, settings, backend, error);
}

std::string defaultLocation() {
  const std::string kept = hvtkAuthServerLocation();
  if (kept.find("://") != std::string::npos) return kept;
  // Without ZNEXEC_HOME the path is not absolute, and opening it says so.
  const char* home = std::getenv("ZNEXEC_HOME");
  return std::string("sqlite://") + (home != nullptr && home[0] != '\0' ? home : "$ZNEXEC_HOME") + "/etc/directory.db";
}

void registerBackend(const std::string& scheme, BackendFactory factory) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  r.factories[asciiLower(scheme)] = factory;
}

}  // namespace hvtk
