// Export mark of the portable system layer's functions.

#ifndef ZNB_PLATFORM_ZNSYS_API_H_
#define ZNB_PLATFORM_ZNSYS_API_H_

#define ZNSYS_API __attribute__((visibility("default")))

#endif  // ZNB_PLATFORM_ZNSYS_API_H_
