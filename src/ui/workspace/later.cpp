#include "ui/workspace/later.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "address_field.h"
#include "config.h"
#include "i18n.h"
#include "platform/unicode.h"
#include "splits.h"
#include "ui/actions.h"
#include "ui/jobs.h"
#include "ui/jobs/reader_extras.h"
#include "ui/jobs/sends.h"
#include "ui/kit/input.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"
#include "ui/workspace/accounts.h"
#include "ui/workspace/more.h"
#include "ui/workspace/panes.h"

namespace velmor::ui::workspace {

using kit::Element;
using model::FolderRole;
using Cx = kit::Context<Workspace>;

namespace {

bool from_address(const model::MailMessage& message, std::string_view address) {
    return std::ranges::any_of(message.summary.from, [&](const model::EmailAddress& from) {
        return unicode::equal_ignoring_ascii_case(from.email, address);
    });
}

// The mailbox's own addresses: its sign-in name and the addresses of its identities.
bool sent_by_mailbox(const Workspace& ws, const model::MailMessage& message) {
    if (ws.client && from_address(message, ws.client->session_username)) return true;
    return std::ranges::any_of(ws.identities,
                               [&](const model::Identity& identity) { return from_address(message, identity.email); });
}

std::string local_time_text(const Workspace& ws, when::Instant at) {
    return when::full_date_time(when::LocalDateTime::local(at), i18n::english(*ws.texts));
}

// The newest non-empty subject of the open conversation.
std::string conversation_subject(const Workspace& ws) {
    const auto& messages = ws.conversation->messages;
    const auto found = std::ranges::find_if(messages.rbegin(), messages.rend(),
                                            [](const model::MailMessage& m) { return !m.summary.subject.empty(); });
    return found == messages.rend() ? std::string() : found->summary.subject;
}

void push_toast(Cx& cx, kit::Toast toast) {
    if (kit::Window* window = cx.window()) window->push_toast(std::move(toast));
}

void apply_snoozed(Workspace& ws, std::expected<dovrel::Snooze, jobs::SnoozeError> result, kit::Window& window,
                   Cx& cx) {
    if (!result) {
        if (const auto* kind = std::get_if<dovrel::WebmailError>(&result.error())) ws.notify_error(*kind, window, cx);
        else ws.notify_mail_error(std::get<jmap::JmapError>(result.error()), window, cx);
        return;
    }
    window.push_toast(kit::success_toast(i18n::snoozed_until_text(*ws.texts, local_time_text(ws, result->until))));
    ws.remove_row(result->thread_id, cx);
    ws.load_folders(false, cx);
}

// Kept out of line: inlined into the job's apply step, GCC 12 takes the error of a successful
// answer for one that may be read uninitialised.
[[gnu::noinline]] void apply_reminder_set(Workspace& ws, const dovrel::Result<dovrel::Snooze>& result,
                                          kit::Window& window, Cx& cx) {
    if (!result) return ws.notify_error(result.error(), window, cx);
    window.push_toast(kit::success_toast(i18n::reminder_at_text(*ws.texts, local_time_text(ws, result->until))));
}

void apply_snooze_cancelled(Workspace& ws, dovrel::Result<void> result, dovrel::SnoozeKind kind, kit::Window& window,
                            Cx& cx) {
    if (result) {
        const auto& t = *ws.texts;
        window.push_toast(kit::success_toast(
            std::string(kind == dovrel::SnoozeKind::Followup ? t.reminder_cancelled : t.conversation_brought_back)));
    } else {
        ws.notify_error(result.error(), window, cx);
    }
    load_later_lists(ws, cx);
    ws.refresh(cx);
}

// Not inlined: inlined into the job's apply step, GCC 12 takes the error of the moved result
// for one that may be uninitialised.
[[gnu::noinline]] void apply_blocked_sender(Workspace& ws, jobs::BlockSenderResult result, kit::Window& window,
                                            Cx& cx) {
    if (!result) {
        ws.notify_error(result.error(), window, cx);
        cx.notify();
        return;
    }
    keep_rules_state(ws, std::move(result->state), cx);
    window.push_toast(kit::success_toast(i18n::blocked_sender_text(*ws.texts, result->address)));
    cx.notify();
}

void start_reminder(Workspace& ws, Cx& cx, when::Instant until) {
    const auto webmail = ws.webmail.client;
    const model::MailMessage* own = last_own_message(ws);
    if (!webmail || !own) return;
    dovrel::SnoozeRequest request{.thread_id = own->summary.thread_id,
                                  .email_ids = {own->summary.id},
                                  .folder = {},
                                  .subject = own->summary.subject,
                                  .until = until,
                                  .sent_at = own->sent_at.value_or(own->summary.received_at.instant),
                                  .followup = true};
    spawn_blocking_then(
        webmail, ws.window, cx,
        [request = std::move(request)](const dovrel::WebmailClient& client) {
            return dovrel::create_snooze(client, request);
        },
        [](Workspace& w, dovrel::Result<dovrel::Snooze> result, kit::Window& window, Cx& wcx) {
            apply_reminder_set(w, result, window, wcx);
        })
        .detach();
}

void start_snooze(Workspace& ws, Cx& cx, when::Instant until) {
    if (!can_snooze(ws)) return;
    const auto webmail = ws.webmail.client;
    const auto row =
        ws.open_thread ? std::ranges::find(ws.rows, *ws.open_thread, &model::MessageSummary::thread_id) : ws.rows.end();
    if (!webmail || !ws.current_folder || row == ws.rows.end()) return;
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [webmail, thread_id = row->thread_id, folder_id = *ws.current_folder, subject = conversation_subject(ws),
         until](jmap::JmapClient& mailbox) mutable {
            return jobs::snooze_job(mailbox, *webmail, std::move(thread_id), std::move(folder_id), std::move(subject),
                                    until);
        },
        [](Workspace& w, std::expected<dovrel::Snooze, jobs::SnoozeError> result, kit::Window& window, Cx& wcx) {
            apply_snoozed(w, std::move(result), window, wcx);
        })
        .detach();
}

}  // namespace

