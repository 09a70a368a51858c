// Configuration files: read a file made of the input, edit it (set, change
// and delete keys and set comments, chosen by the first input byte), write
// it, read the result into a fresh object: every entry must come back with
// its value and comment, deleted keys must stay gone and added keys must
// appear.
//
// Input: the edit byte, a comment text ended by a NUL, the file.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "znb/configfile.h"
#include "znsys.h"

namespace {

using znb::fuzz::bytes;
using znb::fuzz::owned;

// A private directory for this process's files, made on first use and
// removed at exit. A plain array: it must outlive the exit handler.
char gScratch[] = "/tmp/znb-fuzz-config-XXXXXX";

std::string scratchDirectory() {
  static const bool made = [] {
    if (mkdtemp(gScratch) == nullptr) znb::fuzz::fail("cannot make a scratch directory");
    std::atexit([] {
      for (const char* name : {"/in.cfg", "/out.cfg"}) std::remove((std::string(gScratch) + name).c_str());
      rmdir(gScratch);
    });
    return true;
  }();
  (void)made;
  return gScratch;
}

// Entries by key folded to lower case: keys compare without regard to ASCII
// case, and a key read from several lines is written back spelled as on its
// last line, so its spelling may change on the way back while its value may
// not.
std::map<std::string, std::string> entries(ZnbConfigFile& cfg) {
  std::map<std::string, std::string> out;
  ZnbString key, value;
  for (bool first = true; cfg.getNextEntry(first, &key, &value); first = false) {
    out[znb::fuzz::asciiLower(bytes(key))] = bytes(value);
  }
  return out;
}

// `content` as the reader sees it: UTF-8 with U+FFFD for invalid bytes.
std::string decoded(const std::string& content) {
  std::string out(static_cast<size_t>(np_uchar_encode(0, content.data(), content.size(), nullptr, 0, nullptr)), '\0');
  np_uchar_encode(0, content.data(), content.size(), out.data(), out.size(), nullptr);
  return out;
}

// A comment as it reads back: written on one line with each CR LF, lone CR
// and line end of the text layer (LF, FF, U+0085, U+2028, U+2029) as the two
// characters "\n", the line decoded and trimmed, "\n" read as a line feed.
std::string writtenComment(const ZnbString& comment) {
  std::string line = "#";
  const std::string c = decoded(bytes(comment));
  for (size_t i = 0; i < c.size();) {
    size_t width = 0;
    if (c.compare(i, 2, "\r\n") == 0) {
      width = 2;
    } else if (c[i] == '\r' || c[i] == '\n' || c[i] == '\f') {
      width = 1;
    } else if (c.compare(i, 2, "\xC2\x85") == 0) {
      width = 2;
    } else if (c.compare(i, 3, "\xE2\x80\xA8") == 0 || c.compare(i, 3, "\xE2\x80\xA9") == 0) {
      width = 3;
    }
    if (width != 0) {
      line += "\\n";
      i += width;
    } else {
      line += c[i++];
    }
  }
  ZnbString trimmed = owned(line);
  trimmed.trim(true, true);
  return bytes(trimmed.mid(1, -1).replace(ZnbString("\\n", true), ZnbString("\n", true), 0, -1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  znb::fuzz::Input in(data, size);
  const unsigned seed = in.byte();
  const std::string comment = in.text(40);
  const std::string content = in.rest();
  const std::string dir = scratchDirectory();
  const std::string inPath = dir + "/in.cfg", outPath = dir + "/out.cfg";
  if (FILE* f = std::fopen(inPath.c_str(), "wb")) {
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  } else {
    znb::fuzz::fail("cannot write the input file");
  }

  ZnbConfigFile cfg;
  if (!cfg.read(owned(inPath))) return 0;
  const std::map<std::string, std::string> read = entries(cfg);
  ZNB_FUZZ_CHECK(static_cast<int>(read.size()) == cfg.getEntryCount());

  // The edits: every entry kept, changed or deleted by two bits of the seed
  // (rotating), and up to two keys added.
  std::map<std::string, std::string> expected = read;
  unsigned bits = seed;
  for (const auto& [key, value] : read) {
    const unsigned op = bits & 3;
    bits = (bits >> 2) | ((bits & 3) << 6);
    if (op == 1) {
      cfg.setEntry(owned(key), owned(value + "~"));
      expected[key] = value + "~";
    } else if (op == 2) {
      cfg.deleteEntry(owned(key));
      expected.erase(key);
    } else if (op == 3) {
      cfg.setEntryComment(owned(key), owned(comment));
    }
  }
  for (unsigned i = 0; i < (seed >> 6); ++i) {
    const std::string key = "fuzz.added." + std::to_string(i);
    if (!cfg.getEntry(owned(key)).isNull()) continue;  // the file has it, in some spelling
    cfg.setEntry(owned(key), owned("v" + std::to_string(i)));
    expected[key] = "v" + std::to_string(i);
  }
  ZNB_FUZZ_CHECK(entries(cfg) == expected);

  if (!cfg.write(owned(outPath))) znb::fuzz::fail("write failed", bytes(cfg.getErrorMessage()));
  ZnbConfigFile again;
  if (!again.read(owned(outPath))) znb::fuzz::fail("re-read failed", bytes(again.getErrorMessage()));
  const std::map<std::string, std::string> back = entries(again);
  if (back != expected) {
    std::string want, got;
    for (const auto& [k, v] : expected) want += k + "=" + v + "\n";
    for (const auto& [k, v] : back) got += k + "=" + v + "\n";
    znb::fuzz::fail("entries changed by the round trip (expected, read back)", want, got);
  }
  // An entry without a comment may read back with one: the comment line
  // directly above an entry is its comment, and a deleted entry's line
  // ("#-DELETED key=value") is a comment line like any other.
  for (const auto& [key, value] : expected) {
    const std::string want = writtenComment(cfg.getEntryComment(owned(key)));
    const std::string got = bytes(again.getEntryComment(owned(key)));
    if (!want.empty() && want != got) znb::fuzz::fail("comment changed by the round trip", want, got);
  }
  return 0;
}
