#pragma once
// The monotonic clock, replaceable in tests so that windows, back-offs and waits can be
// checked without sleeping.
#include <chrono>
#include <functional>

namespace velmor::clock {

using Instant = std::chrono::steady_clock::time_point;

Instant monotonic_now();

// While alive, `monotonic_now` answers from `source`.
class Override {
public:
    explicit Override(std::function<Instant()> source);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;
};

// A hand-moved clock for tests.
class ManualClock {
public:
    Instant now() const { return now_; }
    void advance(std::chrono::nanoseconds by) { now_ += by; }
    void set(Instant at) { now_ = at; }

private:
    Instant now_ = std::chrono::steady_clock::now();
};

}  // namespace velmor::clock
