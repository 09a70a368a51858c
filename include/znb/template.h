// Templates: texts with named variables in braces or square brackets,
// rendered with values a caller supplies.
//
//   class Values : public ZnbTemplateValueCB { ... };
//   Values values;
//   ZnbString error;
//   ZnbTemplate* t = znbCreateBasicTemplate(&values, &error);
//   t->parse(ZnbString("Dear {name}, your job [job] ended.", true), &error);
//   ZnbString text = t->render(&error);  // asks values for "name" and "job"
//   delete t;
//
// Doubled brackets ("{{", "}}", "[[", "]]") stand for one bracket. Variable
// names are compared without regard to case and may not hold white space.
// Errors are "Base Services" catalog texts in the caller's error string.
//
// Thread safety: a template object is used by one thread at a time.

#ifndef ZNB_TEMPLATE_H_
#define ZNB_TEMPLATE_H_

#include "znb/export.h"
#include "znb/string.h"

// Supplies variable values at render time; implemented by the caller.
class ZNB_CORE_API ZnbTemplateValueCB {
 public:
  // Stores the value of `name` in *value (null is a valid value) and returns
  // true, or returns false with the reason in *error. Called from inside
  // render: it must not parse or delete the template that asks.
  virtual bool getValue(const ZnbString& name, ZnbString* value, ZnbString* error) = 0;

 protected:
  ~ZnbTemplateValueCB() = default;
};

class ZNB_CORE_API ZnbTemplate {
 public:
  // The name of the variable at `index` (0-based) in the case-insensitive
  // order of names, and in *squareBrackets (when given) whether it was
  // written as [name]. An index outside the list: message 1420 in *error and
  // a null string.
  virtual ZnbString getVariable(int index, bool* squareBrackets, ZnbString* error) = 0;
  // The number of distinct variables of the last successful parse.
  virtual int getVariableCount() = 0;
  virtual ~ZnbTemplate() = default;
  // The parsed text with every variable replaced by its value. Each value is
  // asked from the callback once per parse and reused by later renders. A
  // template without tokens renders a null string; on failure the result is
  // null and *error holds the reason (the callback's own text when it
  // refused a value).
  virtual ZnbString render(ZnbString* error) = 0;
  // Replaces the template's tokens and variables with those of `text`. True
  // on success with *error null. A malformed text gives false and the
  // catalog message in *error: 1758 (a lone closing bracket), 1759 (the text
  // ends inside a bracket; what was parsed before stays), 1760 (a bracket or
  // white space inside a name), 1763 (an empty name), 1666 (a name written
  // twice); the scan errors leave the template empty.
  virtual bool parse(const ZnbString& text, ZnbString* error) = 0;
};

// A new, empty template that asks `callback` (may be null: every variable is
// then null) for values; *error is set null. When the object cannot be made:
// message 444 in *error and null. The caller deletes the template.
ZNB_CORE_API ZnbTemplate* znbCreateBasicTemplate(ZnbTemplateValueCB* callback, ZnbString* error);

#endif  // ZNB_TEMPLATE_H_
