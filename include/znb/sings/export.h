// Export macro of the singleton library (libznbsings.so). Everything not
// marked is hidden.

#ifndef ZNB_SINGS_EXPORT_H_
#define ZNB_SINGS_EXPORT_H_

#define ZNB_SINGS_API __attribute__((visibility("default")))

#endif  // ZNB_SINGS_EXPORT_H_
