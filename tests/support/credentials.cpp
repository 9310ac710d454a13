/*
 * Shares one in-memory credential store across the test process and counts the changes made to one
 * service in it. The store's change callback raises the count under a mutex and wakes whoever
 * waits for it.
 */
#include "support/credentials.h"

namespace velmor::test {

std::shared_ptr<credentials::MemoryBackend> memory_credentials() {
    static const auto backend = std::make_shared<credentials::MemoryBackend>();
    return backend;
}

StoreChanges::StoreChanges(std::string_view service) {
    credentials::MemoryBackend::Faults faults;
    // The callback holds its own reference to the state and a copy of the service name, so neither
    // depends on the lifetime of this object or of the caller's text.
    faults.after_change = [state = state_, service = std::string(service)](std::string_view changed) {
        if (changed != service) return;
        std::lock_guard lock(state->mutex);
        ++state->count;
        state->changed.notify_all();
    };
    memory_credentials()->set_faults(std::move(faults));
}

StoreChanges::~StoreChanges() { memory_credentials()->set_faults({}); }

bool StoreChanges::wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->count >= count; });
}

std::size_t StoreChanges::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
}

}  // namespace velmor::test
