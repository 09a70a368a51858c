// ZnbParse: splits an attribute text such as a connection or option string,
// 'name=value;name2=value2', into attributes and each attribute into a name
// and a value.
//
//   ZnbParse parser;
//   parser.parse(ZnbString("DSN=sales; UID = bob ;PWD=a%3Bb", true), 0);
//   ZnbString name, value;
//   for (int i = 0; i < parser.getAttributeCount(); ++i) {
//     if (parser.getAttribute(i, &name, &value)) { ... }   // "PWD", "a;b"
//   }
//
// Splitting: the text is cut at every separator byte; each non-empty piece is
// trimmed of white space at both ends and then unescaped (a separator, or
// white space at either end of an attribute, is written as a URI %-escape:
// "%3B", "%20"). Empty pieces (two separators in a row, one at either end)
// are skipped; a piece of white space only becomes an empty attribute.
//
// Name and value: an attribute splits at its first "=" that lies outside
// parentheses and before any "{": 'f(x=1)=2' is name 'f(x=1)', value '2';
// '{x}=1' has no name. The name is trimmed; the value is kept as it stands.
// Without such an "=" the whole attribute is the value and the name is null.
// The split works on the unescaped attribute, so an escaped "=" in a name
// splits like a plain one.
//
// Copies are independent: each holds its own attribute list.
//
// Thread safety: one object is used by one thread at a time.

#ifndef ZNB_PARSE_H_
#define ZNB_PARSE_H_

#include <vector>

#include "znb/export.h"
#include "znb/string.h"

class ZNB_CORE_API ZnbParse {
 public:
  ZnbParse();
  ZnbParse(const ZnbParse& other);
  ZnbParse& operator=(const ZnbParse& other);
  ~ZnbParse();

  // Replaces the attribute list with the attributes of `text`, cut at
  // `separator` (0: ";"), and clears the error text. True, unless memory runs
  // out: then false with the list empty and the reason in getErrorMessage().
  bool parse(const ZnbString& text, char separator);

  int getAttributeCount();

  // Splits attribute `index` (0-based, text order). *name and *value (each
  // may be null) are set to the null string first; a name is only set when
  // the attribute has a non-empty one, a value only when something follows
  // the "=" (or there is no "="). False, with catalog message 1516 as error
  // text, for an index out of range.
  bool getAttribute(int index, ZnbString* name, ZnbString* value);

  // *attribute = attribute `index` as split from the text (trimmed and
  // unescaped). False, with message 1516, for an index out of range.
  bool getAttributeRaw(int index, ZnbString* attribute);

  // The error text of the last failing call; null when none has failed
  // since the last parse.
  ZnbString getErrorMessage();

 private:
  bool inRange(int index);

  ZnbString error_;
  ZnbString source_;  // the text given to the last parse
  std::vector<ZnbString> attributes_;
};

#endif  // ZNB_PARSE_H_
