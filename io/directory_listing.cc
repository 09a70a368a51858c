// ZnbDirectoryListingImpl: the directory listing of the built-in provider,
// and the provider's listing factory.

#include <cerrno>
#include <ctime>
#include <memory>
#include <new>

#include "io/file_provider.h"
#include "znb/date.h"
#include "znb/message.h"
#include "znb/path.h"
#include "znb/txtfile.h"
#include "znb/uri.h"
#include "znsys.h"

namespace znbio {
namespace {

// Listing flags of the interface and the system layer's directory flags.
constexpr int kListDotEntries = static_cast<int>(0x80000000u);
constexpr int kListHidden = 0x40000000;

// Maps the interface's listing flags onto the system layer's directory flags: files and
// directories are always listed, dot entries and hidden entries only when their bit is set, so
// flags 0x40000000 gives NP_DIR_FILES | NP_DIR_DIRS | NP_DIR_HIDDEN.
int layerFlags(int flags) {
  int result = NP_DIR_FILES | NP_DIR_DIRS;
  if ((flags & kListDotEntries) != 0) result |= NP_DIR_DOTS;
  if ((flags & kListHidden) != 0) result |= NP_DIR_HIDDEN;
  return result;
}

// A listing over one directory, made closed: open must succeed before next, and each successful
// next refreshes the path, name, date, time and status word that the getters return.
class ZnbDirectoryListingImpl final : public ZnbDirectoryListing {
 public:
  ZnbDirectoryListingImpl(ZnbIO* root, const ZnbString& path, int flags)
      : root_(root), path_(path), flags_(flags) {}
  virtual ~ZnbDirectoryListingImpl();

  // Opens the listing; false with the reason in *error.
  bool open(ZnbString* error);

  ZnbString concatPath(const ZnbString& directory, const ZnbString& name) override {
    return znbConcatPath(directory, name);
  }
  ZnbString getErrorMessage() override { return error_; }
  ZnbString getPath() override { return ZnbString(entry_.get(), false); }
  ZnbString getName() override { return name_; }
  int getStatusWord() override { return static_cast<int>(status_); }
  ZnbDate getDate() override { return date_; }
  int getTime() override { return time_; }
  bool isDirectory() override { return directory_; }
  bool isReadOnly() override;
  bool next() override;
  ZnbTxtFile* openTextFile(int mode, int encoding, int flags, ZnbString* error) override {
    return root_->openTextFile(getPath(), mode, encoding, flags, error);
  }
  ZnbString parsePath(const ZnbString& path, ZnbString* name) override {
    return znbParsePath(path, name);
  }
  void release() override { delete this; }

 private:
  ZnbIO* root_;
  ZnbString path_;
  int flags_;
  NpDir* dir_ = nullptr;
  size_t entrySize_ = 0;
  std::unique_ptr<char[]> entry_;  // the current entry's full path
  ZnbString error_;
  ZnbString name_;
  bool directory_ = false;
  ZnbDate date_;
  int32_t time_ = 0;
  uint32_t status_ = 0;
};

ZnbDirectoryListingImpl::~ZnbDirectoryListingImpl() {
  if (dir_ != nullptr) np_dir_close(dir_);
}

bool ZnbDirectoryListingImpl::open(ZnbString* error) {
  // One byte beyond the layer's path length for the terminator; the first byte is cleared so
  // getPath is empty before the first next, and the last so a path of full length still ends.
  entrySize_ = np_dir_pathlen() + 1;
  entry_.reset(new (std::nothrow) char[entrySize_]);
  if (entry_ == nullptr) {
    *error = ZNB_MESSAGE(444);
    return false;
  }
  entry_[0] = '\0';
  entry_[entrySize_ - 1] = '\0';
  const int status = np_dir_open(path_.asCstr(), layerFlags(flags_), &dir_);
  switch (status) {
    case 0:
      return true;
    case NP_DIR_NOT_FOUND:
      *error = ZNB_MESSAGE(445, path_.asCstr());
      break;
    case NP_DIR_NOT_A_DIR:
      *error = ZNB_MESSAGE(446, path_.asCstr());
      break;
    case NP_DIR_ACCESS:
      *error = ZNB_MESSAGE(447, path_.asCstr());
      break;
    // A system error code offset by NP_DIR_SYSERR_BASE: ENOMEM gets message 444, as a failed
    // allocation does.
    case NP_DIR_SYSERR_BASE + ENOMEM:
      *error = ZNB_MESSAGE(444);
      break;
    default:
      *error = ZNB_MESSAGE(467, path_.asCstr(), status);
      break;
  }
  // Cleared on each failure so that the destructor never closes a directory that did not open.
  dir_ = nullptr;
  return false;
}

bool ZnbDirectoryListingImpl::next() {
  NpStatRecord record;
  const int status = np_dir_next_stat(dir_, entry_.get(), entrySize_, &record);
  if (status != 0) {
    // Any failure, the end of the listing included, empties the entry path; the end leaves an
    // empty error text, and other failures leave the layer's description when it has one.
    entry_[0] = '\0';
    const char* description = status == NP_DIR_END ? nullptr : np_dir_errdesc(status);
    if (status == NP_DIR_SYSERR_BASE + ENOMEM) {
      error_ = ZNB_MESSAGE(444);
    } else {
      error_ = description != nullptr ? ZnbString(description, false) : ZnbString("", true);
    }
    return false;
  }
  directory_ = record.type == 1;
  // The 64-bit time, so that dates after 2038 convert too.
  const std::time_t seconds = static_cast<std::time_t>(record.mtime);
  std::tm local;
  if (localtime_r(&seconds, &local) != nullptr) {
    date_ = ZnbDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec);
  } else {
    // A modification time that localtime_r cannot convert gives a default date instead of stale
    // values.
    date_ = ZnbDate();
  }
  time_ = record.time;
  status_ = record.status;
  // Splits the new path so that name_ receives its name part.
  parsePath(getPath(), &name_);
  return true;
}

// Any failed open counts as read-only, so an entry that has vanished since next also reads as
// read-only.
bool ZnbDirectoryListingImpl::isReadOnly() {
  // A write probe: opens for writing without creating, then closes.
  return np_fio_open(entry_.get(), NP_FIO_UNBUFFERED | NP_FIO_WRITE, nullptr) != 0;
}

}  // namespace

ZnbDirectoryListing* createFileDirectoryListing(ZnbIO* root, ZnURI* uri, int flags,
                                                ZnbString* error) {
  ZnbString local;
  // A null error pointer is pointed at a local, so open and the messages below can always write to
  // it.
  if (error == nullptr) error = &local;
  auto* listing = new (std::nothrow) ZnbDirectoryListingImpl(root, uri->getPath(), flags);
  if (listing == nullptr) {
    *error = ZNB_MESSAGE(444);
    return nullptr;
  }
  if (!listing->open(error)) {
    // release deletes the listing; dir_ is null after a failed open, so nothing is closed.
    listing->release();
    return nullptr;
  }
  return listing;
}

}  // namespace znbio
