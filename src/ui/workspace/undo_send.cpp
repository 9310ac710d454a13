#include "ui/workspace/undo_send.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "i18n.h"
#include "ui/workspace.h"
#include "ui/workspace/later.h"

namespace velmor::ui::workspace {

using Cx = kit::Context<Workspace>;

std::chrono::nanoseconds next_countdown_wait(MonotonicInstant deadline, MonotonicInstant now) {
    using std::chrono::nanoseconds;
    const nanoseconds left = deadline > now ? std::chrono::duration_cast<nanoseconds>(deadline - now) : nanoseconds{};
    const nanoseconds fraction = left % std::chrono::seconds{1};
    if (fraction == nanoseconds{} && left >= std::chrono::seconds{1}) return std::chrono::seconds{1};
    return fraction;
}

namespace {

// Timers count whole milliseconds: a wait is rounded up so that a tick never comes early.
std::chrono::milliseconds timer_delay(std::chrono::nanoseconds wait) {
    return std::chrono::ceil<std::chrono::milliseconds>(wait);
}

kit::Task countdown_tick(std::chrono::nanoseconds wait, Cx& cx) {
    return cx.timer(timer_delay(wait), [](Workspace& w, Cx& wcx) {
        if (auto next = expire_undo_send(w, wcx); next && w.undos.send.held())
            w.undos.send.rearm(countdown_tick(*next, wcx));
    });
}

}  // namespace

std::optional<std::chrono::nanoseconds> expire_undo_send(Workspace& ws, Cx& cx) {
    if (!ws.undos.send.held()) return std::nullopt;
    const auto now = cx.executor().now();
    if (ws.undos.send.commit_if_due(now)) push_toast(cx, kit::success_toast(std::string(ws.texts->message_sent)));
    cx.notify();
    if (!ws.undos.send.held()) return std::nullopt;
    return next_countdown_wait(ws.undos.send.deadline(), now);
}

namespace {

// Until when a send held for the undo delay can be taken back: the server's hold began when
// the request left, not when its answer came, so a slow answer shortens what is left. None
// once that has passed.
std::optional<MonotonicInstant> undo_deadline(const composer::ComposerEvent::Sent& sent, MonotonicInstant now) {
    const auto* hold = std::get_if<jmap::SendTiming::HoldFor>(&sent.timing.kind);
    if (!hold || !sent.outcome.submission_id) return std::nullopt;
    const auto deadline = std::min(sent.requested_at, now) + std::chrono::seconds{hold->seconds};
    if (deadline <= now) return std::nullopt;
    return deadline;
}

}  // namespace

void apply_sent(Workspace& ws, const composer::ComposerEvent::Sent& sent, Cx& cx) {
    // The sent reply may have taken its draft's place in the open conversation, which leaves its
    // size as it was: the next list asks again whatever size it shows.
    ws.reading.join_size = 0;
    const auto now = cx.executor().now();
    if (const auto* until = std::get_if<jmap::SendTiming::HoldUntil>(&sent.timing.kind)) {
        push_toast(cx, kit::success_toast(i18n::scheduled_for_text(*ws.texts, local_time_text(ws, until->at))));
        if (ws.reading.pane == ReaderPane::Later) load_later_lists(ws, cx);
    } else if (const auto deadline = undo_deadline(sent, now)) {
        ws.undos.send.start({sent.draft, *sent.outcome.submission_id}, *deadline,
                            countdown_tick(next_countdown_wait(*deadline, now), cx));
    } else {
        push_toast(cx, kit::success_toast(std::string(ws.texts->message_sent)));
    }
    ws.refresh(cx);
    cx.notify();
}

std::uint64_t undo_send_seconds(std::chrono::steady_clock::time_point deadline,
                                std::chrono::steady_clock::time_point now) {
    const auto left = deadline > now ? deadline - now : std::chrono::steady_clock::duration::zero();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole);
    const float seconds = std::ceil(static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f);
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t count = seconds >= static_cast<float>(most) ? most : static_cast<std::uint64_t>(seconds);
    return std::max<std::uint64_t>(count, 1);
}

std::string undo_send_countdown(const i18n::Texts& texts, std::uint64_t seconds) {
    return i18n::english(texts) ? fmt::format("Sending in {} s", seconds) : fmt::format("{} 秒后发出", seconds);
}

}  // namespace velmor::ui::workspace
