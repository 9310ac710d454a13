/*
 * Opens conversations and composers in windows of their own and keeps the workspace's record of
 * them. A conversation is loaded by a background job, then shown by a ConversationView whose
 * display texts are prepared once at construction. That view changes nothing itself: its buttons
 * defer work to the main window's workspace, which builds the draft and opens it in a composer
 * window. Composer windows are tracked by entity id and leave the record through their events or
 * through their close rule. Drafts are saved before a composer window goes.
 */
#include "ui/workspace/windows.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "address_field.h"
#include "compose/replies.h"
#include "platform/unicode.h"
#include "text.h"
#include "ui/jobs.h"
#include "ui/jobs/drafts.h"
#include "ui/jobs/reading.h"
#include "ui/main_window.h"
#include "ui/workspace.h"
#include "ui/workspace/reading_view.h"
#include "ui/workspace/undo_send.h"
#include "when.h"

namespace velmor::ui::workspace {

namespace {

using kit::Context;
using kit::Element;
using Cx = Context<ConversationView>;

constexpr int extra_window_min_width = 520;
constexpr int extra_window_min_height = 420;

// An empty list gives no line at all, so the card leaves the row out instead of showing a label
// with nothing after it.
std::optional<std::string> address_line(std::string_view label, const std::vector<model::EmailAddress>& addresses) {
    if (addresses.empty()) return std::nullopt;
    return fmt::format("{}: {}", label, address_field::format_address_list(addresses));
}

// The line must hold a value, since it is dereferenced unchecked; render_message_card tests it
// before each call.
Element render_detail_line(const std::optional<std::string>& line, const kit::Theme& theme) {
    return kit::text(*line).text_xs().text_color(theme.muted_text);
}

}  // namespace

kit::WindowOptions window_options(std::string title, int width, int height, std::uint64_t main_window_id) {
    kit::WindowOptions options;
    options.title = std::move(title);
    options.width = width;
    options.height = height;
    options.min_width = extra_window_min_width;
    options.min_height = extra_window_min_height;
    options.app_id = application_id;
    options.transient_for = main_window_id;
    return options;
}

// Composer windows are held weakly, so an entry whose composer is already gone fails to upgrade
// and adds no slot. The inline composer's slot, if there is one, comes first.
std::vector<std::shared_ptr<composer_send::DraftSlot>> open_draft_slots(const Windows& windows) {
    std::vector<std::shared_ptr<composer_send::DraftSlot>> slots;
    if (windows.composer) slots.push_back(windows.composer->view.read().draft_slot);
    for (const auto& entry : windows.composer_windows)
        if (auto open = entry.composer.upgrade()) slots.push_back(open.read().draft_slot);
    return slots;
}

// Does nothing without a client or a Drafts folder. The job receives the shared slots of the
// composers open at this moment, which is how it knows the drafts still being edited.
void remove_stray_drafts(const Workspace& ws) {
    const model::Folder* drafts = ws.folder_with_role(model::FolderRole::Drafts);
    if (!ws.client || !drafts) return;
    jobs::remove_stray_copies_job(ws.client, drafts->id, open_draft_slots(ws.windows),
                                  LaterStep<Workspace>::caller(ws.windows.counts_after_draft_removal));
}

std::function<bool(kit::Window&)> composer_window_close_rule(kit::WeakEntity<composer::Composer> composer,
                                                             std::function<void()> forget) {
    // True lets the window close and false keeps it open. A composer that no longer exists has
    // nothing to save, so its window may go at once.
    return [composer = std::move(composer), forget = std::move(forget)](kit::Window& window) {
        auto live = composer.upgrade();
        if (!live) return true;
        if (live.read().sending()) return false;
        // The save has to start here, while the composer is still alive; once the rule returns
        // true the window may take it down.
        live.update_in(&window, [](composer::Composer& c, Context<composer::Composer>& ccx) { c.save_draft_now(ccx); });
        // Forgetting erases the workspace's entry for this composer together with its
        // subscription, so it waits until the running window update is over.
        window.app().defer(forget);
        return true;
    };
}

// Labels keep the order of the attachments, one for each. The message card relies on this when it
// pairs label and attachment by index.
std::vector<std::string> attachment_labels(const std::vector<model::Attachment>& attachments) {
    std::vector<std::string> labels;
    labels.reserve(attachments.size());
    for (const auto& attachment : attachments)
        labels.push_back(fmt::format("{} ({})", attachment.name ? *attachment.name : attachment.type,
                                     text::format_size(attachment.size)));
    return labels;
}

// The call to the function is qualified because the member of the same name hides it here. The
// message id in body_id keeps the ids of the bodies in one window apart, and the parsed body is
// shared so that a repaint needs no new parse.
MessageView::MessageView(const model::MailMessage& message, const i18n::Texts& texts)
    : attachment_labels(workspace::attachment_labels(message.attachments)),
      to_line(address_line(texts.to_label, message.summary.to)),
      cc_line(address_line(texts.cc_label, message.cc)),
      body_id("window-body-" + message.id()),
      body(std::make_shared<const kit::RichText>(kit::parse_display_markup(message.markdown))) {
    const auto& from = message.summary.from;
    // Only the first sender is shown. With a name, the name is the sender and the address goes
    // beside it; without one, the address itself is the sender and sender_address stays empty, so
    // it does not appear twice.
    if (from.empty()) {
        sender = texts.unknown_sender;
    } else if (from.front().name) {
        sender = *from.front().name;
        sender_address = from.front().email;
    } else {
        sender = from.front().email;
    }
    // The sending time is converted to local time; a message without one shows the time it was
    // received.
    const auto at = message.sent_at ? when::LocalDateTime::local(*message.sent_at) : message.summary.received_at;
    date = when::full_date_time(at, i18n::english(texts));
}

// Walks backwards because the newest message is last. With the subjects "Plan", "Re: Plan" and an
// empty one, the title is "Re: Plan".
std::string conversation_window_title(const std::vector<model::MailMessage>& messages, const i18n::Texts& texts) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (!it->summary.subject.empty()) return it->summary.subject;
    return std::string(texts.no_subject);
}

