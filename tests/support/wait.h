#pragma once
// Waits on state that another thread or process changes without telling the test (a worker's
// flag, a server's search index, a file another process writes): a bounded poll on a predicate.
// Interface tests turn their loop instead (support/ui/pump.h, support/ui/main_loop.h).
#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmor::test {

// A wait's limit stretched by VELMOR_TIMEOUT_SCALE: scripts/test sets it for the sanitizer
// build, which runs several times slower.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    static const double scale = [] {
        const char* text = std::getenv("VELMOR_TIMEOUT_SCALE");
        const double value = text ? std::atof(text) : 1;
        return value > 1 ? value : 1;
    }();
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(limit.count() * scale));
}

// Looks at `done` every `every` until it holds or `limit` (scaled) has passed; whether it held.
template <class Pred>
bool wait_until(Pred&& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
}

}  // namespace velmor::test
