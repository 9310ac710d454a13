#include "platform/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/log.h"

namespace velmor::threads {
namespace {

// Counts down when the body that holds it is dropped, and records on which thread.
struct DropProbe {
    std::latch* dropped;
    std::shared_ptr<std::atomic<std::thread::id>> on = std::make_shared<std::atomic<std::thread::id>>();
    explicit DropProbe(std::latch& latch) : dropped(&latch) {}
    DropProbe(DropProbe&& other) noexcept : dropped(std::exchange(other.dropped, nullptr)), on(other.on) {}
    DropProbe& operator=(DropProbe&&) = delete;
    ~DropProbe() {
        if (!dropped) return;
        *on = std::this_thread::get_id();
        dropped->count_down();
    }
};

TEST(StartDetached, AnEscapingExceptionIsLoggedAndEndsOnlyItsThread) {
    struct NotAnException {};
    log::Capture capture;
    std::latch dropped(2);
    EXPECT_FALSE(
        start_detached("disk-writer", [probe = DropProbe(dropped)] { throw std::runtime_error("disk full"); }));
    EXPECT_FALSE(start_detached("odd-thrower", [probe = DropProbe(dropped)] { throw NotAnException{}; }));
    // The failure is logged before the body's captures go.
    dropped.wait();
    auto messages = capture.messages(log::Level::error);
    std::ranges::sort(messages);
    EXPECT_EQ(messages, (std::vector<std::string>{"thread 'disk-writer' failed: disk full",
                                                  "thread 'odd-thrower' failed: unknown exception"}));
    EXPECT_EQ(capture.records().at(0).target, "velmor_mail::threads");

    std::promise<bool> ran;
    auto later = ran.get_future();
    EXPECT_FALSE(start_detached("after", [ran = std::move(ran)]() mutable { ran.set_value(true); }));
    EXPECT_TRUE(later.get());
    EXPECT_EQ(capture.records().size(), 2u);
}

TEST(StartDetached, NamesTheThreadCuttingWhatLinuxCannotHold) {
    const struct {
        std::string_view name, kept;
    } cases[] = {
        {"reader-fetch", "reader-fetch"},
        {"fifteen-bytes-x", "fifteen-bytes-x"},
        {"a-very-long-thread-name", "a-very-long-thr"},
        // Cutting at 15 bytes would split the last character.
        {"fourteen-bytes\xC3\xA9", "fourteen-bytes"},
    };
    for (const auto& c : cases) {
        std::promise<std::string> name;
        auto given = name.get_future();
        ASSERT_FALSE(start_detached(c.name, [name = std::move(name)]() mutable { name.set_value(current_name()); }));
        EXPECT_EQ(given.get(), c.kept) << c.name;
    }
}

TEST(StartDetached, AThreadThatCannotStartDropsTheBodyHereUnrun) {
    std::latch dropped(1);
    DropProbe probe(dropped);
    auto on = probe.on;
    bool ran = false;
    // A stack below the smallest one a thread can have.
    auto error = start_detached(
        "no-stack", [&ran, probe = std::move(probe)] { ran = true; }, 1);
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_TRUE(dropped.try_wait());
    EXPECT_EQ(on->load(), std::this_thread::get_id());
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velmor::threads
