#include "support/credentials.h"

namespace velmor::test {

std::shared_ptr<credentials::MemoryBackend> memory_credentials() {
    static const auto backend = std::make_shared<credentials::MemoryBackend>();
    return backend;
}

}  // namespace velmor::test
