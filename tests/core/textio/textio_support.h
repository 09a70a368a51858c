// Helpers for the text-file tests: a byte stream over memory that delivers its
// bytes in chunks of a chosen size and can be told to fail, the message
// catalog set up so that texts carry their number ("[Base Services 728] ..."),
// and encoders that build file bytes from UTF-8 text.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "znb/txtfile.h"
#include "znmsg112.h"
#include "znsys.h"

namespace textio_test {

// What a MemoryStream did, kept beyond its release.
struct StreamLog {
  std::string written;
  std::vector<int> writeSizes;
  int closes = 0;
  bool released = false;
  int openedMode = -1;
  int openedFlags = 0;
};

struct StreamSetup {
  std::string content;      // bytes to read; the start of the file when appending
  size_t chunk = 0;         // bytes per read; 0: all that is left
  int transferSize = 0;     // reported by open
  bool failOpen = false;
  int failReadAt = -1;      // the read with this index (0-based) fails
  bool failWrite = false;
  bool failSeek = false;
  int encodingOut = -2;     // -2: leave *encoding alone
};

class MemoryStream final : public ZnbIORaw {
 public:
  MemoryStream(StreamSetup setup, std::shared_ptr<StreamLog> log) : s_(std::move(setup)), log_(std::move(log)) {}
  bool close() override {
    ++log_->closes;
    return true;
  }
  int read(char** data, int, int) override {
    if (reads_++ == s_.failReadAt) {
      error_.assign("read failed");
      return -1;
    }
    size_t n = s_.content.size() - pos_;
    if (s_.chunk > 0 && s_.chunk < n) n = s_.chunk;
    // A private copy per read, so reading past what was delivered is caught.
    piece_.assign(s_.content, pos_, n);
    pos_ += n;
    *data = piece_.data();
    return static_cast<int>(n);
  }
  ZnbString getErrorMessage() override { return error_; }
  ZnbString getName() override { return ZnbString("memory", false); }
  bool open(int mode, int flags, int* bufferSize, int* encoding) override {
    log_->openedMode = mode;
    log_->openedFlags = flags;
    if (s_.failOpen) {
      error_.assign("open failed");
      return false;
    }
    *bufferSize = s_.transferSize;
    if (s_.encodingOut != -2) *encoding = s_.encodingOut;
    return true;
  }
  int write(const char* data, int length) override {
    if (s_.failWrite) {
      error_.assign("write failed");
      return -1;
    }
    log_->written.append(data, static_cast<size_t>(length));
    log_->writeSizes.push_back(length);
    return length;
  }
  void release() override {
    log_->released = true;
    delete this;
  }
  int64_t size() override { return static_cast<int64_t>(s_.content.size()); }
  int64_t seek(int64_t offset) override {
    if (s_.failSeek || offset < 0 || pos_ + static_cast<size_t>(offset) > s_.content.size()) {
      error_.assign("seek failed");
      return -1;
    }
    pos_ += static_cast<size_t>(offset);
    return static_cast<int64_t>(pos_);
  }

 private:
  StreamSetup s_;
  std::shared_ptr<StreamLog> log_;
  size_t pos_ = 0;
  int reads_ = 0;
  std::string piece_;
  ZnbString error_;
};

// Opens a text file over a MemoryStream; null on failure with *error set.
inline ZnbTxtFile* openMemory(StreamSetup setup, int mode, int encoding, int flags,
                              std::shared_ptr<StreamLog>* log = nullptr, ZnbString* error = nullptr) {
  auto shared = std::make_shared<StreamLog>();
  if (log != nullptr) *log = shared;
  ZnbString ignored;
  return znbTxtFileOpenStream(new MemoryStream(std::move(setup), shared), static_cast<ZnbTxtFileOpenMode>(mode),
                              encoding, flags, error != nullptr ? error : &ignored);
}

// The catalog of the source tree at level 1, so that texts start with
// "[Base Services NUMBER]". Set up per suite and dropped after it.
class CatalogScope {
 public:
  CatalogScope() {
    save("ZENARO_ERROR_LOCATION");
    save("ZENARO_ERROR_LEVEL");
    setenv("ZENARO_ERROR_LOCATION", ZNB_SOURCE_DIR "/share/msg", 1);
    setenv("ZENARO_ERROR_LEVEL", "1", 1);
    EXPECT_EQ(znmsg112_initialize(nullptr), 0);
  }
  ~CatalogScope() {
    znmsg112_terminate();
    for (const auto& [name, value] : saved_) {
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.push_back({name, {v != nullptr, v != nullptr ? v : ""}});
  }
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// "[Base Services N]" for message N.
inline std::string tag(int number) { return "[Base Services " + std::to_string(number) + "]"; }

inline bool hasMessage(const ZnbString& text, int number) {
  return std::string(text.asCstr()).find(tag(number)) != std::string::npos;
}

// UTF-8 text converted into `encoding` by the character layer.
inline std::string encode(int encoding, const std::string& text) {
  std::string out(text.size() * 4 + 16, '\0');
  const int64_t n = np_uchar_decode(encoding, text.data(), text.size(), out.data(), out.size(), nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace textio_test
