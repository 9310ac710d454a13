#pragma once
// The live updates of one mailbox: the live thread, "jmap-events", that keeps the push stream
// open, tells the workspace each time it drops and waits longer after every drop before it
// reconnects; and the workspace's record of the updates and of its minute timer.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "jmap/events.h"
#include "jmap/session.h"
#include "platform/channel.h"
#include "ui/kit/entity.h"
#include "ui/kit/executor.h"
#include "when.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

inline constexpr std::string_view live_log_target = "velmor_mail::ui::workspace::live";
inline constexpr std::chrono::seconds first_reconnect_wait{5};
inline constexpr std::chrono::seconds longest_reconnect_wait{300};
// The minute timer's period; while the push stream is up, it refreshes after five minutes only.
inline constexpr std::chrono::seconds tick_interval{60};
inline constexpr std::chrono::seconds connected_refresh_age{300};
// Changes pushed within this time are applied together.
inline constexpr std::chrono::milliseconds live_coalesce_delay{400};

// The workspace's live updates and timers, on the interface thread.
struct LiveUpdates {
    kit::Task refresh_timer;
    kit::Task consumer;
    std::optional<kit::Task> coalesce_task;
    bool connected = false;
    // The minute tick's refresh asks again after a refusal; its folder list's verdict stands.
    bool asking_again = false;
    // What the pushed changes touched since they were last applied.
    bool mail_changed = false;
    bool folders_changed = false;
    bool later_changed = false;
    kit::Executor::Clock::time_point last_refresh{};
    std::optional<when::Instant> new_mail_since;
    std::optional<kit::Task> new_mail_task;
    bool new_mail_recheck = false;
};

// One connection of the push stream.
using ListenOnce = std::function<std::expected<void, jmap::JmapError>()>;
// Waits before the next connection; true as soon as the receiver is gone.
using ReconnectWait = std::function<bool(std::chrono::seconds)>;

// Connects again and again, sending Disconnected after each connection, until the receiver is
// gone or the credentials are refused. The wait doubles after every connection up to its
// longest and starts again from the first after a connection that outlasted the longest.
void run_live_events(const ListenOnce& listen, const jmap::LiveSender& events, const ReconnectWait& wait);

// The thread's body: `run_live_events` over `listen_events`, waiting on the receiver.
void live_events_thread(const std::shared_ptr<jmap::JmapClient>& client, const jmap::LiveSender& events);
// Starts it on the detached thread "jmap-events". A mailbox whose thread cannot start works
// without push, on its refresh timer alone.
void start_live_thread(std::shared_ptr<jmap::JmapClient> client, jmap::LiveSender events);

// The interface side: applies each event to the workspace in its window, in order, until the
// workspace or the window is gone. Dropping the task closes the channel, which ends the thread.
kit::Task live_consumer_task(channel::Receiver<jmap::LiveEvent> events, kit::WeakEntity<Workspace> workspace,
                             kit::WindowHandle window);

}  // namespace velmor::ui::workspace
