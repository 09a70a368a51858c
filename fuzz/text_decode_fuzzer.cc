// Text decoding in every encoding family. The first byte picks the encoding,
// the second the open flags and how the stream hands out its bytes; the rest
// is the file. Every read either fails cleanly or gives valid UTF-8 (read()
// gives exactly what the converter gives), text written in an encoding that
// holds every character reads back unchanged, and the
// portable converter agrees with itself: measuring, converting into a buffer
// and scanning one character at a time give the same text.

#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "znb/txtfile.h"
#include "znsys.h"

namespace {

// UTF-8, UTF-16 both orders (and their UCS-2 names), UTF-32 both orders,
// single-byte code pages, Shift_JIS, GB18030, EBCDIC.
constexpr int kEncodings[] = {0, 45, 46, 7, 8, 47, 48, 1, 24, 25, 26, 27, 28, 37, 38};

// A stream over the input, handing out `chunk` bytes per read (0: all), and
// keeping what is written to it.
class InputStream final : public ZnbIORaw {
 public:
  InputStream(std::string content, size_t chunk) : content_(std::move(content)), chunk_(chunk) {}
  bool close() override { return true; }
  int read(char** data, int, int) override {
    size_t n = content_.size() - pos_;
    if (chunk_ > 0 && chunk_ < n) n = chunk_;
    // A copy per read, so that reading past what was handed out is caught.
    piece_.assign(content_, pos_, n);
    pos_ += n;
    *data = piece_.data();
    return static_cast<int>(n);
  }
  ZnbString getErrorMessage() override { return ZnbString(); }
  ZnbString getName() override { return ZnbString("fuzz input", true); }
  bool open(int, int, int* bufferSize, int*) override {
    *bufferSize = 0;
    return true;
  }
  int write(const char* data, int length) override {
    written_.append(data, static_cast<size_t>(length));
    return length;
  }
  const std::string& written() const { return written_; }
  // A stream the caller still reads after the text file is done with it.
  bool keepAlive = false;
  void release() override {
    if (!keepAlive) delete this;
  }
  int64_t size() override { return static_cast<int64_t>(content_.size()); }
  int64_t seek(int64_t offset) override {
    if (offset < 0 || pos_ + static_cast<size_t>(offset) > content_.size()) return -1;
    pos_ += static_cast<size_t>(offset);
    return static_cast<int64_t>(pos_);
  }

 private:
  std::string content_;
  size_t chunk_;
  size_t pos_ = 0;
  std::string piece_;
  std::string written_;
};

void appendUtf8(std::string* out, int32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
    return;
  }
  char buffer[4];
  int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  for (int i = n - 1; i > 0; --i, cp >>= 6) buffer[i] = static_cast<char>(0x80 | (cp & 0x3F));
  static const unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  buffer[0] = static_cast<char>(kLead[n] | cp);
  out->append(buffer, static_cast<size_t>(n));
}

// The UTF-8 text of `bytes` in `encoding`, as the converter gives it.
std::string converted(int encoding, const std::string& bytes) {
  const int64_t measured = np_uchar_encode(encoding, bytes.data(), bytes.size(), nullptr, 0, nullptr);
  std::string out(static_cast<size_t>(measured > 0 ? measured : 0), '\0');
  np_uchar_encode(encoding, bytes.data(), bytes.size(), out.data(), out.size(), nullptr);
  return out;
}

