// The text layer: characters of the file's encoding in, UTF-8 text out, and
// back. Every result is the one a character-by-character walk through the
// character layer gives; UTF-8 and UTF-16 take block fast paths through plain
// text and fall back to that walk around anything else (line ends, NUL,
// non-ASCII bytes in UTF-8, surrogates in UTF-16).

#include "io/text_wrapper.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/text_wrapper_impl.h"
#include "znb/message.h"
#include "znsys.h"
#include "znsys_utf.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace znbio {

using Byte = unsigned char;

namespace {

using znb::utf::kReplacement;
constexpr size_t kCarrySize = 16;
// The first reservation of a read with a byte limit; longer texts grow the
// buffer as they come, so a large limit costs no large allocation up front.
constexpr int64_t kFirstReadReserve = 64 * 1024;
// The write buffer when the stream names no transfer size.
constexpr int kDefaultWriteBuffer = 8192;

inline const Byte* bytesOf(const char* p) { return reinterpret_cast<const Byte*>(p); }

// The UTF-8 form of a character the layer decoded (U+FFFD for anything that
// is not a scalar value) at out; its byte count.
inline size_t scalarUtf8(int32_t c, char* out) {
  return znb::utf::putUtf8(static_cast<uint32_t>(znb::utf::isScalar(c) ? c : kReplacement), out);
}

inline bool isLineEnd(int32_t c) {
  return c == 0x0A || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Plain ASCII bytes at the start of p[0, n): bytes below 0x80 other than NUL,
// LF and FF, which each need a look of their own.
size_t plainAsciiPrefix(const Byte* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8(0x0A);
  const __m128i ff = _mm_set1_epi8(0x0C);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, ff)), _mm_or_si128(_mm_cmpeq_epi8(v, zero), v));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i) {
    const Byte b = p[i];
    if (b >= 0x80 || b == 0x0A || b == 0x0C || b == 0) return i;
  }
  return n;
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------------

ZnbIOTextWrapper::ZnbIOTextWrapper(ZnbIO* root, ZnbIORaw* raw, int mode, int encoding, int flags)
    : root_(root), raw_(raw), mode_(mode), encoding_(encoding), flags_(flags) {}

ZnbIOTextWrapper::~ZnbIOTextWrapper() {
  if (raw_ != nullptr) {
    if (!closed_ && mode_ != ZnbTxtFileRead && textLen_ > 0) handOver();
    raw_->close();
    raw_->release();
  }
  std::free(text_);
  std::free(pre_);
}

void ZnbIOTextWrapper::release() { delete this; }

namespace {

// The byte-order marks the layer reads and writes, longest first so that a
// UTF-8 mark is never taken for a shorter one.
struct Mark {
  const char* bytes;
  size_t length;
  int encoding;
};
constexpr Mark kMarks[] = {
    {"\xEF\xBB\xBF", 3, ZnbEncodingUTF8},
    {"\xFE\xFF", 2, ZnbEncodingUTF16BE},
    {"\xFF\xFE", 2, ZnbEncodingUTF16LE},
};
constexpr size_t kLongestMark = 3;

}  // namespace

bool ZnbIOTextWrapper::openStep() {
  if (!openStream()) return false;
  if (mode_ == ZnbTxtFileRead && (flags_ & ZnbTxtFileDetectBOM) != 0 && !detectMark()) return false;
  if (!chooseFamily()) return false;
  return mode_ == ZnbTxtFileRead || setUpWriter();
}

bool ZnbIOTextWrapper::openStream() {
  if (raw_ == nullptr) {
    error_ = ZNB_MESSAGE(1663, "RawIO");
    return false;
  }
  // A text file is read, written or appended to; a stream that would accept
  // another mode would leave the file neither.
  if (mode_ != ZnbTxtFileAppend && mode_ != ZnbTxtFileRead && mode_ != ZnbTxtFileWrite) {
    error_ = ZNB_MESSAGE(728);
    return false;
  }
  int transfer = 0;
  if (!raw_->open(mode_, flags_, &transfer, &encoding_)) {
    error_ = raw_->getErrorMessage();
    return false;
  }
  transfer_ = transfer > 0 ? transfer : 0;
  return true;
}

// The mark needs three bytes; a stream may deliver fewer per read, so they
// are gathered in the carry area when the first chunk is short. The window
// then starts behind the mark, which sets the encoding.
bool ZnbIOTextWrapper::detectMark() {
  size_t got = 0;
  for (;;) {
    char* data = nullptr;
    const int n = raw_->read(&data, static_cast<int>(kLongestMark), transfer_);
    if (n < 0) {
      error_ = ZNB_MESSAGE(472, raw_->getName().asCstr(),
                               raw_->getErrorMessage().asCstr());
      return false;
    }
    if (n == 0) {
      atEnd_ = got > 0;
      break;
    }
    if (got == 0 && static_cast<size_t>(n) >= kLongestMark) {
      win_ = data;
      winLen_ = static_cast<size_t>(n);
      break;
    }
    const size_t take = std::min(kLongestMark - got, static_cast<size_t>(n));
    std::memcpy(carry_ + got, data, take);
    got += take;
    inCarry_ = true;
    win_ = carry_;
    winLen_ = got;
    live_ = data;
    liveLen_ = static_cast<size_t>(n);
    liveOff_ = take;
    if (got == kLongestMark) break;
  }
  for (const Mark& mark : kMarks) {
    if (winLen_ >= mark.length && std::memcmp(win_, mark.bytes, mark.length) == 0) {
      encoding_ = mark.encoding;
      markLength_ = static_cast<int>(mark.length);
      break;
    }
  }
  winOff_ = static_cast<size_t>(markLength_);
  return true;
}

