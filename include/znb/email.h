// ZnbEmail: composes an e-mail as a MIME file and hands it to an outside
// mail command.
//
//   ZnbEmail mail;
//   mail.initialize(ZnbString("/tmp", true),
//                   ZnbString("msmtp --host=127.0.0.1 -- %T < %B", true));
//   mail.setTo(ZnbString("ann@example.org", true));
//   mail.setSubject(ZnbString("Report", true));
//   mail.addMessage(ZnbString("See the file.", true));
//   mail.addAttachment(ZnbString("/data/report.csv", true));
//   bool sent = mail.sendMail();
//
// The mail file holds To, From (when set) and Subject and, with text parts
// or attachments, a multipart/mixed body. Every line ends with CR LF and
// stays within the limits mail servers enforce:
// - a header value with a non-ASCII character, or one too long for a line,
//   is written as RFC 2047 encoded words of at most 75 characters, each on
//   its own folded line and each holding whole UTF-8 characters; a value
//   holding CR or LF is refused (it could add headers);
// - a text part that is all ASCII goes as US-ASCII 7bit with every line end
//   (LF, CR or CR LF) written as CR LF, unless a line is longer than 998
//   bytes or starts with the boundary marker: then it goes in base64, as does
//   any text with a non-ASCII character (as UTF-8); base64 lines hold at
//   most 76 characters;
// - attachments go in base64 lines of 76 characters; a file name with
//   characters a quoted parameter cannot hold is written in the RFC 2231
//   form (filename*=UTF-8''...).
//
// The command template's "%T" is replaced by the recipient and "%B" by the
// mail file's path, each as one single-quoted shell word, so a recipient
// such as "a@b; touch x" or "$(id)" runs nothing, also where the template
// puts the placeholder inside single or double quotes. The command runs through
// "/bin/sh -c" with standard input from /dev/null and its output (standard
// output and error) captured: anything it prints makes the sending fail.
// It gets 10 seconds; on a time-out its whole process group is ended and
// the sending fails.
//
// The two temporary files (the mail file and the command's output) are made
// with mode 0600 by initialize and removed when the object is destroyed or
// initialized again.
//
// Failures give false and leave a catalog message (component "Base
// Services") in the error text, which only subclasses read (getErrorText),
// as they reach the composition steps.
//
// Thread safety: none; an object belongs to one thread at a time.

#ifndef ZNB_EMAIL_H_
#define ZNB_EMAIL_H_

#include "znb/export.h"
#include "znb/string.h"

class ZNB_CORE_API ZnbEmail {
 public:
  ZnbEmail();
  // A copy takes the template, headers, texts and attachment list, and gets
  // temporary files of its own in the same directory (never the other's
  // handles, which each object closes and removes).
  ZnbEmail(const ZnbEmail& other);
  ZnbEmail& operator=(const ZnbEmail& other);
  virtual ~ZnbEmail();

  // Stores the directory and template, empties the texts and attachments,
  // removes the files of an earlier initialize, and creates the two
  // temporary files in `tempDirectory` (null or empty: the system's).
  // False with message 332 when a file cannot be made.
  bool initialize(ZnbString tempDirectory, ZnbString command);

  void setTo(ZnbString value);
  void setFrom(ZnbString value);
  void setSubject(ZnbString value);
  void addMessage(ZnbString text);
  void addAttachment(ZnbString path);
  void clearMessages();
  void clearAttachments();

  // Writes the mail file, fills the template (the filled text replaces the
  // stored template) and runs it, waiting up to 10 seconds. True when the
  // command ended with exit code 0 and printed nothing. A composition
  // failure leaves the mail file open, so that a corrected e-mail can be
  // sent again; after a command ran, the next e-mail starts with initialize.
  bool sendMail();
  // The mail file's path ("" before initialize).
  ZnbString getEmailFile();
  // The exit code of the last mail command (minus the signal number for a
  // command ended by a signal).
  int getExitCode();

 protected:
  // The message of the last failure (null before any). Protected, like the
  // steps below: a host that reports failures reaches it through a subclass.
  ZnbString getErrorText();
  // The UTF-8 bytes of `text` with its line ends made CR LF, in base64
  // lines of 76 characters joined by CR LF (no final line end). Null with
  // message 444 when memory runs out.
  ZnbString encodeBody(ZnbString text);
  // `value` as encoded words "=?UTF-8?B?...?=" of at most 75 characters,
  // joined by CR LF and a space (header folding). Null with message 444.
  ZnbString encodeHeaderValue(ZnbString value);
  // The byte length of `text`; `*nonAscii` 1 when a character is not ASCII.
  int scanStr(ZnbString text, int* nonAscii);
  bool writeTo();
  bool writeFrom();
  bool writeSubject();
  bool writeValue(ZnbString name, ZnbString value);
  bool writeBody();
  bool writeMultipartHeader();
  bool writeMessage(int index);
  bool writeAttachment(int index);
  bool writeBoundary(bool last);
  bool writeEmailTextFile();

 private:
  struct State;
  State* state;
};

#endif  // ZNB_EMAIL_H_
