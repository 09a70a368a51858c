// Subjects: authentication, identity, refresh, credentials and principals.

#include <pwd.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "subject_private.h"

namespace hvtk {

namespace {

// One text for every refused identity, so a caller cannot tell an unknown
// user from a wrong password or an untrusted account.
constexpr char kBadCredentials[] = "Unknown user or wrong password.";

// The name of the account the process runs under (effective uid).
bool processOwner(std::string* name, std::string* error) {
  // getpwuid_r reports ERANGE when an entry does not fit the buffer, and any nonzero result is
  // treated here as no name.
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // The reentrant call writes the entry into this local buffer, not into static storage.
  const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || found == nullptr || found->pw_name == nullptr) {
    *error = "The account the process runs under has no name.";
    return false;
  }
  *name = found->pw_name;
  return true;
}

// The resolved location, or false with *error.
bool resolveLocation(const char* location, int length, std::string* out, std::string* error) {
  // With length -1 the text is read up to its NUL. A length below -1 or an embedded NUL is
  // refused.
  if (!textArgument(location, length, out)) {
    *error = "The directory location is not a valid text.";
    return false;
  }
  // An empty or null location selects the default directory.
  if (out->empty()) *out = defaultLocation();
  if (out->find("://") == std::string::npos) {
    *error = "The directory location \"" + *out + "\" does not name a kind of directory (scheme://...).";
    return false;
  }
  return true;
}

// The text for a refused authentication.
std::string failureText(AuthFailure failure, const std::string& error) {
  // Bad credentials always get the shared text, even if the backend gave a more specific one.
  // Other failures keep their own text unless it is empty.
  return failure == AuthFailure::kBadCredentials || error.empty() ? kBadCredentials : error;
}

int authenticate(const char* location, int locationLength, const char* user, int userLength,
                 const char* password, int passwordLength, double now, ASSubject** subject) {
  std::string error;
  std::string where;
  // A bad location is returned as an argument error, inside an error subject so the caller can
  // still read the text.
  if (!resolveLocation(location, locationLength, &where, &error)) {
    *subject = errorSubject(error);
    return kSubjectBadArgument;
  }
  std::string name;
  Secret secret;
  // A NUL inside a given length is refused like a wrong password: cutting
  // the text there would authenticate a different text than was given.
  const bool validName = textArgument(user, userLength, &name);
  // A passwordLength of -1 means the password is NUL-terminated. Only an explicit positive length
  // is scanned for an inner NUL.
  if (!validName || passwordLength < -1 ||
      (password != nullptr && passwordLength > 0 && std::memchr(password, '\0', passwordLength) != nullptr)) {
    *subject = errorSubject(kBadCredentials);
    return kSubjectFailed;
  }
  // A null password leaves the secret empty.
  if (password != nullptr) secret = Secret(password, passwordLength < 0 ? std::strlen(password) : passwordLength);

  std::shared_ptr<DirectoryBackend> backend;
  // The directory is opened only after every argument has passed its checks.
  if (!openDirectory(where, &backend, &error)) {
    *subject = errorSubject(error);
    return kSubjectFailed;
  }
  UserRecord record;
  AuthFailure failure;
  // An empty user name selects the trusted account. The process owner's name is checked with the
  // directory, and no password is checked.
  const bool trustedAccount = name.empty();
  if (trustedAccount) {
    std::string owner;
    failure = processOwner(&owner, &error) ? backend->authenticateTrusted(owner, &record, &error)
                                           : AuthFailure::kBadCredentials;
  } else {
    failure = backend->authenticate(name, secret, &record, &error);
  }
  // The secret is wiped as soon as the backend has used it, before any subject is built.
  secret.wipe();
  if (failure != AuthFailure::kNone) {
    *subject = errorSubject(failureText(failure, error));
    return kSubjectFailed;
  }
  *subject = new (std::nothrow)
      ASSubject(identityOf(record, *backend, trustedAccount), backend, record.admin, now);
  // The nothrow new leaves *subject null when memory runs out, which maps to kSubjectNoMemory.
  // Building the Identity can still throw bad_alloc, and asAuthenticate catches that.
  return *subject == nullptr ? kSubjectNoMemory : kSubjectOk;
}

}  // namespace

