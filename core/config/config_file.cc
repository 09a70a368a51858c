// ZnbConfigFile: configuration files read, edited and written back whole.
//
// Line records are keyed by (line number, slot). Slot 0 is the line as read;
// slot 1 is used only when an entry whose comment is written on its own line
// turns into plain text (deleted, or replaced by a later occurrence of its
// key): the comment stays in slot 0 and the entry's text goes to slot 1, so
// it never takes the place of the file's next line.

#include "znb/configfile.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config/config_file_internal.h"
#include "core/config/key_order.h"
#include "core/textio/file_replacement.h"
#include "znb/message.h"
#include "znb/txtfile.h"

namespace {

struct LineRecord {
  bool entry;      // true: `text` is the key of the entry written here
  ZnbString text;  // the trimmed line, or the key as spelled on its line
};

struct EntryRecord {
  ZnbString comment;  // without "#"; empty when there is none
  ZnbString value;
  int line;  // line number of the entry's record; -1 for an added entry
  int sourceLine = 0;  // the number of the line that held it (its comment aside); 0 when added
  // Whether the key (as the map holds it) and the value borrow their text
  // from the content's TextStore; such strings are copied before they are
  // handed out. `ownKey` is that copy of the key, null until it is made.
  bool keyBorrowed = false;
  bool valueBorrowed = false;
  ZnbString ownKey = ZnbString();
};

// The text of lines read, in large blocks: the keys, values and plain lines
// of a file borrow their text from here instead of making a string record
// each, which is most of the cost of reading a file. Blocks never move or
// change once written, so copies of the content share them; a copy writes
// new text to blocks of its own.
class TextStore {
 public:
  TextStore() = default;
  TextStore(const TextStore& other) : blocks_(other.blocks_) {}
  TextStore& operator=(const TextStore& other) {
    blocks_ = other.blocks_;
    free_ = nullptr;
    room_ = 0;
    return *this;
  }
  TextStore(TextStore&& other) noexcept
      : blocks_(std::move(other.blocks_)), free_(other.free_), room_(other.room_) {
    other.free_ = nullptr;
    other.room_ = 0;
  }
  TextStore& operator=(TextStore&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    free_ = other.free_;
    room_ = other.room_;
    other.free_ = nullptr;
    other.room_ = 0;
    return *this;
  }

  // A string borrowing a terminated copy of the `bytes` bytes at `text`,
  // which hold no terminator. Throws std::bad_alloc.
  ZnbString borrow(const char* text, size_t bytes) {
    char* at = reserve(bytes + 1);
    if (bytes > 0) std::memcpy(at, text, bytes);
    at[bytes] = '\0';
    ZnbString s(at, true);
    if (s.isNull()) throw std::bad_alloc();  // too long to describe
    return s;
  }

  void clear() {
    blocks_.clear();
    free_ = nullptr;
    room_ = 0;
  }

 private:
  static constexpr size_t kBlockBytes = size_t{64} << 10;

  char* reserve(size_t bytes) {
    if (bytes > kBlockBytes / 4) {
      // A long line gets a block of its own; the current one stays open.
      blocks_.push_back(std::shared_ptr<char[]>(new char[bytes]));
      return blocks_.back().get();
    }
    if (bytes > room_) {
      blocks_.push_back(std::shared_ptr<char[]>(new char[kBlockBytes]));
      free_ = blocks_.back().get();
      room_ = kBlockBytes;
    }
    char* at = free_;
    free_ += bytes;
    room_ -= bytes;
    return at;
  }

  std::vector<std::shared_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // unwritten room at the end of the last block
  size_t room_ = 0;
};

using LineKey = std::pair<int, int>;

// The line records in (line number, slot) order. Slot 0 of every line
// lies in a deque indexed by line number, as reading adds one record per
// line in order; the rare slot 1 lies in a map beside it.
class LineTable {
 public:
  // Sets the record at `at`; lines below it without a record stay empty.
  // Throws std::bad_alloc.
  void set(LineKey at, const LineRecord& record) {
    if (at.second != 0) {
      retired_[at.first] = record;
      return;
    }
    const auto index = static_cast<size_t>(at.first - 1);
    if (index >= first_.size()) first_.resize(index + 1);
    first_[index] = Slot{record, true};
  }