// ---- Snooze and reminders ----

bool can_snooze(const Workspace& ws) {
    const model::Folder* folder = shown_folder(ws);
    if (!ws.webmail.client || !ws.conversation || !folder) return false;
    switch (folder->role) {
    case FolderRole::Drafts:
    case FolderRole::Sent:
    case FolderRole::Junk:
    case FolderRole::Trash: return false;
    default: return folder->parent_id || folder->name != snoozed_folder_name;
    }
}

const model::MailMessage* last_own_message(const Workspace& ws) {
    if (!ws.webmail.client || !ws.conversation || !ws.client) return nullptr;
    const auto& messages = ws.conversation->messages;
    const std::string_view own = ws.client->session_username;
    const auto found = std::ranges::find_if(messages.rbegin(), messages.rend(),
                                            [&](const model::MailMessage& m) { return from_address(m, own); });
    return found == messages.rend() ? nullptr : &*found;
}

void start_later(Workspace& ws, when::LocalDateTime until, Cx& cx) {
    switch (std::exchange(ws.open_popup, ReaderPopup::None)) {
    case ReaderPopup::Remind: start_reminder(ws, cx, until.instant); break;
    case ReaderPopup::Snooze: start_snooze(ws, cx, until.instant); break;
    default: break;
    }
    cx.notify();
}

void remind_at_typed_time(Workspace& ws, Cx& cx) {
    if (auto at = when::parse_later_time(ws.remind_at_input.read().text()))
        return start_later(ws, when::LocalDateTime::local(*at), cx);
    push_toast(cx, kit::toast_of(kit::Toast::Kind::error, std::string(ws.texts->schedule_invalid)));
}

kit::Subscription subscribe_later_time_input(Workspace& ws, Cx& cx) {
    return cx.subscribe<kit::InputEvent>(ws.remind_at_input, [](Workspace& w, const kit::InputEvent& event, Cx& wcx) {
        if (event.kind == kit::InputEvent::Kind::submitted) remind_at_typed_time(w, wcx);
    });
}

void toggle_snooze_picker(Workspace& ws, Cx& cx) {
    if (!can_snooze(ws)) return;
    ws.open_popup = ws.open_popup == ReaderPopup::Snooze ? ReaderPopup::None : ReaderPopup::Snooze;
    kit::set_input_text(ws.remind_at_input, "");
    cx.notify();
}

void remove_snooze_row(std::vector<dovrel::Snooze>& snoozes, std::string_view id) {
    std::erase_if(snoozes, [id](const dovrel::Snooze& snooze) { return snooze.id == id; });
}

