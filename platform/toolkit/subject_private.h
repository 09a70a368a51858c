// The subject object behind ASSubject and what the subject calls share:
// per-thread texts, argument checks, texts handed to the caller.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "directory_backend.h"
#include "hvtk_subject.h"

namespace hvtk {

// Result codes of the subject calls: 0 success, anything else a failure
// whose text the handle carries.
enum SubjectResult : int { kSubjectOk = 0, kSubjectFailed = 1, kSubjectBadArgument = 2, kSubjectNoMemory = 3 };

// Texts kept per thread: a thread reads back what it stored last, and the
// pointer it got stays valid until that thread stores again (entries of one
// thread are only written by that thread; the map's nodes never move).
// A thread's entries go when the thread ends, so a long-lived subject used by
// ever new threads does not grow without bound.
class PerThreadText : public std::enable_shared_from_this<PerThreadText> {
 public:
  // Always held by a shared_ptr: ending threads find it through weak ones.
  static std::shared_ptr<PerThreadText> make() { return std::shared_ptr<PerThreadText>(new PerThreadText()); }

  const char* set(std::string text);
  // This thread's text, or null when it stored none.
  const char* get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = texts_.find(std::this_thread::get_id());
    return found == texts_.end() ? nullptr : found->second.c_str();
  }
  size_t threadCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return texts_.size();
  }

 private:
  friend struct ThreadTextOwner;
  PerThreadText() = default;
  void forget(std::thread::id thread) {
    std::lock_guard<std::mutex> hold(mutex_);
    texts_.erase(thread);
  }

  mutable std::mutex mutex_;
  std::map<std::thread::id, std::string> texts_;
};

// Per thread: the PerThreadText objects this thread stored into; when the
// thread ends, its entries are erased from those still alive.
struct ThreadTextOwner {
  std::vector<std::weak_ptr<PerThreadText>> stores;
  size_t pruneAt = 16;

  void add(std::weak_ptr<PerThreadText> store) {
    if (stores.size() >= pruneAt) {
      // Drop stores that are gone, so a long-lived thread that touches many
      // short-lived subjects keeps a short list.
      stores.erase(std::remove_if(stores.begin(), stores.end(), [](const auto& w) { return w.expired(); }),
                   stores.end());
      pruneAt = 2 * stores.size() + 16;
    }
    stores.push_back(std::move(store));
  }
  ~ThreadTextOwner() {
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& weak : stores) {
      if (const auto store = weak.lock()) store->forget(self);
    }
  }
};

inline thread_local ThreadTextOwner threadTextOwner;

inline const char* PerThreadText::set(std::string text) {
  bool added = false;
  const char* kept = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto [slot, inserted] = texts_.try_emplace(std::this_thread::get_id());
    slot->second = std::move(text);
    added = inserted;
    kept = slot->second.c_str();
  }
  if (added) threadTextOwner.add(weak_from_this());
  return kept;
}

// The user a subject stands for, as fixed when it was made.
struct Identity {
  std::string id;
  std::string name;
  std::string domain;
  std::string resolved;
  std::string description;
  std::string uri;
  bool trustedAccount = false;  // the process owner, without a password
};

}  // namespace hvtk

// An authenticated subject, or (backend null) one that only carries the text
// of a failed authentication or reanimation.
struct ASSubject {
  ASSubject(hvtk::Identity identity, std::shared_ptr<hvtk::DirectoryBackend> backend, bool admin, double authTime)
      : identity(std::move(identity)), backend(std::move(backend)), admin(admin), authTime(authTime) {}

  const hvtk::Identity identity;
  const std::shared_ptr<hvtk::DirectoryBackend> backend;
  std::atomic<bool> admin;
  std::atomic<double> authTime;
  // Set by every call that got an answer from the directory after the
  // subject was made (the authentication or reanimation does not count).
  std::atomic<bool> connected{false};
  // Seen by every thread that has no text of its own: the reason an
  // error-only subject was made.
  std::string baseError;
  const std::shared_ptr<hvtk::PerThreadText> errors = hvtk::PerThreadText::make();
  const std::shared_ptr<hvtk::PerThreadText> tokens = hvtk::PerThreadText::make();
};