  // Calls `visit(line number, record)` for each record in order while it
  // returns true; false when a call returned false.
  template <typename Visit>
  bool forEach(Visit&& visit) {
    auto retired = retired_.begin();
    for (size_t i = 0; i < first_.size(); ++i) {
      const int line = static_cast<int>(i + 1);
      if (first_[i].present && !visit(line, first_[i].record)) return false;
      for (; retired != retired_.end() && retired->first <= line; ++retired) {
        if (!visit(retired->first, retired->second)) return false;
      }
    }
    for (; retired != retired_.end(); ++retired) {
      if (!visit(retired->first, retired->second)) return false;
    }
    return true;
  }
  template <typename Visit>
  bool forEach(Visit&& visit) const {
    return const_cast<LineTable*>(this)->forEach(
        [&visit](int line, LineRecord& record) { return visit(line, static_cast<const LineRecord&>(record)); });
  }

  void clear() {
    first_.clear();
    retired_.clear();
  }

 private:
  struct Slot {
    LineRecord record{false, ZnbString()};
    bool present = false;
  };
  std::deque<Slot> first_;
  std::map<int, LineRecord> retired_;
};

// A string with the text of `s` that does not borrow it; null when memory
// runs out.
ZnbString ownedCopy(const ZnbString& s) { return ZnbString(s.asCstr(), false); }

using znb::config::CaseKey;
using znb::config::KeyView;
using EntryMap = std::map<CaseKey, EntryRecord, znb::config::CaseKeyLess>;

// Strings that could not be made come back null, which the content would
// keep as an empty line or value: reading must fail instead (read() reports
// std::bad_alloc as running out of memory).
ZnbString madeOrThrow(ZnbString s) {
  if (s.isNull()) throw std::bad_alloc();
  return s;
}

ZnbString fromBytes(const std::string& text) { return madeOrThrow(ZnbString(text.c_str(), false)); }

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The bytes of the line end at `p` in terminated UTF-8 text, 0 when there is
// none: the characters the text layer ends a line at (LF, FF, NEL, LS, PS).
// A CR alone is no line end there; it stays in the line's text.
size_t lineEndAt(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (u[0] == '\n' || u[0] == '\f') return 1;
  if (u[0] == 0xC2 && u[1] == 0x85) return 2;
  if (u[0] == 0xE2 && u[1] == 0x80 && (u[2] == 0xA8 || u[2] == 0xA9)) return 3;
  return 0;
}

bool holdsLineEnd(const char* text) {
  for (; *text != '\0'; ++text) {
    if (lineEndAt(text) != 0) return true;
  }
  return false;
}

// Appends "#" and `comment` with every line end, CR LF and lone CR written
// as the two characters backslash-n, so that the comment stays one line
// (and reads back with line feeds in their place).
void appendCommentLine(std::string* out, const char* comment) {
  out->push_back('#');
  for (const char* c = comment; *c != '\0';) {
    const size_t width = *c == '\r' ? (c[1] == '\n' ? 2 : 1) : lineEndAt(c);
    if (width != 0) {
      out->append("\\n");
      c += width;
    } else {
      out->push_back(*c++);
    }
  }
}

void appendCommentLine(std::string* out, const ZnbString& comment) {
  appendCommentLine(out, comment.asCstr());
}

// Where a trimmed line splits into key and value: the first "=" of a line
// that is neither empty nor a comment; -1 for any other line.
int entrySplit(const ZnbString& line) {
  const char* t = line.asCstr();
  if (t[0] == '#' || t[0] == '\0') return -1;
  return line.find(ZnbString("=", true), 0);
}

// Whether `key` reads back as the same key: no "=", no line end, no "#" in
// front.
bool writableKey(const ZnbString& key) {
  const char* k = key.asCstr();
  return k[0] != '#' && std::strchr(k, '=') == nullptr && !holdsLineEnd(k);
}

void appendEntryLine(std::string* out, const ZnbString& key, const ZnbString& value) {
  out->append(key.asCstr(), key.cStrSize() - 1);
  out->push_back('=');
  out->append(value.asCstr(), value.cStrSize() - 1);
}

const ZnbString kEscapedLineFeed("\\n", true);
const ZnbString kLineFeed("\n", true);
const ZnbString kEmpty("", true);

// White space in ASCII as np_uchar_isspace has it.
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

struct ZnbConfigFile::Impl {
  // The encoding and mark of the first file read into the content, which a
  // write keeps; unknown (the locale's, no mark) until a file is read.
  znb::textio::TextForm form;
  bool formKnown = false;
  int lineCounter = 0;
  // Each file read, with the line counter before its first line, so that an
  // entry's line number tells its file and its line there.
  std::vector<std::pair<int, ZnbString>> reads;
  LineTable lines;
  EntryMap entries;
  std::set<CaseKey, znb::config::CaseKeyLess> added;
  TextStore textStore;
  ZnbString error;

