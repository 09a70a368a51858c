#include "znb/runtime.h"

#include <new>

#include "core/runtime/assertion.h"
#include "core/runtime/globals.h"
#include "znlog.h"

namespace znb::detail {
namespace {

struct AssertionEntry {
  ZnbAssertionHandler handler;
  void* data;
  AssertionEntry* next;
};

// Newest first. Entries are never freed: a handler registered before a full
// shutdown stays registered for the next initialisation.
AssertionEntry* gAssertionHandlers = nullptr;

}  // namespace

void defaultAssertionHandler(const char* message, const char* file, int line, void* /*data*/) {
  ZnLogger* logger = znlogGetLogger("ZN.Base");
  if (logger != nullptr) ZN_LOG(logger, kZnLogError, "ASSERT %s %d: %s", file, line, message);
}

void registerDefaultAssertionHandler() {
  // Every initialisation asks for the default handler, and the list outlives
  // shutdown: registering it again would report each failure once more per
  // past initialisation. The entry from an earlier initialisation serves.
  GlobalGuard guard;
  for (AssertionEntry* entry = gAssertionHandlers; entry != nullptr; entry = entry->next) {
    if (entry->handler == defaultAssertionHandler) return;
  }
  znbRegisterAssertionHandler(defaultAssertionHandler, nullptr);
}

}  // namespace znb::detail

using znb::detail::AssertionEntry;
using znb::detail::GlobalGuard;
using znb::detail::gAssertionHandlers;

void znbRegisterAssertionHandler(ZnbAssertionHandler handler, void* data) {
  auto* entry = new (std::nothrow) AssertionEntry{handler, data, nullptr};
  if (entry == nullptr) return;
  GlobalGuard guard;
  entry->next = gAssertionHandlers;
  gAssertionHandlers = entry;
}

void znbAssertFailure(const char* message, const char* file, int line) {
  if (message == nullptr) message = "FAILURE";
  if (file == nullptr) file = "";
  GlobalGuard guard;
  for (AssertionEntry* entry = gAssertionHandlers; entry != nullptr; entry = entry->next) {
    entry->handler(message, file, line, entry->data);
  }
}
