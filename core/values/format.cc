#include "znb/format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/values/number_text.h"
#include "znsys.h"

namespace {

// Writes the decimal digits of `value` so that they end just before `end`
// and returns where they start: the text "%" PRIu64 gives, without the cost
// of a trip through the C library's formatter, which would take longer than
// all the rest of a short message.
char* writeDecimal(uint64_t value, char* end) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = end;
  while (value >= 100) {
    const auto pair = static_cast<size_t>(value % 100) * 2;
    value /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (value >= 10) {
    const auto pair = static_cast<size_t>(value) * 2;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  return p;
}

// Gathers the pieces of one result. Appending piece by piece would cost a
// call, and often a new buffer, per piece; instead short pieces are copied
// into a buffer on the stack, which goes into the result in one append when
// it fills up and at the end. The text and its null or non-null state are
// those of appending each piece in turn: the buffer only ever holds text, and
// the cases where appending in turn depends on the result's state (a first
// %S adopts its argument, an empty %s turns a null result empty) are decided
// while nothing waits in the buffer. A piece longer than the buffer is
// appended directly, after what waits.
class Pieces {
 public:
  explicit Pieces(ZnbString& result) : result_(result) {}
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  bool waiting() const { return used_ != 0; }

  // Copies `bytes` bytes of `text` (holding no zero byte) after what waits,
  // making room first if needed. False, with the buffer emptied into the
  // result, when the piece is longer than the whole buffer: the caller then
  // appends it directly.
  bool add(const char* text, size_t bytes) {
    if (bytes > kCapacity - used_) {
      flush();
      if (bytes > kCapacity) return false;
    }
    memcpy(buffer_ + used_, text, bytes);
    used_ += bytes;
    return true;
  }

  void addSigned(int64_t value) {
    char number[32];
    char* const end = number + sizeof number;
    char* first = writeDecimal(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), end);
    if (value < 0) *--first = '-';
    add(first, static_cast<size_t>(end - first));
  }

  void addUnsigned(uint64_t value) {
    char number[32];
    char* const end = number + sizeof number;
    char* const first = writeDecimal(value, end);
    add(first, static_cast<size_t>(end - first));
  }

  // Appends what waits. Running out of memory loses it (the result keeps
  // what it had), as it loses a piece appended on its own.
  void flush() {
    if (used_ == 0) return;
    buffer_[used_] = '\0';
    result_.append(buffer_);
    used_ = 0;
  }

 private:
  // Numbers (at most 24 bytes) and copied '%' sequences always fit in an
  // emptied buffer, so adding them never fails.
  static constexpr size_t kCapacity = 256;
  static_assert(kCapacity >= 32);

  ZnbString& result_;
  size_t used_ = 0;
  char buffer_[kCapacity + 1];
};

ZnbString formatList(const char* format, va_list args) {
  ZnbString result;
  if (format == nullptr) return result;
  Pieces out(result);
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      // A run of literal text, up to the next '%' or the end, in one piece.
      const size_t bytes = strcspn(p, "%");
      if (!out.add(p, bytes)) {
        if (p[bytes] == '\0') {
          result.append(p);
        } else {
          // The run ends at an ASCII '%', which no character can span, so
          // its characters end exactly there.
          result.append(p, static_cast<int>(np_uchar_nlength(p, bytes)), nullptr);
        }
      }
      p += bytes;
      continue;
    }
    switch (p[1]) {
      case '\0':  // a last '%' is copied
        out.add("%", 1);
        ++p;
        break;
      case '%':
        out.add("%", 1);
        p += 2;
        break;
      case 'd':
        out.addSigned(va_arg(args, int));
        p += 2;
        break;
      case 'l': {
        // '%l' takes 32-bit values, '%ll' (and any longer run of 'l's)
        // 64-bit ones.
        const char* q = p + 2;
        const bool wide = *q == 'l';
        while (*q == 'l') ++q;
        if (*q == 'd' || *q == 'i') {
          if (wide) {
            out.addSigned(va_arg(args, int64_t));
          } else {
            out.addSigned(va_arg(args, int));
          }
          p = q + 1;
        } else if (*q == 'u') {
          if (wide) {
            out.addUnsigned(va_arg(args, uint64_t));
          } else {
            out.addUnsigned(va_arg(args, unsigned int));
          }
          p = q + 1;
        } else {
          out.add("%l", 2);
          if (*q == '\0') {
            p = q;
          } else {
            out.add(q, 1);
            p = q + 1;
          }
        }
        break;
      }
      case 'I':
        if (p[2] == '6' && p[3] == '4' && p[4] == 'i') {
          out.addSigned(va_arg(args, int64_t));
          p += 5;
        } else if (p[2] == '6' && p[3] == '4' && p[4] == 'u') {
          out.addUnsigned(va_arg(args, uint64_t));
          p += 5;
        } else {
          // Only the '%' is kept; formatting goes on after the 'I'.
          out.add("%", 1);
          p += 2;
        }
        break;
      case 'g': {
        char number[32];
        const size_t bytes = znb::detail::formatDouble(va_arg(args, double), number);
        out.add(number, bytes);
        p += 2;
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr || text[0] == '\0') {
          // Adds no text, but turns a null result empty (and a borrowed one
          // owned); with text waiting the result is bound to end non-null
          // and owned anyway.
          if (!out.waiting()) result.append(text);
        } else if (!out.add(text, strlen(text))) {
          result.append(text);
        }
        p += 2;
        break;
      }
      case 'S': {
        // A null pointer is a caller's error; it reads as a null string.
        const ZnbString* text = va_arg(args, const ZnbString*);
        if (text != nullptr) {
          if (!out.waiting() && result.isNull()) {
            result.append(*text);  // takes the argument's state
          } else if (!out.add(text->asCstr(), text->cStrSize() - 1)) {
            result.append(*text);
          }
        }
        p += 2;
        break;
      }
      default:  // not a conversion: both characters stay
        out.add(p, 2);
        p += 2;
        break;
    }
  }
  out.flush();
  return result;
}

}  // namespace

ZnbString znbStringFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZnbString result = formatList(format, args);
  va_end(args);
  return result;
}

ZnbString znbGetUUID() {
  char buffer[24];
  ZnbString id;
  if (np_uniq_s64(buffer) == 0) id.assign(buffer);
  return id;
}
