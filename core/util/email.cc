// The e-mail composer: the MIME file, the mail command and its outcome.

#include "znb/email.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "znb/message.h"
#include "znsys.h"

namespace {

// Bytes per base64 line: 57 bytes give 76 characters, the MIME limit.
constexpr int kLineBytes = 57;
// Bytes per encoded word: 60 base64 characters plus the 12 of "=?UTF-8?B?"
// and "?=" stay within the 75 that RFC 2047 allows.
constexpr size_t kWordBytes = 45;
// The longest line SMTP carries, without its CR LF.
constexpr size_t kLineLimit = 998;
// Seconds the mail command gets.
constexpr int kTimeoutSeconds = 10;
// Bytes of the command's output read for the error text.
constexpr int64_t kOutputReadLimit = 65536;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Appends `size` bytes as base64 lines of at most 76 characters, each
// followed by CR LF.
void appendBase64Lines(const unsigned char* data, size_t size, std::string* out) {
  char line[77];
  for (size_t at = 0; at < size; at += kLineBytes) {
    const int count = static_cast<int>(std::min<size_t>(kLineBytes, size - at));
    const int length = zns_b64_encode(data + at, count, line, sizeof line);
    out->append(line, static_cast<size_t>(length));
    out->append("\r\n");
  }
}

// `text` with every line end (LF, CR, CR LF) written as CR LF: SMTP carries
// no other, and a bare LF is rewritten (or refused) on the way.
std::string withCrlf(const char* text, size_t size) {
  std::string out;
  out.reserve(size + size / 32 + 2);
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out.append("\r\n");
      if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Whether CR LF text cannot travel as 7bit: a line longer than SMTP allows,
// or one that starts with the boundary marker (it would end the part).
bool unsafeFor7bit(const std::string& text, const std::string& marker) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end - start > kLineLimit) return true;
    if (text.compare(start, marker.size(), marker) == 0) return true;
    start = end + 2;
  }
  return false;
}

// `text` as one single-quoted shell word: nothing in it is expanded.
std::string shellWord(const char* text) {
  std::string word = "'";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\'') {
      word.append("'\\''");
    } else {
      word.push_back(*c);
    }
  }
  word.push_back('\'');
  return word;
}

// The command template with every "%T" replaced by `to` and every "%B" by
// `mailPath`, each as one shell word whatever quotes the template puts
// around the placeholder: inside quotes, the quote is closed before the
// word and opened again after it. One pass, so a "%B" inside the recipient
// stays as it is.
std::string fillTemplate(const char* pattern, const char* to, const char* mailPath) {
  std::string filled;
  char quote = 0;  // the quote the template has open at this point, or 0
  for (const char* c = pattern; *c != '\0'; ++c) {
    if (c[0] == '%' && (c[1] == 'T' || c[1] == 'B')) {
      if (quote != 0) filled.push_back(quote);
      filled += shellWord(c[1] == 'T' ? to : mailPath);
      if (quote != 0) filled.push_back(quote);
      ++c;
      continue;
    }
    filled.push_back(*c);
    if (*c == '\\' && quote != '\'' && c[1] != '\0') {
      filled.push_back(*++c);  // an escaped character opens or closes nothing
    } else if (*c == '\'' || *c == '"') {
      if (quote == 0) {
        quote = *c;
      } else if (quote == *c) {
        quote = 0;
      }
    }
  }
  return filled;
}

// The bytes of the UTF-8 sequence at text[at] (1 for an invalid one), so
// that an encoded word never splits a character.
size_t sequenceLength(const unsigned char* text, size_t at, size_t size) {
  const unsigned char lead = text[at];
  const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  if (lead >= 0xF5 || at + length > size) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((text[at + i] & 0xC0) != 0x80) return 1;
  }
  return length;
}

