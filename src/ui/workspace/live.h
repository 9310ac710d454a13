#pragma once
// The live updates of one mailbox: the live thread, "jmap-events", that keeps the push stream
// open, tells the workspace each time it drops and waits longer after every drop before it
// reconnects; the workspace's record of the updates and of its minute timer; and the texts of
// the new-mail notifications.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop.h"
#include "i18n.h"
#include "jmap/events.h"
#include "jmap/session.h"
#include "model.h"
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

// The wall clock in UTC, as the new-mail check reads it.
when::Instant utc_now();

// Shows one desktop notification (title, body); the body is escaped where the server reads markup.
using Notifier = std::function<void(std::string, std::string)>;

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
    // Replaced by tests: the wall clock and the notification service.
    std::function<when::Instant()> utc_clock = utc_now;
    Notifier notify = desktop::spawn_notification;
};

// More new messages than this are told in one summary notification.
inline constexpr std::size_t most_single_notifications = 3;

// One desktop notification of new mail.
struct NewMailNote {
    std::string title;
    std::string body;
    bool operator==(const NewMailNote&) const = default;
};

// The next mark of the new-mail check: the newest arrival seen when it is later than `since`,
// and after a first check no earlier than five minutes before `now`.
when::Instant next_check_time(when::Instant since, std::optional<when::Instant> newest, bool first, when::Instant now);
// The senders' names (display name, else address) of the messages that have one, at most
// `limit`, in order and not de-duplicated.
std::vector<std::string> collect_sender_names(const std::vector<model::MessageSummary>& messages, std::size_t limit);
// The notifications of a non-empty list, newest first as the check returns it: one per message
// (oldest first) up to three, else one summary. The server's texts lose their C0 controls
// other than line feeds.
std::vector<NewMailNote> new_mail_notes(const i18n::Texts& texts, const std::vector<model::MessageSummary>& messages);
// The text without C0 control characters other than line feeds.
std::string without_controls(std::string_view text);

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
