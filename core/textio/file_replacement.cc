// Durable replacement of text files: write beside, flush, rename over.

#include "core/textio/file_replacement.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>

#include "znb/message.h"
#include "znsys.h"

namespace znb::textio {

namespace {

const char* describe(int code) {
  const char* description = np_fio_errdesc(code);
  return description != nullptr ? description : "unknown failure";
}

// The system layer reports ENOMEM when it cannot make a handle: told as
// running out of memory, like every other allocation failure.
ZnbString outOfMemory() { return ZNB_MESSAGE(444); }

// "Cannot write the file": the text could not be stored.
ZnbString writeFailure(const char* path, int code) {
  if (code == ENOMEM) return outOfMemory();
  return ZNB_MESSAGE(1354, path, describe(code));
}

// "Cannot replace the file": the new file could not be made or put in place.
ZnbString replaceFailure(const char* path, int code) {
  if (code == ENOMEM) return outOfMemory();
  return ZNB_MESSAGE(1355, path, describe(code));
}

// The text layer's byte stream over the new file's handle, which stays the
// caller's: closing the stream leaves it open for the flush and the rename.
// Failures name the file being replaced, not the new file's passing name.
class HandleStream final : public ZnbIORaw {
 public:
  HandleStream(NpFile* file, const char* target) : file_(file), target_(target) {}

  bool close() override { return true; }
  int read(char** /*data*/, int /*minBytes*/, int /*maxBytes*/) override { return -1; }
  ZnbString getErrorMessage() override { return error_; }
  ZnbString getName() override { return ZnbString(target_, false); }
  bool open(int /*mode*/, int /*flags*/, int* bufferSize, int* encoding) override {
    if (*bufferSize <= 0) *bufferSize = np_fio_bufsize(file_, -1);
    if (*encoding < 0) *encoding = np_lcinfo_encoding();
    return true;
  }
  int write(const char* data, int length) override {
    const int written = np_fio_putb(file_, data, length);
    if (written != length) error_ = writeFailure(target_, np_fio_syserr(file_));
    return written;
  }
  void release() override { delete this; }
  int64_t size() override { return 0; }
  int64_t seek(int64_t offset) override {
    const int64_t at = np_fio_seek64(file_, offset, 1);
    if (at < 0) error_ = writeFailure(target_, np_fio_syserr(file_));
    return at;
  }

