// ZnbIORawText: the byte stream of the built-in provider over local files
// and the three standard streams, and the provider's byte-stream factory.

#include <errno.h>
#include <cstring>
#include <memory>
#include <new>

#include "io/file_provider.h"
#include "znb/message.h"
#include "znb/txtfile.h"
#include "znb/uri.h"
#include "znsys.h"

namespace znbio {
namespace {

// The transfer size under ZnbTxtFileNoBuffer.
constexpr int kNoBufferTransfer = 8192;
// System layer open flags by open mode (append, read, write), and the
// directory-open flags of the directory test.
constexpr int kOpenFlags[] = {NP_FIO_WRITE | NP_FIO_CREATE | NP_FIO_SHARED,
                              NP_FIO_READ | NP_FIO_SHARED,
                              NP_FIO_WRITE | NP_FIO_CREATE | NP_FIO_SHARED | NP_FIO_TRUNCATE};
constexpr int kDirectoryProbe = NP_DIR_HIDDEN | NP_DIR_DIRS;
// Names of the standard streams (compared with regard to case), by number.
constexpr const char* kStandardNames[] = {"__stdin__", "__stdout__", "__stderr__"};

// The system's text for a failure code.
const char* describe(int code) {
  const char* description = np_fio_errdesc(code);
  return description != nullptr ? description : "unknown failure";
}

// A stream over a file or a standard stream. Created closed; the text layer
// opens it once, then closes and releases it.
class ZnbIORawText final : public ZnbIORaw {
 public:
  explicit ZnbIORawText(const ZnbString& name) : name_(name) {}
  ~ZnbIORawText() override { close(); }

  bool close() override;
  int read(char** data, int minBytes, int maxBytes) override;
  ZnbString getErrorMessage() override { return error_; }
  ZnbString getName() override { return name_; }
  bool open(int mode, int flags, int* bufferSize, int* encoding) override;
  int write(const char* data, int length) override;
  void release() override { delete this; }
  int64_t size() override;
  int64_t seek(int64_t offset) override;

 private:
  // The standard stream `name_` names (0 to 2), or -1.
  int standardStream() const;
  bool openFile(int mode, int flags);
  ZnbString readFailure(int code) const;
  ZnbString writeFailure(int code) const;

