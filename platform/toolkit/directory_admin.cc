// The dkDirectory... administration calls over a directory back end.

#include <string>
#include <string_view>

#include "directory_backend.h"
#include "hvtk_admin.h"

// The handle given out by the open calls; error holds the text of the latest call made through it.
struct DkDirectory {
  std::shared_ptr<hvtk::DirectoryBackend> backend;  // null for a handle that only carries an open failure
  std::string error;
};

namespace {

// The failure text of the latest open attempt on this thread, readable even when no handle was
// produced.
thread_local std::string lastOpenError;

// A null text becomes an empty string, so the back end receives "" for a missing name and decides
// whether that fails.
std::string text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// A password goes straight into a Secret: no plain copy is left behind.
hvtk::Secret secret(const char* value) {
  return value != nullptr ? hvtk::Secret(std::string_view(value)) : hvtk::Secret();
}

// Runs `call` on the handle's back end, keeping its failure text: 0 on
// success, 1 on failure.
template <typename Call>
int onDirectory(DkDirectory* directory, Call&& call) {
  // A null handle has nowhere to keep a message, so it fails with no text.
  if (directory == nullptr) return 1;
  // Cleared first so that a success leaves an empty message rather than the text of an earlier
  // failure.
  directory->error.clear();
  // A handle whose open failed reaches this point; its open error was cleared above and is
  // replaced by this text.
  if (!directory->backend) {
    directory->error = "The directory is not open.";
    return 1;
  }
  // Only std::bad_alloc is caught; a false return from the call brings its own text through the
  // error pointer.
  try {
    return call(*directory->backend, &directory->error) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    directory->error = "Not enough memory.";
    return 1;
  }
}

// Both open calls end here. A handle is stored in *directory on success and on back-end failure
// alike, so the caller passes it to dkDirectoryClose even when 1 is returned; only a null
// directory argument or running out of memory leaves *directory null.
int openHandle(const char* location, bool create, const DkDirectorySettings* settings, DkDirectory** directory) {
  lastOpenError.clear();
  if (directory == nullptr) {
    lastOpenError = "No place for the directory handle was given.";
    return 1;
  }
  *directory = nullptr;
  try {
    // A null or empty location falls back to hvtk::defaultLocation().
    const std::string where =
        location != nullptr && location[0] != '\0' ? std::string(location) : hvtk::defaultLocation();
    auto* handle = new DkDirectory();
    // Creating without settings uses a default-constructed DkDirectorySettings; a plain open takes
    // none.
    const bool ok = create ? hvtk::createDirectory(where, settings != nullptr ? *settings : DkDirectorySettings(),
                                                   &handle->backend, &handle->error)
                           : hvtk::openDirectory(where, &handle->backend, &handle->error);
    // The failure text goes to the thread's last open error as well, so it can be read through
    // dkDirectoryLastOpenError as well as from the handle.
    if (!ok) lastOpenError = handle->error;
    *directory = handle;
    return ok ? 0 : 1;
  } catch (const std::bad_alloc&) {
    lastOpenError = "Not enough memory to open the directory.";
    return 1;
  }
}

}  // namespace

int dkDirectoryCreate(const char* location, const DkDirectorySettings* settings, DkDirectory** directory) {
  return openHandle(location, true, settings, directory);
}

int dkDirectoryOpen(const char* location, DkDirectory** directory) {
  return openHandle(location, false, nullptr, directory);
}

const char* dkDirectoryGetErrorMessage(DkDirectory* directory) {
  // The pointer stays valid until the next call through this handle or its close; a null handle
  // gives an empty text.
  return directory != nullptr ? directory->error.c_str() : "";
}

// The pointer stays valid until the next open attempt on this thread.
const char* dkDirectoryLastOpenError() { return lastOpenError.c_str(); }

// Deleting the handle releases its reference to the back end; a null pointer is a no-op under
// delete.
void dkDirectoryClose(DkDirectory* directory) { delete directory; }