// The encodings with block fast paths; the older UCS-2 numbers read and
// write exactly as their UTF-16 byte orders.
ZnbIOTextWrapper::Family ZnbIOTextWrapper::familyOf(int encoding) {
  switch (encoding) {
    case NP_ENCID_UTF8:
      return Family::kUtf8;
    case NP_ENCID_UTF16LE:
    case NP_ENCID_UCS2LE:
      return Family::kUtf16LE;
    case NP_ENCID_UTF16BE:
    case NP_ENCID_UCS2BE:
      return Family::kUtf16BE;
    default:
      return Family::kOther;
  }
}

bool ZnbIOTextWrapper::chooseFamily() {
  if (np_uchar_encname(encoding_) == nullptr) {
    error_ = ZNB_MESSAGE(1491, encoding_);
    return false;
  }
  charMax_ = std::clamp(np_uchar_chsize_max(encoding_), 1, static_cast<int>(kCarrySize));
  extendedMax_ = std::max(np_uchar_xcsize_max(encoding_), 1);
  family_ = familyOf(encoding_);
  return true;
}

// Without a transfer size, or with ZnbTxtFileNoBuffer, output still goes
// through the buffer but reaches the stream at the end of every call.
bool ZnbIOTextWrapper::setUpWriter() {
  writeThrough_ = transfer_ == 0 || (flags_ & ZnbTxtFileNoBuffer) != 0;
  setUpLineEnd();
  spaceLength_ = encodeChar(0x20, space_);
  if (!sizeText(transfer_ > 0 ? transfer_ : kDefaultWriteBuffer, 0)) return false;
  textLen_ = 0;
  const int64_t existing = mode_ == ZnbTxtFileAppend ? raw_->size() : 0;
  position_ = existing;
  // A mark belongs at the start of a file: appending to a file that already
  // holds bytes writes none, which would read back as a stray character.
  if ((flags_ & ZnbTxtFileWriteBOM) != 0 && existing <= 0) return writeMark();
  return true;
}

// CR LF unless the flags or the encoding (NEL in EBCDIC) say otherwise.
void ZnbIOTextWrapper::setUpLineEnd() {
  int32_t ends[2] = {0x0D, 0x0A};
  int endCount = 2;
  if ((flags_ & ZnbTxtFileEolCR) != 0) {
    endCount = 1;
  } else if ((flags_ & ZnbTxtFileEolCRLF) != 0) {
  } else if ((flags_ & ZnbTxtFileEolLF) != 0) {
    ends[0] = 0x0A;
    endCount = 1;
  } else if ((flags_ & ZnbTxtFileEolNEL) != 0 || (np_uchar_encprop(encoding_) & NP_ENC_NEL) != 0) {
    ends[0] = 0x85;
    endCount = 1;
  }
  for (int i = 0; i < endCount; ++i) {
    char encoded[16];
    const int n = encodeChar(ends[i], encoded);
    if (lineEndLength_ + n <= 16) {
      std::memcpy(lineEnd_ + lineEndLength_, encoded, static_cast<size_t>(n));
      lineEndLength_ += n;
    }
  }
}

// The encoding's mark, where it has one, as the first output. It counts
// towards no position: getPosition adds it.
bool ZnbIOTextWrapper::writeMark() {
  for (const Mark& mark : kMarks) {
    if (familyOf(mark.encoding) != family_) continue;
    std::memcpy(text_, mark.bytes, mark.length);
    textLen_ = mark.length;
    markLength_ = static_cast<int>(mark.length);
    return !writeThrough_ || handOver();
  }
  return true;
}

bool ZnbIOTextWrapper::close() {
  if (raw_ == nullptr) return true;
  bool handed = true;
  if (!closed_ && mode_ != ZnbTxtFileRead && textLen_ > 0) handed = handOver();
  textLen_ = 0;
  closed_ = true;
  const bool streamClosed = raw_->close();
  return handed && streamClosed;
}

int ZnbIOTextWrapper::getEncoding() { return encoding_; }

ZnbString ZnbIOTextWrapper::getErrorMessage() { return error_; }

int64_t ZnbIOTextWrapper::size() { return raw_ != nullptr ? raw_->size() : 0; }

int64_t ZnbIOTextWrapper::getPosition() { return position_ + markLength_; }

// ---- Buffers ------------------------------------------------------------------------