void checkConverter(int encoding, const std::string& bytes) {
  const int64_t measured = np_uchar_encode(encoding, bytes.data(), bytes.size(), nullptr, 0, nullptr);
  ZNB_FUZZ_CHECK(measured >= 0);
  std::string whole(static_cast<size_t>(measured) + 1, '\0');
  size_t consumed = 0;
  const int64_t written = np_uchar_encode(encoding, bytes.data(), bytes.size(), whole.data(), whole.size(), &consumed);
  ZNB_FUZZ_CHECK(written == measured && consumed == bytes.size(), bytes);
  whole.resize(static_cast<size_t>(written));
  ZNB_FUZZ_CHECK(znb::fuzz::validUtf8(whole), bytes, whole);

  // One character at a time: a code point, or U+FFFD for what is invalid or
  // cut off at the end.
  std::string scanned;
  size_t at = 0;
  while (at < bytes.size()) {
    int length = 0;
    int32_t cp = np_uchar_chscan(encoding, bytes.data() + at, bytes.size() - at, &length);
    ZNB_FUZZ_CHECK(length >= 1 && static_cast<size_t>(length) <= bytes.size() - at, bytes);
    appendUtf8(&scanned, cp < 0 ? 0xFFFD : cp);
    at += static_cast<size_t>(length);
  }
  ZNB_FUZZ_CHECK(scanned == whole, whole, scanned);

  // Back to the encoding: as much as the text measures, in one buffer.
  const int64_t back = np_uchar_decode(encoding, whole.data(), whole.size(), nullptr, 0, nullptr);
  ZNB_FUZZ_CHECK(back >= 0);
}

// Writing in an encoding that represents every character and converting the
// bytes back gives the text again.
void checkWrite(int encoding, std::string text, const std::string& source) {
  static const int kWhole[] = {0, 45, 46, 7, 8, 47, 48, 28};
  bool whole = false;
  for (const int e : kWhole) whole = whole || e == encoding;
  if (!whole) return;
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  auto* stream = new InputStream(std::string(), 0);
  stream->keepAlive = true;
  ZnbString error;
  ZnbTxtFile* file = znbTxtFileOpenStream(stream, ZnbTxtFileWrite, encoding, 0, &error);
  if (file == nullptr) znb::fuzz::fail("cannot open for writing", znb::fuzz::bytes(error));
  ZNB_FUZZ_CHECK(file->write(text.c_str(), static_cast<int>(text.size())), source);
  ZNB_FUZZ_CHECK(file->close(), source);
  const std::string back = converted(encoding, stream->written());
  file->release();
  delete stream;
  ZNB_FUZZ_CHECK(back == text, text, back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  znb::fuzz::Input in(data, size);
  const int encoding = kEncodings[in.pick(sizeof kEncodings / sizeof kEncodings[0])];
  const uint8_t options = in.byte();
  const std::string content = in.rest();
  checkConverter(encoding, content);
  checkWrite(encoding, converted(encoding, content), content);

  int flags = 0;
  if (options & 1) flags |= ZnbTxtFileDetectBOM;
  if (options & 2) flags |= ZnbTxtFileLenient;
  static const size_t kChunks[] = {0, 1, 2, 3, 5, 64};
  const size_t chunk = kChunks[(options >> 2) % 6];
  const bool byLines = (options & 0x80) == 0;

  ZnbString error;
  ZnbTxtFile* file = znbTxtFileOpenStream(new InputStream(content, chunk), ZnbTxtFileRead, encoding, flags, &error);
  if (file == nullptr) return 0;
  file->getEncoding();
  std::string all;  // what read() gave, in order
  bool failed = false;
  for (int guard = 0; guard <= static_cast<int>(content.size()) + 1; ++guard) {
    char* text = nullptr;
    bool lineEnd = false;
    const int n = byLines ? file->readln(-1, &text, &lineEnd) : file->read(7, &text);
    if (n < 0) {
      file->getErrorMessage();
      failed = true;
      break;
    }
    if (n == 0 && !lineEnd) break;
    ZNB_FUZZ_CHECK(text != nullptr && text[n] == '\0');
    ZNB_FUZZ_CHECK(znb::fuzz::validUtf8(std::string(text, static_cast<size_t>(n))), content,
                   std::string(text, static_cast<size_t>(n)));
    if (guard == static_cast<int>(content.size()) + 1) znb::fuzz::fail("reading does not end", content);
    all.append(text, static_cast<size_t>(n));
  }
  // Without byte-order-mark detection, read() hands out the text exactly as
  // the converter makes it (a NUL fails the read unless lenient).
  if (!byLines && !failed && (flags & ZnbTxtFileDetectBOM) == 0 && (flags & ZnbTxtFileLenient) == 0)
    ZNB_FUZZ_CHECK(all == converted(encoding, content), all, converted(encoding, content));
  ZNB_FUZZ_CHECK(file->getPosition() <= static_cast<int64_t>(content.size()));
  file->close();
  file->release();
  return 0;
}