  // Iteration: before the first call, after `iterKey`, or past the end.
  enum class Iteration { kFresh, kAfter, kEnded };
  Iteration iteration = Iteration::kFresh;
  ZnbString iterKey;

  // State of the read in progress: the pending comment line (trimmed, "#"
  // first) and its number.
  ZnbString pending;
  int pendingLine = 0;

  void beginRead() {
    pending.setNull(false);
    pendingLine = 0;
  }

  void setLine(LineKey at, bool entry, const ZnbString& text) { lines.set(at, LineRecord{entry, text}); }

  // Turns the record of a read entry into plain text: its comment (when it
  // has one) on the entry's line, `text` after it.
  void retireEntry(const EntryRecord& entry, const std::string& text) {
    if (entry.comment.length() > 0) {
      std::string comment;
      appendCommentLine(&comment, entry.comment);
      setLine({entry.line, 0}, false, fromBytes(comment));
      setLine({entry.line, 1}, false, fromBytes(text));
    } else {
      setLine({entry.line, 0}, false, fromBytes(text));
    }
  }

  // The comment a pending comment line gives the entry below it: the text
  // after "#", with each backslash-n read as a line feed.
  ZnbString pendingComment() const {
    if (pending.isNull()) return ZnbString("", true);
    return madeOrThrow(madeOrThrow(ZnbString(pending).mid(1, -1)).replace(kEscapedLineFeed, kLineFeed, 0, -1));
  }

  // One input line (UTF-8, terminated). Lines of ASCII only, which is
  // nearly every configuration line, are cut up as bytes: a character is a
  // byte and white space is the six characters ZnbString::trim takes for it
  // there, so the pieces are those the general path below cuts, made
  // without the copies of the whole line it needs to cut by characters.
  void addLine(const char* text) {
    size_t bytes = 0;
    bool ascii = true;
    for (; text[bytes] != '\0'; ++bytes) ascii = ascii && static_cast<unsigned char>(text[bytes]) < 0x80;
    if (!ascii) {
      addLineChars(text);
      return;
    }
    const int number = ++lineCounter;
    size_t lo = 0;
    size_t hi = bytes;
    while (lo < hi && isAsciiSpace(text[lo])) ++lo;
    while (hi > lo && isAsciiSpace(text[hi - 1])) --hi;
    if (lo == hi) {
      setLine({number, 0}, false, kEmpty);
      pending.setNull(false);
      return;
    }
    const void* eq = text[lo] == '#' ? nullptr : std::memchr(text + lo, '=', hi - lo);
    if (eq == nullptr) {
      const ZnbString line = textStore.borrow(text + lo, hi - lo);
      setLine({number, 0}, false, line);
      if (text[lo] == '#') {
        pending = line;
        pendingLine = number;
      } else {
        pending.setNull(false);
      }
      return;
    }
    const size_t split = static_cast<size_t>(static_cast<const char*>(eq) - text);
    size_t keyEnd = split;
    while (keyEnd > lo && isAsciiSpace(text[keyEnd - 1])) --keyEnd;
    size_t valueStart = split + 1;
    while (valueStart < hi && isAsciiSpace(text[valueStart])) ++valueStart;
    addEntry(number, textStore.borrow(text + lo, keyEnd - lo),
             textStore.borrow(text + valueStart, hi - valueStart), true);
  }