  NpFile* file_ = nullptr;
  ZnbString name_;
  ZnbString error_;
  int transferSize_ = 0;
  std::unique_ptr<char[]> buffer_;  // transferSize_ + 1 bytes; only when reading
};

int ZnbIORawText::standardStream() const {
  for (int i = 0; i < 3; ++i) {
    if (std::strcmp(name_.asCstr(), kStandardNames[i]) == 0) return i;
  }
  return -1;
}

bool ZnbIORawText::open(int mode, int flags, int* bufferSize, int* encoding) {
  // A negative request counts as none, so the buffer size stays sound.
  transferSize_ = *bufferSize > 0 ? *bufferSize : 0;
  const bool noBuffer = (flags & ZnbTxtFileNoBuffer) != 0;
  const int stream = standardStream();
  if (stream >= 0) {
    file_ = np_fio_stdstream(stream);
    if (file_ == nullptr) {
      error_ = ZNB_MESSAGE(29, "(stdio stream)");
      return false;
    }
  } else if (!openFile(mode, flags)) {
    return false;
  }
  if (transferSize_ == 0) transferSize_ = noBuffer ? kNoBufferTransfer : np_fio_bufsize(file_, -1);
  *bufferSize = transferSize_;
  // Appending starts at the end. A file is positioned there under
  // ZnbTxtFileNoBuffer too, or its content would be overwritten; a standard
  // stream that has no positions (a pipe, a terminal) is written where it
  // stands.
  if (mode == ZnbTxtFileAppend && (stream < 0 || !noBuffer)) {
    const int64_t end = np_fio_seek64(file_, 0, 2);
    if (end < 0 && stream < 0) {
      error_ = ZNB_MESSAGE(654, static_cast<int>(end));
      return false;
    }
  }
  // A reading stream needs its buffer whatever the flags say: without it no
  // read could be served.
  if (mode == ZnbTxtFileRead) {
    buffer_.reset(new (std::nothrow) char[static_cast<size_t>(transferSize_) + 1]);
    if (buffer_ == nullptr) {
      error_ = ZNB_MESSAGE(444);
      return false;
    }
  }
  if (*encoding < 0) *encoding = np_lcinfo_encoding();
  return true;
}

bool ZnbIORawText::openFile(int mode, int flags) {
  NpDir* dir = nullptr;
  if (np_dir_open(name_.asCstr(), kDirectoryProbe, &dir) == 0) {
    np_dir_close(dir);
    error_ = ZNB_MESSAGE(1353, name_.asCstr(), "Path is a directory");
    return false;
  }
  if (mode < ZnbTxtFileAppend || mode > ZnbTxtFileWrite) {
    error_ = ZNB_MESSAGE(728);
    return false;
  }
  int openFlags = kOpenFlags[mode];
  if ((flags & ZnbTxtFileNoBuffer) != 0) openFlags |= NP_FIO_UNBUFFERED;
  const int code = np_fio_open(name_.asCstr(), openFlags, &file_);
  if (code != 0) {
    file_ = nullptr;
    const char* description = np_fio_errdesc(code);
    if (code == ENOMEM) {
      // The system layer could not allocate what opening needs: reported
      // as running out of memory, as the other allocation failures here are.
      error_ = ZNB_MESSAGE(444);
    } else if (description != nullptr) {
      error_ = ZNB_MESSAGE(1353, name_.asCstr(), description);
    } else {
      error_ = ZNB_MESSAGE(1352, name_.asCstr(), code);
    }
    return false;
  }
  return true;
}

int ZnbIORawText::read(char** data, int minBytes, int /*maxBytes*/) {
  if (file_ == nullptr || buffer_ == nullptr) {
    // Not opened for reading: the system's "bad file descriptor".
    error_ = ZNB_MESSAGE(1007, 9);
    return -1;
  }
  int fill = 0;
  do {
    const int n = np_fio_getb(file_, buffer_.get() + fill, transferSize_ - fill);
    if (n < 0) {
      error_ = readFailure(np_fio_syserr(file_));
      return -1;
    }
    if (n == 0) break;
    fill += n;
  } while (fill < minBytes && fill < transferSize_);
  buffer_[static_cast<size_t>(fill)] = '\0';
  *data = buffer_.get();
  return fill;
}

// The failures of a transfer, with the system's text for `code`.
ZnbString ZnbIORawText::readFailure(int code) const { return ZNB_MESSAGE(1358, name_.asCstr(), describe(code)); }

ZnbString ZnbIORawText::writeFailure(int code) const { return ZNB_MESSAGE(1354, name_.asCstr(), describe(code)); }

int ZnbIORawText::write(const char* data, int length) {
  const int written = np_fio_putb(file_, data, length);
  if (written != length) error_ = writeFailure(np_fio_syserr(file_));
  return written;
}

// A failed close can be the first report of a failed write (a full disk on
// a network file system), so it is a failure of the stream.
bool ZnbIORawText::close() {
  if (file_ == nullptr) return true;
  const int code = np_fio_close(file_);
  file_ = nullptr;
  if (code != 0) error_ = writeFailure(code);
  return code == 0;
}

int64_t ZnbIORawText::size() {
  NpStatRecord record;
  return np_fio_stat64(name_.asCstr(), &record) == 0 ? record.size : 0;
}

int64_t ZnbIORawText::seek(int64_t offset) {
  if (np_fio_seek64(file_, offset, 1) < 0) {
    error_ = ZNB_MESSAGE(654, np_fio_syserr(file_));
    return -1;
  }
  return offset;
}

}  // namespace

ZnbIORaw* createFileRawIO(ZnURI* uri, ZnbString* error) {
  auto* raw = new (std::nothrow) ZnbIORawText(uri->getPath());
  if (raw == nullptr && error != nullptr) {
    *error = ZNB_MESSAGE(444);
  }
  return raw;
}

}  // namespace znbio
