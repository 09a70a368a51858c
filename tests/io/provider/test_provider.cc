// A stand-in for an outside I/O provider library, built as libznhdp13.so so
// that the root object loads it for the scheme "hadoop". Built twice: the
// complete variant serves a fixed text for every URI; the variant compiled
// with ZNB_TEST_PROVIDER_NO_RAW_IO lacks the "createRawIO" entry point.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "znb/txtfile.h"
#include "znb/uri.h"

#define PROVIDER_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

// Serves "<host>|<path>\n" from memory ("<host>|<path>?<query>\n" with a
// query), for reading only.
class FixedTextStream final : public ZnbIORaw {
 public:
  explicit FixedTextStream(ZnURI* uri)
      : name_(uri->getURIString()),
        text_(std::string(uri->getHost().asCstr()) + "|" + uri->getPath().asCstr() +
              (uri->getQuery().length() > 0 ? std::string("?") + uri->getQuery().asCstr() : std::string()) + "\n") {}

  bool close() override { return true; }
  int read(char** data, int /*minBytes*/, int maxBytes) override {
    const size_t left = text_.size() - position_;
    const size_t count = maxBytes > 0 ? std::min(left, static_cast<size_t>(maxBytes)) : left;
    *data = text_.data() + position_;
    position_ += count;
    return static_cast<int>(count);
  }
  ZnbString getErrorMessage() override { return error_; }
  ZnbString getName() override { return name_; }
  bool open(int mode, int /*flags*/, int* bufferSize, int* encoding) override {
    if (mode != ZnbTxtFileRead) {
      error_.assign("test provider: read only");
      return false;
    }
    *bufferSize = 0;
    if (*encoding < 0) *encoding = ZnbEncodingUTF8;
    return true;
  }
  int write(const char* /*data*/, int /*length*/) override { return -1; }
  void release() override { delete this; }
  int64_t size() override { return static_cast<int64_t>(text_.size()); }
  int64_t seek(int64_t offset) override {
    if (offset < 0 || position_ + static_cast<size_t>(offset) > text_.size()) return -1;
    position_ += static_cast<size_t>(offset);
    return offset;
  }

 private:
  ZnbString name_;
  ZnbString error_;
  std::string text_;
  size_t position_ = 0;
};

}  // namespace

// Listings are not offered; the text proves that the call arrived here.
PROVIDER_ENTRY ZnbDirectoryListing* createDirectoryListing(ZnbIO* /*root*/, ZnURI* uri,
                                                           int /*flags*/, ZnbString* error) {
  std::string text = "test provider: no listing of ";
  text += uri->getPath().asCstr();
  if (error != nullptr) error->assign(text.c_str());
  return nullptr;
}

#ifndef ZNB_TEST_PROVIDER_NO_RAW_IO
PROVIDER_ENTRY ZnbIORaw* createRawIO(ZnURI* uri, ZnbString* /*error*/) {
  return new (std::nothrow) FixedTextStream(uri);
}
#endif
