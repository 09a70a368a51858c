// A host that includes nothing of the library but the umbrella header and
// calls into every family of it once: a header missing from the umbrella, or
// one that does not stand on its own there, fails the build of this test.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "znb/znb.h"

namespace {

// Counts failed checks; main's exit status depends on it.
int failures = 0;

// Logs and counts a failure but goes on, so one run reports every family that broke.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "umbrella host: %s failed\n", what);
    ++failures;
  }
}

ZnbString str(const std::string& text) { return ZnbString(text.c_str(), false); }
// A null string never matches, so a call that returns null fails its check and does not compare a
// null pointer.
bool is(const ZnbString& s, const char* text) { return !s.isNull() && std::strcmp(s.asCstr(), text) == 0; }

void useValues() {
  ZnbString name = str("h\xC3\xA9llo");
  // rfind returns 3 for the last L although its byte offset is 4, so positions count the
  // multi-byte letter as one.
  check(name.uppercase() && is(name, "H\xC3\x89LLO") && name.rfind(str("L")) == 3, "string");
  check(is(znbStringFormat("%s-%d", "a", 7), "a-7"), "format");
  ZnbReal half;
  half.assign("0.5");
  check(half.asDouble(nullptr) == 0.5, "decimal");
  ZnbDatavar v;
  v.assign(int64_t{42});
  check(is(v.asString(), "42"), "variant");
  check(!ZnbDate(2024, 3, 5, 7, 8, 9).isNull(), "date");
  ZnbBlob blob;
  check(blob.append("abc", 3) && blob.size() == 3, "blob");
  ZnUtf8ToUC wide;
  check(wide.set("ab") && wide.ucString() != nullptr && wide.ucString()[1] == 'b', "ucs2");
  void* block = nullptr;
  check(ZnbMemPool::getBytes(16, &block), "mempool");
  ZnbMemPool::freeBytes(block);
  ZnbParse parse;
  ZnbString key;
  ZnbString value;
  check(parse.parse(str("a=1;b=2"), ';') && parse.getAttribute(1, &key, &value) && is(value, "2"), "parse");
}

void useConfiguration(const std::string& dir) {
  ZnbConfigOptions* options = znbGetConfigOptions(str("umbrella"));
  check(options != nullptr, "options store");
  if (options != nullptr) {
    // A refers to B before B is set; expansion happens when getEntry is asked for it (third
    // argument true), giving "x1".
    options->setEntry(str("A"), str("x%%B%%"));
    options->setEntry(str("B"), str("1"));
    ZnbString value;
    check(options->getEntry(str("A"), &value, true) && is(value, "x1"), "options");
    ZnbOptionProvenance provenance;
    // Loading "a" finds the entry stored as "A": one value that refers to one other option.
    check(provenance.load(str("umbrella"), str("a")) && provenance.getCount() == 1 &&
              provenance.getReferenceCount() == 1 && is(provenance.getExpandedValue(), "x1"),
          "option provenance");
    // Clears the "umbrella" store again after the checks.
    znbClearConfigOptions(str("umbrella"));
  }
  const ZnbString path = znbConcatPath(str(dir), str("umbrella_host.cfg"));
  ZnbConfigFile file;
  file.setEntry(str("KEY"), str("value"));
  check(file.write(path), "config file write");
  ZnbConfigFile back;
  check(back.read(path) && is(back.getEntry(str("KEY")), "value"), "config file");
  ZnbString name;
  // znbParsePath returns the directory part and puts the file name in `name`.
  check(is(znbParsePath(path, &name), dir.c_str()) && is(name, "umbrella_host.cfg"), "path");
  // The METAPASS value comes back masked, not as the secret.
  check(is(znbStartupMaskValue(str("METAPASS"), str("secret")), "********"), "start-up");
}

void useTextAndUris() {
  ZnbString text;
  ZnbString error;
  // A text file that writes into `text`; close must come before `text` is checked.
  ZnbTxtFile* out = znbTxtFileOpenString(&text, ZnbTxtFileWrite, &error);
  check(out != nullptr && out->write("line") && out->close(), "text file");
  if (out != nullptr) out->release();
  check(is(text, "line"), "text file content");

  ZnURI* uri = getURIFromURIString(str("s://host/dir/file?q=1"));
  check(uri != nullptr && is(uri->getHost(), "host") && is(uri->getPath(), "dir/file"), "uri");
  if (uri != nullptr) uri->release();

  ZnbStringZNWFCursor* cursor = createStringZNWFCursor();
  check(cursor != nullptr, "cursor");
  if (cursor != nullptr) {
    cursor->addColumn(str("name"));
    cursor->endColumns();
    cursor->addRow();
    cursor->setValue(0, str("Ada"));
    cursor->endRow();
    cursor->finish();
    ZnwfCursor* c = cursor->getCursor();
    const char* value = nullptr;
    // The C cursor is driven through its function table, where 0 means success.
    check(c->functions->rewind(c) == 0 && c->functions->next(c) == 0 && c->functions->getValue(c, 0, &value) == 0 &&
              std::strcmp(value, "Ada") == 0,
          "znwf cursor");
    ZnbStringWlpCursor* rows = createStringWlpCursor();
    ZnbString error;
    // copyCursor fills the row-set cursor from the string cursor; next() returns 1 for the one
    // row.
    check(rows != nullptr && copyCursor(cursor, rows, &error) && rows->rewind() && rows->next() == 1 &&
              is(rows->getValue(0), "Ada"),
          "row-set cursor");
    if (rows != nullptr) rows->release();
    cursor->release();
  }
}