// The Content-Disposition parameter for file `name`: quoted when every byte
// is printable ASCII other than a quotation mark or backslash, else in the
// RFC 2231 form with the UTF-8 bytes percent-encoded.
std::string filenameParameter(const char* name) {
  bool plain = true;
  for (const char* c = name; *c != '\0' && plain; ++c) {
    plain = *c >= 0x20 && *c < 0x7F && *c != '"' && *c != '\\';
  }
  if (plain) return std::string("filename=\"") + name + "\"";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "filename*=UTF-8''";
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if ((byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') ||
        std::strchr("!#$&+-.^_`|~", byte) != nullptr) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

// The command's output as one line: each line trimmed at its end, empty
// lines dropped, the rest joined by single spaces.
std::string joinLines(const std::string& output) {
  std::string joined;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    size_t last = end;
    while (last > start && std::strchr(" \t\r\f\v", output[last - 1]) != nullptr) --last;
    if (last > start) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(output, start, last - start);
    }
    start = end + 1;
  }
  return joined;
}

}  // namespace

struct ZnbEmail::State {
  ZnbString error;
  ZnbString command;
  ZnbString to;
  ZnbString from;
  ZnbString subject;
  std::vector<ZnbString> messages;
  std::vector<ZnbString> attachments;
  ZnbString boundary;
  ZnbString tempDirectory;
  char mailPath[1024] = {};
  char outputPath[1024] = {};
  NpFile* mailFile = nullptr;
  NpFile* outputFile = nullptr;
  int exitCode = 0;

  // Copies what describes the e-mail, never the files.
  void copyContent(const State& other) {
    error = other.error;
    command = other.command;
    to = other.to;
    from = other.from;
    subject = other.subject;
    messages = other.messages;
    attachments = other.attachments;
    boundary = other.boundary;
    tempDirectory = other.tempDirectory;
    exitCode = other.exitCode;
  }

  // Closes and removes both temporary files.
  void releaseFiles() {
    for (NpFile** file : {&mailFile, &outputFile}) {
      if (*file != nullptr) np_fio_close(*file);
      *file = nullptr;
    }
    for (char* path : {mailPath, outputPath}) {
      if (path[0] != '\0') np_fio_unlink(path);
      path[0] = '\0';
    }
  }

  // Creates the mail file and the output file (mode 0600).
  bool createFiles() {
    const char* directory = tempDirectory.isNull() ? nullptr : tempDirectory.asCstr();
    for (auto [path, file] : {std::pair{mailPath, &mailFile}, std::pair{outputPath, &outputFile}}) {
      const int code = np_fio_tmpfile(directory, "cmd_email", path, sizeof mailPath, file);
      if (code != 0) {
        error = ZNB_MESSAGE(332, code, tempDirectory.asCstr(), orEmpty(np_fio_errdesc(code)));
        return false;
      }
    }
    return true;
  }

