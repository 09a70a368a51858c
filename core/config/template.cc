// The template engine: a parsed template is a list of constant and variable
// tokens plus a table of the distinct variables, whose values are fetched
// from the caller once per parse.

#include "znb/template.h"

#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "znb/message.h"
#include "znlog.h"
#include "znsys.h"

namespace {

struct VariableRecord {
  unsigned char resolved = 0;        // 1 once the value has been fetched
  unsigned char squareBrackets = 0;  // 1 when written as [name]
  ZnbString value;
};

class ZnbTemplateImpl;

class TemplateToken {
 public:
  TemplateToken(ZnLogger* log, ZnbTemplateImpl* owner) : log_(log), owner_(owner) {}
  // Appends the token's output; false with the reason in *error.
  virtual bool render(ZnbString* output, ZnbString* error) = 0;
  virtual ~TemplateToken() = default;
  void setText(const ZnbString& text) { text_ = text; }

 protected:
  // Appends `text`; on failure the output becomes null and *error gets 444.
  static bool appendTo(ZnbString* output, const ZnbString& text, ZnbString* error);
  // Whether progress records of `log_` are written during this render.
  bool tracing() const;

  ZnLogger* log_;
  ZnbTemplateImpl* owner_;
  ZnbString text_;
};

class TokenConstant final : public TemplateToken {
 public:
  using TemplateToken::TemplateToken;
  bool render(ZnbString* output, ZnbString* error) override {
    if (tracing()) ZN_LOG(log_, kZnLogProgress, "Appending: '%s'", text_.asCstr());
    return appendTo(output, text_, error);
  }
};

class TokenVariable final : public TemplateToken {
 public:
  TokenVariable(ZnLogger* log, ZnbTemplateImpl* owner, VariableRecord* record)
      : TemplateToken(log, owner), record_(record) {}
  bool render(ZnbString* output, ZnbString* error) override;

 private:
  // The table's record of this name, bound at parse time: the table lives
  // as long as the tokens, and looking names up again on every render would
  // cost a case-insensitive comparison per step.
  VariableRecord* record_;
};

class ZnbTemplateImpl final : public ZnbTemplate {
 public:
  explicit ZnbTemplateImpl(ZnbTemplateValueCB* callback)
      : log_(znlogGetLogger("ZN.Base.Template")),
        constantLog_(znlogGetLogger("ZN.Base.Template.TokenConstant")),
        variableLog_(znlogGetLogger("ZN.Base.Template.TokenVariable")),
        callback_(callback) {}

  ZnbString getVariable(int index, bool* squareBrackets, ZnbString* error) override;
  int getVariableCount() override { return static_cast<int>(table_.size()); }
  ~ZnbTemplateImpl() override { clear(); }
  ZnbString render(ZnbString* error) override;
  bool parse(const ZnbString& text, ZnbString* error) override;

  ZnbTemplateValueCB* callback() const { return callback_; }
  // Whether `log` writes progress records; fixed for the length of a render
  // so that tokens ask the logger once per render rather than once each.
  bool tracing(const ZnLogger* log) const {
    return (log == constantLog_ && traceConstants_) || (log == variableLog_ && traceVariables_);
  }

 private:
  using Table = std::map<ZnbString, VariableRecord, ZnbStringLessInsensitive>;
  enum class State { kText, kOpen, kName, kClose };

  void clear() {
    tokens_.clear();
    order_.clear();
    table_.clear();
  }
  bool scan(const char* begin, const char* end, ZnbString* error);
  // A constant token of the bytes [begin, end), none when they are empty.
  bool addConstant(const char* begin, const char* end, ZnbString* error);
  bool addVariable(const char* begin, const char* end, bool squareBrackets, ZnbString* error);
  // An owned copy of the bytes [begin, end) (no NUL among them); null when
  // memory runs out.
  ZnbString copyBytes(const char* begin, const char* end);

