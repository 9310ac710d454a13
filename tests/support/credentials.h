#pragma once
// The in-memory credential back end that the unit and interface suites install as the default
// store, so that no test reaches the user's keyring. Tests clear it in their set-up.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/credentials.h"
#include "secrets.h"

namespace velmor::test {

std::shared_ptr<credentials::MemoryBackend> memory_credentials();

// Counts the sets and removes of one service of the in-memory store from its creation on, so
// that a test can wait for what a detached job changes on its own thread. It takes the store's
// faults over.
class StoreChanges {
public:
    explicit StoreChanges(std::string_view service = secrets::mailbox_service);
    ~StoreChanges();
    StoreChanges(const StoreChanges&) = delete;
    StoreChanges& operator=(const StoreChanges&) = delete;

    // True once at least `count` changes have been made; false after `limit`.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::size_t count() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::size_t count = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velmor::test
