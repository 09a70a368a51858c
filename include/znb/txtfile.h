// Text files: line-oriented reading and writing of text in any encoding over
// a pluggable byte stream.
//
// ZnbTxtFile is what callers read and write; the I/O library implements it
// over a ZnbIORaw byte stream (a local file, a standard stream, a string, a
// provider's stream). Text at this interface is UTF-8; the bytes of the file
// are in the file's encoding, and byte counts at the interface count bytes of
// the file unless they speak of text bytes.
//
//   ZnbString error;
//   ZnbTxtFile* f = znbTxtFileOpen("/data/in.txt", ZnbTxtFileRead, -1,
//                                   ZnbTxtFileDetectBOM, &error);
//   if (f == nullptr) { /* error holds the reason */ }
//   char* line;
//   bool lineEnd;
//   int n;
//   while ((n = f->readln(-1, &line, &lineEnd)) > 0 || lineEnd) { /* use line */ }
//   f->close();   // n < 0 above means a failure: f->getErrorMessage()
//   f->release();
//
// Objects are disposed of with release(), never with delete: the classes have
// no public virtual destructor at these slots, and an object belongs to the
// library that made it.
//
// Thread safety: a ZnbTxtFile, ZnbIORaw or ZnbDirectoryListing is used by one
// thread at a time. The root object (ZnbIO) may be used from any thread.

#ifndef ZNB_TXTFILE_H_
#define ZNB_TXTFILE_H_

#include <cstdint>

#include "znb/date.h"
#include "znb/export.h"
#include "znb/string.h"

// Open modes; the numbers cross the library boundary.
enum ZnbTxtFileOpenMode {
  ZnbTxtFileAppend = 0,  // write, keeping the file's content and adding at its end
  ZnbTxtFileRead = 1,    // read
  ZnbTxtFileWrite = 2,   // write, replacing the file's content
};

// Open flags (an int bit set; other bits are ignored). The line-end bits are
// tested in this order and the first set wins; with none set, lines end with
// NEL in encodings that have the NEL property and with CR LF otherwise.
enum : int {
  ZnbTxtFileEolCR = static_cast<int>(0x80000000u),
  ZnbTxtFileEolCRLF = 0x40000000,
  ZnbTxtFileEolLF = 0x20000000,
  ZnbTxtFileEolNEL = 0x10000000,
  ZnbTxtFileDetectBOM = 0x00800000,  // reading: a byte-order mark sets the encoding
  ZnbTxtFileLenient = 0x00400000,    // reading: NUL becomes U+FFFD instead of failing
  ZnbTxtFileNoBuffer = 0x00200000,   // fixed 8192-byte transfers, no end positioning on append
  ZnbTxtFileWriteBOM = 0x00100000,   // writing: a byte-order mark first, where the encoding has one
};

// Encoding identifiers the text layer knows by number (the portable
// character layer numbers the others). -1 at open: the locale's character set.
enum : int {
  ZnbEncodingUTF8 = 0,
  ZnbEncodingUTF16BE = 45,  // 7 is big-endian UTF-16 too
  ZnbEncodingUTF16LE = 46,  // 8 is little-endian UTF-16 too
};

// A byte stream. Implemented by I/O providers and by callers that hand their
// own stream to znbTxtFileOpenStream; the text layer owns a stream it is given.
class ZnbIORaw {
 public:
  // Closes the underlying resource; safe to call twice.
  virtual bool close() = 0;
  // Bytes made available (0 at the end, -1 on failure); *data points into
  // the stream's own storage, valid until the next call. minBytes asks the
  // stream to gather at least that many unless the data ends; maxBytes is the
  // most the caller wants at once. Callers take what they get.
  virtual int read(char** data, int minBytes, int maxBytes) = 0;
  virtual ZnbString getErrorMessage() = 0;
  // The path or name the stream was made for.
  virtual ZnbString getName() = 0;
  // mode and flags as for text files. *bufferSize in: 0 or a requested
  // transfer size, out: the size chosen. *encoding in: the requested
  // encoding, out: -1 replaced by the locale's encoding.
  virtual bool open(int mode, int flags, int* bufferSize, int* encoding) = 0;
  // `length` on success, negative on failure.
  virtual int write(const char* data, int length) = 0;
  virtual void release() = 0;
  // Size in bytes; 0 when unknown.
  virtual int64_t size() = 0;
  // Moves by `offset` bytes from the current position; negative on failure.
  virtual int64_t seek(int64_t offset) = 0;
  virtual ~ZnbIORaw() = default;
};

// A text file. See the header comment for the reading loop; reading
// operations belong to files opened for reading, writing operations to files
// opened for writing or appending. Text returned through `char** text` lives
// in the file's own buffer, NUL-terminated, valid until the next read.
class ZNB_CORE_API ZnbTxtFile {
 public:
  ZnbTxtFile();
  ZnbTxtFile(const ZnbTxtFile&);
  ZnbTxtFile(ZnbTxtFile&&) noexcept;
  ZnbTxtFile& operator=(const ZnbTxtFile&);
  ZnbTxtFile& operator=(ZnbTxtFile&&) noexcept;