// Makes the text buffer hold `bytes` bytes (plus one for a terminator where a
// character can take several UTF-8 bytes), in whole KiB, keeping its first
// `keep` bytes; it never shrinks.
bool ZnbIOTextWrapper::sizeText(int64_t bytes, size_t keep) {
  int64_t capacity = bytes + ((extendedMax_ > 1 && bytes > 1) ? 1 : 0);
  capacity = (capacity + 1023) / 1024 * 1024;
  if (capacity > INT32_MAX) {
    error_ = ZNB_MESSAGE(1513);
    return false;
  }
  if (static_cast<size_t>(capacity) <= textCap_) return true;
  if (keep == 0) {
    std::free(text_);
    text_ = nullptr;
    textCap_ = 0;
  }
  char* fresh = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
  if (fresh == nullptr) {
    std::free(text_);
    text_ = nullptr;
    textCap_ = 0;
    textLen_ = 0;
    error_ = ZNB_MESSAGE(29, "(Text file read buffer)");
    return false;
  }
  if (keep > 0) std::memcpy(fresh, text_, keep + 1 <= textCap_ ? keep + 1 : keep);
  std::free(text_);
  text_ = fresh;
  textCap_ = static_cast<size_t>(capacity);
  return true;
}

// Room for `more` bytes and a terminator behind the text read so far. Grows by
// half again at least, so a long line costs a few copies, not one per KiB.
bool ZnbIOTextWrapper::reserveText(size_t more) {
  const size_t needed = textLen_ + more + 1;
  if (needed <= textCap_) return true;
  const int64_t grown = std::max<int64_t>(static_cast<int64_t>(needed),
                                          std::min<int64_t>(static_cast<int64_t>(textCap_) * 3 / 2, INT32_MAX - 2048));
  return sizeText(grown, textLen_);
}

bool ZnbIOTextWrapper::sizePreread(int64_t bytes) {
  if (bytes > INT32_MAX) {
    error_ = ZNB_MESSAGE(1513);
    return false;
  }
  if (static_cast<size_t>(bytes) <= preCap_) return true;
  std::free(pre_);
  pre_ = static_cast<char*>(std::malloc(static_cast<size_t>(bytes)));
  preCap_ = pre_ != nullptr ? static_cast<size_t>(bytes) : 0;
  preLen_ = 0;
  if (pre_ == nullptr) {
    error_ = ZNB_MESSAGE(29, "(Text file preread buffer)");
    return false;
  }
  return true;
}

// ---- Characters in ------------------------------------------------------------------

// Reading belongs to a file opened for reading and not yet closed: the text
// buffer of a writer holds its pending output.
bool ZnbIOTextWrapper::canRead() {
  if (mode_ == ZnbTxtFileRead && !closed_ && raw_ != nullptr) return true;
  error_ = ZNB_MESSAGE(728);
  return false;
}

// Makes bytes available in an empty window: the live chunk behind a used-up
// carry area, or the stream's next chunk. 1, 0 at the end, negative on failure.
int ZnbIOTextWrapper::fetch(int hint) {
  if (inCarry_) {
    inCarry_ = false;
    atEnd_ = false;
    win_ = live_;
    winLen_ = liveLen_;
    winOff_ = liveOff_;
    live_ = nullptr;
    liveLen_ = liveOff_ = 0;
    if (winOff_ < winLen_) return 1;
  }
  win_ = nullptr;
  winLen_ = winOff_ = 0;
  char* data = nullptr;
  const int n = raw_->read(&data, 0, std::max(hint, transfer_));
  if (n < 0) {
    error_ = raw_->getErrorMessage();
    return n;
  }
  if (n == 0) return 0;
  win_ = data;
  winLen_ = static_cast<size_t>(n);
  return 1;
}

// The window ends inside a character: moves its rest into the carry area and
// adds the bytes that follow, from the live chunk and further stream reads,
// until a whole character fits or the data ends. 0, or negative on failure
// (the bytes gathered so far stay in the carry area).
int ZnbIOTextWrapper::join(int hint) {
  char gathered[kCarrySize];
  size_t n = windowRest();
  std::memcpy(gathered, win_ + winOff_, n);
  const char* source = inCarry_ ? live_ : nullptr;
  size_t sourceLen = inCarry_ ? liveLen_ : 0;
  size_t sourceOff = inCarry_ ? liveOff_ : 0;
  int status = 0;
  bool ended = false;
  while (n < kCarrySize) {
    if (sourceOff < sourceLen) {
      const size_t take = std::min(kCarrySize - n, sourceLen - sourceOff);
      std::memcpy(gathered + n, source + sourceOff, take);
      n += take;
      sourceOff += take;
      continue;
    }
    if (n >= static_cast<size_t>(charMax_)) break;
    char* data = nullptr;
    const int r = raw_->read(&data, 0, std::max(hint, transfer_));
    if (r < 0) {
      error_ = raw_->getErrorMessage();
      status = r;
      break;
    }
    if (r == 0) {
      ended = true;
      break;
    }
    source = data;
    sourceLen = static_cast<size_t>(r);
    sourceOff = 0;
  }
  std::memcpy(carry_, gathered, n);
  win_ = carry_;
  winLen_ = n;
  winOff_ = 0;
  inCarry_ = true;
  atEnd_ = ended;
  live_ = source;
  liveLen_ = sourceLen;
  liveOff_ = sourceOff;
  return status;
}

