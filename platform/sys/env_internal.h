// Internals shared by the portable layer's environment users.

#ifndef ZNB_PLATFORM_SYS_ENV_INTERNAL_H_
#define ZNB_PLATFORM_SYS_ENV_INTERNAL_H_

#include <shared_mutex>

// The process-wide lock of np_env_get / np_env_set: hold it shared while
// reading `environ` or getenv, exclusively while changing the environment.
std::shared_mutex& np_env_lock();

#endif  // ZNB_PLATFORM_SYS_ENV_INTERNAL_H_
