#pragma once
// A fake server's script that holds back one request, so that a test can act while it waits.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "support/fake_jmap.h"

namespace velmor::test {

// Holds the first server request that `matches` until `open`, so a test can act while it waits.
// The server's script shares the gate's state, so a late request never reaches a gone gate.
class Gate {
public:
    explicit Gate(std::function<bool(const boost::json::array&)> matches) : state_(std::make_shared<State>()) {
        state_->matches = std::move(matches);
    }
    ~Gate() { open(); }
    FakeJmapServer::Script script() const {
        return [state = state_](const boost::json::array& calls) -> std::optional<boost::json::array> {
            if (state->matches(calls) && !state->entered.exchange(true)) {
                state->arrived.set_value();
                state->released.wait();
            }
            return std::nullopt;
        };
    }
    bool arrived() const {
        return state_->arrived_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    void open() const {
        if (!state_->opened.exchange(true)) state_->release.set_value();
    }

private:
    struct State {
        std::function<bool(const boost::json::array&)> matches;
        std::atomic<bool> entered{false}, opened{false};
        std::promise<void> arrived, release;
        std::future<void> arrived_future = arrived.get_future();
        std::shared_future<void> released = release.get_future().share();
    };
    std::shared_ptr<State> state_;
};

}  // namespace velmor::test