  // addLine for a line with characters beyond ASCII, cut by characters.
  void addLineChars(const char* text) {
    const int number = ++lineCounter;
    ZnbString line(text, false);
    madeOrThrow(line);
    line.trim(true, true);
    if (line.asCstr()[0] == '#') {
      setLine({number, 0}, false, line);
      pending = line;
      pendingLine = number;
      return;
    }
    const int eq = entrySplit(line);
    if (eq < 0) {
      setLine({number, 0}, false, line);
      pending.setNull(false);
      return;
    }
    ZnbString key = madeOrThrow(line.mid(0, eq));
    key.trim(true, true);
    ZnbString value = madeOrThrow(line.mid(static_cast<unsigned int>(eq) + 1, -1));
    value.trim(true, true);
    addEntry(number, key, value, false);
  }

  // The entry read on line `number`, with the pending comment when there is
  // one; `borrowed`: key and value borrow their text from `textStore`.
  void addEntry(int number, const ZnbString& key, const ZnbString& value, bool borrowed) {
    ZnbString comment = pendingComment();
    pending.setNull(false);
    int recordLine = number;
    if (comment.length() > 0) recordLine = pendingLine;
    setLine({recordLine, 0}, true, key);

    const KeyView view(key);
    auto found = entries.lower_bound(view);
    if (found == entries.end() || entries.key_comp()(view, found->first)) {
      auto made = entries.emplace_hint(found, CaseKey(key), EntryRecord{comment, value, recordLine, number});
      made->second.keyBorrowed = borrowed;
      made->second.valueBorrowed = borrowed;
      return;
    }
    EntryRecord& old = found->second;
    if (old.line > 0) {
      std::string text;
      appendEntryLine(&text, key, old.value);
      retireEntry(old, text);
    } else {
      // Added by setEntry: it has no line to keep; the file's occurrence
      // takes its place.
      added.erase(found->first);
    }
    old.comment = comment;
    old.value = value;
    old.valueBorrowed = borrowed;
    old.line = recordLine;
    old.sourceLine = number;
  }

  // The key and value of an entry as they leave the object: strings of
  // their own, copied once from borrowed text and kept. Null when memory
  // runs out.
  static ZnbString keyOut(const CaseKey& key, EntryRecord& entry) {
    if (!entry.keyBorrowed) return key.key;
    if (entry.ownKey.isNull()) entry.ownKey = ownedCopy(key.key);
    return entry.ownKey;
  }
  static ZnbString valueOut(EntryRecord& entry) {
    if (entry.valueBorrowed) {
      ZnbString own = ownedCopy(entry.value);
      if (own.isNull()) return own;
      entry.value = own;
      entry.valueBorrowed = false;
    }
    return entry.value;
  }

  // Passes every output line to `out(text, bytes)`; stops at the first false.
  // A line that would not read back as itself (a key or value that holds a
  // line break, a key with "=" or a leading "#") is never passed on: emit
  // stops there and, when `refusal` is given, leaves the reason in it.
  template <typename Sink>
  bool emit(Sink&& out, ZnbString* refusal) const {
    std::string text;
    const bool whole = lines.forEach([&](int line, const LineRecord& record) {
      text.clear();
      const EntryRecord* entry = nullptr;
      if (record.entry) {
        auto found = entries.find(KeyView(record.text));
        if (found != entries.end() && found->second.line == line) entry = &found->second;
      }
      if (entry == nullptr) {
        // Plain lines were read as one line, or made here as comments; only
        // an entry's line kept as text can hold a value set with a break.
        if (holdsLineEnd(record.text.asCstr())) return refuse(record.text, refusal);
        return out(record.text.asCstr(), record.text.cStrSize() - 1);
      }
      return emitEntry(record.text, *entry, &text, out, refusal);
    });
    if (!whole) return false;
    for (const CaseKey& addedKey : added) {
      auto found = entries.find(KeyView(addedKey.key));
      if (found == entries.end()) continue;
      if (!out("", 0)) return false;
      text.clear();
      if (!emitEntry(addedKey.key, found->second, &text, out, refusal)) return false;
    }
    return true;
  }