void useRuntime() {
  check(!znb_get_message(__FILE__, __LINE__, "Base Services", 1).isNull(), "message");

  {
    ZnbString error;
    ZnbTemplate* letter = znbCreateBasicTemplate(nullptr, &error);
    // The parsed text has one variable, and rendering it with nothing set yields "a{".
    check(letter != nullptr && letter->parse(str("a{{[x]"), &error) && letter->getVariableCount() == 1 &&
              is(letter->render(&error), "a{"),
          "template");
    // The template is freed with delete, while the other objects here use release().
    delete letter;
  }
  // Static, so the address handed to the singleton stays valid after this function returns.
  static int data = 5;
  ZnbSingleton::createRef("umbrella host", &data);
  check(ZnbSingleton::getRef("umbrella host") == &data, "singleton");
  // decRef is called until it returns false, so no reference outlives this check.
  while (ZnbSingleton::decRef("umbrella host")) {
  }
  RTProfiler profiler;
  profiler.enter();
  profiler.exit("section");
  int ms = -1;
  int count = 0;
  // One enter/exit pair gives the section a count of 1.
  check(profiler.getData("section", &ms, &count) && count == 1, "profiler");
  ZnbExecute program;
  program.setCommand(ZnbString("/bin/sh", true));
  program.addOption(ZnbString("-c", true));
  program.addOption(ZnbString("echo ran", true));
  // The shell runs `echo ran` with a 10 passed as the last argument; the log is expected to hold
  // exactly "ran ".
  check(program.run(false, true, 10) && std::strcmp(program.getOutputLog().asCstr(), "ran ") == 0, "execute");
  check(znbGetBootLevel() > 0, "runtime");
  SharedBufferManager* buffers = ssSharedBufferManager(1, 1, 1, 0, 0, 0);
  SharedBuffer* out = buffers != nullptr ? buffers->takeFreeForward() : nullptr;
  check(out != nullptr && out->nextRow() != nullptr, "shared buffer");
  // The buffer is handed back with done() before its manager is released.
  if (out != nullptr) out->done();
  if (buffers != nullptr) buffers->release();
}

void useSubject() {
  // This host has no subject, so access is null and listing groups fails with that message.
  check(znbSubjectAccess() == nullptr, "subject access");
  ZnbString error;
  ZnbStringCursor* groups = znbSubjectListGroups(nullptr, &error);
  check(groups == nullptr && is(error, "There is not a subject."), "subject lists");
  check(is(znbDecryptString(str("plain")), "plain"), "decrypt");
}

// The e-mail composer hands its file to a command, here one that reads it.
void useEmail(const std::string& dir) {
  ZnbEmail mail;
  // %B in the command stands for the composed file, which cat reads and throws away.
  check(mail.initialize(str(dir), str("cat %B > /dev/null")), "e-mail files");
  mail.setTo(str("a@b"));
  mail.setSubject(str("umbrella"));
  mail.addMessage(str("text"));
  check(mail.sendMail() && mail.getExitCode() == 0, "e-mail");
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own path comes from /proc/self/exe, which exists only on Linux.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  char* error = nullptr;
  if (znbInitialize(exe.c_str(), &error) != 0) {
    std::fprintf(stderr, "umbrella host: znbInitialize: %s\n", error != nullptr ? error : "");
    return 1;
  }
  // An optional first argument picks the working directory; the default is the system's temporary
  // folder.
  const std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  // Start-up does not run here: blob pages need to be told where to go.
  if (ZnbConfigOptions* defaults = znbGetConfigOptions(str(""))) defaults->setEntry(str("BASE/TEMP"), str(dir));
  // Every family runs once, in this order, after initialization and before shutdown.
  useValues();
  useConfiguration(dir);
  useTextAndUris();
  useRuntime();
  useSubject();
  useEmail(dir);
  // Shutdown comes after the last call into the library.
  znbShutdown();
  std::puts(failures == 0 ? "umbrella host ok" : "umbrella host failed");
  // Exits with 1 if any check failed, so a failing call fails the test even though the build
  // succeeded.
  return failures == 0 ? 0 : 1;
}
