// ZnbConfigFile: reads, edits and writes configuration files of
// 'key = value' lines with "#" comments, keeping the whole file so that a
// file written back keeps its comments, blank lines and other lines in place.
//
//   ZnbConfigFile cfg;
//   if (!cfg.read(ZnbString("app.cfg", true))) { /* cfg.getErrorMessage() */ }
//   cfg.setEntry(ZnbString("BASE/TEMP", true), ZnbString("/tmp", true));
//   cfg.deleteEntry(ZnbString("OLD/KEY", true));   // becomes "#-DELETED OLD/KEY=..."
//   cfg.write(ZnbString("app.cfg", true));
//
// Format, line by line after trimming white space at both ends:
//   "#..."        a comment; the single comment line directly before an entry
//                 is that entry's comment ("\n" in it stands for a line feed)
//   ""            a blank line
//   "key = value" an entry: split at the first "=", key and value trimmed
//   anything else kept as it stands
// Keys are compared without regard to case; a key that occurs again replaces
// the earlier value, whose line is kept as a plain line. On output an entry is
// written as "key=value" (an optional "#comment" line above it), a deleted
// entry as "#-DELETED key=value", and entries added by setEntry after the old
// content, each after an empty line, in key order.
//
// The format has no quoting: a value or key holding a line end (LF, FF,
// U+0085, U+2028, U+2029), or a key holding "=" or starting with "#", cannot
// be written so that it reads back the same, and write() refuses it. Line
// ends and carriage returns in comments are written as "\n".
//
// A key read more than once is one entry; deleting it marks every line that
// held it "#-DELETED ", so that it does not come back when read again.
//
// No line is ever dropped: a comment given with setEntryComment to an entry
// that was read without one is written on its own line directly above the
// entry's line, and stays there (as a plain comment line) when the entry is
// deleted or replaced by a later occurrence of its key.
//
// Copying copies the whole content (a deep copy); copies are independent.
//
// Thread safety: one object is used by one thread at a time.

#ifndef ZNB_CONFIGFILE_H_
#define ZNB_CONFIGFILE_H_

#include "znb/export.h"
#include "znb/string.h"

class ZNB_CORE_API ZnbConfigFile {
 public:
  // Empty content.
  ZnbConfigFile();
  ~ZnbConfigFile();
  // Deep copies: lines, entries, added keys, error text and iteration
  // position. When memory runs out the target is left empty.
  ZnbConfigFile(const ZnbConfigFile& other);
  ZnbConfigFile& operator=(const ZnbConfigFile& other);

  // Adds the file's lines and entries to the current content (line numbers
  // continue). False when the file cannot be opened or a line cannot be read,
  // with the reason in getErrorMessage(); lines read before a failure stay.
  // The first file read sets the encoding and byte-order mark of writes.
  bool read(const ZnbString& path);
  // Writes the content, replacing the file whole: in the encoding and with
  // the byte-order mark of the first file read (content never read from a
  // file: the locale's encoding, no mark; a mark all the same when the first
  // line starts with U+FEFF, which a reader would otherwise take for one).
  // The text goes to a new file beside the target that is flushed and then
  // renamed over it, so a failed write leaves the old file as it was. A
  // symbolic link is followed (and stays a link); the file's permission bits
  // are kept. False with the reason in getErrorMessage() when the content
  // cannot be written (see above) or the file cannot be replaced. The
  // content is not changed.
  bool write(const ZnbString& path);

  // The value of `key`, or the null string when it is absent. Keys and
  // values read from a file are copied out on first use: a present entry
  // gives a null key or value from the getters below only when memory ran
  // out for that copy.
  ZnbString getEntry(const ZnbString& key);
  // The entry at `index` (0-based) in case-insensitive key order; out of
  // range: both outputs null, false. Either output may be null.
  bool getEntry(int index, ZnbString* key, ZnbString* value);
  // Iteration in case-insensitive key order: `first` restarts at the smallest
  // key. False at the end, outputs untouched. Edits while iterating are safe:
  // the iteration goes on after the key it returned last.
  bool getNextEntry(bool first, ZnbString* key, ZnbString* value);
  // The comment of `key` (without its "#"), or the null string when absent.
  ZnbString getEntryComment(const ZnbString& key);
  int getEntryCount();

