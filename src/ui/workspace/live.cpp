#include "ui/workspace/live.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/log.h"
#include "ui/jobs.h"
#include "ui/workspace.h"
#include "ui/workspace/later.h"

namespace velmor::ui::workspace {

void run_live_events(const ListenOnce& listen, const jmap::LiveSender& events, const ReconnectWait& wait) {
    auto next_wait = first_reconnect_wait;
    for (;;) {
        const auto started = clock::monotonic_now();
        auto result = listen();
        const auto ended = clock::monotonic_now();
        const auto lasted = ended > started ? ended - started : clock::Instant::duration::zero();
        if (events.receiver_gone()) return;
        if (!result) log::info(live_log_target, "event stream: " + result.error().display());
        if (!events.send(jmap::LiveEvent{.kind = jmap::LiveEvent::Kind::Disconnected})) return;
        if (!result && result.error().kind() == jmap::JmapError::Kind::Unauthorized) return;
        if (lasted > longest_reconnect_wait) next_wait = first_reconnect_wait;
        if (wait(next_wait) || events.receiver_gone()) return;
        next_wait = std::min(next_wait * 2, longest_reconnect_wait);
    }
}

void live_events_thread(const std::shared_ptr<jmap::JmapClient>& client, const jmap::LiveSender& events) {
    run_live_events([&] { return jmap::listen_events(*client, events); }, events,
                    [&](std::chrono::seconds limit) { return events.wait_receiver_gone(limit); });
}

void start_live_thread(std::shared_ptr<jmap::JmapClient> client, jmap::LiveSender events) {
    try {
        std::thread([client = std::move(client), events = std::move(events)] {
            ::pthread_setname_np(::pthread_self(), "jmap-events");
            try {
                live_events_thread(client, events);
            } catch (const std::exception& e) {
                log::error(live_log_target, fmt::format("the live thread failed: {}", e.what()));
            } catch (...) {
                log::error(live_log_target, "the live thread failed");
            }
        }).detach();
    } catch (const std::system_error&) {
        // The refresh timer keeps the mailbox current without push.
    }
}

kit::Task live_consumer_task(channel::Receiver<jmap::LiveEvent> events, kit::WeakEntity<Workspace> workspace,
                             kit::WindowHandle window) {
    return receive_on_main_loop(
        std::move(events), [workspace = std::move(workspace), window = std::move(window)](jmap::LiveEvent event) {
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
        if (list_loaded || list_error) refresh(cx);
        cx.notify();
        return;
    case Kind::Disconnected:
        live.connected = false;
        sign_out_if_refused(cx);
        cx.notify();
        return;
    case Kind::Changed:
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
    live.coalesce_task.reset();
    const bool mail = std::exchange(live.mail_changed, false);
    const bool folders_changed = std::exchange(live.folders_changed, false);
    const bool later = std::exchange(live.later_changed, false);
    if (mail) return refresh(cx);
    if (folders_changed) load_folders(false, cx);
    if (!later || pane != ReaderPane::Later) return;
    if (visible) workspace::load_later_lists(*this, cx);
    else refresh_pending = true;
}

void Workspace::apply_periodic_tick(kit::Context<Workspace>& cx) {
    if (!window.is_open()) return;
    live.refresh_timer = cx.timer(workspace::tick_interval,
                                  [](Workspace& ws, kit::Context<Workspace>& wcx) { ws.apply_periodic_tick(wcx); });
    // A refusal seen earlier is no verdict yet: the refresh asks the server again, and its
    // folder list signs out when it is refused too.
    const auto now = cx.executor().now();
    live.asking_again = client->is_unauthorized();
    if (live.asking_again || !live.connected ||
        (live.last_refresh <= now && now - live.last_refresh >= workspace::connected_refresh_age))
        refresh(cx);
}

}  // namespace velmor::ui