// The text table is kept as a pointer, so it must outlive the view. From the initialisers on, the
// body has to read `thread`, as `loaded` has been moved from.
ConversationView::ConversationView(kit::WeakEntity<Workspace> opener, kit::WindowHandle main, const i18n::Texts& table,
                                   jmap::LoadedThread loaded)
    : thread(std::move(loaded)), workspace(std::move(opener)), main_window(std::move(main)), texts(&table) {
    // The cards draw from the markdown text, so the HTML bodies would only take up memory for as
    // long as the window is open.
    for (auto& message : thread.messages) message.html.reset();
    title = conversation_window_title(thread.messages, *texts);
    // views[i] belongs to thread.messages[i]; render indexes both with one counter, so neither may
    // change length without the other.
    views.reserve(thread.messages.size());
    for (const auto& message : thread.messages) views.emplace_back(message, *texts);
}

// The title stands outside the scrolling column, so it remains visible while the cards move.
Element ConversationView::render(kit::Window&, Cx& cx) {
    const kit::Theme& theme = cx.theme();
    auto cards =
        kit::div().id("conversation-window").flex_col().flex_1().min_h_0().overflow_y_scroll().gap_px(12).p_px(16);
    for (std::size_t i = 0; i < thread.messages.size(); ++i)
        cards.child(render_message_card(i, thread.messages[i], views[i], theme, cx));
    return kit::div()
        .id("conversation-view")
        .flex_col()
        .size_full()
        .bg(theme.background)
        .text_color(theme.text)
        .child(kit::div()
                   .px_px(16)
                   .py_px(12)
                   .border_b_px(1)
                   .border_color(theme.border)
                   .child(kit::text(title).id("window-title").text_lg().font_semibold().truncate()))
        .child(std::move(cards));
}

