/*
 * Keeps a mailbox current from three sides: a push stream read on its own thread, a minute timer,
 * and a check for new mail that ends in desktop notifications. The thread reaches the workspace
 * through a channel; the consumer task takes the events out in order and applies them on the
 * interface thread, where the `live` record is read and written. Pushed changes first gather as
 * flags and are then applied together by one short timer. The minute timer refreshes when the
 * stream is down or the last refresh is old. The new-mail check remembers a time mark that moves
 * when a check succeeds.
 */
#include "ui/workspace/live.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "ui/jobs.h"
#include "ui/jobs/folders.h"
#include "ui/workspace.h"
#include "ui/workspace/later.h"

namespace velmor::ui::workspace {

void run_live_events(const ListenOnce& listen, const jmap::LiveSender& events, const ReconnectWait& wait) {
    auto next_wait = first_reconnect_wait;
    for (;;) {
        const auto started = clock::monotonic_now();
        auto result = listen();
        const auto ended = clock::monotonic_now();
        // A clock that shows no progress counts as a connection of zero length, so the duration
        // compared below cannot be negative.
        const auto lasted = ended > started ? ended - started : clock::Instant::duration::zero();
        if (events.receiver_gone()) return;
        if (!result) log::info(live_log_target, "event stream: " + result.error().display());
        // Sent before the test for a refusal, so the workspace hears of the drop, and can sign
        // out, even when the loop ends on the next line.
        if (!events.send(jmap::LiveEvent{.kind = jmap::LiveEvent::Kind::Disconnected})) return;
        if (!result && result.error().kind() == jmap::JmapError::Kind::Unauthorized) return;
        // The waits run 5, 10, 20, 40, 80, 160 and then 300 seconds. A connection that lasted
        // longer than 300 seconds sets the next wait back to 5; one of exactly 300 does not.
        if (lasted > longest_reconnect_wait) next_wait = first_reconnect_wait;
        if (wait(next_wait) || events.receiver_gone()) return;
        next_wait = std::min(next_wait * 2, longest_reconnect_wait);
    }
}

// The lambdas may capture by reference because `run_live_events` calls them only while this frame
// is alive. Waiting on the receiver instead of sleeping lets the thread end early when the
// workspace goes, even in a wait of 300 seconds.
void live_events_thread(const std::shared_ptr<jmap::JmapClient>& client, const jmap::LiveSender& events) {
    run_live_events([&] { return jmap::listen_events(*client, events); }, events,
                    [&](std::chrono::seconds limit) { return events.wait_receiver_gone(limit); });
}

// Client and sender move into the thread's closure, which has to own them: this call returns while
// the detached thread is still running.
void start_live_thread(std::shared_ptr<jmap::JmapClient> client, jmap::LiveSender events) {
    // Without the thread the refresh timer keeps the mailbox current.
    (void)threads::start_detached("jmap-events", [client = std::move(client), events = std::move(events)] {
        live_events_thread(client, events);
    });
}

when::Instant utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

when::Instant next_check_time(when::Instant since, std::optional<when::Instant> newest, bool first, when::Instant now) {
    when::Instant mark = newest && *newest > since ? *newest : since;
    // A first check looks back a whole day, so its newest message may be hours old. With now at
    // 12:00 and the newest at 09:30 the mark becomes 11:55; a newest of 11:58 stays as it is.
    if (first) mark = std::max(mark, now - std::chrono::seconds(300));
    return mark;
}

// The cast matters where char is signed: without it the bytes of UTF-8 text from 0x80 up would
// compare as negative and be dropped. Tabs and carriage returns go too.
std::string without_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n') out += c;
    return out;
}

