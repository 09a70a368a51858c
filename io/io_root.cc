// The I/O library's root object and its provider table.
//
// ZnbIOInitialize is the library's only export. The root object turns a path
// or URI into a text file or a directory listing through the provider that
// the URI's scheme selects: entry 0 of the table is the built-in provider of
// scheme "file"; entry 1 is filled the first time a URI of a known outside
// provider's scheme is opened, by loading that provider's library from the
// provider directory.

#include <cstring>
#include <strings.h>
#include <new>
#include <string>

#include "io/file_provider.h"
#include "io/text_wrapper.h"
#include "znb/message.h"
#include "znb/path.h"
#include "znb/txtfile.h"
#include "znb/uri.h"
#include "znbb.h"
#include "znsys.h"

namespace znbio {
namespace {

// A provider library's two entry points, looked up by these names.
using CreateDirectoryListingFn = ZnbDirectoryListing* (*)(ZnbIO* root, ZnURI* uri, int flags,
                                                          ZnbString* error);
using CreateRawIOFn = ZnbIORaw* (*)(ZnURI* uri, ZnbString* error);
constexpr char kCreateDirectoryListing[] = "createDirectoryListing";
constexpr char kCreateRawIO[] = "createRawIO";

// One provider. A null scheme marks a free entry.
struct ProviderEntry {
  const char* scheme;
  NpDso* library;  // null for the built-in provider
  CreateDirectoryListingFn createDirectoryListing;
  CreateRawIOFn createRawIO;
};

// The built-in provider plus room for one loaded provider.
constexpr int kProviderCount = 2;

// The outside providers the root object knows how to load: scheme (compared
// with regard to case) and library base name.
struct KnownProvider {
  const char* scheme;
  const char* baseName;
};
constexpr KnownProvider kKnownProviders[] = {{"hadoop", "znhdp13"}};

class ZnbIOImpl final : public ZnbIO {
 public:
  ZnbIOImpl(ZnLock lock, const char* providerDirectory)
      : lock_(lock), providerDirectory_(providerDirectory != nullptr ? providerDirectory : "") {}

  ZnbDirectoryListing* openDirectory(const ZnbString& path, int flags, ZnbString* error) override;
  ZnbTxtFile* openTextFile(const ZnbString& path, int mode, int encoding, int flags,
                           ZnbString* error) override;
  ZnbTxtFile* openTextStream(ZnbIORaw* raw, int mode, int encoding, int flags,
                             ZnbString* error) override;
  void release() override { delete this; }
  ~ZnbIOImpl() override;

 private:
  // The provider of the URI's scheme, or null: with *error empty when the
  // scheme has none, set when a table or a library could not be had.
  const ProviderEntry* findProvider(ZnURI* uri, ZnbString* error);
  // Loads the known provider `known` into the free entry `entry`. Called with
  // the lock held. False with *error set; the entry then stays free.
  bool loadProvider(const KnownProvider& known, ProviderEntry* entry, ZnbString* error);

