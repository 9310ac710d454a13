/*
 * Opens conversations and drafts in the reader, brings more messages into the open one, and
 * carries out the reader's own actions such as unsubscribing, printing, showing the source and
 * saving files. Server work runs in blocking jobs that get copies of what they need, and their
 * answers come back to an `apply_` function that changes `reading` and asks for a redraw. Opening
 * a conversation, opening a draft, loading earlier messages and loading whole bodies share
 * `open_task` and `conversation_loading`, so one replaces another. Messages that join a
 * conversation while it is open use `join_task` instead and wait while such a load runs.
 */
#include "ui/workspace/reading.h"

#include <glib.h>

#include <algorithm>

#include <fmt/format.h>

#include "desktop.h"
#include "platform/log.h"
#include "ui/app.h"
#include "ui/jobs.h"
#include "ui/jobs/unsubscribe.h"
#include "ui/kit/input.h"
#include "ui/kit/web_view.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"
#include "ui/workspace/reading_view.h"
#include "ui/workspace/snoozes.h"
#include "web_reader/page_events.h"

namespace velmor::ui::workspace {

// Drops what belongs to one conversation, but not `conversation` itself, which `close_reader`
// resets. `unsubscribed` is left out on purpose of the list: its message ids stay valid when
// another conversation opens. `join_size` must go back to 0, or a new conversation of the same
// size as the last one asked for would not be followed.
void Reading::forget_conversation() {
    expanded.clear();
    body_texts.clear();
    parsed_bodies.clear();
    images_allowed.clear();
    source.reset();
    extras.reset();
    join_task.reset();
    join_size = 0;
    held_at_open.clear();
    held_fill.reset();
    bodies_wanted.clear();
    bodies_fetching.clear();
    stop_keeping_shown();
}

std::vector<std::string> collect_unread_message_ids(const std::vector<model::MailMessage>& messages) {
    std::vector<std::string> ids;
    for (const auto& message : messages)
        if (message.summary.unread) ids.push_back(message.id());
    return ids;
}

std::vector<std::string> collect_truncated_message_ids(const std::vector<model::MailMessage>& messages) {
    std::vector<std::string> ids;
    for (const auto& message : messages)
        if (message.truncated) ids.push_back(message.id());
    return ids;
}

// Overwrites the text already stored under an id, so a body loaded whole replaces its truncated
// one. Callers run this before they move the messages into the conversation, as it reads them in
// place.
void index_loaded_messages(std::unordered_map<std::string, model::SharedText>& body_texts,
                           const std::vector<model::MailMessage>& messages) {
    for (const auto& message : messages) body_texts.insert_or_assign(message.id(), message.markdown);
}

void extend_new_messages(std::vector<model::MailMessage>& messages, std::vector<model::MailMessage> fetched,
                         const std::unordered_set<std::string>& known) {
    for (auto& message : fetched)
        if (!known.contains(message.id())) messages.push_back(std::move(message));
}

void merge_earlier_messages(jmap::LoadedThread& thread, std::vector<model::MailMessage> fetched,
                            std::uint64_t thread_size) {
    std::unordered_set<std::string> known;
    for (const auto& message : thread.messages) known.insert(message.id());
    extend_new_messages(thread.messages, std::move(fetched), known);
    // The sort is stable, so messages received at the same instant keep their order, those loaded
    // before ahead of those just fetched.
    std::ranges::stable_sort(thread.messages, {},
                             [](const model::MailMessage& m) { return m.summary.received_at.instant; });
    // What is still not loaded, held at 0 because the subtraction is unsigned. With a thread of 12
    // and 9 messages loaded, 3 earlier ones remain; with a reported size of 8 and 9 loaded the
    // result is 0 rather than a huge number.
    const auto loaded = static_cast<std::uint64_t>(thread.messages.size());
    thread.earlier = thread_size > loaded ? thread_size - loaded : 0;
}

// Gives back copies of the messages that were new, in the order they were fetched, while the
// thread gets its own and is sorted. The caller needs them apart to add just these articles to the
// page.
std::vector<model::MailMessage> merge_joined_messages(jmap::LoadedThread& thread,
                                                      std::vector<model::MailMessage> fetched,
                                                      std::uint64_t thread_size) {
    std::unordered_set<std::string> known;
    for (const auto& message : thread.messages) known.insert(message.id());
    std::vector<model::MailMessage> added;
    extend_new_messages(added, std::move(fetched), known);
    merge_earlier_messages(thread, added, thread_size);
    return added;
}

// Each message takes the place of the one with its id, so order and count stay as they were. A
// fetched message that the thread does not hold is dropped.
void replace_whole_messages(jmap::LoadedThread& thread, std::vector<model::MailMessage> fetched) {
    for (auto& message : fetched) {
        auto twin = std::ranges::find(thread.messages, message.id(), &model::MailMessage::id);
        if (twin != thread.messages.end()) *twin = std::move(message);
    }
}

ReadingPlatform& reading_platform() {
    static ReadingPlatform platform;
    return platform;
}

using Cx = kit::Context<Workspace>;

// There is one slot for the open popup, so asking for another replaces the one shown and asking
// for the same one closes it. The typed time is cleared in both cases, so it does not carry over
// to the next popup.
void toggle_popup(Workspace& ws, ReaderPopup popup, Cx& cx) {
    ws.popups.open = ws.popups.open == popup ? ReaderPopup::None : popup;
    clear_typed_time(ws);
    cx.notify();
}

void toggle_message_open(Workspace& ws, const std::string& message_id, Cx& cx) {
    // `erase` gives 0 when the id was not in the set, which means the message was closed and is
    // now to open.
    if (!ws.reading.expanded.erase(message_id)) ws.reading.expanded.insert(message_id);
    cx.notify();
}

// The address is checked before the desktop sees it; a link that is refused gives false, just as
// one the desktop could not open.
bool open_card_link(std::string_view address) {
    return web_reader::is_openable_link(address) && desktop::open_url(address);
}

void unsubscribe(Workspace& ws, Cx& cx) {
    const auto* candidate = unsubscribe_candidate(ws);
    if (!candidate) return;
    // The method and id are copied because the answer arrives later, when the conversation the
    // candidate points into may have been closed or replaced.
    const auto method = candidate->unsubscribe;
    const std::string message_id = candidate->id();
    ws.popups.open = ReaderPopup::None;
    // Without a job the method can't be carried out from here, so its page is opened instead. On
    // that road no task is started and the message is not recorded as unsubscribed.
    auto job = jobs::make_unsubscribe_job(method, ws.folders.list);
    if (!job) {
        web_reader::open_unsubscribe_page(method);
        cx.notify();
        return;
    }
    ws.reading.unsubscribe_task = spawn_blocking_then(
        ws.client, ws.window, cx,
        [job = std::move(*job)](jmap::JmapClient& mailbox) { return jobs::unsubscribe_job(mailbox, job); },
        [message_id, method](Workspace& view, jobs::UnsubscribeResult result, kit::Window& win, Cx& vcx) {
            apply_unsubscribe_result(view, message_id, method, std::move(result), win, vcx);
        },
        [](Workspace& view, Cx& vcx) {
            view.reading.unsubscribe_task.reset();
            vcx.notify();
        });
    cx.notify();
}

void apply_unsubscribe_result(Workspace& ws, const std::string& message_id,
                              const unsubscribe::UnsubscribeMethod& method, jobs::UnsubscribeResult result,
                              kit::Window& win, Cx& cx) {
    // The task is cleared whatever the outcome, so the attempt no longer counts as running. Only
    // `Done` records the message id; after a failure the message stays unrecorded.
    ws.reading.unsubscribe_task.reset();
    const auto& t = *ws.texts;
    if (std::holds_alternative<jobs::UnsubscribeResult::Done>(result.outcome)) {
        ws.reading.unsubscribed.insert(message_id);
        win.push_toast(
            kit::toast_of(kit::Toast::Kind::success, fmt::format("{}\n{}", t.unsubscribed, t.unsubscribed_note)));
    } else if (const auto* failed = std::get_if<jobs::UnsubscribeResult::OneClickFailed>(&result.outcome)) {
        win.push_toast(kit::toast_of(
            kit::Toast::Kind::error,
            fmt::format("{}\n{}", t.unsubscribe_failed_title,
                        t.unsubscribe_failed(unsubscribe::unsubscribe_target_label(method), failed->status))));
    } else {
        // `std::get` throws if the variant holds anything else, so a new outcome needs its own
        // branch above this one.
        ws.notify_mail_error(std::get<jmap::JmapError>(result.outcome), win, cx);
    }
    cx.notify();
}

void reply_from_reader(Workspace& ws, bool all, Cx& cx) {
    ws.popups.open = ReaderPopup::None;
    ws.answer_newest(all ? AnswerKind::ReplyAll : AnswerKind::Reply, cx);
    cx.notify();
}

void forward_from_reader(Workspace& ws, Cx& cx) {
    ws.popups.open = ReaderPopup::None;
    ws.answer_newest(AnswerKind::Forward, cx);
    cx.notify();
}

void print_message(Workspace& ws, Cx& cx) {
    const auto refuse = [texts = ws.texts](kit::Window& window) {
        window.push_toast(
            kit::toast_of(kit::Toast::Kind::error, std::string(i18n::pane_texts(*texts).print_unavailable)));
    };
    // Printing needs a live web view; the text cards alone can't be printed and get the refusal
    // toast. The view answers later, so the callback holds the window weakly and checks that it is
    // still open before it shows the toast.
    if (ws.reading.web_reader && ws.reading.web_reader->view()) {
        ws.reading.web_reader->view()->print([refuse, main = ws.window](std::expected<void, std::string> printed) {
            if (printed) return;
            log::warn(app_log_target, "printing failed: " + printed.error());
            if (auto open = main.lock(); open && open->is_open()) refuse(*open);
        });
        return;
    }
    if (kit::Window* window = cx.window()) refuse(*window);
    cx.notify();
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {
namespace {

using Cx = kit::Context<Workspace>;
using workspace::LoadLimits;
using workspace::MoreMessages;
using workspace::MoreResult;

// The Drafts road: every click opens the draft again, nothing is read.
void open_draft_of(Workspace& ws, const std::string& thread_id, Cx& cx) {
    // The message id is taken from the list row, since no conversation is loaded for a draft. When
    // the thread has no row or no Drafts folder is known, the reader is simply left closed.
    const auto row = ws.list.row_of(thread_id);
    std::optional<std::string> message_id = row ? std::optional(ws.list.rows[*row].id) : std::nullopt;
    ws.reading.open_thread = thread_id;
    // Must come before the loading flag and task are set below, because it resets both.
    ws.close_reader(cx);
    const model::Folder* drafts = ws.folder_with_role(model::FolderRole::Drafts);
    if (message_id && drafts) {
        ws.reading.conversation_loading = true;
        ws.reading.open_task = spawn_blocking_then(
            ws.client, ws.window, cx,
            [id = std::move(*message_id), drafts_id = drafts->id](jmap::JmapClient& mailbox) {
                return jobs::open_draft_job(mailbox, id, drafts_id);
            },
            [](Workspace& view, jobs::DraftResult result, kit::Window& win, Cx& vcx) {
                view.apply_opened_draft(std::move(result), win, vcx);
            });
    }
    cx.notify();
}

// The open conversation's reader is what the pane shows now.
bool reader_on_screen(const Workspace& ws) {
    // While an earlier page is being kept, its conversation is already gone, so the checks below
    // would say no although the user still sees it. This lets a second quick click keep that page
    // too.
    if (ws.reading.keeps_shown()) return true;
    if (!ws.visible || ws.reading.pane != ReaderPane::Reader || ws.windows.composer || !ws.reading.conversation)
        return false;
    // Text cards are on screen as soon as there is a conversation. A web reader counts once it is
    // visible and has drawn a page, as there is nothing worth keeping before that.
    return !ws.reading.web_reader || (ws.reading.web_reader->visible() && ws.reading.web_reader->has_drawn_a_page());
}

// Leaves the page of the last conversation up while the next one loads, so the reader does not go
// blank in between. `close_reader` ends any keeping, so this has to be called after it. The timer
// is the upper bound, for a page that never becomes ready.
void keep_reader_shown(Workspace& ws, Cx& cx) {
    if (ws.reading.keeps_shown()) return;
    ws.reading.keep_shown = cx.timer(workspace::keep_shown_limit, [](Workspace& w, Cx& wcx) {
        w.reading.stop_keeping_shown();
        wcx.notify();
    });
}

// The text cards alone read the display markup; messages for the web reader come without it.
model::DisplayMarkup loaded_markup(const Workspace& ws) {
    return ws.reading.web_reader ? model::DisplayMarkup::left_out : model::DisplayMarkup::built;
}

// The web reader's context for a conversation about to be fetched; none when no web view can
// show it, for its messages to come with the text cards' markup.
std::optional<web_reader::ReaderContext> opening_reader_context(const Workspace& ws, Cx& cx) {
    auto shown_in = ws.window.lock();
    if (!ws.reading.web_reader && !(shown_in && kit::WebView::can_create(*shown_in))) return std::nullopt;
    return workspace::reader_context(ws, cx);
}

void fetch_conversation(Workspace& ws, const std::string& thread_id, Cx& cx) {
    ws.reading.conversation_loading = true;
    const auto row = ws.list.row_of(thread_id);
    std::optional<std::uint64_t> known = row ? std::optional(ws.list.rows[*row].thread_size) : std::nullopt;
    // The reader context is worked out here, on the interface side, and travels into the job as a
    // value. It is also taken before `make_web_reader` runs, so it rests on whether a view can be
    // made; if making it then fails, `apply_opened_conversation` fetches again.
    ws.reading.open_task = spawn_blocking_then(
        ws.client, ws.window, cx,
        [thread_id, known, context = opening_reader_context(ws, cx)](jmap::JmapClient& mailbox) {
            return jobs::open_thread_job(mailbox, thread_id, known, context);
        },
        [](Workspace& view, jobs::OpenedThreadResult result, kit::Window& win, Cx& vcx) {
            view.apply_opened_conversation(std::move(result), win, vcx);
        });
    // The view's engine and first blank page start while the conversation is fetched.
    workspace::make_web_reader(ws, cx);
    cx.notify();
}

// A load that brings more of the open conversation; its result replaces the one before.
template <class Work>
void start_more_load(Workspace& ws, Work work, LoadLimits limits, Cx& cx) {
    // The limits travel with the callback instead of being stored now. `apply_loaded_messages`
    // stores them once the load has succeeded, so a failed load leaves the old ones in force.
    ws.reading.conversation_loading = true;
    ws.reading.open_task = spawn_blocking_then(ws.client, ws.window, cx, std::move(work),
                                               [limits](Workspace& view, MoreResult result, kit::Window& win, Cx& vcx) {
                                                   view.apply_loaded_messages(std::move(result), limits, win, vcx);
                                               });
    cx.notify();
}

std::string shown_path(const std::filesystem::path& path) {
    // A path on Linux is plain bytes and need not be UTF-8; GLib gives a version fit for display.
    // The string is newly allocated and has to be released with `g_free`, so it is copied first.
    char* shown = g_filename_display_name(path.c_str());
    std::string out = shown ? shown : path.string();
    g_free(shown);
    return out;
}

}  // namespace

// A search or the Starred view gives false even when the thread lies in Drafts, so there it opens
// as a conversation rather than in the composer.
bool Workspace::shows_drafts() const {
    if (list.search || list.starred_view || !list.current_folder) return false;
    const model::Folder* shown = folder_by_id(*list.current_folder);
    return shown && shown->role == model::FolderRole::Drafts;
}

void Workspace::open_conversation(const std::string& thread_id, Cx& cx) {
    // Asked before the pane and the composer make way for the reader.
    const bool shown_before = reader_on_screen(*this);
    // An untouched composer gives way to the reader, while one with something written in it stays.
    if (windows.composer && !workspace::composer_busy(*this)) windows.composer.reset();
    reading.pane = ReaderPane::Reader;
    popups.open = ReaderPopup::None;
    if (shows_drafts()) return open_draft_of(*this, thread_id, cx);
    // The same conversation, already loaded, needs no fetch; the pane and popup changes above are
    // enough. If its load failed or is still running there is no `conversation`, and the click
    // starts a new fetch.
    if (reading.open_thread == thread_id && reading.conversation) return cx.notify();
    reading.open_thread = thread_id;
    close_reader(cx);
    if (shown_before) keep_reader_shown(*this, cx);
    // Both limits start over, as loading earlier messages or whole bodies may have raised them for
    // the conversation before.
    reading.message_limit = jmap::thread_window;
    reading.body_limit = jmap::open_body_limit;
    fetch_conversation(*this, thread_id, cx);
}

// Receives the answer of `fetch_conversation`. If the web reader could not be made, messages
// without display markup are of no use and are fetched once more. This does not loop: with
// `web_reader_failed` set, `reader_context` gives none, so the second fetch asks for markup. After
// an error, or where no new page is awaited, the page kept from before is let go.
void Workspace::apply_opened_conversation(jobs::OpenedThreadResult result, kit::Window& win, Cx& cx) {
    reading.conversation_loading = false;
    reading.open_task.reset();
    // Read for a web reader that the engine could not make: the text cards need their markup.
    if (result && result->markup == model::DisplayMarkup::left_out && reading.web_reader_failed)
        return fetch_conversation(*this, result->thread.thread_id, cx);
    if (result) apply_conversation(std::move(result->thread), std::move(result->page), win, cx);
    else notify_mail_error(result.error(), win, cx);
    // The reader shown before stays until the new page is ready to take its place.
    if (!result || !reading.web_reader || reading.web_reader->ready_page() == reading.web_reader->page())
        reading.stop_keeping_shown();
    cx.notify();
}

void Workspace::apply_conversation(jmap::LoadedThread thread, std::optional<web_reader::ReaderPage> page, kit::Window&,
                                   Cx& cx) {
    // Everything read from `thread` has to be collected before it is moved into
    // `reading.conversation`. The move in turn comes before `show_in_web_reader`, which builds the
    // page from the stored conversation and the `expanded` set.
    std::vector<std::string> unread = workspace::collect_unread_message_ids(thread.messages);
    const std::vector<std::string> shown_open = jmap::shown_open_ids(thread.messages);
    reading.expanded = {shown_open.begin(), shown_open.end()};
    // Notes the messages whose bodies were held back. They are fetched in the background some time
    // after the page has reported that it is ready.
    reading.held_at_open.clear();
    for (const auto& message : thread.messages)
        if (message.body_held) reading.held_at_open.push_back(message.id());
    reading.body_texts.clear();
    reading.parsed_bodies.clear();
    workspace::index_loaded_messages(reading.body_texts, thread.messages);
    const std::string thread_id = thread.thread_id;
    reading.scroll.set_offset(0);
    reading.conversation = std::move(thread);
    workspace::show_in_web_reader(*this, std::move(page), cx);
    workspace::load_message_extras(*this, cx);
    if (unread.empty()) return;
    // The row turns read at once, without waiting for the server. The `true` passed below holds
    // list reloads back until the server answers, so a reload can't bring the unread state back in
    // between.
    if (const auto row = list.row_of(thread_id)) list.rows[*row].unread = false;
    workspace::mark_loaded_read(*this, std::move(unread), true, cx);
}

void Workspace::apply_opened_draft(jobs::DraftResult result, kit::Window& win, Cx& cx) {
    reading.conversation_loading = false;
    reading.open_task.reset();
    if (result) open_composer(std::move(*result), cx);
    else notify_mail_error(result.error(), win, cx);
    cx.notify();
}

void Workspace::load_earlier_messages(Cx& cx) {
    if (!reading.conversation) return;
    // The ids already here go along with the job, whose answer is merged into the thread by id.
    std::unordered_set<std::string> loaded;
    for (const auto& message : reading.conversation->messages) loaded.insert(message.id());
    const LoadLimits limits{reading.message_limit + workspace::earlier_step, reading.body_limit};
    start_more_load(
        *this,
        [thread_id = reading.conversation->thread_id, loaded = std::move(loaded), limits,
         markup = loaded_markup(*this)](jmap::JmapClient& mailbox) {
            auto earlier = jobs::load_thread_messages_job(mailbox, thread_id, loaded, limits.message_limit,
                                                          limits.body_limit, markup);
            if (!earlier) return MoreResult(std::unexpected(std::move(earlier.error())));
            return MoreResult(MoreMessages{MoreMessages::Earlier{std::move(earlier->messages), earlier->total}});
        },
        limits, cx);
}

// Asks again for just the truncated messages, under the larger body limit. On success that limit
// is stored, so messages loaded into this conversation afterwards come under it too.
void Workspace::load_whole_message(Cx& cx) {
    if (!reading.conversation) return;
    const LoadLimits limits{reading.message_limit, workspace::whole_body_limit};
    start_more_load(
        *this,
        [ids = workspace::collect_truncated_message_ids(reading.conversation->messages), limits,
         markup = loaded_markup(*this)](jmap::JmapClient& mailbox) {
            auto whole = jobs::load_messages_job(mailbox, ids, limits.body_limit, markup);
            if (!whole) return MoreResult(std::unexpected(std::move(whole.error())));
            return MoreResult(MoreMessages{MoreMessages::Whole{std::move(*whole)}});
        },
        limits, cx);
}

void Workspace::apply_loaded_messages(MoreResult result, LoadLimits limits, kit::Window& win, Cx& cx) {
    reading.conversation_loading = false;
    reading.open_task.reset();
    if (result) {
        // Stored on success alone: after a failed load of earlier messages the next try starts
        // from the same limit instead of one step further.
        reading.message_limit = limits.message_limit;
        reading.body_limit = limits.body_limit;
        apply_more_messages(std::move(*result), win, cx);
    } else {
        notify_mail_error(result.error(), win, cx);
    }
    cx.notify();
}

void Workspace::apply_more_messages(MoreMessages more, kit::Window&, Cx& cx) {
    if (!reading.conversation) return;
    std::vector<std::string> unread;
    if (auto* earlier = std::get_if<MoreMessages::Earlier>(&more.kind)) {
        // Unread ids and texts are taken before the messages are moved into the thread. Unread
        // messages are opened, since they are marked read below; in the other branch `unread`
        // stays empty.
        unread = workspace::collect_unread_message_ids(earlier->messages);
        workspace::index_loaded_messages(reading.body_texts, earlier->messages);
        reading.expanded.insert(unread.begin(), unread.end());
        workspace::merge_earlier_messages(*reading.conversation, std::move(earlier->messages), earlier->thread_size);
    } else {
        auto& whole = std::get<MoreMessages::Whole>(more.kind);
        workspace::index_loaded_messages(reading.body_texts, whole.messages);
        workspace::replace_whole_messages(*reading.conversation, std::move(whole.messages));
    }
    // The page is built anew from the whole conversation, because older messages or replaced
    // bodies change what it already shows. Messages that join later are added as single articles
    // instead, in `apply_joined_messages`.
    workspace::show_in_web_reader(*this, std::nullopt, cx);
    workspace::load_message_extras(*this, cx);
    workspace::mark_loaded_read(*this, std::move(unread), false, cx);
}

void Workspace::follow_open_conversation(Cx& cx) {
    if (!reading.conversation || reading.conversation_loading || reading.join_task) return;
    const auto row = list.row_of(reading.conversation->thread_id);
    if (!row) return;
    const std::uint64_t size = list.rows[*row].thread_size;
    // Messages known but not loaded count as held, so only real growth starts a load. With 6
    // loaded and 4 earlier, a row that says 10 does nothing and one that says 11 loads.
    const auto held = static_cast<std::uint64_t>(reading.conversation->messages.size()) + reading.conversation->earlier;
    // `join_size` remembers the size last asked for. If the eleventh message is a draft,
    // `apply_joined_messages` drops it and the count held stays 10, so without this check each
    // call would fetch it again.
    if (size <= held || size == reading.join_size) return;
    reading.join_size = size;
    std::unordered_set<std::string> loaded;
    for (const auto& message : reading.conversation->messages) loaded.insert(message.id());
    reading.join_task = spawn_blocking_then(
        client, window, cx,
        [thread_id = reading.conversation->thread_id, loaded = std::move(loaded), limit = reading.message_limit,
         body_limit = reading.body_limit, markup = loaded_markup(*this)](jmap::JmapClient& mailbox) {
            return jobs::load_thread_messages_job(mailbox, thread_id, loaded, limit, body_limit, markup);
        },
        [](Workspace& view, jobs::ThreadMessagesResult result, kit::Window&, Cx& vcx) {
            view.apply_joined_messages(std::move(result), vcx);
        });
}

void Workspace::apply_joined_messages(jobs::ThreadMessagesResult result, Cx& cx) {
    reading.join_task.reset();
    // A failed load is asked again at the next refresh; it tells nothing of its own.
    if (!result) reading.join_size = 0;
    if (!result || !reading.conversation) return;
    // A reply being written is not part of the conversation yet; it joins once sent.
    if (const model::Folder* drafts = folder_with_role(model::FolderRole::Drafts)) {
        const auto written = std::erase_if(result->messages, [&](const model::MailMessage& m) {
            return std::ranges::find(m.summary.mailbox_ids, drafts->id) != m.summary.mailbox_ids.end();
        });
        // The dropped drafts leave the total as well, or they would be counted as earlier messages
        // still to load. With a total of 11 and one draft it becomes 10; `min` keeps the unsigned
        // value from going below 0.
        result->total -= std::min<std::uint64_t>(written, result->total);
    }
    auto added = workspace::merge_joined_messages(*reading.conversation, std::move(result->messages), result->total);
    // Even with nothing new to show, the merge above has brought the count of earlier messages up
    // to date.
    if (added.empty()) return;
    std::vector<std::string> unread = workspace::collect_unread_message_ids(added);
    reading.expanded.insert(unread.begin(), unread.end());
    // The last fetched message is opened even if it is already read, provided it is also the
    // newest of the conversation. `expanded` must be complete before `add_to_web_reader`, which
    // builds the articles from it.
    if (reading.conversation->messages.back().id() == added.back().id()) reading.expanded.insert(added.back().id());
    workspace::index_loaded_messages(reading.body_texts, added);
    workspace::add_to_web_reader(*this, added, cx);
    workspace::load_message_extras(*this, cx);
    workspace::mark_loaded_read(*this, std::move(unread), false, cx);
    cx.notify();
}

// Leaves `open_thread` alone, so callers can set it before or after. The load's answer is applied
// without comparing thread ids, so dropping `open_task` here is what keeps an old answer out of
// the next conversation. The Source pane gives way to the reader because its text is gone; other
// panes stay.
void Workspace::close_reader(Cx& cx) {
    reading.conversation.reset();
    reading.conversation_loading = false;
    reading.open_task.reset();
    reading.body_task.reset();
    reading.forget_conversation();
    if (reading.pane == ReaderPane::Source) reading.pane = ReaderPane::Reader;
    reading.source_task.reset();
    if (reading.web_reader) reading.web_reader->clear();
    cx.notify();
}

void workspace::show_original(Workspace& ws, Cx& cx) {
    if (!ws.reading.conversation || ws.reading.conversation->messages.empty()) return;
    // The source shown is that of the newest message. Its id goes to the job and also to the
    // callback, which checks on arrival that it is still the newest.
    const std::string email_id = ws.reading.conversation->messages.back().id();
    ws.reading.source.reset();
    ws.reading.pane = ReaderPane::Source;
    ws.reading.source_task = spawn_blocking_then(
        ws.client, ws.window, cx,
        [email_id](jmap::JmapClient& mailbox) { return jobs::load_source_job(mailbox, email_id); },
        [email_id](Workspace& view, jobs::SourceResult result, kit::Window& win, Cx& vcx) {
            apply_loaded_source(view, std::move(result), email_id, win, vcx);
        });
    cx.notify();
}

void workspace::apply_loaded_source(Workspace& ws, jobs::SourceResult result, const std::string& email_id,
                                    kit::Window& win, Cx& cx) {
    ws.reading.source_task.reset();
    // The answer fits only while the same message is the newest. If another one joined during the
    // load, the pane goes back to the reader without an error. If the user has already left the
    // Source pane, nothing is changed or told.
    const bool current = ws.reading.conversation && !ws.reading.conversation->messages.empty() &&
                         ws.reading.conversation->messages.back().id() == email_id;
    if (ws.reading.pane != ReaderPane::Source) return;
    if (!current || !result) ws.reading.pane = ReaderPane::Reader;
    cx.notify();
    if (!current) return;
    if (result) ws.reading.source = std::move(*result);
    else ws.notify_mail_error(result.error(), win, cx);
}

void workspace::save_attachment(Workspace& ws, model::Attachment attachment, Cx& cx) {
    // The task is detached because nothing in `reading` owns it: a save goes on when the
    // conversation is closed.
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [attachment = std::move(attachment)](jmap::JmapClient& mailbox) {
            return jobs::save_attachment_job(mailbox, attachment);
        },
        [](Workspace& view, jobs::SavedFileResult result, kit::Window& win, Cx& vcx) {
            apply_saved_file(view, std::move(result), win, vcx);
        })
        .detach();
}

void workspace::save_eml(Workspace& ws, Cx& cx) {
    // With the Source pane open, the raw text on screen is handed to the job together with the
    // subject. The id of the newest message goes along in either case; with no conversation the
    // job gets neither, and an empty subject.
    std::optional<jobs::HeldSource> held;
    if (ws.reading.pane == ReaderPane::Source && ws.reading.source && ws.reading.conversation &&
        !ws.reading.conversation->messages.empty())
        held = jobs::HeldSource{ws.reading.conversation->messages.back().summary.subject, ws.reading.source->raw};
    std::string subject;
    std::optional<std::string> email_id;
    if (ws.reading.conversation && !ws.reading.conversation->messages.empty()) {
        subject = ws.reading.conversation->messages.back().summary.subject;
        email_id = ws.reading.conversation->messages.back().id();
    }
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [subject = std::move(subject), held = std::move(held), email_id = std::move(email_id)](
            jmap::JmapClient& mailbox) { return jobs::save_message_job(mailbox, subject, held, email_id); },
        [](Workspace& view, jobs::SavedFileResult result, kit::Window& win, Cx& vcx) {
            apply_saved_file(view, std::move(result), win, vcx);
        })
        .detach();
}

void workspace::apply_saved_file(Workspace& ws, jobs::SavedFileResult result, kit::Window& win, Cx& cx) {
    if (result) {
        // The toast needs the path, so it is made before the path is moved into `reveal`.
        win.push_toast(kit::success_toast(ws.texts->saved_to(shown_path(*result))));
        workspace::reading_platform().reveal(std::move(*result));
        return;
    }
    // A `Missing` error with the word "file" has a text of its own; the rest take the common road
    // for mail errors.
    const jmap::JmapError& error = result.error();
    if (error.kind() == jmap::JmapError::Kind::Missing && error.text() == "file")
        win.push_toast(kit::toast_of(kit::Toast::Kind::error, std::string(ws.texts->error_file)));
    else ws.notify_mail_error(error, win, cx);
}

}  // namespace velmor::ui
