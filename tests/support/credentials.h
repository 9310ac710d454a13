#pragma once
// The in-memory credential back end that the unit and interface suites install as the default
// store, so that no test reaches the user's keyring. Tests clear it in their set-up.
#include <memory>

#include "platform/credentials.h"

namespace velmor::test {

std::shared_ptr<credentials::MemoryBackend> memory_credentials();

}  // namespace velmor::test