// The next character, not consumed. 1, 0 at the end of the data, negative on
// failure. NUL is not judged here.
int ZnbIOTextWrapper::peek(Peeked* c, int hint) {
  for (;;) {
    if (winOff_ >= winLen_) {
      const int r = fetch(hint);
      if (r <= 0) return r;
    }
    const char* at = win_ + winOff_;
    const size_t available = windowRest();
    int length = 0;
    int32_t code = np_uchar_chscan(encoding_, at, available, &length);
    if (code == NP_CHSCAN_INCOMPLETE) {
      const bool more = !(inCarry_ && atEnd_ && liveOff_ >= liveLen_);
      if (more && available < kCarrySize) {
        const int r = join(hint);
        if (r < 0) return r;
        continue;
      }
      // Cut off by the end of the data: one undecodable sequence.
      length = more ? 1 : static_cast<int>(available);
    }
    c->invalid = code < 0;
    if (code < 0) code = kReplacement;
    if (length < 1) length = 1;
    if (static_cast<size_t>(length) > available) length = static_cast<int>(available);
    c->codePoint = code;
    c->length = length;
    c->bytes = at;
    return 1;
  }
}

void ZnbIOTextWrapper::dropChunk() {
  win_ = live_ = nullptr;
  winLen_ = winOff_ = liveLen_ = liveOff_ = 0;
  inCarry_ = atEnd_ = false;
}

void ZnbIOTextWrapper::consume(size_t bytes, bool advancePosition) {
  winOff_ += bytes;
  if (advancePosition) position_ += static_cast<int64_t>(bytes);
}

bool ZnbIOTextWrapper::failNul() {
  error_ = ZNB_MESSAGE(728);
  return false;
}

// Appends the UTF-8 form of a character to the text.
bool ZnbIOTextWrapper::storeChar(const Peeked& c) {
  if (!reserveText(4)) return false;
  char* out = text_ + textLen_;
  if (family_ == Family::kUtf8 && !c.invalid) {
    std::memcpy(out, c.bytes, static_cast<size_t>(c.length));
    textLen_ += static_cast<size_t>(c.length);
    return true;
  }
  textLen_ += scalarUtf8(c.codePoint, out);
  return true;
}

// Plain text at the start of the window, at most `budget` bytes of it, moved
// into the text: ASCII without NUL, LF and FF in UTF-8; units that are
// neither NUL, line ends nor surrogates in UTF-16. Returns the bytes taken.
size_t ZnbIOTextWrapper::fastRun(int64_t budget) {
  size_t n = std::min<size_t>(windowRest(), static_cast<size_t>(budget));
  if (n == 0) return 0;
  const Byte* p = bytesOf(win_ + winOff_);
  if (family_ == Family::kUtf8) {
    const size_t run = plainAsciiPrefix(p, n);
    if (run > 0 && reserveText(run)) {
      std::memcpy(text_ + textLen_, p, run);
      textLen_ += run;
      consume(run, true);
      return run;
    }
    return 0;
  }
  size_t total = 0;
  while (n >= 2) {
    const size_t slice = std::min<size_t>(n, 4096);
    if (!reserveText(slice / 2 * 3 + 16)) return total;
    size_t written = 0;
    const size_t taken = np_utf16_plain_run(reinterpret_cast<const char*>(p), slice, family_ == Family::kUtf16BE,
                                            text_ + textLen_, &written);
    textLen_ += written;
    consume(taken, true);
    total += taken;
    if (taken < (slice & ~static_cast<size_t>(1))) break;
    p += taken;
    n -= taken;
  }
  return total;
}