// resolved is name@domain, or just the name when there is no domain: user "user" in domain "sales"
// gives "user@sales".
Identity identityOf(const UserRecord& user, const DirectoryBackend& backend, bool trustedAccount) {
  Identity identity;
  identity.id = user.id;
  identity.name = user.name;
  identity.domain = user.domain;
  identity.resolved = user.domain.empty() ? user.name : user.name + "@" + user.domain;
  identity.description = user.description;
  identity.uri = backend.location();
  identity.trustedAccount = trustedAccount;
  return identity;
}

ASSubject* errorSubject(const std::string& error) {
  try {
    // An error subject has no backend, and that is what usable() tests to refuse it. Its message
    // is kept in baseError.
    ASSubject* subject = new ASSubject(Identity(), nullptr, false, 0);
    subject->baseError = error;
    return subject;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Storing the message can throw bad_alloc. It is swallowed here, so the caller still gets `code`
// back.
int failOn(ASSubject* subject, const std::string& error, int code) noexcept {
  try {
    if (subject != nullptr) subject->errors->set(error);
  } catch (const std::bad_alloc&) {
  }
  return code;
}

bool usable(ASSubject* subject) {
  if (subject == nullptr) return false;
  // A null backend marks a subject from a refused authentication. Its own failure text becomes the
  // current error again.
  if (subject->backend == nullptr) {
    failOn(subject, subject->baseError.empty() ? "The subject is not authenticated." : subject->baseError);
    return false;
  }
  return true;
}

// Examples: (nullptr, 0) gives an empty text and true; (nullptr, 3) gives false; ("ab\0c", 4)
// gives false; ("abc", -1) gives "abc".
bool textArgument(const char* data, int length, std::string* out) {
  out->clear();
  if (length < -1) return false;
  if (data == nullptr) return length <= 0;
  if (length == -1) {
    out->assign(data);
    return true;
  }
  if (std::memchr(data, '\0', static_cast<size_t>(length)) != nullptr) return false;
  out->assign(data, static_cast<size_t>(length));
  return true;
}

// Only ASCII A–Z are folded. Any other byte, including each byte of a UTF-8 sequence, must match
// exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

char* copyOut(const std::string& text) {
  // The text is allocated with malloc because it crosses the C interface; the caller releases it
  // with asFreeText.
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

AuthFailure recheckUser(DirectoryBackend& backend, const Identity& identity, UserRecord* user, std::string* error) {
  // A trusted account is checked again by name through the trusted path. Other users are found
  // again by their stored id.
  const AuthFailure failure = identity.trustedAccount
                                  ? backend.authenticateTrusted(identity.name, user, error)
                                  : backend.findActiveUser(identity.id, user, error);
  // If a trusted name now resolves to a different id, it is refused as a different user.
  if (failure == AuthFailure::kNone && user->id != identity.id) {
    *error = "The user " + identity.name + " no longer exists in the directory.";
    return AuthFailure::kBadCredentials;
  }
  if (failure == AuthFailure::kBadCredentials && identity.trustedAccount) {
    *error = "The account " + identity.name + " is no longer trusted by the directory.";
  }
  return failure;
}

}  // namespace hvtk

using hvtk::failOn;
using hvtk::usable;

extern "C" {

int asAuthenticate(const char* location, int locationLength, const char* user, int userLength,
                   const char* password, int passwordLength, double now, ASSubject** subject) {
  // Without a place for the result, nothing can be reported, not even an error subject.
  if (subject == nullptr) return hvtk::kSubjectBadArgument;
  *subject = nullptr;
  try {
    return hvtk::authenticate(location, locationLength, user, userLength, password, passwordLength, now, subject);
  } catch (const std::bad_alloc&) {
    // If an error subject already exists, it is kept. Otherwise an out-of-memory error subject is
    // tried, which can itself come back null.
    if (*subject == nullptr) *subject = hvtk::errorSubject("Not enough memory to authenticate.");
    return hvtk::kSubjectNoMemory;
  }
}

const char* asSubjectGetErrorMessage(ASSubject* subject) {
  if (subject == nullptr) return nullptr;
  // An error set by a later call takes precedence over the failure text stored at authentication.
  if (const char* own = subject->errors->get()) return own;
  return subject->baseError.c_str();
}

int asSubjectNeedsConnection(ASSubject* subject) {
  if (!usable(subject)) return hvtk::kSubjectFailed;
  std::string error;
  // When ping fails, its text becomes the subject's current error. connected is set only when ping
  // succeeds.
  if (!subject->backend->ping(&error)) return failOn(subject, error);
  subject->connected = true;
  return hvtk::kSubjectOk;
}

void asSubjectDestroy(ASSubject* subject) { delete subject; }

const char* asSubjectGetID(ASSubject* subject) { return subject ? subject->identity.id.c_str() : nullptr; }
const char* asSubjectGetName(ASSubject* subject) { return subject ? subject->identity.name.c_str() : nullptr; }
const char* asSubjectGetAuthDomain(ASSubject* subject) {
  return subject ? subject->identity.domain.c_str() : nullptr;
}
const char* asSubjectGetResolved(ASSubject* subject) {
  return subject ? subject->identity.resolved.c_str() : nullptr;
}
const char* asSubjectGetDescription(ASSubject* subject) {
  return subject ? subject->identity.description.c_str() : nullptr;
}
const char* asSubjectGetURI(ASSubject* subject) { return subject ? subject->identity.uri.c_str() : nullptr; }
// authTime is atomic; asSubjectRefresh stores the new time there.
double asSubjectGetAuthTime(ASSubject* subject) { return subject ? subject->authTime.load() : 0; }
int asSubjectConnected(ASSubject* subject) { return subject && subject->connected ? 1 : 0; }
int asSubjectIsAdmin(ASSubject* subject) { return subject && subject->admin ? 1 : 0; }
// Returns 1 for the trusted account and 0 for a password login.
int asSubjectIdentityType(ASSubject* subject) { return subject && subject->identity.trustedAccount ? 1 : 0; }

int asSubjectRefresh(ASSubject* subject, double now) {
  if (!usable(subject)) return hvtk::kSubjectFailed;
  try {
    hvtk::UserRecord user;
    std::string error;
    // Refresh reads the user again and takes the admin flag from that row. On failure, admin,
    // authTime and connected keep their old values.
    if (hvtk::recheckUser(*subject->backend, subject->identity, &user, &error) != hvtk::AuthFailure::kNone) {
      return failOn(subject, error);
    }
    subject->admin = user.admin;
    subject->authTime = now;
    subject->connected = true;
    return hvtk::kSubjectOk;
  } catch (const std::bad_alloc&) {
    return failOn(subject, "Not enough memory to refresh the subject.", hvtk::kSubjectNoMemory);
  }
}

void asFreeText(char* text) {
  if (text == nullptr) return;
  // The bytes up to the first NUL are overwritten before the memory is freed.
  OPENSSL_cleanse(text, std::strlen(text));
  std::free(text);
}

// ---- Principals

int asSubjectPrincipals(ASSubject* subject, ASPrincipals** principals) {
  return hvtk::makeList(subject, principals,
                        [](ASSubject& s, std::vector<hvtk::PrincipalRow>* rows, std::string* error) {
                          // The principals listed are those of the authenticated user's id.
                          return s.backend->principals(s.identity.id, rows, error);
                        });
}

int asPrincipalsGetByDomain(ASPrincipals* principals, const char* domain, const char** user,
                            const char** password) {
  if (principals == nullptr) return hvtk::kSubjectBadArgument;
  if (domain == nullptr || user == nullptr || password == nullptr) {
    principals->error = "A null domain or output.";
    return hvtk::kSubjectBadArgument;
  }
  for (const hvtk::PrincipalRow& row : principals->rows) {
    // The first row whose domain matches, ignoring ASCII case, wins.
    if (hvtk::equalsIgnoringCase(row.domain, domain)) {
      *user = row.user.c_str();
      *password = row.password.c_str();
      // The returned pointers point into the list's rows and stay valid until asPrincipalsDestroy.
      // A success clears any earlier error text.
      principals->error.clear();
      return hvtk::kSubjectOk;
    }
  }
  // A failed search leaves *user and *password unchanged.
  principals->error = std::string("There are no credentials for the domain \"") + domain + "\".";
  return hvtk::kSubjectFailed;
}

const char* asPrincipalsGetErrorMessage(ASPrincipals* principals) {
  return principals ? principals->error.c_str() : nullptr;
}

void asPrincipalsDestroy(ASPrincipals* principals) { delete principals; }

}  // extern "C"