Element ConversationView::render_message_card(std::size_t index, const model::MailMessage& message,
                                              const MessageView& view, const kit::Theme& theme, Cx& cx) {
    auto header = kit::div().flex_row().items_center().gap_px(8).child(
        kit::text(view.sender).text_sm().font_semibold().truncate());
    if (view.sender_address)
        header.child(kit::text(*view.sender_address).text_xs().text_color(theme.muted_text).truncate());
    // The empty growing element takes the spare width and pushes the date to the right edge. The
    // date does not shrink; a long name or address is cut short instead.
    header.child(kit::div().flex_1()).child(kit::text(view.date).text_xs().text_color(theme.muted_text).flex_none());

    auto card = kit::div()
                    .id("window-card", index)
                    .flex_col()
                    .flex_none()
                    .gap_px(6)
                    .p_px(12)
                    .rounded_px(8)
                    .border_px(1)
                    .border_color(theme.border)
                    .child(std::move(header));
    if (view.to_line) card.child(render_detail_line(view.to_line, theme));
    if (view.cc_line) card.child(render_detail_line(view.cc_line, theme));
    card.child(
        kit::rich_text(view.body).id(view.body_id).text_sm().on_link([](const kit::LinkClick& link, kit::Window&) {
            open_card_link(link.address);
        }));
    if (message.truncated) card.child(kit::text(texts->body_truncated).text_xs().text_color(theme.warning));
    if (!message.attachments.empty()) {
        auto files = kit::div().flex_row().flex_wrap().gap_px(6);
        // Bounded by both lists, so a difference in their lengths would drop buttons rather than
        // read past an end.
        for (std::size_t a = 0; a < message.attachments.size() && a < view.attachment_labels.size(); ++a)
            files.child(kit::button(fmt::format("file-{}-{}", index, a), view.attachment_labels[a])
                            .small()
                            .on_click(cx.listener([index, a](ConversationView& v, const kit::Click&, Cx& vcx) {
                                // The listener carries indexes, not references, and
                                // save_attachment checks them again at the click.
                                v.save_attachment(index, a, vcx);
                            })));
        card.child(std::move(files));
    }
    return std::move(card).child(
        kit::div()
            .flex_row()
            .gap_px(6)
            .pt_px(4)
            .child(render_reply_button(index, "reply", texts->reply_button, AnswerKind::Reply, cx))
            .child(render_reply_button(index, "reply-all", texts->reply_all_button, AnswerKind::ReplyAll, cx))
            .child(render_reply_button(index, "forward", texts->forward_button, AnswerKind::Forward, cx)));
}

Element ConversationView::render_reply_button(std::size_t index, std::string_view name, std::string_view label,
                                              AnswerKind kind, Cx& cx) {
    // The index makes the id unique within the window: "reply-all" on the third card becomes
    // "reply-all-2".
    return kit::button(fmt::format("{}-{}", name, index), label)
        .small()
        .on_click(
            cx.listener([index, kind](ConversationView& v, const kit::Click&, Cx& vcx) { v.reply(index, kind, vcx); }));
}

// The workspace is updated after this window's own update, in the main window.
void ConversationView::reply(std::size_t index, AnswerKind kind, Cx& cx) {
    if (index >= thread.messages.size()) return;
    // Everything the later step needs is copied into it, because this window and its view may be
    // closed before it runs.
    cx.app().defer([message = thread.messages[index], kind, workspace = workspace, main = main_window] {
        auto open = main.lock();
        // Without an open main window there is no place to run the workspace update, and the
        // request is dropped.
        if (!open || !open->is_open()) return;
        workspace.update_in(open.get(), [&](Workspace& ws, Context<Workspace>& wcx) {
            // The draft goes in as not ready, so open_in_window still prepares it, and without a
            // slot, as no earlier composer hands one over.
            ws.open_in_window(ws.answer_draft(message, kind), false, nullptr, wcx);
        });
    });
}