  template <typename Sink>
  static bool emitEntry(const ZnbString& key, const EntryRecord& entry, std::string* text,
                        Sink& out, ZnbString* refusal) {
    if (!writableKey(key)) {
      if (refusal != nullptr) *refusal = ZNB_MESSAGE(1357, key.asCstr());
      return false;
    }
    if (holdsLineEnd(entry.value.asCstr())) return refuse(key, refusal);
    if (entry.comment.length() > 0) {
      appendCommentLine(text, entry.comment);
      if (!out(text->data(), text->size())) return false;
      text->clear();
    }
    appendEntryLine(text, key, entry.value);
    return out(text->data(), text->size());
  }

  // A value (or an entry line kept as text) holding a line break.
  static bool refuse(const ZnbString& keyOrLine, ZnbString* refusal) {
    if (refusal != nullptr) {
      const int eq = entrySplit(keyOrLine);
      const ZnbString key = eq < 0 ? keyOrLine : ZnbString(keyOrLine).mid(0, eq);
      *refusal = ZNB_MESSAGE(1356, key.asCstr());
    }
    return false;
  }

  // Whether the first line written starts with U+FEFF: a reader would take
  // it for a byte-order mark unless a mark comes before it.
  bool startsWithFeff() const {
    bool starts = false;
    emit(
        [&starts](const char* text, size_t bytes) {
          starts = bytes >= 3 && std::memcmp(text, kByteOrderMark, 3) == 0;
          return false;
        },
        nullptr);
    return starts;
  }