  // Writes `bytes` to the mail file.
  bool put(const std::string& bytes) {
    return mailFile != nullptr &&
           np_fio_putb(mailFile, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
  }

  bool outOfMemory() {
    error = ZNB_MESSAGE(444);
    return false;
  }
};

ZnbEmail::ZnbEmail() : state(new (std::nothrow) State) {}

ZnbEmail::ZnbEmail(const ZnbEmail& other) : state(new (std::nothrow) State) {
  if (state == nullptr || other.state == nullptr) return;
  try {
    state->copyContent(*other.state);
  } catch (const std::bad_alloc&) {
    state->outOfMemory();
    return;
  }
  if (other.state->mailPath[0] != '\0') state->createFiles();
}

ZnbEmail& ZnbEmail::operator=(const ZnbEmail& other) {
  if (this == &other || state == nullptr || other.state == nullptr) return *this;
  state->releaseFiles();
  try {
    state->copyContent(*other.state);
  } catch (const std::bad_alloc&) {
    state->outOfMemory();
    return *this;
  }
  if (other.state->mailPath[0] != '\0') state->createFiles();
  return *this;
}

ZnbEmail::~ZnbEmail() {
  if (state == nullptr) return;
  state->releaseFiles();
  delete state;
}

bool ZnbEmail::initialize(ZnbString tempDirectory, ZnbString command) {
  if (state == nullptr) return false;
  state->releaseFiles();
  state->tempDirectory = tempDirectory;
  state->command = command;
  state->exitCode = 0;
  state->boundary = ZnbString("ZN_EMAIL_00", true);
  state->messages.clear();
  state->attachments.clear();
  return state->createFiles();
}

void ZnbEmail::setTo(ZnbString value) {
  if (state != nullptr) state->to = value;
}

void ZnbEmail::setFrom(ZnbString value) {
  if (state != nullptr) state->from = value;
}

void ZnbEmail::setSubject(ZnbString value) {
  if (state != nullptr) state->subject = value;
}

void ZnbEmail::addMessage(ZnbString text) {
  if (state == nullptr) return;
  try {
    state->messages.push_back(text);
  } catch (const std::bad_alloc&) {
    state->outOfMemory();
  }
}

void ZnbEmail::addAttachment(ZnbString path) {
  if (state == nullptr) return;
  try {
    state->attachments.push_back(path);
  } catch (const std::bad_alloc&) {
    state->outOfMemory();
  }
}

void ZnbEmail::clearMessages() {
  if (state != nullptr) state->messages.clear();
}

void ZnbEmail::clearAttachments() {
  if (state != nullptr) state->attachments.clear();
}

ZnbString ZnbEmail::getEmailFile() {
  return state != nullptr ? ZnbString(state->mailPath, false) : ZnbString();
}

ZnbString ZnbEmail::getErrorText() { return state != nullptr ? state->error : ZnbString(); }

int ZnbEmail::getExitCode() { return state != nullptr ? state->exitCode : 0; }

bool ZnbEmail::sendMail() {
  if (state == nullptr) return false;
  State& s = *state;
  try {
    if (s.mailFile != nullptr && (np_fio_seek64(s.mailFile, 0, 0) != 0 || np_fio_trunc(s.mailFile) != 0)) {
      s.error = ZNB_MESSAGE(452);
      return false;
    }
    if (!writeEmailTextFile()) return false;

    const std::string filled = fillTemplate(s.command.asCstr(), s.to.asCstr(), s.mailPath);
    s.command.assign(filled.c_str());

    // The output file takes standard output and error; on a time-out the
    // command's whole process group is ended, so nothing still reads the
    // mail file when it is removed.
    const NpProcRedirect redirect = {nullptr, nullptr, s.outputPath, nullptr};
    NpProc* process = nullptr;
    if (np_proc_shellexec(filled.c_str(), 132 | NP_PROC_KILL_ON_TIMEOUT, &redirect, &process) != 0) {
      s.error = ZNB_MESSAGE(380, np_proc_geterr(process));
      np_proc_destroy(process);
      return false;
    }
    int status = 0;
    int exitCode = 0;
    bool result = true;
    if (np_proc_wait(process, kTimeoutSeconds, &status, &exitCode) != 0) {
      s.error = ZNB_MESSAGE(377, np_proc_geterr(process));
      result = false;
    } else if (status == NP_PROC_ABNORMAL) {
      s.error = ZNB_MESSAGE(378, exitCode);
      result = false;
    } else if (status != NP_PROC_ENDED) {
      // A time-out is a failure, never a sent e-mail.
      s.error = ZNB_MESSAGE(377, np_proc_geterr(process));
      result = false;
    }
    s.exitCode = exitCode;
    np_proc_destroy(process);

    NpStatRecord record{};
    if (np_fio_stat64(s.outputPath, &record) == 0 && record.size > 0) {
      std::string output(static_cast<size_t>(std::min(record.size, kOutputReadLimit)), '\0');
      int read = -1;
      if (s.outputFile != nullptr && np_fio_seek64(s.outputFile, 0, 0) == 0) {
        read = np_fio_getb(s.outputFile, output.data(), static_cast<int>(output.size()));
      }
      output.resize(read > 0 ? static_cast<size_t>(read) : 0);
      s.error = ZNB_MESSAGE(333, filled.c_str(), joinLines(output).c_str());
      result = false;
    }
    return result;
  } catch (const std::bad_alloc&) {
    return s.outOfMemory();
  }
}

ZnbString ZnbEmail::encodeBody(ZnbString text) {
  if (state == nullptr) return ZnbString();
  try {
    const std::string lines = withCrlf(text.asCstr(), text.cStrSize() - 1);
    std::string out;
    out.reserve(lines.size() / kLineBytes * 78 + 80);
    appendBase64Lines(reinterpret_cast<const unsigned char*>(lines.data()), lines.size(), &out);
    if (out.size() >= 2) out.resize(out.size() - 2);  // the caller ends the last line
    ZnbString result;
    result.assign(out.c_str());
    if (result.isNull()) state->outOfMemory();
    return result;
  } catch (const std::bad_alloc&) {
    state->outOfMemory();
    return ZnbString();
  }
}

ZnbString ZnbEmail::encodeHeaderValue(ZnbString value) {
  if (state == nullptr) return ZnbString();
  try {
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.asCstr());
    const size_t size = value.cStrSize() - 1;
    std::string out;
    char encoded[64];
    size_t at = 0;
    do {
      size_t end = at;
      while (end < size) {
        const size_t next = end + sequenceLength(bytes, end, size);
        if (next - at > kWordBytes) break;
        end = next;
      }
      if (!out.empty()) out.append("\r\n ");
      const int length = zns_b64_encode(bytes + at, static_cast<int>(end - at), encoded, sizeof encoded);
      out.append("=?UTF-8?B?").append(encoded, static_cast<size_t>(length)).append("?=");
      at = end;
    } while (at < size);
    ZnbString result;
    result.assign(out.c_str());
    if (result.isNull()) state->outOfMemory();
    return result;
  } catch (const std::bad_alloc&) {
    state->outOfMemory();
    return ZnbString();
  }
}