// The reading core behind read, readBytes, readlnBytes and readln.
int ZnbIOTextWrapper::readCore(int64_t stop, int64_t limit, char** text, bool* lineEnd) {
  if (lineEnd != nullptr) *lineEnd = false;
  if (!canRead()) return -1;
  textLen_ = 0;
  if (!sizeText(limit < 0 ? 1024 : std::clamp<int64_t>(limit, 1, kFirstReadReserve), 0)) return -1;
  const int hint = limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
  const bool fast = family_ != Family::kOther;
  int64_t consumed = 0;
  bool ended = false;       // a line-end character ended the line
  bool hitEnd = false;
  bool sawCharacter = false;
  int status = 0;
  for (;;) {
    if (stop != 0 && consumed >= stop) break;
    if (fast && winOff_ < winLen_) {
      int64_t budget = INT64_MAX;
      if (limit >= 0) budget = limit - consumed;
      if (stop != 0) budget = std::min(budget, stop - consumed);
      if (budget > 0) {
        const size_t run = fastRun(budget);
        if (run > 0) {
          consumed += static_cast<int64_t>(run);
          sawCharacter = true;
        }
        if (text_ == nullptr) {
          status = -1;
          break;
        }
      }
      if (stop != 0 && consumed >= stop) break;
      // The usual ways a line ends, taken without the character walk.
      if (lineEnd != nullptr && winOff_ < winLen_) {
        const Byte* p = bytesOf(win_ + winOff_);
        size_t width = 0;
        if (family_ == Family::kUtf8) {
          width = p[0] == '\n' || p[0] == '\f' ? 1 : 0;
        } else if (windowRest() >= 2) {
          const Byte low = family_ == Family::kUtf16LE ? p[0] : p[1];
          const Byte high = family_ == Family::kUtf16LE ? p[1] : p[0];
          width = high == 0 && (low == '\n' || low == '\f') ? 2 : 0;
        }
        if (width > 0) {
          consume(width, true);
          consumed += static_cast<int64_t>(width);
          ended = true;
          break;
        }
      }
    }
    Peeked c;
    const int r = peek(&c, hint);
    if (r < 0) {
      status = r;
      break;
    }
    if (r == 0) {
      hitEnd = true;
      break;
    }
    if (c.codePoint == 0) {
      if ((flags_ & ZnbTxtFileLenient) == 0) {
        failNul();
        status = -1;
        break;
      }
      c.codePoint = kReplacement;
      c.invalid = true;
    }
    if (lineEnd != nullptr && isLineEnd(c.codePoint)) {
      consume(static_cast<size_t>(c.length), true);
      consumed += c.length;
      ended = true;
      break;
    }
    if (limit >= 0 && consumed + c.length > limit) break;
    if (!storeChar(c)) {
      status = -1;
      break;
    }
    consume(static_cast<size_t>(c.length), true);
    consumed += c.length;
    sawCharacter = true;
  }
  if (text_ == nullptr) {
    if (text != nullptr) *text = nullptr;
    return status < 0 ? status : -1;
  }
  if (status == 0 && ended && textLen_ > 0 && text_[textLen_ - 1] == '\r') --textLen_;
  text_[textLen_] = '\0';
  if (text != nullptr) *text = text_;
  if (status < 0) return status;
  // A line that reaches the end of the data counts as ended; one cut by the
  // byte limit or the stop count does not.
  if (lineEnd != nullptr) *lineEnd = ended || (hitEnd && sawCharacter);
  if (limit != 0 && limit == stop) return static_cast<int>(consumed);
  return static_cast<int>(textLen_);
}

int ZnbIOTextWrapper::read(int maxBytes, char** text) { return readCore(0, maxBytes, text, nullptr); }

int ZnbIOTextWrapper::readBytes(int byteCount, char** text) {
  return readCore(byteCount, byteCount, text, nullptr);
}

int ZnbIOTextWrapper::readlnBytes(int byteCount, char** text, bool* lineEnd) {
  return readCore(byteCount, byteCount, text, lineEnd);
}

// The common line first: plain text up to an LF, all in the window (ASCII
// in UTF-8, units that need no look of their own in UTF-16). Any other line
// (a character of its own, a line that runs past the window or the byte
// limit) goes through the reading core from its start, which gives the same
// result for this one too.
bool ZnbIOTextWrapper::readPlainLine(int maxBytes, char** text) {
  if (mode_ != ZnbTxtFileRead || closed_ || winOff_ >= winLen_ || textCap_ < 16) return false;
  const Byte* p = bytesOf(win_ + winOff_);
  size_t taken = 0;   // bytes of the window before the line end
  size_t written = 0;
  size_t endWidth = 1;
  if (family_ == Family::kUtf8) {
    taken = plainAsciiPrefix(p, windowRest());
    if (taken == windowRest() || p[taken] != '\n' || taken + 1 > textCap_) return false;
    std::memcpy(text_, p, taken);
    written = taken;
  } else if (family_ == Family::kUtf16LE || family_ == Family::kUtf16BE) {
    // Each unit gives at most three bytes of text.
    const size_t slice = std::min(windowRest() & ~static_cast<size_t>(1), (textCap_ - 1) / 3 * 2);
    taken = np_utf16_plain_run(win_ + winOff_, slice, family_ == Family::kUtf16BE, text_, &written);
    if (taken + 2 > windowRest()) return false;
    const Byte low = family_ == Family::kUtf16LE ? p[taken] : p[taken + 1];
    const Byte high = family_ == Family::kUtf16LE ? p[taken + 1] : p[taken];
    if (high != 0 || low != '\n') return false;
    endWidth = 2;
  } else {
    return false;
  }
  if (maxBytes >= 0 && taken > static_cast<size_t>(maxBytes)) return false;
  textLen_ = written - (written > 0 && text_[written - 1] == '\r' ? 1 : 0);
  text_[textLen_] = '\0';
  consume(taken + endWidth, true);
  if (text != nullptr) *text = text_;
  return true;
}

int ZnbIOTextWrapper::readln(int maxBytes, char** text, bool* lineEnd) {
  if (lineEnd != nullptr && readPlainLine(maxBytes, text)) {
    *lineEnd = true;
    return static_cast<int>(textLen_);
  }
  return readCore(0, maxBytes, text, lineEnd);
}

// ---- Pre-reading ----------------------------------------------------------------------

