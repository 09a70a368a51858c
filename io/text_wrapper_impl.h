// ZnbIOTextWrapper: the text layer over a byte stream. Private to the I/O
// library; everything outside reaches it as a ZnbTxtFile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "znb/txtfile.h"

namespace znbio {

class ZnbIOTextWrapper final : public ZnbTxtFile {
 public:
  // Takes ownership of `raw` (which may be null: the open step then fails).
  ZnbIOTextWrapper(ZnbIO* root, ZnbIORaw* raw, int mode, int encoding, int flags);
  ZnbIOTextWrapper(const ZnbIOTextWrapper&) = delete;
  ZnbIOTextWrapper& operator=(const ZnbIOTextWrapper&) = delete;
  // Hands pending output to the stream, closes and releases it.
  virtual ~ZnbIOTextWrapper();

  // Opens the stream, detects or writes the byte-order mark and prepares the
  // line end, the space and the buffers. False with the error text set.
  bool openStep();

  bool close() override;
  int getEncoding() override;
  ZnbString getErrorMessage() override;
  int preread(int byteCount) override;
  int preread(int byteCount, bool* lineEnd) override;
  int read(int maxBytes, char** text) override;
  int decodePreread(int offset, int byteCount, char** text) override;
  int readBytes(int byteCount, char** text) override;
  int readlnBytes(int byteCount, char** text, bool* lineEnd) override;
  int readln(int maxBytes, char** text, bool* lineEnd) override;
  bool seekRecord(int recordNumber, int recordLength) override;
  void release() override;
  int64_t size() override;
  int skip(int byteCount, bool* lineEnd) override;
  int64_t getPosition() override;
  using ZnbTxtFile::write;
  using ZnbTxtFile::writeln;
  bool write(const char* text, int length, int width) override;
  bool write(const char* text, int length) override;
  bool writeln(const char* text, int length, int width) override;
  bool writeln(const char* text, int length) override;

 private:
  enum class Family { kUtf8, kUtf16LE, kUtf16BE, kOther };

  // One character of the file, not yet consumed: its code point (U+FFFD for
  // an undecodable sequence) and its bytes, which lie in the window.
  struct Peeked {
    int32_t codePoint;
    int length;
    const char* bytes;
    bool invalid;
  };

  // ---- Opening ----
  bool openStream();
  bool detectMark();
  static Family familyOf(int encoding);
  bool chooseFamily();
  bool setUpWriter();
  void setUpLineEnd();
  bool writeMark();

  // ---- Reading ----
  bool canRead();
  int fetch(int hint);
  int join(int hint);
  int peek(Peeked* c, int hint);
  void consume(size_t bytes, bool advancePosition);
  void dropChunk();
  size_t windowRest() const { return winLen_ - winOff_; }
  int readCore(int64_t stop, int64_t limit, char** text, bool* lineEnd);
  bool readPlainLine(int maxBytes, char** text);
  size_t fastRun(int64_t budget);
  bool storeChar(const Peeked& c);
  bool failNul();

  // ---- Buffers ----
  bool sizeText(int64_t bytes, size_t keep);
  bool reserveText(size_t more);
  bool sizePreread(int64_t bytes);

  // ---- Writing ----
  bool canWrite();
  bool handOver();
  bool put(const char* bytes, size_t n);
  bool writeBulk(const char* text, size_t length);
  bool writeUtf8Bulk(const unsigned char* p, size_t n);
  bool writeConvertedBulk(const unsigned char* p, size_t n);
  bool writeWidth(const char* text, size_t length, int width);
  int encodeChar(int32_t codePoint, char* out);
  bool writeLineEnd();
  bool finishCall(bool ok);

  [[maybe_unused]] ZnbIO* root_;  // the root object that made this file
  ZnbIORaw* raw_;
  int mode_;
  int encoding_;
  int flags_;
  Family family_ = Family::kOther;
  int markLength_ = 0;
  int charMax_ = 1;
  int extendedMax_ = 1;
  int transfer_ = 0;
  bool writeThrough_ = false;  // output reaches the stream at the end of each call
  bool closed_ = false;

  char lineEnd_[16] = {};
  int lineEndLength_ = 0;
  char space_[16] = {};
  int spaceLength_ = 0;

  char* text_ = nullptr;  // text of the last read, or pending output
  size_t textCap_ = 0;
  size_t textLen_ = 0;
  char* pre_ = nullptr;  // raw bytes of the last preread
  size_t preCap_ = 0;
  size_t preLen_ = 0;

  int64_t position_ = 0;

  // The window: the bytes scanned now. Normally the stream's last chunk; while
  // a character straddles two chunks, the carry area holding its bytes, with
  // the rest of the stream's chunk kept as the live chunk behind it.
  const char* win_ = nullptr;
  size_t winLen_ = 0;
  size_t winOff_ = 0;
  bool inCarry_ = false;
  bool atEnd_ = false;  // the stream ended behind the carry's bytes
  char carry_[16] = {};
  const char* live_ = nullptr;
  size_t liveLen_ = 0;
  size_t liveOff_ = 0;

  ZnbString error_;
};

}  // namespace znbio