  // Every line that holds `key` as plain text (an earlier occurrence of a
  // key read more than once) becomes a "#-DELETED " comment, so that the
  // key does not come back when the file is read again.
  void retireOccurrences(const ZnbString& key) {
    const KeyView wanted(key);
    lines.forEach([&](int, LineRecord& record) {
      if (record.entry) return true;
      const int eq = entrySplit(record.text);
      if (eq < 0) return true;
      ZnbString lineKey = record.text.mid(0, eq);
      lineKey.trim(true, true);
      const KeyView found(lineKey);
      if (znb::config::compareKeys(found.text, found.bytes, wanted.text, wanted.bytes) != 0) return true;
      std::string marker;
      appendCommentLine(&marker, ("-DELETED " + std::string(record.text.asCstr())).c_str());
      record.text = fromBytes(marker);
      return true;
    });
  }
};

ZnbConfigFile::ZnbConfigFile() : impl_(new Impl) {}

ZnbConfigFile::~ZnbConfigFile() { delete impl_; }

ZnbConfigFile::ZnbConfigFile(const ZnbConfigFile& other) : impl_(nullptr) {
  try {
    impl_ = new Impl(*other.impl_);
  } catch (const std::bad_alloc&) {
    impl_ = new Impl;
  }
}

ZnbConfigFile& ZnbConfigFile::operator=(const ZnbConfigFile& other) {
  if (this == &other) return *this;
  try {
    Impl copy(*other.impl_);
    *impl_ = std::move(copy);
  } catch (const std::bad_alloc&) {
    *impl_ = Impl();
  }
  return *this;
}

bool ZnbConfigFile::read(const ZnbString& path) {
  ZnbString error;
  ZnbTxtFile* file = znbTxtFileOpen(path.asCstr(), ZnbTxtFileRead, -1, ZnbTxtFileDetectBOM, &error);
  if (file == nullptr) {
    impl_->error = error;
    return false;
  }
  if (!impl_->formKnown) {
    impl_->form.encoding = file->getEncoding();
    impl_->form.mark = file->getPosition() > 0;  // the reader stands behind a mark
    impl_->formKnown = true;
  }
  bool ok = true;
  impl_->beginRead();
  try {
    impl_->reads.emplace_back(impl_->lineCounter, path);
    char* line = nullptr;
    bool lineEnd = false;
    for (;;) {
      const int n = file->readln(-1, &line, &lineEnd);
      if (n < 0) {
        impl_->error = file->getErrorMessage();
        ok = false;
        break;
      }
      if (n == 0 && !lineEnd) break;
      impl_->addLine(line);
    }
  } catch (const std::bad_alloc&) {
    impl_->error = ZNB_MESSAGE(444);
    ok = false;
  }
  impl_->beginRead();
  file->close();
  file->release();
  return ok;
}

bool ZnbConfigFile::write(const ZnbString& path) {
  try {
    // Checked before anything is written, so that a refusal leaves no trace.
    ZnbString refusal;
    if (!impl_->emit([](const char*, size_t) { return true; }, &refusal)) {
      impl_->error = refusal;
      return false;
    }
    znb::textio::TextForm form = impl_->form;
    form.mark = form.mark || impl_->startsWithFeff();
    ZnbString error;
    const bool ok = znb::textio::replaceTextFile(
        path.asCstr(), form,
        [this](ZnbTxtFile* file) {
          return impl_->emit(
              [file](const char* text, size_t bytes) {
                return file->writeln(text, static_cast<int>(bytes));
              },
              nullptr);
        },
        &error);
    if (!ok) impl_->error = error;
    return ok;
  } catch (const std::bad_alloc&) {
    impl_->error = ZNB_MESSAGE(444);
    return false;
  }
}

ZnbString ZnbConfigFile::getEntry(const ZnbString& key) {
  auto found = impl_->entries.find(KeyView(key));
  return found == impl_->entries.end() ? ZnbString() : Impl::valueOut(found->second);
}

bool ZnbConfigFile::getEntry(int index, ZnbString* key, ZnbString* value) {
  if (index < 0 || static_cast<size_t>(index) >= impl_->entries.size()) {
    if (key != nullptr) key->setNull(false);
    if (value != nullptr) value->setNull(false);
    return false;
  }
  auto it = impl_->entries.begin();
  std::advance(it, index);
  if (key != nullptr) *key = Impl::keyOut(it->first, it->second);
  if (value != nullptr) *value = Impl::valueOut(it->second);
  return true;
}

bool ZnbConfigFile::getNextEntry(bool first, ZnbString* key, ZnbString* value) {
  using Iteration = Impl::Iteration;
  if (!first && impl_->iteration == Iteration::kEnded) return false;
  auto it = first || impl_->iteration == Iteration::kFresh
                ? impl_->entries.begin()
                : impl_->entries.upper_bound(KeyView(impl_->iterKey));
  if (it == impl_->entries.end()) {
    impl_->iteration = Iteration::kEnded;
    impl_->iterKey.setNull(false);
    return false;
  }
  impl_->iteration = Iteration::kAfter;
  impl_->iterKey = it->first.key;
  if (key != nullptr) *key = Impl::keyOut(it->first, it->second);
  if (value != nullptr) *value = Impl::valueOut(it->second);
  return true;
}

ZnbString ZnbConfigFile::getEntryComment(const ZnbString& key) {
  auto found = impl_->entries.find(KeyView(key));
  return found == impl_->entries.end() ? ZnbString() : found->second.comment;
}

int ZnbConfigFile::getEntryCount() { return static_cast<int>(impl_->entries.size()); }

void ZnbConfigFile::setEntry(const ZnbString& key, const ZnbString& value) {
  try {
    auto found = impl_->entries.find(KeyView(key));
    if (found != impl_->entries.end()) {
      found->second.value = value;
      found->second.valueBorrowed = false;
      found->second.sourceLine = 0;  // no longer the file's value
      return;
    }
    auto added = impl_->added.insert(CaseKey(key));
    try {
      impl_->entries.emplace(CaseKey(key), EntryRecord{ZnbString("", true), value, -1});
    } catch (const std::bad_alloc&) {
      impl_->added.erase(added.first);
    }
  } catch (const std::bad_alloc&) {
    // No failure channel: the entry is not added.
  }
}

void ZnbConfigFile::setEntryComment(const ZnbString& key, const ZnbString& comment) {
  auto found = impl_->entries.find(KeyView(key));
  if (found != impl_->entries.end()) {
    found->second.comment = comment.isNull() ? ZnbString("", true) : comment;
  }
}

void ZnbConfigFile::deleteEntry(const ZnbString& key) {
  auto found = impl_->entries.find(KeyView(key));
  if (found == impl_->entries.end()) return;
  const EntryRecord& entry = found->second;
  if (entry.line <= 0) {
    impl_->added.erase(found->first);
  } else {
    std::string text;
    appendEntryLine(&text, key, entry.value);
    try {
      std::string marker;
      appendCommentLine(&marker, ("-DELETED " + text).c_str());
      impl_->retireEntry(entry, marker);
      impl_->retireOccurrences(key);
    } catch (const std::bad_alloc&) {
      return;  // the entry stays rather than losing its line
    }
  }
  impl_->entries.erase(found);
}

void ZnbConfigFile::clear() {
  impl_->form = znb::textio::TextForm();
  impl_->formKnown = false;
  impl_->lines.clear();
  impl_->entries.clear();
  impl_->added.clear();
  impl_->reads.clear();
  impl_->textStore.clear();
  impl_->error.setNull(false);
  impl_->iteration = Impl::Iteration::kFresh;
  impl_->iterKey.setNull(false);
}

ZnbString ZnbConfigFile::getErrorMessage() { return impl_->error; }

// Reaches the implementation record for the functions below.
struct ZnbConfigFileInternals {
  static ZnbConfigFile::Impl* of(ZnbConfigFile* file) { return file->impl_; }
};

namespace znb::config {

bool readConfigText(ZnbConfigFile* file, const char* text, size_t bytes) {
  ZnbConfigFile::Impl* impl = ZnbConfigFileInternals::of(file);
  impl->beginRead();
  bool ok = true;
  try {
    std::string line;
    // A mark at the start is no text, as the text layer reads it.
    size_t start = bytes >= 3 && std::memcmp(text, kByteOrderMark, 3) == 0 ? 3 : 0;
    while (start < bytes) {
      const void* lf = std::memchr(text + start, '\n', bytes - start);
      size_t end = lf == nullptr ? bytes : static_cast<size_t>(static_cast<const char*>(lf) - text);
      size_t stop = end;
      if (lf != nullptr && stop > start && text[stop - 1] == '\r') --stop;
      line.assign(text + start, stop - start);
      impl->addLine(line.c_str());
      start = end + 1;
    }
  } catch (const std::bad_alloc&) {
    impl->error = ZNB_MESSAGE(444);
    ok = false;
  }
  impl->beginRead();
  return ok;
}

bool entryOrigin(ZnbConfigFile* file, const ZnbString& key, ZnbString* path, int* line) {
  const ZnbConfigFile::Impl* impl = ZnbConfigFileInternals::of(file);
  auto found = impl->entries.find(KeyView(key));
  if (found == impl->entries.end() || found->second.sourceLine <= 0) return false;
  const int number = found->second.sourceLine;
  // The last read that started before the line.
  auto read = std::upper_bound(impl->reads.begin(), impl->reads.end(), number,
                               [](int n, const std::pair<int, ZnbString>& r) { return n <= r.first; });
  if (read == impl->reads.begin()) return false;  // text fed without a file
  --read;
  *path = read->second;
  *line = number - read->first;
  return true;
}

ZnbString writeConfigText(ZnbConfigFile* file) {
  const ZnbConfigFile::Impl* impl = ZnbConfigFileInternals::of(file);
  try {
    std::string out;
    if (impl->startsWithFeff()) out.append(kByteOrderMark);
    const bool ok = impl->emit(
        [&out](const char* text, size_t bytes) {
          out.append(text, bytes);
          out.push_back('\n');
          return true;
        },
        nullptr);
    return ok ? fromBytes(out) : ZnbString();
  } catch (const std::bad_alloc&) {
    return ZnbString();
  }
}

}  // namespace znb::config