int ZnbEmail::scanStr(ZnbString text, int* nonAscii) {
  const char* bytes = text.asCstr();
  const int size = static_cast<int>(text.cStrSize()) - 1;
  // np_uchar_isascii holds exactly for the bytes below 0x80.
  int found = 0;
  for (int i = 0; i < size && found == 0; ++i) found = static_cast<unsigned char>(bytes[i]) >= 0x80;
  if (nonAscii != nullptr) *nonAscii = found;
  return size;
}

bool ZnbEmail::writeTo() {
  if (state == nullptr) return false;
  if (state->to.isNull()) {
    state->error = ZNB_MESSAGE(450);
    return false;
  }
  return writeValue(ZnbString("To", true), state->to);
}

bool ZnbEmail::writeFrom() {
  if (state == nullptr) return false;
  return state->from.isNull() || writeValue(ZnbString("From", true), state->from);
}

bool ZnbEmail::writeSubject() {
  if (state == nullptr) return false;
  if (state->subject.isNull()) {
    state->error = ZNB_MESSAGE(451);
    return false;
  }
  return writeValue(ZnbString("Subject", true), state->subject);
}

bool ZnbEmail::writeValue(ZnbString name, ZnbString value) {
  if (state == nullptr) return false;
  const char* text = value.asCstr();
  if (std::strpbrk(text, "\r\n") != nullptr) {
    state->error = ZNB_MESSAGE(455, name.asCstr());
    return false;
  }
  int nonAscii = 0;
  const int bytes = scanStr(value, &nonAscii);
  ZnbString written = value;
  if (nonAscii != 0 || static_cast<size_t>(bytes) + name.cStrSize() + 1 > kLineLimit) {
    written = encodeHeaderValue(value);
    if (written.isNull()) return false;
  }
  try {
    if (state->put(std::string(name.asCstr()) + ": " + written.asCstr() + "\r\n")) return true;
  } catch (const std::bad_alloc&) {
  }
  state->error = ZNB_MESSAGE(449, name.asCstr(), text);
  return false;
}

bool ZnbEmail::writeBody() {
  if (state == nullptr) return false;
  if (state->messages.empty() && state->attachments.empty()) return true;
  // Any failure stops here: a mail with a part missing is not sent.
  if (!writeMultipartHeader()) return false;
  for (size_t i = 0; i < state->messages.size(); ++i) {
    if (!writeMessage(static_cast<int>(i))) return false;
  }
  for (size_t i = 0; i < state->attachments.size(); ++i) {
    if (!writeAttachment(static_cast<int>(i))) return false;
  }
  return writeBoundary(true);
}

bool ZnbEmail::writeMultipartHeader() {
  if (state == nullptr) return false;
  try {
    if (state->put(std::string("Content-Type: multipart/mixed; boundary=\"") + state->boundary.asCstr() +
                   "\"\r\nMIME-version: 1.0\r\nThis is a multi-part message in MIME format.\r\n\r\n")) {
      return true;
    }
  } catch (const std::bad_alloc&) {
  }
  state->error = ZNB_MESSAGE(452);
  return false;
}

