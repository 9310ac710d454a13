/*
 * Runs run_live_events through scripted connections and checks how long it waits between them,
 * what it sends and logs, and when it stops. LiveRun plays both server and clock: its connect
 * callback takes the next script entry and moves a manual clock on, and its wait callback records
 * the limit and returns at once. The loop ends when the receiver is gone or when a connection is
 * refused as unauthorized. The last test leaves the loop out and tries the sender's own wait with
 * a real thread.
 */
#include "ui/workspace/live.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/log.h"
#include "support/printers.h"

namespace velmor::ui::workspace {
namespace {

using namespace std::chrono_literals;
using jmap::JmapError;
using jmap::LiveEvent;

const LiveEvent disconnected{.kind = LiveEvent::Kind::Disconnected};

// A live thread run on this thread: each connection lasts as long as the script says and ends
// as it says; each wait is recorded and lasts no time.
struct LiveRun {
    struct Connection {
        std::chrono::seconds lasts;
        std::expected<void, JmapError> result;
    };
    std::vector<Connection> script;
    clock::ManualClock time;
    // The override reads time through this, so time has to be declared first and a LiveRun must
    // stay where it was built.
    clock::Override override{[this] { return time.now(); }};
    std::pair<jmap::LiveSender, channel::Receiver<LiveEvent>> channel = channel::unbounded<LiveEvent>();
    // Held in an optional so that it can be destroyed in the middle of a run, which is how the
    // loop learns that the workspace is gone.
    std::optional<channel::Receiver<LiveEvent>> receiver{std::move(channel.second)};
    std::vector<std::chrono::seconds> waits;
    std::size_t connections = 0;

    void run() {
        run_live_events(
            [&]() -> std::expected<void, JmapError> {
                // at() throws if the loop connects more often than the script foresees.
                const auto& next = script.at(connections++);
                time.advance(next.lasts);
                // The script's end: the workspace goes away during the last connection.
                if (connections == script.size()) receiver.reset();
                return next.result;
            },
            channel.first,
            [&](std::chrono::seconds limit) {
                waits.push_back(limit);
                // False means the wait ran its full length with the receiver still there.
                return false;
            });
    }
    std::vector<LiveEvent> received() {
        std::vector<LiveEvent> out;
        while (auto event = receiver ? receiver->try_receive() : std::nullopt) out.push_back(*event);
        return out;
    }
};

const std::expected<void, JmapError> ended{};
const std::expected<void, JmapError> broke = std::unexpected(JmapError::unavailable("no event stream"));

// Twelve connections give eleven waits, as none follows the last. After 160s doubling would give
// 320s, which is cut to 300s. Clean ends and errors alternate in the first eight because both
// lengthen the wait alike.
TEST(LiveEvents, WaitsDoubleUpToTheLongestAndStartAgainAfterALongConnection) {
    LiveRun live;
    for (int i = 0; i < 8; ++i) live.script.push_back({1s, i % 2 ? ended : broke});
    live.script.push_back({301s, broke});  // longer than the longest wait: back to the first
    live.script.push_back({1s, broke});
    live.script.push_back({300s, broke});  // exactly the longest does not count
    live.script.push_back({1s, broke});
    live.run();
    EXPECT_EQ(live.waits, (std::vector<std::chrono::seconds>{5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s, 5s, 10s, 20s}));
    EXPECT_EQ(live.connections, live.script.size());
}

TEST(LiveEvents, DisconnectedAfterEachConnectionAndTheErrorLogged) {
    log::Capture capture;
    LiveRun live;
    live.script = {{1s, broke}, {1s, ended}, {1s, broke}, {1s, broke}};
    std::vector<LiveEvent> seen;
    // Events are counted as they arrive: the receiver is destroyed during the last connection, so
    // received() would find nothing afterwards.
    live.receiver->on_arrival([&] { seen.push_back(disconnected); });
    live.run();
    EXPECT_EQ(seen.size(), 3u);  // the last connection found the receiver gone
    // Of the four connections the second ended without an error and the fourth found the receiver
    // gone, which leaves two messages.
    EXPECT_EQ(capture.messages(log::Level::info),
              (std::vector<std::string>{"event stream: server unavailable: no event stream",
                                        "event stream: server unavailable: no event stream"}));
    ASSERT_FALSE(capture.records().empty());
    EXPECT_EQ(capture.records()[0].target, live_log_target);
}

TEST(LiveEvents, RefusedCredentialsEndTheThreadAfterDisconnected) {
    LiveRun live;
    // The second entry is never reached. It is there so that the first is not the script's end,
    // which would drop the receiver before received() could read the event.
    live.script = {{1s, std::unexpected(JmapError::unauthorized())}, {1s, ended}};
    live.run();
    EXPECT_EQ(live.connections, 1u);
    EXPECT_TRUE(live.waits.empty());
    EXPECT_EQ(live.received(), std::vector<LiveEvent>{disconnected});
}

TEST(LiveEvents, AReceiverGoneDuringTheWaitEndsTheThread) {
    auto [sender, receiver] = channel::unbounded<LiveEvent>();
    auto held = std::make_optional(std::move(receiver));
    std::size_t connections = 0;
    run_live_events(
        [&]() -> std::expected<void, JmapError> {
            ++connections;
            return {};
        },
        sender,
        [&](std::chrono::seconds) {
            held.reset();
            return true;
        });
    EXPECT_EQ(connections, 1u);
}

TEST(LiveEvents, TheReconnectWaitEndsWhenTheReceiverGoes) {
    auto [sender, receiver] = channel::unbounded<LiveEvent>();
    auto held = std::make_optional(std::move(receiver));
    bool cut_short = false;
    // The receiver may go before or during this wait; both must give true. cut_short is read only
    // after the join, when the other thread can no longer write it.
    std::thread waiting([&] { cut_short = sender.wait_receiver_gone(longest_reconnect_wait); });
    held.reset();
    waiting.join();
    EXPECT_TRUE(cut_short);
    EXPECT_TRUE(sender.wait_receiver_gone(0s));

    auto [open_sender, open_receiver] = channel::unbounded<LiveEvent>();
    // Together with the line on the gone receiver this shows what the result means: whether the
    // receiver went, not whether the time ran out.
    EXPECT_FALSE(open_sender.wait_receiver_gone(0s));
}

}  // namespace
}  // namespace velmor::ui::workspace
