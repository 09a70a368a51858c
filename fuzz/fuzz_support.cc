#include "fuzz/fuzz_support.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "znb/runtime.h"

// Runs once before the first input: the full library initialisation a host
// does (memory pool, options registry, the I/O library loaded from the
// program's directory). Never shut down: the process ends with the run.
// Files are read and written in the locale's character set; a UTF-8 locale
// lets every input reach the parsers as it is instead of through "?".
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) std::setlocale(LC_ALL, "");
  std::error_code ignored;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  char* error = nullptr;
  if (znbInitialize(exe.c_str(), &error) != 0) {
    std::fprintf(stderr, "fuzz: library initialisation failed: %s\n", error != nullptr ? error : "?");
    std::abort();
  }
  return 0;
}

namespace znb::fuzz {

uint8_t Input::byte() { return pos_ < size_ ? data_[pos_++] : 0; }

std::string Input::text(size_t maxBytes, char stop) {
  std::string out;
  while (pos_ < size_ && out.size() < maxBytes) {
    const char c = static_cast<char>(data_[pos_++]);
    if (c == stop) break;
    out.push_back(c);
  }
  return out;
}

std::string Input::rest() {
  std::string out(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
  pos_ = size_;
  return out;
}

std::string bytes(const ZnbString& s) { return std::string(s.asCstr(), s.cStrSize() - 1); }

ZnbString owned(const std::string& s) { return ZnbString(s.c_str(), false); }

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // the sequence runs past the end
    for (int k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::string asciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  auto dump = [](const char* label, std::string_view t) {
    std::fprintf(stderr, "  %s (%zu bytes): \"", label, t.size());
    for (const char c : t) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\')
        std::fputc(u, stderr);
      else
        std::fprintf(stderr, "\\x%02X", u);
    }
    std::fputs("\"\n", stderr);
  };
  if (!a.empty()) dump("first", a);
  if (!b.empty()) dump("second", b);
  std::abort();
}

}  // namespace znb::fuzz
