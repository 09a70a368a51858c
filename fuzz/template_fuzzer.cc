// The template parser on any bytes. Input: a selector byte, then
//   0: the rest is a template text (up to its first NUL);
//   1: the rest describes a well-formed template piece by piece: a byte
//      picks a literal, a {variable} or a [variable], then a text up to a
//      0x0A byte gives its bytes. The template is built with its brackets
//      doubled and each name made unique, and must render as the model says.
//
// Checked for every text: a parse reports success exactly when it leaves no
// error; the variables are listed in strictly increasing case-insensitive
// order; two renders give the same text and ask each variable once; a failed
// scan leaves no variables. For built templates: parse succeeds, the render
// and the variable list match the model.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "znb/template.h"
#include "znsys.h"

namespace {

using znb::fuzz::bytes;
using znb::fuzz::owned;

// Gives "=" and the name as each value, counting the questions.
class EchoValues : public ZnbTemplateValueCB {
 public:
  bool getValue(const ZnbString& name, ZnbString* value, ZnbString*) override {
    ++asked;
    value->assign(("=" + bytes(name)).c_str());
    return true;
  }
  int asked = 0;
};

struct Parsed {
  bool ok = false;
  std::string rendered;
  std::vector<std::pair<std::string, bool>> variables;
};

Parsed check(const std::string& text) {
  EchoValues values;
  ZnbString error;
  ZnbTemplate* t = znbCreateBasicTemplate(&values, &error);
  ZNB_FUZZ_CHECK(t != nullptr && error.isNull(), text);
  Parsed result;
  result.ok = t->parse(owned(text), &error);
  ZNB_FUZZ_CHECK(result.ok == error.isNull(), text, bytes(error));
  ZNB_FUZZ_CHECK(result.ok || bytes(error).size() > 0, text);
  const int count = t->getVariableCount();
  for (int i = 0; i < count; ++i) {
    bool square = false;
    const ZnbString name = t->getVariable(i, &square, &error);
    ZNB_FUZZ_CHECK(!name.isNull() && error.isNull(), text);
    if (i > 0) {
      ZNB_FUZZ_CHECK(ZnbString(result.variables.back().first.c_str(), false).compare(name, false) < 0, text,
                     bytes(name));
    }
    result.variables.emplace_back(bytes(name), square);
  }
  ZNB_FUZZ_CHECK(t->getVariable(count, nullptr, &error).isNull() && !error.isNull(), text);
  const std::string first = bytes(t->render(&error));
  ZNB_FUZZ_CHECK(error.isNull(), text, bytes(error));
  ZNB_FUZZ_CHECK(bytes(t->render(&error)) == first, text);
  ZNB_FUZZ_CHECK(values.asked <= count, text);
  if (result.ok) ZNB_FUZZ_CHECK(values.asked == count, text);
  result.rendered = first;
  delete t;
  return result;
}

// `name` without white space, brackets of its own kind or line feeds;
// removing a character can join bytes into a new one, so until nothing changes.
std::string usableName(std::string name, char open, char close) {
  for (bool changed = true; changed;) {
    changed = false;
    std::string kept;
    for (size_t at = 0; at < name.size();) {
      int width = 1;
      const bool space = np_uchar_isspace(name.c_str() + at, &width) != 0;
      if (width < 1 || at + static_cast<size_t>(width) > name.size()) width = 1;
      if (space || name[at] == open || name[at] == close) {
        changed = true;
      } else {
        kept.append(name, at, static_cast<size_t>(width));
      }
      at += static_cast<size_t>(width);
    }
    name = kept;
  }
  return name;
}

void built(znb::fuzz::Input& in) {
  std::string text, rendered;
  std::vector<std::pair<std::string, bool>> variables;
  for (int index = 0; in.remaining() > 0; ++index) {
    const int kind = in.pick(3);
    std::string piece = in.text(64, '\n');
    piece = piece.substr(0, piece.find('\0'));
    if (kind == 0) {
      for (char c : piece) {
        text.push_back(c);
        if (c == '{' || c == '}' || c == '[' || c == ']') text.push_back(c);
      }
      rendered += piece;
      continue;
    }
    const bool square = kind == 2;
    // "v<index>_" keeps names distinct whatever follows, case folding included.
    const std::string name = "v" + std::to_string(index) + "_" +
                             usableName(piece, square ? '[' : '{', square ? ']' : '}');
    text += (square ? "[" : "{") + name + (square ? "]" : "}");
    rendered += "=" + name;
    variables.emplace_back(name, square);
  }
  const Parsed got = check(text);
  ZNB_FUZZ_CHECK(got.ok, text);
  ZNB_FUZZ_CHECK(got.rendered == rendered, text, got.rendered);
  ZNB_FUZZ_CHECK(got.variables.size() == variables.size(), text);
  for (const auto& variable : variables) {
    bool listed = false;
    for (const auto& entry : got.variables) listed = listed || entry == variable;
    ZNB_FUZZ_CHECK(listed, text, variable.first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  znb::fuzz::Input in(data, size);
  if (in.pick(2) == 0) {
    std::string text = in.rest();
    check(text.substr(0, text.find('\0')));
  } else {
    built(in);
  }
  return 0;
}