int ZnbIOTextWrapper::preread(int byteCount) {
  if (!canRead()) return -1;
  if (!sizePreread(static_cast<int64_t>(byteCount) + 10)) return -1;
  preLen_ = 0;
  const size_t want = byteCount > 0 ? static_cast<size_t>(byteCount) : 0;
  while (preLen_ < want) {
    if (winOff_ >= winLen_) {
      const int r = fetch(byteCount);
      if (r < 0) {
        pre_[preLen_] = '\0';
        return r;
      }
      if (r == 0) break;
    }
    const size_t take = std::min(want - preLen_, windowRest());
    std::memcpy(pre_ + preLen_, win_ + winOff_, take);
    preLen_ += take;
    consume(take, false);
  }
  pre_[preLen_] = '\0';
  return static_cast<int>(preLen_);
}

int ZnbIOTextWrapper::preread(int byteCount, bool* lineEnd) {
  if (lineEnd == nullptr) return preread(byteCount);
  *lineEnd = false;
  if (!canRead()) return -1;
  if (!sizePreread(static_cast<int64_t>(byteCount) + 10)) return -1;
  preLen_ = 0;
  bool ended = false;
  bool hitEnd = false;
  size_t lastLength = 0;  // bytes of the last character copied
  int32_t last = -1;
  for (;;) {
    Peeked c;
    const int r = peek(&c, byteCount);
    if (r < 0) {
      pre_[preLen_] = '\0';
      return r;
    }
    if (r == 0) {
      hitEnd = true;
      break;
    }
    if (c.codePoint == 0) {
      if ((flags_ & ZnbTxtFileLenient) == 0) {
        pre_[preLen_] = '\0';
        failNul();
        return -1;
      }
      c.codePoint = kReplacement;
    }
    if (isLineEnd(c.codePoint)) {
      consume(static_cast<size_t>(c.length), false);
      ended = true;
      break;
    }
    if (preLen_ + static_cast<size_t>(c.length) > static_cast<size_t>(std::max(byteCount, 0))) break;
    std::memcpy(pre_ + preLen_, c.bytes, static_cast<size_t>(c.length));
    preLen_ += static_cast<size_t>(c.length);
    lastLength = static_cast<size_t>(c.length);
    last = c.codePoint;
    consume(static_cast<size_t>(c.length), false);
  }
  // The CR of a CR LF pair goes with the line end, in whatever encoding.
  if (ended && last == 0x0D) preLen_ -= lastLength;
  *lineEnd = ended || (hitEnd && preLen_ > 0);
  pre_[preLen_] = '\0';
  return static_cast<int>(preLen_);
}

int ZnbIOTextWrapper::decodePreread(int offset, int byteCount, char** text) {
  if (!canRead()) return -1;
  textLen_ = 0;
  if (!sizeText(std::clamp<int64_t>(byteCount, 1, kFirstReadReserve), 0)) return -1;
  text_[0] = '\0';
  if (text != nullptr) *text = text_;
  // Only what the last preread delivered is decoded.
  if (byteCount <= 0 || offset < 0 || static_cast<size_t>(offset) >= preLen_) return 0;
  const size_t end = std::min(preLen_, static_cast<size_t>(offset) + static_cast<size_t>(byteCount));
  size_t at = static_cast<size_t>(offset);
  while (at < end) {
    int length = 0;
    int32_t code = np_uchar_chscan(encoding_, pre_ + at, preLen_ - at, &length);
    if (code < 0) code = kReplacement;
    if (length < 1) length = 1;
    if (at + static_cast<size_t>(length) > end) break;
    if (code == 0) {
      if ((flags_ & ZnbTxtFileLenient) == 0) {
        text_[textLen_] = '\0';
        failNul();
        return -1;
      }
      code = kReplacement;
    }
    if (!reserveText(4)) return -1;
    textLen_ += scalarUtf8(code, text_ + textLen_);
    at += static_cast<size_t>(length);
  }
  text_[textLen_] = '\0';
  if (text != nullptr) *text = text_;
  return static_cast<int>(textLen_);
}

// ---- Moving forward -------------------------------------------------------------------

int ZnbIOTextWrapper::skip(int byteCount, bool* lineEnd) {
  if (lineEnd != nullptr) *lineEnd = false;
  if (!canRead()) return -1;
  if (lineEnd != nullptr) {
    int64_t skipped = 0;
    bool any = false;
    for (;;) {
      if (byteCount >= 0 && skipped >= byteCount) break;
      Peeked c;
      const int r = peek(&c, byteCount);
      if (r < 0) return r;
      if (r == 0) {
        *lineEnd = any;
        break;
      }
      if (c.codePoint == 0) {
        if ((flags_ & ZnbTxtFileLenient) == 0) {
          failNul();
          return -1;
        }
        c.codePoint = kReplacement;
      }
      consume(static_cast<size_t>(c.length), true);
      any = true;
      if (isLineEnd(c.codePoint)) {
        *lineEnd = true;
        break;
      }
      skipped += c.length;
    }
    return static_cast<int>(skipped);
  }
  if (byteCount <= 0) return 0;
  // Within the bytes at hand, or by moving the stream past the rest.
  const size_t count = static_cast<size_t>(byteCount);
  const size_t inWindow = windowRest();
  const size_t inLive = inCarry_ ? liveLen_ - liveOff_ : 0;
  if (count < inWindow + inLive) {
    const size_t fromWindow = std::min(count, inWindow);
    winOff_ += fromWindow;
    if (count > fromWindow) liveOff_ += count - fromWindow;
  } else {
    // A failed move leaves everything where it was.
    const int64_t beyond = static_cast<int64_t>(count - inWindow - inLive);
    if (beyond > 0 && raw_->seek(beyond) < 0) {
      error_ = raw_->getErrorMessage();
      return -1;
    }
    dropChunk();
  }
  position_ += byteCount;
  return byteCount;
}

