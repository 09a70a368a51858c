// The options-store registry's life, driven by library initialisation and
// shutdown. Internal to the core library.
#pragma once

#include "znb/export.h"

namespace znb::config {

// Creates the registry's lock and the empty registry. False when either
// cannot be created (initialisation then fails with "Failed to create
// config options"). Called once per full initialisation.
ZNB_CORE_TEST_API bool createOptionsRegistry();

// Destroys every store, the registry and its lock; nothing when there is no
// registry. Called by the last shutdown.
ZNB_CORE_TEST_API void destroyOptionsRegistry();

}  // namespace znb::config