  // Replaces the value of an existing key (comment and place kept), or adds
  // the key, to be written after the old content.
  void setEntry(const ZnbString& key, const ZnbString& value);
  // Sets the comment of an existing key; nothing for an absent key.
  void setEntryComment(const ZnbString& key, const ZnbString& comment);
  // Removes the key. An entry read from a file leaves its line as
  // "#-DELETED key=value" (its comment line kept above it), and so does each
  // earlier line of the same key; an added entry disappears without trace.
  void deleteEntry(const ZnbString& key);
  // Empties lines, entries and added keys, the error text and the form of
  // writes; line numbers of later reads go on counting.
  void clear();

  // The reason the last read or write failed.
  ZnbString getErrorMessage();

  // Private to the file; named here so that its layout is visible.
  struct Impl;

 private:
  friend struct ZnbConfigFileInternals;
  Impl* impl_;
};

// ZnbConfigOverlay: settings edited as a layer over a read-only base file.
// The base (say the installation's configuration) and the overlay (say the
// user's) are read into two ZnbConfigFile objects; edits go only into the
// overlay, which alone is written back. Callers see one merged list of keys
// in case-insensitive order, each with its base and its overlay value.
//
//   ZnbConfigOverlay cfg;
//   cfg.readBase(ZnbString("/etc/app.cfg", true));
//   cfg.readOverlay(ZnbString("user.cfg", true));   // false when missing
//   cfg.setOverlayEntry(ZnbString("BASE/TEMP", true), ZnbString("/tmp", true));
//   cfg.writeOverlay(ZnbString("user.cfg", true));
//
// The calling order is readBase, readOverlay, edits, writeOverlay: readBase
// empties the merged list, so a second readBase after readOverlay loses the
// overlay's keys from it.
//
// Copying copies both files and the merged list (a deep copy).
//
// Thread safety: one object is used by one thread at a time.
class ZNB_CORE_API ZnbConfigOverlay {
 public:
  ZnbConfigOverlay();
  ~ZnbConfigOverlay();
  // Deep copies. When memory runs out the target is left empty.
  ZnbConfigOverlay(const ZnbConfigOverlay& other);
  ZnbConfigOverlay& operator=(const ZnbConfigOverlay& other);

  // Adds the file to the base content (ZnbConfigFile::read) and rebuilds the
  // merged list from the base keys alone. False with the file's error text.
  bool readBase(const ZnbString& path);
  // Adds the file to the overlay content and its keys to the merged list.
  // False with the file's error text (the merged list is then unchanged).
  bool readOverlay(const ZnbString& path);
  // Writes the overlay content as ZnbConfigFile::write does: replaced whole
  // or not at all, in the encoding and with the mark of the overlay file
  // read. False with the file's error text; also when the last readOverlay
  // opened a file but failed part-way and `path` is that file, since writing
  // back what was read would drop the lines it could not read.
  bool writeOverlay(const ZnbString& path);

  // The number of keys in the merged list.
  int getEntryCount();
  // The key at `index` (0-based, case-insensitive key order), its base value
  // when the key is in the base and its overlay value when it is in the
  // overlay; an output for a side the key is not in is left unchanged (an
  // overlay value whose entry was removed again reads as the null string).
  // Out of range: all three outputs null, false. Any output may be null.
  bool getEntry(int index, ZnbString* key, ZnbString* baseValue, ZnbString* overlayValue);
  // The overlay's comment of `key`, or the base's when the overlay has none;
  // the null string for a key not in the merged list.
  ZnbString getEntryComment(const ZnbString& key);

  // A non-empty value sets the key in the overlay (a base key overridden for
  // the first time takes its base comment along); an empty value removes the
  // key from the overlay, so that the base value shows again (a key only in
  // the overlay leaves the merged list).
  void setOverlayEntry(const ZnbString& key, const ZnbString& value);
  // Sets the comment of a key of the merged list in the overlay; a key not
  // set there is first copied into it with its base value. Nothing for a key
  // not in the merged list.
  void setEntryComment(const ZnbString& key, const ZnbString& comment);

  // The reason the last read or write failed.
  ZnbString getErrorMessage();

  // Private to the file; named here so that its layout is visible.
  struct Impl;

 private:
  Impl* impl_;
};

#endif  // ZNB_CONFIGFILE_H_
