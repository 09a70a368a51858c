// ZnbTxtFile's exported members, the process-wide I/O root and the opening
// functions that forward to it.

#include "znb/txtfile.h"

#include <atomic>
#include <cstring>

#include "znb/message.h"

namespace {

// Set by library initialisation (or a host binding the I/O library itself),
// read by every opening function on any thread.
std::atomic<ZnbIO*> gIORoot{nullptr};

}  // namespace

ZnbTxtFile::ZnbTxtFile() = default;
ZnbTxtFile::ZnbTxtFile(const ZnbTxtFile&) = default;
ZnbTxtFile::ZnbTxtFile(ZnbTxtFile&&) noexcept = default;
ZnbTxtFile& ZnbTxtFile::operator=(const ZnbTxtFile&) = default;
ZnbTxtFile& ZnbTxtFile::operator=(ZnbTxtFile&&) noexcept = default;

// The text of a ZnbString without its terminator: a null pointer and 0 for an
// empty text.
static int textBytes(const ZnbString& text, const char** bytes) {
  const int length = static_cast<int>(text.cStrSize()) - 1;
  *bytes = length > 0 ? text.asCstr() : nullptr;
  return length > 0 ? length : 0;
}

bool ZnbTxtFile::write(const ZnbString& text, int width) {
  const char* bytes;
  const int length = textBytes(text, &bytes);
  return write(bytes, length, width);
}

bool ZnbTxtFile::write(const ZnbString& text) {
  const char* bytes;
  const int length = textBytes(text, &bytes);
  if (length == 0) return true;
  return write(bytes, length);
}

bool ZnbTxtFile::write(const char* text) {
  if (text == nullptr) return true;
  return write(text, static_cast<int>(std::strlen(text)));
}

bool ZnbTxtFile::writeln(const ZnbString& text, int width) {
  const char* bytes;
  const int length = textBytes(text, &bytes);
  return writeln(bytes, length, width);
}

bool ZnbTxtFile::writeln(const ZnbString& text) {
  const char* bytes;
  const int length = textBytes(text, &bytes);
  return writeln(bytes, length);
}

bool ZnbTxtFile::writeln(const char* text) {
  if (text == nullptr) return writeln(static_cast<const char*>(nullptr), 0);
  return writeln(text, static_cast<int>(std::strlen(text)));
}

ZnbIO* znbGetIORoot() { return gIORoot.load(std::memory_order_acquire); }

void znbSetIORoot(ZnbIO* root) { gIORoot.store(root, std::memory_order_release); }

// Before the I/O library is bound there is nothing to open with: the
// opening functions then fail instead of following a null root.
static ZnbTxtFile* unbound(ZnbIORaw* raw, ZnbString* error) {
  if (raw != nullptr) raw->release();
  if (error != nullptr) *error = ZNB_MESSAGE(1663, "I/O library");
  return nullptr;
}

ZnbTxtFile* znbTxtFileOpen(const char* path, ZnbTxtFileOpenMode mode, int encoding, int flags,
                           ZnbString* error) {
  ZnbIO* root = znbGetIORoot();
  if (root == nullptr) return unbound(nullptr, error);
  const ZnbString name(path, false);
  if (name.isNull() && path != nullptr) {
    // The copy of the name could not be made: opening "" instead would fail
    // with a text about the wrong file.
    if (error != nullptr) *error = ZNB_MESSAGE(444);
    return nullptr;
  }
  return root->openTextFile(name, mode, encoding, flags, error);
}

ZnbTxtFile* znbTxtFileOpenStream(ZnbIORaw* raw, ZnbTxtFileOpenMode mode, int encoding, int flags,
                                 ZnbString* error) {
  ZnbIO* root = znbGetIORoot();
  if (root == nullptr) return unbound(raw, error);
  return root->openTextStream(raw, mode, encoding, flags, error);
}