int dkDirectoryGetSettings(DkDirectory* directory, DkDirectorySettings* settings) {
  // A null output pointer is rejected inside the lambda, so its text reaches the handle's error
  // the same way a back-end failure does.
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    if (settings == nullptr) {
      *error = "No place for the settings was given.";
      return false;
    }
    return backend.getSettings(settings, error);
  });
}

int dkDirectorySetSettings(DkDirectory* directory, const DkDirectorySettings* settings) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    if (settings == nullptr) {
      *error = "No settings were given.";
      return false;
    }
    return backend.setSettings(*settings, error);
  });
}

int dkDirectoryAddUser(DkDirectory* directory, const char* name, const char* password, const char* description,
                       const char* domain) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    // The Secret is built inside the lambda, so running out of memory while building it is
    // reported through the handle like any other failure.
    const hvtk::Secret password_ = secret(password);
    return backend.addUser(text(name), password_, text(description), text(domain), error);
  });
}

int dkDirectorySetPassword(DkDirectory* directory, const char* name, const char* password) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    const hvtk::Secret password_ = secret(password);
    return backend.setPassword(text(name), password_, error);
  });
}

int dkDirectoryUnlockUser(DkDirectory* directory, const char* name) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    return backend.unlockUser(text(name), error);
  });
}

int dkDirectorySetTrusted(DkDirectory* directory, const char* name, int trusted) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    // Any nonzero int counts as true; the flags of dkDirectoryAddDomain are read the same way.
    return backend.setTrusted(text(name), trusted != 0, error);
  });
}

int dkDirectoryAddGroup(DkDirectory* directory, const char* name, const char* description) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    return backend.addGroup(text(name), text(description), error);
  });
}

int dkDirectoryAddMember(DkDirectory* directory, const char* group, const char* member) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    return backend.addMember(text(group), text(member), error);
  });
}

int dkDirectoryAddDomain(DkDirectory* directory, const char* name, const char* description, int partOfLogin,
                         int caseSensitive, int upn) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    return backend.addDomain(hvtk::DomainRow{text(name), text(description), partOfLogin != 0, caseSensitive != 0,
                                             upn != 0},
                             error);
  });
}

int dkDirectoryAddLogin(DkDirectory* directory, const char* name, const char* description) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    return backend.addLogin(text(name), text(description), error);
  });
}

int dkDirectorySetLoginCredentials(DkDirectory* directory, const char* login, const char* domain, const char* user,
                                   const char* password) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    const hvtk::Secret password_ = secret(password);
    return backend.setLoginCredentials(text(login), text(domain), text(user), password_, error);
  });
}

int dkDirectoryAddLoginConsumer(DkDirectory* directory, const char* login, const char* consumer) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    return backend.addLoginConsumer(text(login), text(consumer), error);
  });
}

int dkDirectoryAddSubject(DkDirectory* directory, const char* name, const char* description) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    return backend.addSubject(text(name), text(description), error);
  });
}

int dkDirectoryAddServer(DkDirectory* directory, const DkServerRecord* server) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    if (server == nullptr) {
      *error = "No server was given.";
      return false;
    }
    return backend.addServer(*server, error);
  });
}

int dkDirectoryAddDeployedJob(DkDirectory* directory, const char* server, const char* path,
                              const char* deployedFile) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    return backend.addDeployedJob(text(server), text(path), text(deployedFile), error);
  });
}

// Which rows a given what yields is up to the back end's list; a null what is passed on as an
// empty text.
int dkDirectoryList(DkDirectory* directory, const char* what, std::vector<std::vector<std::string>>* rows) {
  return onDirectory(directory, [&](hvtk::DirectoryBackend& backend, std::string* error) {
    if (rows == nullptr) {
      *error = "No place for the rows was given.";
      return false;
    }
    return backend.list(text(what), rows, error);
  });
}
