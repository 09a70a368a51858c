// Catalog texts: user-facing messages and fragments by number, in the locale
// chosen at start-up.
//
//   ZnbString text = ZNB_MESSAGE(29, "(column descriptor)");
//   ZnbString other = ZNB_COMPONENT_MESSAGE("Tessel Plugin", 348, rc);
//   ZnbString piece = znb_get_fragment(444);
//
// Texts are at most 2047 bytes (the catalog cuts longer ones). When the
// catalog cannot deliver a text, its explanation is returned instead.
// Write message numbers as integer literals: a test checks every number the
// sources ask for against the shipped catalog.
//
// Thread safety: every function may be called from any thread.

#ifndef ZNB_MESSAGE_H_
#define ZNB_MESSAGE_H_

#include "znb/export.h"
#include "znb/string.h"

// Message `messageNumber` of `component` ("Base Services", "Event Plugin",
// "Tessel Plugin", "Data Access Plugin") with the remaining arguments
// inserted as the catalog text's printf conversions say. `file` and `line`
// name the caller's position.
ZNB_CORE_API ZnbString znb_get_message(const char* file, int line, const char* component, int messageNumber,
                                       ...);

// The catalog component whose texts ZNB_MESSAGE looks up. Each library of
// the set defines it when it is built (znb_library's COMPONENT, "Base
// Services" unless it says otherwise); elsewhere it is "Base Services".
#ifndef ZNB_COMPONENT
#define ZNB_COMPONENT "Base Services"
#endif

// znb_get_message with the caller's source position and ZNB_COMPONENT.
#define ZNB_MESSAGE(messageNumber, ...) \
  znb_get_message(__FILE__, __LINE__, ZNB_COMPONENT, (messageNumber)__VA_OPT__(, ) __VA_ARGS__)

// The same for a text of another component than the caller's own.
#define ZNB_COMPONENT_MESSAGE(component, messageNumber, ...) \
  znb_get_message(__FILE__, __LINE__, (component), (messageNumber)__VA_OPT__(, ) __VA_ARGS__)

// Fragment `fragmentNumber` (a piece of text for use inside other texts)
// with the remaining arguments inserted.
ZNB_CORE_API ZnbString znb_get_fragment(int fragmentNumber, ...);

extern "C" {

// Switches the catalog to `locale` (a locale folder name such as "de_DE").
// 0 on success; otherwise the catalog's non-zero result, with *errorText
// (when `errorText` is not null) pointing to the static text "Failed to set
// locale".
ZNB_CORE_API int znbSetMessageLocale(const char* locale, const char** errorText);

}  // extern "C"

#endif  // ZNB_MESSAGE_H_