  ZnLogger* log_;
  ZnLogger* constantLog_;
  ZnLogger* variableLog_;
  ZnbTemplateValueCB* callback_;
  ZnbString text_;
  std::vector<std::unique_ptr<TemplateToken>> tokens_;
  Table table_;
  // The table's entries by position, built when first asked for, so that
  // listing every variable stays linear.
  std::vector<Table::const_iterator> order_;
  std::string scratch_;
  bool traceConstants_ = false;
  bool traceVariables_ = false;
};

ZnbString noMemory() { return ZNB_MESSAGE(444); }

bool TemplateToken::appendTo(ZnbString* output, const ZnbString& text, ZnbString* error) {
  bool failed = false;
  output->append(text, &failed);
  if (!failed) return true;
  output->setNull(false);
  *error = noMemory();
  return false;
}

bool TemplateToken::tracing() const { return log_ != nullptr && owner_->tracing(log_); }

bool TokenVariable::render(ZnbString* output, ZnbString* error) {
  if (tracing()) ZN_LOG(log_, kZnLogProgress, "Looking up variable: '%s'", text_.asCstr());
  if (record_ == nullptr) {
    *error = ZNB_MESSAGE(1762, text_.asCstr());
    if (tracing()) ZN_LOG(log_, kZnLogProgress, "Failed to retrieve variable: '%s'", text_.asCstr());
    return false;
  }
  if (record_->resolved == 0) {
    if (ZnbTemplateValueCB* callback = owner_->callback(); callback != nullptr) {
      if (!callback->getValue(text_, &record_->value, error)) {
        if (tracing()) ZN_LOG(log_, kZnLogProgress, "Failed to retrieve variable: '%s'", text_.asCstr());
        return false;
      }
    }
    record_->resolved = 1;
  }
  *error = ZnbString();
  if (tracing()) ZN_LOG(log_, kZnLogProgress, "Appending: '%s'", record_->value.asCstr());
  return appendTo(output, record_->value, error);
}

ZnbString ZnbTemplateImpl::getVariable(int index, bool* squareBrackets, ZnbString* error) {
  if (index < 0 || index >= getVariableCount()) {
    if (error != nullptr) *error = ZNB_MESSAGE(1420);
    return ZnbString();
  }
  if (order_.size() != table_.size()) {
    try {
      order_.clear();
      order_.reserve(table_.size());
      for (auto it = table_.cbegin(); it != table_.cend(); ++it) order_.push_back(it);
    } catch (const std::bad_alloc&) {
      order_.clear();
      if (error != nullptr) *error = noMemory();
      return ZnbString();
    }
  }
  const auto entry = order_[static_cast<size_t>(index)];
  if (squareBrackets != nullptr) *squareBrackets = entry->second.squareBrackets != 0;
  if (error != nullptr) *error = ZnbString();
  return entry->first;
}

ZnbString ZnbTemplateImpl::render(ZnbString* error) {
  ZnbString ignored;
  if (error == nullptr) error = &ignored;
  *error = ZnbString();
  traceConstants_ = constantLog_ != nullptr && constantLog_->getLevel() <= kZnLogProgress;
  traceVariables_ = variableLog_ != nullptr && variableLog_->getLevel() <= kZnLogProgress;
  ZnbString output;
  for (const auto& token : tokens_) {
    if (!token->render(&output, error)) return ZnbString();
  }
  return output;
}

bool ZnbTemplateImpl::parse(const ZnbString& text, ZnbString* error) {
  ZnbString ignored;
  if (error == nullptr) error = &ignored;
  clear();
  text_ = text;
  *error = ZnbString();
  if (log_ != nullptr) ZN_LOG(log_, kZnLogProgress, "Parsing template: '%s'", text_.asCstr());
  const char* begin = text_.asCstr();
  try {
    return scan(begin, begin + (text_.cStrSize() - 1), error);
  } catch (const std::bad_alloc&) {
    clear();
    *error = noMemory();
    return false;
  }
}

ZnbString ZnbTemplateImpl::copyBytes(const char* begin, const char* end) {
  scratch_.assign(begin, end);
  ZnbString copy;
  copy.assign(scratch_.c_str());
  return copy;
}

bool ZnbTemplateImpl::addConstant(const char* begin, const char* end, ZnbString* error) {
  if (begin == end) return true;
  const ZnbString text = copyBytes(begin, end);
  auto* token = new (std::nothrow) TokenConstant(constantLog_, this);
  if (text.isNull() || token == nullptr) {
    delete token;
    *error = noMemory();
    return false;
  }
  tokens_.emplace_back(token);
  token->setText(text);
  return true;
}

bool ZnbTemplateImpl::addVariable(const char* begin, const char* end, bool squareBrackets, ZnbString* error) {
  const ZnbString name = copyBytes(begin, end);
  if (name.isNull()) {
    *error = noMemory();
    return false;
  }
  const auto [entry, added] = table_.try_emplace(name);
  if (!added) {
    *error = ZNB_MESSAGE(1666, name.asCstr());
    return false;
  }
  entry->second.squareBrackets = squareBrackets ? 1 : 0;
  auto* token = new (std::nothrow) TokenVariable(variableLog_, this, &entry->second);
  if (token == nullptr) {
    *error = noMemory();
    return false;
  }
  tokens_.emplace_back(token);
  token->setText(name);
  return true;
}

// The scan's states: kText reads literal text; kOpen follows '{' or '[';
// kName reads a variable name; kClose follows a '}' or ']' in text, which
// only a second one of the same kind may follow. Errors found during the
// scan leave the template empty; the end of the text in the middle of a
// bracket leaves the tokens before it.
bool ZnbTemplateImpl::scan(const char* begin, const char* end, ZnbString* error) {
  State state = State::kText;
  const char* run = begin;   // start of the current literal run
  const char* name = begin;  // start of the current variable name
  char open = 0;             // the bracket that opened the name
  char close = 0;            // the closing bracket that awaits its double
  int line = 1;
  auto fail = [&](ZnbString message) {
    clear();
    *error = message;
    return false;
  };
  for (const char* p = begin; p < end; ++p) {
    const char c = *p;
    switch (state) {
      case State::kText:
        if (c == '\n') {
          ++line;
        } else if (c == '{' || c == '[') {
          if (!addConstant(run, p, error)) return fail(*error);
          open = c;
          state = State::kOpen;
        } else if (c == '}' || c == ']') {
          if (!addConstant(run, p + 1, error)) return fail(*error);
          close = c;
          state = State::kClose;
        }
        break;
      case State::kOpen:
        if (c == open) {
          run = p;  // the second bracket starts the next run: one is output
          state = State::kText;
          break;
        }
        name = p;
        state = State::kName;
        [[fallthrough]];
      case State::kName: {
        if (c == (open == '{' ? '}' : ']')) {
          if (p == name) return fail(ZNB_MESSAGE(1763, line, 1));
          if (!addVariable(name, p, open == '[', error)) return fail(*error);
          run = p + 1;
          state = State::kText;
          break;
        }
        if (c == open) {
          const char bracket[2] = {open, '\0'};
          return fail(ZNB_MESSAGE(1760, bracket, line, 1));
        }
        int width = 1;
        if (np_uchar_isspace(p, &width) != 0) {
          const std::string space(p, static_cast<size_t>(width));
          return fail(ZNB_MESSAGE(1760, space.c_str(), line, 1));
        }
        break;
      }
      case State::kClose:
        if (c != close) {
          return fail(ZNB_MESSAGE(1758, close == '}' ? "'}'" : "']'", static_cast<int>(static_cast<unsigned char>(c)),
                                  line, 1));
        }
        run = p + 1;
        state = State::kText;
        break;
    }
  }
  switch (state) {
    case State::kText:
      return addConstant(run, end, error) || fail(*error);
    case State::kOpen:
      *error = ZNB_MESSAGE(1759, "'{' or character");
      return false;
    default:
      *error = ZNB_MESSAGE(1759, "'}'");
      return false;
  }
}

}  // namespace

ZnbTemplate* znbCreateBasicTemplate(ZnbTemplateValueCB* callback, ZnbString* error) {
  ZnbTemplate* made = new (std::nothrow) ZnbTemplateImpl(callback);
  if (error != nullptr) *error = made != nullptr ? ZnbString() : noMemory();
  return made;
}