bool ZnbIOTextWrapper::seekRecord(int recordNumber, int recordLength) {
  const int64_t target = static_cast<int64_t>(recordNumber) * recordLength;
  if (mode_ != ZnbTxtFileRead || closed_ || target < position_) {
    error_ = ZNB_MESSAGE(336);
    return false;
  }
  if (target == position_) return true;
  const int64_t distance = target - position_;
  const int64_t inWindow = static_cast<int64_t>(windowRest());
  const int64_t inLive = inCarry_ ? static_cast<int64_t>(liveLen_ - liveOff_) : 0;
  if (distance < inWindow + inLive) {
    const int64_t fromWindow = std::min(distance, inWindow);
    winOff_ += static_cast<size_t>(fromWindow);
    liveOff_ += static_cast<size_t>(distance - fromWindow);
  } else {
    const int64_t beyond = distance - inWindow - inLive;
    if (beyond > 0 && raw_->seek(beyond) < 0) {
      error_ = raw_->getErrorMessage();
      return false;
    }
    dropChunk();
  }
  position_ = target;
  return true;
}

// ---- Characters out -------------------------------------------------------------------

bool ZnbIOTextWrapper::canWrite() {
  if (mode_ != ZnbTxtFileRead && !closed_ && raw_ != nullptr && text_ != nullptr) return true;
  error_ = ZNB_MESSAGE(728);
  return false;
}

// Gives the pending output to the stream and empties the buffer.
bool ZnbIOTextWrapper::handOver() {
  if (textLen_ == 0) return true;
  const int length = static_cast<int>(textLen_);
  textLen_ = 0;
  if (raw_->write(text_, length) != length) {
    error_ = raw_->getErrorMessage();
    return false;
  }
  return true;
}

// Appends encoded bytes (at most the buffer's capacity) to the output.
bool ZnbIOTextWrapper::put(const char* bytes, size_t n) {
  if (textCap_ - textLen_ < n && !handOver()) return false;
  std::memcpy(text_ + textLen_, bytes, n);
  textLen_ += n;
  position_ += static_cast<int64_t>(n);
  return true;
}

// The bytes of one character in the file's encoding (at most 16).
int ZnbIOTextWrapper::encodeChar(int32_t codePoint, char* out) {
  if (!znb::utf::isScalar(codePoint)) codePoint = kReplacement;
  switch (family_) {
    case Family::kUtf8:
      return static_cast<int>(znb::utf::putUtf8(static_cast<uint32_t>(codePoint), out));
    case Family::kUtf16LE:
    case Family::kUtf16BE:
      return static_cast<int>(
          znb::utf::putUtf16(codePoint, reinterpret_cast<Byte*>(out), family_ == Family::kUtf16BE));
    case Family::kOther:
      break;
  }
  char utf8[4];
  const size_t n = znb::utf::putUtf8(static_cast<uint32_t>(codePoint), utf8);
  const int64_t written = np_uchar_decode(encoding_, utf8, n, out, 16, nullptr);
  return written > 0 && written <= 16 ? static_cast<int>(written) : 0;
}

// UTF-8 into a UTF-8 file: well-formed runs are copied as they are, cut only
// between characters when the buffer fills; each invalid sequence becomes
// U+FFFD.
bool ZnbIOTextWrapper::writeUtf8Bulk(const Byte* p, size_t n) {
  while (n > 0) {
    const size_t valid = znb::utf::validUtf8Prefix(reinterpret_cast<const char*>(p), n);
    size_t done = 0;
    while (done < valid) {
      size_t room = textCap_ - textLen_;
      size_t take = valid - done;
      if (take > room) {
        take = znb::utf::utf8Cut(p + done, room);
        if (take == 0) {
          if (!handOver()) return false;
          continue;
        }
      }
      std::memcpy(text_ + textLen_, p + done, take);
      textLen_ += take;
      position_ += static_cast<int64_t>(take);
      done += take;
    }
    p += valid;
    n -= valid;
    if (n == 0) break;
    size_t length;
    znb::utf::decodeUtf8(p, n, &length);
    if (!put("\xEF\xBF\xBD", 3)) return false;
    p += length;
    n -= length;
  }
  return true;
}