namespace {

// An empty display name counts as none and gives way to the address. Only the first sender of a
// message is used.
std::optional<std::string> sender_name(const model::MessageSummary& message) {
    if (message.from.empty()) return std::nullopt;
    const auto& first = message.from.front();
    return without_controls(first.name && !first.name->empty() ? *first.name : first.email);
}

NewMailNote single_note(const i18n::Texts& texts, const model::MessageSummary& message) {
    const bool english = i18n::english(texts);
    const std::string sender = sender_name(message).value_or(std::string(texts.unknown_sender));
    std::string body = message.subject.empty() ? std::string(texts.no_subject) : without_controls(message.subject);
    if (!message.preview.empty()) body += "\n" + without_controls(message.preview);
    return {english ? fmt::format("New mail from {}", sender) : fmt::format("{} 发来新邮件", sender), std::move(body)};
}

}  // namespace

std::vector<std::string> collect_sender_names(const std::vector<model::MessageSummary>& messages, std::size_t limit) {
    std::vector<std::string> names;
    for (const auto& message : messages) {
        // The limit counts names, not messages, so a message without a sender uses up no place.
        if (names.size() >= limit) break;
        if (auto name = sender_name(message)) names.push_back(std::move(*name));
    }
    return names;
}

std::vector<NewMailNote> new_mail_notes(const i18n::Texts& texts, const std::vector<model::MessageSummary>& messages) {
    // Four messages give one note with the count 4 as its title and the senders of the first three
    // as its body; three messages give three notes.
    if (messages.size() > most_single_notifications) {
        const auto count = messages.size();
        return {{i18n::english(texts) ? fmt::format("{} new messages", count) : fmt::format("{} 封新邮件", count),
                 fmt::format("{}", fmt::join(collect_sender_names(messages, most_single_notifications), ", "))}};
    }
    std::vector<NewMailNote> notes;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) notes.push_back(single_note(texts, *it));
    return notes;
}

