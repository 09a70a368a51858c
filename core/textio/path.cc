// Path toolkit of the core library.

#include "znb/path.h"

#include <cstring>
#include <string>

namespace {

// *out = `path` with every `from` byte turned into `to`. Both are ASCII, so no
// multi-byte character is touched. A path without `from` is shared, not copied.
bool convertSeparators(const ZnbString& path, char from, char to, ZnbString* out) {
  if (out == nullptr) return false;
  const size_t bytes = path.cStrSize() - 1;
  if (bytes == 0) {
    out->assign("");
    return false;
  }
  const char* text = path.asCstr();
  if (std::memchr(text, from, bytes) == nullptr) {
    *out = path;
    return true;
  }
  try {
    std::string converted(text, bytes);
    for (char& c : converted)
      if (c == from) c = to;
    out->assign(converted.c_str());
  } catch (const std::bad_alloc&) {
    // Nothing is thrown across the library's interface.
    out->assign("");
    return false;
  }
  return true;
}

}  // namespace

bool convertBackSlashesToSlashes(const ZnbString& path, ZnbString* out) {
  return convertSeparators(path, '\\', '/', out);
}

bool convertSlashesToBackSlashes(const ZnbString& path, ZnbString* out) {
  return convertSeparators(path, '/', '\\', out);
}

// ---- Joining, splitting and listing ---------------------------------------
//
// The system layer writes into caller buffers; short paths use the stack and
// longer ones the heap, so a path of any length works.

#include <memory>
#include <new>

#include "znb/txtfile.h"
#include "znsys.h"

namespace {

// A byte buffer of `size` bytes: on the stack up to kStackBytes, else on the
// heap. data() is null when the heap has no room.
class PathBuffer {
 public:
  static constexpr size_t kStackBytes = 256;
  explicit PathBuffer(size_t size)
      : heap_(size > kStackBytes ? new (std::nothrow) char[size] : nullptr),
        data_(size > kStackBytes ? heap_.get() : stack_) {}
  char* data() { return data_; }

 private:
  char stack_[kStackBytes];
  std::unique_ptr<char[]> heap_;
  char* data_;
};

}  // namespace

ZnbString znbConcatPath(const ZnbString& directory, const ZnbString& name) {
  const size_t size = size_t{directory.cStrSize()} + name.cStrSize() + 1;
  PathBuffer buffer(size);
  if (buffer.data() == nullptr) return ZnbString();
  if (np_fio_pcat(directory.asCstr(), name.asCstr(), buffer.data(), size) != 0) return ZnbString();
  return ZnbString(buffer.data(), false);
}

ZnbString znbParsePath(const ZnbString& path, ZnbString* name) {
  if (name != nullptr) name->setNull(false);
  const size_t size = path.cStrSize();
  PathBuffer directoryPart(size);
  PathBuffer namePart(size);
  if (directoryPart.data() == nullptr || namePart.data() == nullptr) return ZnbString();
  if (np_fio_pparse(path.asCstr(), directoryPart.data(), size, namePart.data(), size) != 0) {
    return ZnbString();
  }
  if (name != nullptr) name->assign(namePart.data());
  return ZnbString(directoryPart.data(), false);
}

ZnbDirectoryListing* znbDirectoryOpen(const ZnbString& path, int flags, ZnbString* error) {
  return znbGetIORoot()->openDirectory(path, flags, error);
}