void cancel_snooze_or_reminder(Workspace& ws, dovrel::Snooze snooze, Cx& cx) {
    const auto webmail = ws.webmail.client;
    if (!webmail) return;
    remove_snooze_row(ws.snoozes, snooze.id);
    spawn_blocking_then(
        webmail, ws.window, cx,
        [id = snooze.id](const dovrel::WebmailClient& client) { return dovrel::cancel_snooze(client, id); },
        [kind = snooze.kind](Workspace& w, dovrel::Result<void> result, kit::Window& window, Cx& wcx) {
            apply_snooze_cancelled(w, std::move(result), kind, window, wcx);
        })
        .detach();
    cx.notify();
}

// ---- The later lists ----

void load_later_lists(Workspace& ws, Cx& cx) {
    ws.later_loading = true;
    ws.later_task = spawn_blocking_then(
        ws.client, ws.window, cx,
        [webmail = ws.webmail.client](jmap::JmapClient& mailbox) {
            return jobs::load_later_lists_job(mailbox, webmail.get());
        },
        [](Workspace& w, jobs::LaterLists lists, kit::Window& window, Cx& wcx) {
            apply_later_lists(w, std::move(lists), window, wcx);
        },
        // A load that gave no answer leaves the rows as they were.
        [](Workspace& w, Cx& wcx) {
            w.later_loading = false;
            w.later_task.reset();
            wcx.notify();
        });
    cx.notify();
}

void apply_later_lists(Workspace& ws, jobs::LaterLists lists, kit::Window& window, Cx& cx) {
    ws.later_loading = false;
    ws.later_task.reset();
    if (lists.scheduled) ws.scheduled = std::move(*lists.scheduled);
    else ws.notify_mail_error(lists.scheduled.error(), window, cx);
    if (!lists.snoozes) ws.snoozes.clear();
    else if (*lists.snoozes) ws.snoozes = std::move(**lists.snoozes);
    else ws.notify_error(lists.snoozes->error(), window, cx);
    cx.notify();
}

// ---- Scheduled sends ----

void remove_scheduled_send_row(std::vector<model::ScheduledSend>& scheduled, std::string_view submission_id) {
    std::erase_if(scheduled, [submission_id](const model::ScheduledSend& send) { return send.id == submission_id; });
}

void withdraw_scheduled_send(Workspace& ws, std::string submission_id, Cx& cx) {
    const model::Folder* drafts = ws.folder_with_role(FolderRole::Drafts);
    std::optional<std::string> drafts_id;
    if (drafts) drafts_id = drafts->id;
    remove_scheduled_send_row(ws.scheduled, submission_id);
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [submission_id = std::move(submission_id), drafts_id](jmap::JmapClient& mailbox) {
            return jobs::withdraw_scheduled_job(mailbox, submission_id, drafts_id);
        },
        [to_drafts = drafts_id.has_value()](Workspace& w, jobs::CallOffResult result, kit::Window& window, Cx& wcx) {
            w.apply_withdraw_result(std::move(result), to_drafts, window, wcx);
        })
        .detach();
    cx.notify();
}

// ---- Send results and the undo-send record ----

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
        if (auto next = expire_undo_send(w, wcx); next && w.undo_send) w.undo_send->expiry = countdown_tick(*next, wcx);
    });
}

}  // namespace

std::optional<std::chrono::nanoseconds> expire_undo_send(Workspace& ws, Cx& cx) {
    if (!ws.undo_send) return std::nullopt;
    const auto now = cx.executor().now();
    if (ws.undo_send->deadline <= now) {
        ws.undo_send.reset();
        push_toast(cx, kit::success_toast(std::string(ws.texts->message_sent)));
    }
    cx.notify();
    if (!ws.undo_send) return std::nullopt;
    return next_countdown_wait(ws.undo_send->deadline, now);
}

void apply_sent(Workspace& ws, const composer::ComposerEvent::Sent& sent, Cx& cx) {
    // The sent reply may have taken its draft's place in the open conversation, which leaves its
    // size as it was: the next list asks again whatever size it shows.
    ws.reading.join_size = 0;
    const auto& timing = sent.timing.kind;
    if (const auto* until = std::get_if<jmap::SendTiming::HoldUntil>(&timing)) {
        push_toast(cx, kit::success_toast(i18n::scheduled_for_text(*ws.texts, local_time_text(ws, until->at))));
        if (ws.pane == ReaderPane::Later) load_later_lists(ws, cx);
    } else if (const auto* hold = std::get_if<jmap::SendTiming::HoldFor>(&timing); hold && sent.outcome.submission_id) {
        const auto now = cx.executor().now();
        const auto deadline = now + std::chrono::seconds{hold->seconds};
        ws.undo_send.reset();
        ws.undo_send.emplace(UndoSend{sent.draft, *sent.outcome.submission_id, deadline,
                                      countdown_tick(next_countdown_wait(deadline, now), cx)});
    } else {
        push_toast(cx, kit::success_toast(std::string(ws.texts->message_sent)));
    }
    ws.refresh(cx);
    cx.notify();
}

