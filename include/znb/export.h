// Export macros of the znb libraries. Everything not marked is hidden.

#ifndef ZNB_EXPORT_H_
#define ZNB_EXPORT_H_

#define ZNB_EXPORT_ __attribute__((visibility("default")))

// Core library (libznbcore.so). Exported both when building and when using it.
#define ZNB_CORE_API ZNB_EXPORT_
// Internals of the core library that only its own tests may call.
#define ZNB_CORE_TEST_API ZNB_EXPORT_

#endif  // ZNB_EXPORT_H_