  // Flushes pending output and closes the stream; false when the output did
  // not reach the stream.
  virtual bool close() = 0;
  // The encoding in force (after byte-order mark detection).
  virtual int getEncoding() = 0;
  virtual ZnbString getErrorMessage() = 0;
  // Reads up to byteCount raw bytes into the pre-read buffer without moving
  // the position; with lineEnd, stops after a line end.
  virtual int preread(int byteCount) = 0;
  virtual int preread(int byteCount, bool* lineEnd) = 0;
  // Reads characters while the bytes consumed stay within maxBytes (negative:
  // no limit); returns the text's length in bytes.
  virtual int read(int maxBytes, char** text) = 0;
  // Converts byteCount bytes of the pre-read buffer from offset into text.
  virtual int decodePreread(int offset, int byteCount, char** text) = 0;
  // Reads characters until byteCount bytes are consumed; returns bytes consumed.
  virtual int readBytes(int byteCount, char** text) = 0;
  // Reads to the line's end or byteCount bytes; returns bytes consumed.
  virtual int readlnBytes(int byteCount, char** text, bool* lineEnd) = 0;
  // Reads to the line's end (maxBytes negative: no limit); returns the text's
  // length. 0 with *lineEnd false: the end of the file. Negative: failure.
  virtual int readln(int maxBytes, char** text, bool* lineEnd) = 0;
  // Moves forward to byte recordNumber × recordLength after the mark.
  virtual bool seekRecord(int recordNumber, int recordLength) = 0;
  // Destroys the file and the stream it owns (flushing and closing first).
  virtual void release() = 0;
  virtual int64_t size() = 0;
  // Skips bytes, or to the line's end when lineEnd is given.
  virtual int skip(int byteCount, bool* lineEnd) = 0;
  // Byte position in the file, byte-order mark included.
  virtual int64_t getPosition() = 0;
  // A width is a field width in bytes of the file: the text is cut to whole
  // characters that fit and padded with spaces to the width.
  virtual bool write(const ZnbString& text, int width);
  virtual bool write(const char* text, int length, int width) = 0;
  // An empty text writes nothing.
  virtual bool write(const ZnbString& text);
  virtual bool write(const char* text, int length) = 0;
  // A null text writes nothing.
  virtual bool write(const char* text);
  virtual bool writeln(const ZnbString& text, int width);
  virtual bool writeln(const char* text, int length, int width) = 0;
  // An empty text writes just the line end.
  virtual bool writeln(const ZnbString& text);
  virtual bool writeln(const char* text, int length) = 0;
  // A null text writes just the line end.
  virtual bool writeln(const char* text);

 protected:
  ~ZnbTxtFile() = default;
};

// One listing of a directory. Starts before its first entry: call next()
// first, and read an entry's properties while next() returns true.
class ZNB_CORE_API ZnbDirectoryListing {
 public:
  ZnbDirectoryListing();
  ZnbDirectoryListing(const ZnbDirectoryListing&);
  ZnbDirectoryListing(ZnbDirectoryListing&&) noexcept;
  ZnbDirectoryListing& operator=(const ZnbDirectoryListing&);
  ZnbDirectoryListing& operator=(ZnbDirectoryListing&&) noexcept;

  // As znbConcatPath.
  virtual ZnbString concatPath(const ZnbString& directory, const ZnbString& name) = 0;
  virtual ZnbString getErrorMessage() = 0;
  // Full path of the current entry.
  virtual ZnbString getPath() = 0;
  // Name part of the current entry.
  virtual ZnbString getName() = 0;
  // The status word that follows the time in the entry's status record.
  virtual int getStatusWord() = 0;
  // The entry's time as a local date.
  virtual ZnbDate getDate() = 0;
  // The entry's time in seconds, as the system layer reports it.
  virtual int getTime() = 0;
  virtual bool isDirectory() = 0;
  virtual bool isReadOnly() = 0;
  // Moves to the next entry; false at the end (empty error text) or on a
  // failure (error text set).
  virtual bool next() = 0;
  // Opens the current entry as a text file.
  virtual ZnbTxtFile* openTextFile(int mode, int encoding, int flags, ZnbString* error) = 0;
  // As znbParsePath.
  virtual ZnbString parsePath(const ZnbString& path, ZnbString* name) = 0;
  virtual void release() = 0;

 protected:
  ~ZnbDirectoryListing() = default;
};

// The root object of the I/O library: turns paths and URIs into text files
// and listings through the provider their scheme selects.
class ZnbIO {
 public:
  virtual ZnbDirectoryListing* openDirectory(const ZnbString& path, int flags, ZnbString* error) = 0;
  virtual ZnbTxtFile* openTextFile(const ZnbString& path, int mode, int encoding, int flags,
                                   ZnbString* error) = 0;
  // Takes ownership of `raw` whatever the outcome.
  virtual ZnbTxtFile* openTextStream(ZnbIORaw* raw, int mode, int encoding, int flags,
                                     ZnbString* error) = 0;
  virtual void release() = 0;
  virtual ~ZnbIO() = default;
};

// The process-wide root object (null until the I/O library is bound).
ZNB_CORE_API ZnbIO* znbGetIORoot();
// Binds (or with null unbinds) the root object. Library initialisation and
// shutdown call it; hosts and tests that bind the I/O library themselves may
// too. The caller keeps ownership.
ZNB_CORE_API void znbSetIORoot(ZnbIO* root);

// Opens `path` (a plain path or a URI) through the root object. Null on
// failure, with the reason in *error (when given).
ZNB_CORE_API ZnbTxtFile* znbTxtFileOpen(const char* path, ZnbTxtFileOpenMode mode, int encoding,
                                        int flags, ZnbString* error);
// Opens a text file over the caller's stream, which passes into the text
// file's ownership (it is released on failure too).
ZNB_CORE_API ZnbTxtFile* znbTxtFileOpenStream(ZnbIORaw* raw, ZnbTxtFileOpenMode mode,
                                              int encoding, int flags, ZnbString* error);
// Opens a UTF-8 text file over the caller's string: reading takes its text,
// writing (mode 2 empties it at once) and appending add to it. The string
// must outlive the text file and change only through it.
ZNB_CORE_API ZnbTxtFile* znbTxtFileOpenString(ZnbString* text, ZnbTxtFileOpenMode mode,
                                              ZnbString* error);

#endif  // ZNB_TXTFILE_H_