void ConversationView::save_attachment(std::size_t message, std::size_t attachment, Cx& cx) {
    // The message index is tested first, since the second test uses it to reach the attachments.
    if (message >= thread.messages.size() || attachment >= thread.messages[message].attachments.size()) return;
    cx.app().defer(
        [file = thread.messages[message].attachments[attachment], workspace = workspace, main = main_window] {
            auto open = main.lock();
            if (!open || !open->is_open()) return;
            // The qualified name calls the free function of the namespace, not this member again.
            workspace.update_in(
                open.get(), [&](Workspace& ws, Context<Workspace>& wcx) { workspace::save_attachment(ws, file, wcx); });
        });
}

// A closing conversation window does not report back to the workspace, so its handle stays in the
// list until apply_thread_window calls this before adding the next one.
void retain_open_windows(std::vector<kit::WindowHandle>& handles) {
    std::erase_if(handles, [](const kit::WindowHandle& handle) { return !handle.is_open(); });
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {

using kit::Context;

// Reply and ReplyAll share one path and differ only in the flag.
compose::ComposeDraft Workspace::answer_draft(const model::MailMessage& message, AnswerKind kind) const {
    if (kind == AnswerKind::Forward) return forward_draft(*texts, message);
    return reply_draft(message, kind == AnswerKind::ReplyAll);
}

void Workspace::open_in_new_window(const std::string& thread_id, Context<Workspace>& cx) {
    // The thread size is read from the list here, before the job starts, and copied into it, so
    // the job never touches the list. A thread without a row leaves it empty.
    std::optional<std::uint64_t> known;
    if (const auto row = list.row_of(thread_id)) known = list.rows[*row].thread_size;
    spawn_blocking_then(
        client, window, cx,
        [thread_id, known](jmap::JmapClient& c) { return jobs::open_thread_window_job(c, thread_id, known); },
        [](Workspace& ws, jobs::ThreadResult result, kit::Window& win, Context<Workspace>& wcx) {
            ws.apply_thread_window(std::move(result), win, wcx);
        })
        .detach();
}

// A failed load ends in an error message and opens no window.
void Workspace::apply_thread_window(jobs::ThreadResult result, kit::Window& main, Context<Workspace>& cx) {
    if (!result) return notify_mail_error(result.error(), main, cx);
    auto opened = kit::open_view_window<workspace::ConversationView>(
        cx.app(),
        workspace::window_options({}, workspace::conversation_window_width, workspace::conversation_window_height,
                                  main.id()),
        [&](Context<workspace::ConversationView>&) {
            return workspace::ConversationView(cx.weak_entity(), window, *texts, std::move(*result));
        });
    if (!opened) return;
    opened.window->set_title(opened.view.read().title);
    workspace::retain_open_windows(windows.conversation_windows);
    windows.conversation_windows.emplace_back(opened.window);
}

void Workspace::open_in_window(compose::ComposeDraft draft, bool ready, std::shared_ptr<composer_send::DraftSlot> slot,
                               Context<Workspace>& cx, bool unsaved) {
    auto main = window.lock();
    if (!main) return;
    // Preparation comes before the title and the composer, so both see the finished draft. A draft
    // marked ready is taken as it is.
    if (!ready) prepare_draft(draft);
    // Must be read before the draft is moved into the composer below. A subject of blanks only
    // counts as empty and gives the title for a new message.
    std::string title = unicode::trim(draft.subject).empty() ? std::string(texts->new_message) : draft.subject;
    // Built before the window, since the function that makes the composer only moves it in.
    auto context = composer_context(true);
    auto forget = [workspace = cx.weak_entity(), main_window = window](std::uint64_t closed) {
        return [workspace, main_window, closed] {
            auto open = main_window.lock();
            workspace.update_in(open.get(),
                                [&](Workspace& ws, Context<Workspace>&) { ws.forget_composer_window(closed); });
        };
    };
    auto opened = kit::open_view_window<composer::Composer>(
        cx.app(),
        workspace::window_options(std::move(title), workspace::composer_window_width, workspace::composer_window_height,
                                  main->id()),
        [&](Context<composer::Composer>& ccx) {
            // `unsaved` counts only together with `ready`; for a draft prepared here the composer
            // is told false.
            composer::Composer made(client, *texts, std::move(draft), std::move(context), ready && unsaved, ccx,
                                    std::move(slot));
            // The rule is set during construction, where the context first provides the weak
            // handle and the entity id that forget_composer_window later looks for.
            ccx.window()->set_close_rule(
                workspace::composer_window_close_rule(ccx.weak_entity(), forget(ccx.entity_id())));
            return made;
        });
    if (!opened) return;
    const std::uint64_t id = opened.view.entity_id();
    // The handler captures the id rather than the composer, so the subscription does not keep the
    // composer alive. It is stored in the window's entry and ends with it.
    auto events = cx.subscribe<composer::ComposerEvent>(
        opened.view, [id](Workspace& ws, const composer::ComposerEvent& event, Context<Workspace>& wcx) {
            ws.on_window_composer_event(id, event, wcx);
        });
    windows.composer_windows.push_back(
        {kit::WindowHandle(opened.window), opened.view.downgrade(), id, std::move(events)});
}

void Workspace::on_window_composer_event(std::uint64_t composer_id, const composer::ComposerEvent& event,
                                         Context<Workspace>& cx) {
    using E = composer::ComposerEvent;
    // The composer already has a window of its own, so a request to pop out has no effect.
    if (std::holds_alternative<E::PopOut>(event.kind)) return;
    if (std::holds_alternative<E::DraftSaved>(event.kind)) return on_composer_event(event, cx);
    // Closed and Sent: the window goes with its composer.
    auto found = std::ranges::find(windows.composer_windows, composer_id, &workspace::ComposerWindow::composer_id);
    // The entry may already be gone if the close rule's step ran first; the refresh and the
    // handling of a sent message below still take place.
    if (found != windows.composer_windows.end()) {
        // The window is closed before the erase, which destroys the handle and makes `found`
        // invalid.
        if (auto open = found->window.lock(); open && open->is_open()) open->close();
        windows.composer_windows.erase(found);
    }
    // A closed composer may have changed its draft, which matters only while the list shows
    // Drafts.
    if (std::holds_alternative<E::Closed>(event.kind) && shows_drafts()) refresh(cx);
    if (const auto* sent = std::get_if<E::Sent>(&event.kind)) workspace::apply_sent(*this, *sent, cx);
    cx.notify();
}

// Does nothing for an unknown id, so it may run after the event handler has already removed the
// entry.
void Workspace::forget_composer_window(std::uint64_t composer_id) {
    std::erase_if(windows.composer_windows,
                  [&](const workspace::ComposerWindow& entry) { return entry.composer_id == composer_id; });
}

// Covers the inline composer as well as the windows, and leaves them all open; entries whose
// composer is gone are skipped.
void Workspace::save_open_drafts(Context<Workspace>&) {
    const auto save = [](composer::Composer& c, Context<composer::Composer>& ccx) { c.save_draft_now(ccx); };
    if (windows.composer) windows.composer->view.update(save);
    for (auto& entry : windows.composer_windows)
        if (auto open = entry.composer.upgrade()) open.update(save);
}

void Workspace::close_windows(Context<Workspace>&) {
    // The list is emptied before the loop, which runs over the old entries. A close that leads
    // back to forget_composer_window therefore cannot disturb the iteration. Each draft is saved
    // before its window closes.
    for (auto& entry : std::exchange(windows.composer_windows, {})) {
        if (auto composer = entry.composer.upgrade())
            composer.update([](composer::Composer& c, Context<composer::Composer>& ccx) { c.save_draft_now(ccx); });
        if (auto open = entry.window.lock(); open && open->is_open()) open->close();
    }
    for (auto& handle : std::exchange(windows.conversation_windows, {}))
        if (auto open = handle.lock(); open && open->is_open()) open->close();
}

}  // namespace velmor::ui