// UTF-8 into any other encoding, a slice at a time: UTF-16 through the
// platform's converter, the rest through the character layer.
bool ZnbIOTextWrapper::writeConvertedBulk(const Byte* p, size_t n) {
  constexpr size_t kSlice = 2048;
  uint16_t units[kSlice];
  while (n > 0) {
    size_t slice = n;
    if (slice > kSlice) slice = znb::utf::utf8Cut(p, kSlice);
    const char* text = reinterpret_cast<const char*>(p);
    if (family_ == Family::kUtf16LE || family_ == Family::kUtf16BE) {
      size_t count = 0;
      np_utf8_to_utf16(text, slice, units, kSlice, &count);
      const bool swap = (family_ == Family::kUtf16BE) == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
      if (swap) {
        for (size_t i = 0; i < count; ++i) units[i] = static_cast<uint16_t>((units[i] << 8) | (units[i] >> 8));
      }
      const char* bytes = reinterpret_cast<const char*>(units);
      size_t left = count * 2;
      while (left > 0) {
        if (textLen_ == textCap_ && !handOver()) return false;
        const size_t take = std::min(left, (textCap_ - textLen_) & ~static_cast<size_t>(1));
        if (take == 0) {
          if (!handOver()) return false;
          continue;
        }
        std::memcpy(text_ + textLen_, bytes, take);
        textLen_ += take;
        position_ += static_cast<int64_t>(take);
        bytes += take;
        left -= take;
      }
    } else {
      size_t done = 0;
      while (done < slice) {
        size_t consumed = 0;
        const int64_t total = np_uchar_decode(encoding_, text + done, slice - done, text_ + textLen_,
                                              textCap_ - textLen_, &consumed);
        if (total < 0) {
          error_ = ZNB_MESSAGE(1491, encoding_);
          return false;
        }
        if (consumed == 0) {
          // Not even one character fitted: a fresh buffer always has room.
          if (textLen_ == 0) return false;
          if (!handOver()) return false;
          continue;
        }
        // What was written is the converted form of the consumed bytes.
        const int64_t written = np_uchar_decode(encoding_, text + done, consumed, nullptr, 0, nullptr);
        textLen_ += static_cast<size_t>(written);
        position_ += written;
        done += consumed;
      }
    }
    p += slice;
    n -= slice;
  }
  return true;
}

bool ZnbIOTextWrapper::writeBulk(const char* text, size_t length) {
  if (length == 0) return true;
  if (family_ == Family::kUtf8) return writeUtf8Bulk(bytesOf(text), length);
  return writeConvertedBulk(bytesOf(text), length);
}

// Characters while their bytes fit into `width`, then spaces while a whole
// space fits.
bool ZnbIOTextWrapper::writeWidth(const char* text, size_t length, int width) {
  size_t room = static_cast<size_t>(width);
  const Byte* p = bytesOf(text);
  size_t at = 0;
  char encoded[16];
  while (at < length) {
    size_t consumed;
    const int32_t code = znb::utf::decodeUtf8(p + at, length - at, &consumed);
    const int n = encodeChar(code, encoded);
    if (n <= 0 || static_cast<size_t>(n) > room) break;
    if (!put(encoded, static_cast<size_t>(n))) return false;
    room -= static_cast<size_t>(n);
    at += consumed;
  }
  while (spaceLength_ > 0 && room >= static_cast<size_t>(spaceLength_)) {
    if (!put(space_, static_cast<size_t>(spaceLength_))) return false;
    room -= static_cast<size_t>(spaceLength_);
  }
  return true;
}

bool ZnbIOTextWrapper::writeLineEnd() { return put(lineEnd_, static_cast<size_t>(lineEndLength_)); }

// Ends a writing call: under write-through the output goes to the stream now.
bool ZnbIOTextWrapper::finishCall(bool ok) {
  if (writeThrough_ && textLen_ > 0) {
    const bool handed = handOver();
    return ok && handed;
  }
  return ok;
}

namespace {
inline size_t inputLength(const char* text, int length) {
  if (text == nullptr || length <= 0) return 0;
  return static_cast<size_t>(length);
}
}  // namespace

bool ZnbIOTextWrapper::write(const char* text, int length) {
  if (!canWrite()) return false;
  return finishCall(writeBulk(text, inputLength(text, length)));
}

bool ZnbIOTextWrapper::write(const char* text, int length, int width) {
  if (!canWrite()) return false;
  if (width <= 0) return true;
  return finishCall(writeWidth(text, inputLength(text, length), width));
}

bool ZnbIOTextWrapper::writeln(const char* text, int length) {
  if (!canWrite()) return false;
  return finishCall(writeBulk(text, inputLength(text, length)) && writeLineEnd());
}

bool ZnbIOTextWrapper::writeln(const char* text, int length, int width) {
  if (!canWrite()) return false;
  bool ok = true;
  if (width > 0) ok = writeWidth(text, inputLength(text, length), width);
  return finishCall(ok && writeLineEnd());
}

// ---- Entry ----------------------------------------------------------------------------

ZnbTxtFile* openTextLayer(ZnbIO* root, ZnbIORaw* raw, int mode, int encoding, int flags, ZnbString* error) {
  auto* wrapper = new (std::nothrow) ZnbIOTextWrapper(root, raw, mode, encoding, flags);
  if (wrapper == nullptr) {
    if (raw != nullptr) raw->release();
    if (error != nullptr) *error = ZNB_MESSAGE(444);
    return nullptr;
  }
  if (!wrapper->openStep()) {
    if (error != nullptr) *error = wrapper->getErrorMessage();
    wrapper->release();
    return nullptr;
  }
  return wrapper;
}

}  // namespace znbio
