// Durable replacement of text files: write beside, flush, rename over.

#include "core/textio/file_replacement.h"

#include <errno.h>
#include <limits.h>

#include <new>
#include <string>

#include "znb/message.h"
#include "znsys.h"

namespace znb::textio {

namespace {

constexpr char kComponent[] = "Base Services";

// Running out of memory on the way (the system layer reports ENOMEM when it
// cannot make a handle) is told as such, like every other allocation failure.
ZnbString failure(int message, const char* path, int code) {
  if (code == ENOMEM) return znb_get_message(__FILE__, __LINE__, kComponent, 444);
  const char* description = np_fio_errdesc(code);
  return znb_get_message(__FILE__, __LINE__, kComponent, message, path,  // catalog-forward
                         description != nullptr ? description : "unknown failure");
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
    if (written != length) error_ = failure(1354, target_, np_fio_syserr(file_));
    return written;
  }
  void release() override { delete this; }
  int64_t size() override { return 0; }
  int64_t seek(int64_t offset) override {
    const int64_t at = np_fio_seek64(file_, offset, 1);
    if (at < 0) error_ = failure(1354, target_, np_fio_syserr(file_));
    return at;
  }

 private:
  NpFile* file_;
  const char* target_;
  ZnbString error_;
};

// Writes the text into the open new file and flushes it; false with *error.
bool writeNewFile(NpFile* file, const char* target, const TextForm& form,
                  const std::function<bool(ZnbTxtFile*)>& fill, ZnbString* error) {
  auto* stream = new (std::nothrow) HandleStream(file, target);
  if (stream == nullptr) {
    *error = znb_get_message(__FILE__, __LINE__, kComponent, 444);
    return false;
  }
  const int flags = form.mark ? ZnbTxtFileWriteBOM : 0;
  ZnbTxtFile* text = znbTxtFileOpenStream(stream, ZnbTxtFileWrite, form.encoding, flags, error);
  if (text == nullptr) return false;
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
  if (!ok) return false;
  if (const int code = np_fio_sync(file); code != 0) {
    *error = failure(1354, target, code);
    return false;
  }
  return true;
}

}  // namespace

bool replaceTextFile(const char* path, const TextForm& form,
                     const std::function<bool(ZnbTxtFile*)>& fill, ZnbString* error) {
  char target[PATH_MAX];
  if (const int code = np_fio_resolve(path, target, sizeof target); code != 0) {
    *error = failure(1355, path, code);
    return false;
  }
  NpStatRecord old;
  const int statCode = np_fio_stat64(target, &old);
  if (statCode != 0 && statCode != ENOENT) {
    *error = failure(1355, path, statCode);
    return false;
  }
  const bool exists = statCode == 0;
  if (exists && old.type == 1) {
    *error = failure(1355, path, EISDIR);
    return false;
  }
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
    *error = failure(1355, path, named);
    return false;
  }

  NpFile* file = nullptr;
  if (const int code = np_fio_open(temporary, NP_FIO_WRITE | NP_FIO_EXCLUSIVE, &file);
      code != 0) {
    *error = failure(1355, path, code);
    return false;
  }
  bool ok = true;
  if (exists) {
    if (const int code = np_fio_chmod(file, old.status); code != 0) {
      *error = failure(1355, path, code);
      ok = false;
    }
  }
  try {
    ok = ok && writeNewFile(file, path, form, fill, error);
  } catch (...) {
    np_fio_close(file);
    np_fio_unlink(temporary);
    throw;
  }
  if (const int code = np_fio_close(file); code != 0 && ok) {
    *error = failure(1354, path, code);
    ok = false;
  }
  if (ok) {
    if (const int code = np_fio_rename(temporary, target); code != 0) {
      *error = failure(1355, path, code);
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