kit::Task live_consumer_task(channel::Receiver<jmap::LiveEvent> events, kit::WeakEntity<Workspace> workspace,
                             kit::WindowHandle window) {
    return receive_on_main_loop(
        std::move(events), [workspace = std::move(workspace), window = std::move(window)](jmap::LiveEvent event) {
            // The window is locked afresh for each event, so this task does not keep it alive
            // between events.
            auto open = window.lock();
            if (!open || !open->is_open()) return false;
            return workspace.update_in(
                open.get(), [&](Workspace& ws, kit::Context<Workspace>& cx) { ws.apply_live_event(event, cx); });
        });
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {

void Workspace::apply_live_event(const jmap::LiveEvent& event, kit::Context<Workspace>& cx) {
    using Kind = jmap::LiveEvent::Kind;
    switch (event.kind) {
    case Kind::Connected:
        live.connected = true;
        // Changes made while the stream was down were not pushed, so a connection catches up with
        // a refresh. With no list loaded and no error there is nothing to catch up yet.
        if (list.list_loaded() || list.list_error) refresh(cx);
        cx.notify();
        return;
    case Kind::Disconnected: {
        // The stream retries every few seconds while the server is away: draw only what changed.
        const bool was_connected = std::exchange(live.connected, false);
        const bool was_signed_out = signed_out;
        sign_out_if_refused(cx);
        if (was_connected || signed_out != was_signed_out) cx.notify();
        return;
    }
    case Kind::Changed:
        // The flags add up until the timer fires. Only the first change starts it and later ones
        // do not push it back: changes at 0, 150 and 390 ms share the run due at 400 ms.
        live.mail_changed |= event.mail;
        live.folders_changed |= event.folders;
        live.later_changed |= event.submissions;
        if (!live.coalesce_task)
            live.coalesce_task =
                cx.timer(workspace::live_coalesce_delay,
                         [](Workspace& ws, kit::Context<Workspace>& wcx) { ws.apply_live_changes(wcx); });
        return;
    }
}

void Workspace::apply_live_changes(kit::Context<Workspace>& cx) {
    // Cleared first, because a set task would keep the next pushed change from starting a new
    // timer.
    live.coalesce_task.reset();
    const bool mail = std::exchange(live.mail_changed, false);
    const bool folders_changed = std::exchange(live.folders_changed, false);
    const bool later = std::exchange(live.later_changed, false);
    if (mail) return refresh(cx);
    if (folders_changed) load_folders(false, cx);
    if (!later || reading.pane != ReaderPane::Later) return;
    if (visible) workspace::load_later_lists(*this, cx);
    else refresh_pending = true;
}

void Workspace::check_new_mail(kit::Context<Workspace>& cx) {
    if (!settings.notify_new_mail) return;
    // One check runs at a time. However many requests come meanwhile, they set one flag and lead
    // to one more check.
    if (live.new_mail_task) {
        live.new_mail_recheck = true;
        return;
    }
    const model::Folder* inbox = folder_with_role(model::FolderRole::Inbox);
    if (!inbox) return;
    // Without a mark this is the first check, which reads the last 24 hours to find a starting
    // mark and notifies of nothing.
    const bool first = !live.new_mail_since;
    const when::Instant since = first ? live.utc_clock() - std::chrono::hours(24) : *live.new_mail_since;
    live.new_mail_task = spawn_blocking_then(
        client, window, cx,
        [inbox_id = inbox->id, since](jmap::JmapClient& c) { return jobs::check_new_mail_job(c, inbox_id, since); },
        [since, first](Workspace& ws, jobs::NewMailResult outcome, kit::Window&, kit::Context<Workspace>& wcx) {
            ws.apply_new_mail_check(std::move(outcome), since, first, wcx);
        },
        // A check that gave no value counts as a failed one: the mark stays.
        [since](Workspace& ws, kit::Context<Workspace>& wcx) {
            ws.apply_new_mail_check(std::unexpected(jmap::JmapError::unavailable("no answer")), since, false, wcx);
        });
}

void Workspace::apply_new_mail_check(jobs::NewMailResult outcome, when::Instant since, bool first,
                                     kit::Context<Workspace>& cx) {
    live.new_mail_task.reset();
    // A failed check skips this block, so the mark stays and the next check covers the same span
    // again.
    if (outcome) {
        std::optional<when::Instant> newest;
        for (const auto& message : *outcome)
            if (!newest || message.received_at.instant > *newest) newest = message.received_at.instant;
        live.new_mail_since = workspace::next_check_time(since, newest, first, live.utc_clock());
        const auto main_window = window.lock();
        const bool in_front = main_window && main_window->is_active();
        // The setting is read again here since it may have been switched off while the check ran.
        // The mark has moved by now, so mail that arrived with the window in front is not
        // announced later.
        if (!first && !outcome->empty() && settings.notify_new_mail && !in_front) new_mail_notification(*outcome);
    }
    if (std::exchange(live.new_mail_recheck, false)) check_new_mail(cx);
}

void Workspace::new_mail_notification(const std::vector<model::MessageSummary>& messages) {
    for (auto& note : workspace::new_mail_notes(*texts, messages))
        live.notify(std::move(note.title), std::move(note.body));
}

void Workspace::apply_periodic_tick(kit::Context<Workspace>& cx) {
    if (!window.is_open()) return;
    // Set again before the refresh, so the chain of ticks goes on whatever the refresh does. Only
    // a closed window ends it.
    live.refresh_timer = cx.timer(workspace::tick_interval,
                                  [](Workspace& ws, kit::Context<Workspace>& wcx) { ws.apply_periodic_tick(wcx); });
    // A refusal seen earlier is no verdict yet: the refresh asks the server again, and its
    // folder list signs out when it is refused too.
    const auto now = cx.executor().now();
    // Has to be set before `refresh`. While connected, a last refresh 240 seconds ago is left
    // alone and one 300 seconds ago is repeated; while disconnected, each tick refreshes.
    live.asking_again = client->is_unauthorized();
    if (live.asking_again || !live.connected ||
        (live.last_refresh <= now && now - live.last_refresh >= workspace::connected_refresh_age))
        refresh(cx);
}

}  // namespace velmor::ui