// ---- Inbox splits ----

namespace {

bool splits_apply(const Workspace& ws) {
    if (ws.search || !ws.current_folder) return false;
    const model::Folder* folder = ws.folder_by_id(*ws.current_folder);
    return folder && folder->role == FolderRole::Inbox;
}

// The current split's place among `all`; 0 when it is not there.
std::ptrdiff_t current_split_index(const Workspace& ws, const std::vector<splits::Split>& all) {
    const std::string current = ws.current_split().key();
    const auto found = std::ranges::find_if(all, [&](const splits::Split& split) { return split.key() == current; });
    return found == all.end() ? 0 : found - all.begin();
}

}  // namespace

void step_split(Workspace& ws, int step, Cx& cx) {
    if (!splits_apply(ws)) return;
    const auto all = splits::all_splits(ws.custom_splits);
    const auto position = current_split_index(ws, all);
    const auto last = static_cast<std::ptrdiff_t>(all.size()) - 1;
    select_split(ws, all[std::clamp<std::ptrdiff_t>(position + step, 0, last)].key(), cx);
}

void select_split(Workspace& ws, std::string key, Cx& cx) {
    if (key == ws.current_split().key()) return;
    ws.active_split = key;
    ws.settings.split = key;
    config::Settings::update([&key](config::Settings& s) { s.split = key; });
    reveal_split_tab(ws);
    ws.clear_list(cx);
    ws.load_list(cx);
    cx.focus(ws.focus_handle);
    cx.notify();
}

void reveal_split_tab(Workspace& ws) {
    const auto all = splits::all_splits(ws.custom_splits);
    ws.split_scroll.scroll_into_view("split", static_cast<std::size_t>(current_split_index(ws, all)));
}

// ---- Blocking a sender ----

std::optional<std::string> sender_to_block(const Workspace& ws) {
    if (!ws.conversation) return std::nullopt;
    const auto& messages = ws.conversation->messages;
    const auto found = std::ranges::find_if(messages.rbegin(), messages.rend(),
                                            [&](const model::MailMessage& m) { return !sent_by_mailbox(ws, m); });
    if (found == messages.rend() || found->summary.from.empty()) return std::nullopt;
    return found->summary.from.front().email;
}

void block_sender_from_reader(Workspace& ws, Cx& cx) {
    ws.open_popup = ReaderPopup::None;
    cx.notify();
    const auto webmail = ws.webmail.client;
    if (!webmail) {
        push_toast(cx, kit::toast_of(kit::Toast::Kind::error, std::string(ws.texts->webmail_needed_for_snooze)));
        return;
    }
    auto address = sender_to_block(ws);
    if (!address) return;
    spawn_blocking_then(
        webmail, ws.window, cx,
        [address = std::move(*address)](const dovrel::WebmailClient& client) {
            return jobs::block_sender_job(client, address);
        },
        [](Workspace& w, jobs::BlockSenderResult result, kit::Window& window, Cx& wcx) {
            apply_blocked_sender(w, std::move(result), window, wcx);
        })
        .detach();
}

// ---- Drawn ----