namespace hvtk {

// The rows of a list handle and the text of its last failure.
template <typename Row>
struct RowList {
  std::vector<Row> rows;
  std::string error;
};

}  // namespace hvtk

struct ASPrincipals : hvtk::RowList<hvtk::PrincipalRow> {};
struct ASDomains : hvtk::RowList<hvtk::DomainRow> {};
struct ASGroups : hvtk::RowList<hvtk::GroupRow> {};
struct ASSubjects : hvtk::RowList<hvtk::EntityRow> {};
struct ASPmaps : hvtk::RowList<hvtk::PmapRow> {};
struct ASServers : hvtk::RowList<DkServerRecord> {};

namespace hvtk {

constexpr char kNoSubject[] = "There is not a subject.";

// The identity for `user` of `backend`.
Identity identityOf(const UserRecord& user, const DirectoryBackend& backend, bool trustedAccount);

// A new subject carrying only `error`; null when even that cannot be made.
ASSubject* errorSubject(const std::string& error);

// Stores `error` as this thread's text on `subject` (when there is one; a
// text that cannot be stored for want of memory is dropped) and returns
// `code`.
int failOn(ASSubject* subject, const std::string& error, int code = kSubjectFailed) noexcept;

// Checks that `subject` is an authenticated one; otherwise stores a text on
// it (when there is one) and returns false.
bool usable(ASSubject* subject);

// The text of `data` with `length` bytes (-1: up to the NUL; null data is
// the empty text). False for a negative length other than -1, or for a NUL
// inside the given length.
bool textArgument(const char* data, int length, std::string* out);

// ASCII case-insensitive equality.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// A malloc'ed, NUL-terminated copy the caller frees with asFreeText; null
// when out of memory.
char* copyOut(const std::string& text);

// Checks the user behind `identity` is still active in `backend` (and, for
// the process owner, still trusted). On success *user is its current record.
AuthFailure recheckUser(DirectoryBackend& backend, const Identity& identity, UserRecord* user, std::string* error);

}  // namespace hvtk

namespace hvtk {

// Makes the list handle a subject call returns: *out is a new `List` filled
// by `fill(subject, &rows, &error)`, or one carrying the text of the
// failure (null only when no handle can be made or `out` is null).
template <typename List, typename Fill>
int makeList(ASSubject* subject, List** out, Fill fill) noexcept {
  if (out == nullptr) return failOn(subject, "No place was given for the list.", kSubjectBadArgument);
  *out = nullptr;
  try {
    std::unique_ptr<List> list(new List());
    int rc = kSubjectOk;
    std::string error;
    if (subject == nullptr) {
      list->error = kNoSubject;
      rc = kSubjectBadArgument;
    } else if (!usable(subject)) {
      list->error = asSubjectGetErrorMessage(subject);
      rc = kSubjectFailed;
    } else if (!fill(*subject, &list->rows, &error)) {
      list->rows.clear();
      list->error = error;
      rc = failOn(subject, error);
    } else {
      subject->connected = true;
    }
    *out = list.release();
    return rc;
  } catch (const std::bad_alloc&) {
    return failOn(subject, "Not enough memory for the list.", kSubjectNoMemory);
  }
}

// Reads one row of a list handle: *out = value(row) for row `index`. A
// failure (null output, index out of range) sets the handle's text.
template <typename List, typename Out, typename Value>
int rowValue(List* list, int index, Out* out, Value value) noexcept {
  if (list == nullptr) return kSubjectBadArgument;
  try {
    if (out == nullptr) {
      list->error = "No place was given for the value.";
      return kSubjectBadArgument;
    }
    if (index < 0 || static_cast<size_t>(index) >= list->rows.size()) {
      list->error = "Row " + std::to_string(index) + " is out of range: the list has " +
                    std::to_string(list->rows.size()) + " rows.";
      return kSubjectBadArgument;
    }
  } catch (const std::bad_alloc&) {
    return kSubjectNoMemory;
  }
  *out = value(list->rows[static_cast<size_t>(index)]);
  return kSubjectOk;
}

template <typename List>
int rowCount(List* list) noexcept {
  return list == nullptr ? 0 : static_cast<int>(list->rows.size());
}

}  // namespace hvtk