bool ZnbEmail::writeMessage(int index) {
  if (state == nullptr || index < 0 || static_cast<size_t>(index) >= state->messages.size()) return false;
  const ZnbString text = state->messages[static_cast<size_t>(index)];
  try {
    int nonAscii = 0;
    const int size = scanStr(text, &nonAscii);
    std::string body = withCrlf(text.asCstr(), static_cast<size_t>(size));
    const bool base64 =
        nonAscii != 0 || unsafeFor7bit(body, std::string("--") + state->boundary.asCstr());
    if (base64) {
      const ZnbString encoded = encodeBody(text);
      if (encoded.isNull()) return false;
      body.assign(encoded.asCstr());
    }
    if (!writeBoundary(false)) return false;
    std::string part = "Content-Type: text/plain; charset=";
    part.append(nonAscii != 0 ? "UTF-8" : "US-ASCII");
    part.append("\r\nContent-Transfer-Encoding: ").append(base64 ? "base64" : "7bit").append("\r\n\r\n");
    part.append(body).append("\r\n");
    if (state->put(part)) return true;
  } catch (const std::bad_alloc&) {
    return state->outOfMemory();
  }
  state->error = ZNB_MESSAGE(452);
  return false;
}

bool ZnbEmail::writeAttachment(int index) {
  if (state == nullptr || index < 0 || static_cast<size_t>(index) >= state->attachments.size()) return false;
  const ZnbString path = state->attachments[static_cast<size_t>(index)];
  NpFile* file = nullptr;
  const int opened = np_fio_open(path.asCstr(), 9, &file);
  if (opened != 0) {
    state->error = ZNB_MESSAGE(471, orEmpty(np_fio_errdesc(opened)));
    return false;
  }
  bool ok = false;
  try {
    ok = writeBoundary(false);
    if (ok) {
      char directory[1024];
      char name[1024];
      if (np_fio_pparse(path.asCstr(), directory, sizeof directory, name, sizeof name) != 0) name[0] = '\0';
      ok = state->put(std::string("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                                  "Content-Disposition: attachment; ") +
                      filenameParameter(name) + "\r\n\r\n");
      if (!ok) state->error = ZNB_MESSAGE(452);
    }
    // Whole 57-byte groups per read, so every line but the last has 76
    // characters.
    std::vector<unsigned char> chunk(kLineBytes * 256);
    std::string lines;
    while (ok) {
      const int count = np_fio_getb(file, chunk.data(), static_cast<int>(chunk.size()));
      if (count < 0) {
        state->error = ZNB_MESSAGE(97, "");
        ok = false;
      } else if (count == 0) {
        break;
      } else {
        lines.clear();
        appendBase64Lines(chunk.data(), static_cast<size_t>(count), &lines);
        ok = state->put(lines);
        if (!ok) state->error = ZNB_MESSAGE(452);
      }
    }
  } catch (const std::bad_alloc&) {
    ok = state->outOfMemory();
  }
  np_fio_close(file);
  return ok;
}

bool ZnbEmail::writeBoundary(bool last) {
  if (state == nullptr) return false;
  try {
    if (state->put(std::string("--") + state->boundary.asCstr() + (last ? "--\r\n" : "\r\n"))) return true;
  } catch (const std::bad_alloc&) {
  }
  state->error = ZNB_MESSAGE(448);
  return false;
}

bool ZnbEmail::writeEmailTextFile() {
  if (state == nullptr) return false;
  if (!writeTo() || !writeFrom() || !writeSubject() || !writeBody()) return false;
  np_fio_close(state->mailFile);
  state->mailFile = nullptr;
  if (state->outputFile == nullptr || np_fio_seek64(state->outputFile, 0, 0) != 0) {
    state->error = ZNB_MESSAGE(453, state->outputPath);
    return false;
  }
  if (np_fio_trunc(state->outputFile) != 0) {
    state->error = ZNB_MESSAGE(454, state->outputPath);
    return false;
  }
  return true;
}