namespace {

Element empty_line(std::string_view text, const kit::Theme& theme) {
    return kit::text(text).text_sm().text_color(theme.muted_text).py_rem(0.5);
}

Element later_row_block(std::string id, std::string_view title, std::string_view detail,
                        std::optional<std::string_view> note, const kit::Theme& theme) {
    auto block = kit::div()
                     .id(std::move(id))
                     .flex_col()
                     .flex_1()
                     .min_w_0()
                     .child(kit::text(title).text_sm().truncate())
                     .child(kit::text(detail).text_xs().text_color(theme.muted_text));
    if (note) block.child(kit::text(*note).text_xs().text_color(theme.warning));
    return block;
}

Element later_row(Element block, Element button) {
    return kit::div()
        .flex_row()
        .items_center()
        .gap_rem(0.75)
        .w_full()
        .min_w_0()
        .child(std::move(block))
        .child(std::move(button));
}

std::string_view title_or_placeholder(const Workspace& ws, const std::string& subject) {
    return subject.empty() ? ws.texts->no_subject : std::string_view(subject);
}

// One row per scheduled send, in stored order.
std::vector<Element> render_scheduled_list(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    std::vector<Element> rows;
    for (const auto& send : ws.scheduled) {
        const std::string recipients = address_field::format_address_list(send.to);
        std::string detail = i18n::scheduled_for_text(*ws.texts, local_time_text(ws, send.send_at));
        if (!recipients.empty()) detail = recipients + " \u00b7 " + detail;
        rows.push_back(later_row(later_row_block("scheduled-" + send.id, title_or_placeholder(ws, send.subject), detail,
                                                 std::nullopt, theme),
                                 kit::button("call-off-" + send.id, ws.texts->cancel_scheduled_button)
                                     .small()
                                     .on_click(cx.listener([id = send.id](Workspace& w, const kit::Click&, Cx& wcx) {
                                         withdraw_scheduled_send(w, id, wcx);
                                     }))));
    }
    return rows;
}

// One row per snooze or reminder, in stored order.
std::vector<Element> render_snoozed_list(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& t = *ws.texts;
    std::vector<Element> rows;
    for (const auto& snooze : ws.snoozes) {
        const bool reminder = snooze.kind == dovrel::SnoozeKind::Followup;
        const std::string time = local_time_text(ws, snooze.until);
        const std::string detail = reminder ? i18n::reminder_at_text(t, time) : i18n::snoozed_until_text(t, time);
        std::optional<std::string_view> note;
        if (snooze.failed) note = t.bring_back_failed;
        rows.push_back(later_row(
            later_row_block("snooze-" + snooze.id, title_or_placeholder(ws, snooze.subject), detail, note, theme),
            kit::button("cancel-snooze-" + snooze.id, reminder ? t.cancel_reminder : t.bring_back_now)
                .small()
                .on_click(cx.listener([snooze](Workspace& w, const kit::Click&, Cx& wcx) {
                    cancel_snooze_or_reminder(w, snooze, wcx);
                }))));
    }
    return rows;
}

}  // namespace

Element render_later_pane(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& t = *ws.texts;
    auto scroll =
        kit::div().id("later-scroll").flex_col().flex_1().min_h_0().overflow_y_scroll().gap_px(8).px_px(16).py_px(12);
    scroll.child(pane_heading(t.scheduled, theme, false));
    if (ws.scheduled.empty()) scroll.child(empty_line(ws.later_loading ? t.loading : t.nothing_scheduled, theme));
    scroll.children(render_scheduled_list(ws, theme, cx));
    scroll.child(pane_heading(t.snoozed_and_reminders, theme, false).pt_px(8));
    if (!ws.webmail.client) scroll.child(empty_line(t.webmail_needed_for_snooze, theme));
    else if (ws.snoozes.empty() && !ws.later_loading) scroll.child(empty_line(t.nothing_snoozed, theme));
    scroll.children(render_snoozed_list(ws, theme, cx));
    return pane_root("later-pane", ws).child(ws.render_pane_header(t.scheduled, theme, cx)).child(std::move(scroll));
}

Element render_later_popup(Workspace& ws, bool snooze, Cx& cx) {
    const auto& t = *ws.texts;
    using C = when::LaterChoice;
    struct Preset {
        std::string_view label;
        C choice;
    };
    const std::array<Preset, 3> snooze_presets{
        {{t.in_3_hours, C::InThreeHours}, {t.tomorrow_8, C::TomorrowMorning}, {t.next_monday_8, C::NextMonday}}};
    const std::array<Preset, 2> remind_presets{{{t.in_3_days, C::InThreeDays}, {t.in_a_week, C::InAWeek}}};
    const std::span<const Preset> presets = snooze ? std::span<const Preset>(snooze_presets) : remind_presets;
    auto row = kit::div().id("reader-popup-row").flex_row().flex_wrap().items_center().w_full().min_w_0().gap_rem(0.5);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        row.child(kit::button("pick", presets[i].label)
                      .id("pick", i)
                      .small()
                      .on_click(cx.listener([choice = presets[i].choice](Workspace& w, const kit::Click&, Cx& wcx) {
                          start_later(w, when::later_time(choice), wcx);
                      })));
    }
    row.child(kit::div().w_px(180).child(kit::text_input(ws.remind_at_input).id("typed-time")));
    row.child(
        kit::button("pick-typed", snooze ? t.snooze : t.remind_me)
            .small()
            .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) { remind_at_typed_time(w, wcx); })));
    return row;
}

}  // namespace velmor::ui::workspace