  ZnLock lock_;
  // Outside the memory pool: the root object may outlive a pool (hosts
  // release it first, but test fixtures restart the pool around it).
  std::string providerDirectory_;
  ProviderEntry* providers_ = nullptr;  // guarded by lock_; allocated on first use
};

// Whether `text` is written as a URI: "://" after its first character.
bool isURIText(const char* text) {
  const char* mark = std::strstr(text, "://");
  return mark != nullptr && mark != text;
}

// Whether `text` starts with the prefix of a URI kind whose texts can be
// refused (a Hadoop text with bad settings, a work-table text with a bad
// column), so that a null URI for it is no sign of memory running out.
bool isRefusableKind(const char* text) {
  return strncasecmp(text, "hadoop://", 9) == 0 || strncasecmp(text, "znwt://", 7) == 0;
}

// Turns `path` into a URI: a URI text as such, anything else as the path of
// a file URI. Null when that fails, with *noMemory true when memory ran out
// and false when the text names a kind that makes no URI.
//
// The path of a parsed URI text lacks the "/" that follows the authority, so
// "file:///tmp/x" holds "tmp/x". A file URI's path is absolute, so such a
// URI (without a host, or with "localhost") is rebuilt with "/tmp/x";
// otherwise the file would be looked for relative to the working directory.
ZnURI* resolve(const ZnbString& path, bool* noMemory) {
  *noMemory = true;
  const ZnbString fileScheme("file", true);
  if (!isURIText(path.asCstr())) return getURI(fileScheme, ZnbString(), path);
  ZnURI* uri = getURIFromURIString(path);
  if (uri == nullptr) {
    *noMemory = !isRefusableKind(path.asCstr());
    return nullptr;
  }
  const ZnbString scheme = uri->getScheme();
  const ZnbString host = uri->getHost();
  if (scheme.compare(fileScheme, false) != 0 ||
      (host.length() != 0 && host.compare("localhost", false) != 0)) {
    return uri;
  }
  ZnbString absolute("/", true);
  bool failed = false;
  absolute.append(uri->getPath(), &failed);
  uri->release();
  return failed ? nullptr : getURI(scheme, ZnbString(), absolute);
}

bool errorIsEmpty(const ZnbString* error) { return error->length() == 0; }

ZnbIOImpl::~ZnbIOImpl() {
  if (providers_ != nullptr) {
    for (int i = 0; i < kProviderCount && providers_[i].scheme != nullptr; ++i) {
      if (providers_[i].library != nullptr) np_dso_unload(providers_[i].library);
    }
    delete[] providers_;
  }
  znLockDestroy(lock_);
}

ZnbDirectoryListing* ZnbIOImpl::openDirectory(const ZnbString& path, int flags, ZnbString* error) {
  ZnbString local;
  if (error == nullptr) error = &local;
  bool noMemory = false;
  ZnURI* uri = resolve(path, &noMemory);
  if (uri == nullptr) {
    *error = noMemory ? ZNB_MESSAGE(444) : ZNB_MESSAGE(467, path.asCstr(), -1);
    return nullptr;
  }
  ZnbDirectoryListing* listing = nullptr;
  const ProviderEntry* provider = findProvider(uri, error);
  if (provider != nullptr) {
    listing = provider->createDirectoryListing(this, uri, flags, error);
  } else if (errorIsEmpty(error)) {
    *error = ZNB_MESSAGE(467, path.asCstr(), -1);
  }
  uri->release();
  return listing;
}

ZnbTxtFile* ZnbIOImpl::openTextFile(const ZnbString& path, int mode, int encoding, int flags,
                                    ZnbString* error) {
  ZnbString local;
  if (error == nullptr) error = &local;
  bool noMemory = false;
  ZnURI* uri = resolve(path, &noMemory);
  if (uri == nullptr) {
    *error = noMemory ? ZNB_MESSAGE(444) : ZNB_MESSAGE(1455, path.asCstr());
    return nullptr;
  }
  ZnbIORaw* raw = nullptr;
  const ProviderEntry* provider = findProvider(uri, error);
  if (provider != nullptr) {
    raw = provider->createRawIO(uri, error);
  } else if (errorIsEmpty(error)) {
    *error = ZNB_MESSAGE(1455, path.asCstr());
  }
  uri->release();
  if (raw == nullptr) return nullptr;
  return openTextStream(raw, mode, encoding, flags, error);
}

ZnbTxtFile* ZnbIOImpl::openTextStream(ZnbIORaw* raw, int mode, int encoding, int flags,
                                      ZnbString* error) {
  return openTextLayer(this, raw, mode, encoding, flags, error);
}

const ProviderEntry* ZnbIOImpl::findProvider(ZnURI* uri, ZnbString* error) {
  *error = ZnbString("", true);
  const ZnbString scheme = uri->getScheme();
  znLockGet(lock_, 1, 1);
  const ProviderEntry* result = nullptr;
  if (providers_ == nullptr) {
    providers_ = new (std::nothrow) ProviderEntry[kProviderCount]();
    if (providers_ == nullptr) {
      znLockRelease(lock_);
      *error = ZNB_MESSAGE(444);
      return nullptr;
    }
    providers_[0] = {"file", nullptr, &createFileDirectoryListing, &createFileRawIO};
  }
  ProviderEntry* freeEntry = nullptr;
  for (int i = 0; i < kProviderCount; ++i) {
    if (providers_[i].scheme == nullptr) {
      freeEntry = &providers_[i];
      break;
    }
    if (scheme.compare(providers_[i].scheme, false) == 0) {
      result = &providers_[i];
      break;
    }
  }
  if (result == nullptr && freeEntry != nullptr) {
    for (const KnownProvider& known : kKnownProviders) {
      if (std::strcmp(scheme.asCstr(), known.scheme) != 0) continue;
      if (loadProvider(known, freeEntry, error)) result = freeEntry;
      break;
    }
  }
  znLockRelease(lock_);
  return result;
}

bool ZnbIOImpl::loadProvider(const KnownProvider& known, ProviderEntry* entry, ZnbString* error) {
  char fileName[256];
  if (np_dso_mkfname(known.baseName, fileName, 255) != 0) fileName[0] = '\0';
  const ZnbString path =
      znbConcatPath(ZnbString(providerDirectory_.c_str(), true), ZnbString(fileName, true));
  NpDso* library = nullptr;
  const int status = np_dso_load(path.asCstr(), NP_DSO_NOW, &library);
  if (status != 0) {
    if (status == NP_DSO_LOAD_FAILED && library != nullptr) {
      *error = ZnbString(np_dso_loaderr(library), false);
    }
    if (errorIsEmpty(error)) {
      *error = ZnbString("Error loaded IO library ", true);
      error->append(path);
    }
    if (library != nullptr) np_dso_unload(library);
    return false;
  }
  auto* createListing = reinterpret_cast<CreateDirectoryListingFn>(
      np_dso_getsym(library, kCreateDirectoryListing));
  auto* createRaw = reinterpret_cast<CreateRawIOFn>(np_dso_getsym(library, kCreateRawIO));
  if (createListing == nullptr || createRaw == nullptr) {
    *error = ZnbString("Failed to locate IO provider entry.", true);
    np_dso_unload(library);
    return false;
  }
  *entry = {known.scheme, library, createListing, createRaw};
  return true;
}

}  // namespace
}  // namespace znbio

// Creates the root object; `providerDirectory` is where provider libraries
// are loaded from. Null only when the object (or its lock) cannot be made.
extern "C" __attribute__((visibility("default"))) ZnbIO* ZnbIOInitialize(
    const char* providerDirectory) {
  ZnLock lock = znLockCreate(0, 0);
  if (lock == nullptr) return nullptr;
  // Nothing may be thrown across this entry: running out of memory gives null.
  try {
    return new znbio::ZnbIOImpl(lock, providerDirectory);
  } catch (const std::bad_alloc&) {
    znLockDestroy(lock);
    return nullptr;
  }
}