 private:
  NpFile* file_;
  const char* target_;
  ZnbString error_;
};

int textFlags(const TextForm& form) { return form.mark ? ZnbTxtFileWriteBOM : 0; }

// Lets `fill` write into the opened text file, closes and releases it; false
// with *error.
bool fillText(ZnbTxtFile* text, const std::function<bool(ZnbTxtFile*)>& fill, ZnbString* error) {
  bool ok = false;
  try {
    ok = fill(text);
    ok = text->close() && ok;
    if (!ok) *error = text->getErrorMessage();
  } catch (...) {
    text->release();
    throw;
  }
  text->release();
  return ok;
}

// Writes the text into the open file and, for a regular file, flushes it;
// false with *error.
bool writeText(NpFile* file, const char* target, const TextForm& form,
               const std::function<bool(ZnbTxtFile*)>& fill, bool flush, ZnbString* error) {
  auto* stream = new (std::nothrow) HandleStream(file, target);
  if (stream == nullptr) {
    *error = outOfMemory();
    return false;
  }
  ZnbTxtFile* text =
      znbTxtFileOpenStream(stream, ZnbTxtFileWrite, form.encoding, textFlags(form), error);
  if (text == nullptr || !fillText(text, fill, error)) return false;
  if (const int code = flush ? np_fio_sync(file) : 0; code != 0) {
    *error = writeFailure(target, code);
    return false;
  }
  return true;
}

bool writeInPlace(const char* target, const char* path, const TextForm& form,
                  const std::function<bool(ZnbTxtFile*)>& fill, ZnbString* error) {
  NpFile* file = nullptr;
  if (const int code = np_fio_open(target, NP_FIO_WRITE | NP_FIO_TRUNCATE, &file); code != 0) {
    *error = writeFailure(path, code);
    return false;
  }
  bool ok = false;
  try {
    ok = writeText(file, path, form, fill, false, error);
  } catch (...) {
    np_fio_close(file);
    throw;
  }
  if (const int code = np_fio_close(file); code != 0 && ok) {
    *error = writeFailure(path, code);
    ok = false;
  }
  return ok;
}

// A provider's file (a path written as a URI) or a standard stream: no local
// file to replace.
bool isLocalFile(const char* path) {
  const char* scheme = std::strstr(path, "://");
  if (scheme != nullptr && scheme != path) return false;
  for (const char* stream : {"__stdin__", "__stdout__", "__stderr__"}) {
    if (std::strcmp(path, stream) == 0) return false;
  }
  return true;
}

}  // namespace

bool replaceTextFile(const char* path, const TextForm& form,
                     const std::function<bool(ZnbTxtFile*)>& fill, ZnbString* error) {
  if (!isLocalFile(path)) {
    ZnbTxtFile* text = znbTxtFileOpen(path, ZnbTxtFileWrite, form.encoding, textFlags(form), error);
    return text != nullptr && fillText(text, fill, error);
  }
  char target[PATH_MAX];
  if (const int code = np_fio_resolve(path, target, sizeof target); code != 0) {
    *error = replaceFailure(path, code);
    return false;
  }
  NpStatRecord old;
  const int statCode = np_fio_stat64(target, &old);
  if (statCode != 0 && statCode != ENOENT) {
    *error = replaceFailure(path, statCode);
    return false;
  }
  const bool exists = statCode == 0;
  if (exists && old.type == 1) {
    *error = replaceFailure(path, EISDIR);
    return false;
  }
  // A device or a pipe cannot be replaced by renaming a file over it (as a
  // privileged user that would put a plain file in place of the device); it
  // is written to as it is.
  if (exists && !S_ISREG(old.status)) return writeInPlace(target, path, form, fill, error);
  // The new file gets a hidden name beside the target: the rename must not
  // cross file systems.
  char directory[PATH_MAX];
  char name[PATH_MAX];
  char unique[24];
  char temporary[PATH_MAX];
  int named = np_fio_pparse(target, directory, sizeof directory, name, sizeof name);
  if (named == 0) named = np_uniq_s64(unique) == 0 ? 0 : EINVAL;
  if (named == 0) {
    const std::string hidden = std::string(".") + name + "." + unique + ".tmp";
    named = np_fio_pcat(directory, hidden.c_str(), temporary, sizeof temporary);
  }
  if (named != 0) {
    *error = replaceFailure(path, named);
    return false;
  }

  NpFile* file = nullptr;
  if (const int code = np_fio_open(temporary, NP_FIO_WRITE | NP_FIO_EXCLUSIVE, &file);
      code != 0) {
    *error = replaceFailure(path, code);
    return false;
  }
  bool ok = true;
  if (exists) {
    if (const int code = np_fio_copyattrs(file, target); code != 0) {
      *error = replaceFailure(path, code);
      ok = false;
    }
  }
  try {
    ok = ok && writeText(file, path, form, fill, true, error);
  } catch (...) {
    np_fio_close(file);
    np_fio_unlink(temporary);
    throw;
  }
  if (const int code = np_fio_close(file); code != 0 && ok) {
    *error = writeFailure(path, code);
    ok = false;
  }
  if (ok) {
    if (const int code = np_fio_rename(temporary, target); code != 0) {
      *error = replaceFailure(path, code);
      ok = false;
    }
  }
  if (!ok) {
    np_fio_unlink(temporary);
    return false;
  }
  np_fio_syncdir(directory);
  return true;
}

}  // namespace znb::textio
