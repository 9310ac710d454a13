/*
 * Reads time from an installed source, else from the steady clock; one mutex covers both the swap
 * and the call, so a source must not call monotonic_now itself.
 */
#include "platform/clock.h"

#include <mutex>

namespace velmor::clock {
namespace {
std::mutex& source_mutex() {
    static std::mutex m;
    return m;
}
std::function<Instant()>& source() {
    static std::function<Instant()> s;
    return s;
}
}  // namespace

Instant monotonic_now() {
    std::lock_guard lock(source_mutex());
    return source() ? source()() : std::chrono::steady_clock::now();
}

Override::Override(std::function<Instant()> s) {
    std::lock_guard lock(source_mutex());
    source() = std::move(s);
}

Override::~Override() {
    std::lock_guard lock(source_mutex());
    source() = nullptr;
}

}  // namespace velmor::clock
