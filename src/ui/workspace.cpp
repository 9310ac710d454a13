/*
 * Runs the main screen of one mailbox: its folders, the conversation list on show, the composers,
 * error toasts and keys. Requests run as background jobs, and their results return on the
 * interface thread to apply methods, which store them and ask for a repaint. The first folder list
 * opens the Inbox, after which the start checks count the splits, look for new mail and clear
 * stray drafts. A view is changed by setting the folder, the starred flag or the search, then
 * clearing and loading the list. Switching accounts and signing out leave as events for the owner.
 */
#include "ui/workspace.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "jmap/server.h"
#include "platform/channel.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "proxy.h"
#include "ui/actions.h"
#include "ui/app.h"
#include "ui/brand.h"
#include "ui/jobs.h"
#include "ui/sign_in.h"
#include "ui/workspace/folder_names.h"
#include "ui/workspace/inbox_splits.h"
#include "ui/workspace/later.h"
#include "ui/workspace/list_loading.h"
#include "ui/workspace/live.h"
#include "ui/workspace/reading_view.h"
#include "ui/workspace/settings_pane.h"
#include "ui/workspace/snoozes.h"
#include "ui/workspace/undo_send.h"
#include "ui/workspace/update.h"
#include "when.h"

namespace velmor::ui {

namespace {

using kit::Context;
using kit::Element;

void push_error_toast(kit::Window& window, std::string_view text) {
    window.push_toast(kit::toast_of(kit::Toast::Kind::error, std::string(text)));
}

// Binds one action type to a fixed row index. The index is not tested here, because the number of
// accounts can change after the render; select_account ignores one past the end.
template <class A>
void on_account_action(Element& root, std::size_t index, Context<Workspace>& cx) {
    root.on_action<A>(cx.handler([index](Workspace& ws, Context<Workspace>& wcx) { ws.select_account(index, wcx); }));
}

template <class A>
void on_answer_action(Element& root, AnswerKind kind, Context<Workspace>& cx) {
    root.on_action<A>(cx.handler([kind](Workspace& ws, Context<Workspace>& wcx) { ws.answer_newest(kind, wcx); }));
}

template <class A>
void on_role_action(Element& root, model::FolderRole role, Context<Workspace>& cx) {
    root.on_action<A>(cx.handler([role](Workspace& ws, Context<Workspace>& wcx) { ws.go_to_role(role, wcx); }));
}

}  // namespace

// ---- Construction ----

Workspace::Workspace(std::shared_ptr<jmap::JmapClient> mailbox, const i18n::Texts& table, Context<Workspace>& cx)
    : client(std::move(mailbox)), texts(&table), window(cx.window_handle()) {
    list.search_input = kit::make_text_input(cx, texts->search_placeholder);
    list.search_subscription = cx.subscribe<kit::InputEvent>(
        list.search_input, [](Workspace& ws, const kit::InputEvent& event, Context<Workspace>& wcx) {
            if (event.kind == kit::InputEvent::Kind::submitted) {
                // Submitting nothing but blanks gives an empty text, which ends the search; the
                // keys then go back from the box to the workspace.
                const std::string_view text = unicode::trim(event.text);
                ws.set_search(text, wcx);
                if (text.empty() && !wcx.is_focused(ws.focus_handle)) wcx.focus(ws.focus_handle);
            } else if (event.text.empty() && ws.list.search) {
                // Typing over a selection empties the box for a moment: an empty box ends the
                // search only once the edit has settled, and the focus stays in the box.
                wcx.spawn([](Workspace& w, Context<Workspace>& scx) {
                       // Reads the box again instead of relying on the event. When "foo" is
                       // replaced by typing "b", the event reported an empty text, but by now the
                       // box holds "b" and the search goes on.
                       if (w.list.search && w.list.search_input.read().text().empty()) w.set_search("", scx);
                   })
                    .detach();
            }
        });
    // Composers get a caller for this step through composer_context and use it once a draft has
    // been removed. With Drafts on show the list has changed too, so it takes a full refresh,
    // which loads the folders as well; elsewhere the folder counts are enough.
    windows.counts_after_draft_removal =
        std::make_shared<LaterStep<Workspace>>(cx, [](Workspace& ws, Context<Workspace>& wcx) {
            if (ws.shows_drafts()) ws.refresh(wcx);
            else ws.load_folders(false, wcx);
        });
    live.refresh_timer =
        cx.timer(workspace::tick_interval, [](Workspace& ws, Context<Workspace>& wcx) { ws.apply_periodic_tick(wcx); });

    // Comes before the inputs and loads that take their first values from the settings. The saved
    // split in particular must be set before load_folders, whose result opens the Inbox.
    settings = config::Settings::load();
    list.active_split = settings.split;
    workspace::reveal_split_tab(list);

    // The example address is only a placeholder: as the input's text a user connected to it.
    webmail.address_input = kit::make_text_input(cx, workspace::default_webmail_address, settings.webmail);
    webmail.password_input = kit::make_text_input(cx, "");
    webmail.password_input.update([](kit::TextInput& in, Context<kit::TextInput>& icx) { in.set_masked(true, icx); });
    webmail.code_input = kit::make_text_input(cx, "123456");
    later.remind_at_input = kit::make_text_input(cx, when::later_time_example());
    settings_pane.signature_input = kit::make_text_input(cx, "");

    // Three cases leave the manual choice off and its field empty: no setting, "direct", and text
    // that does not normalise. A usable address turns the choice on and is shown in its normalised
    // form.
    const std::string_view proxy_setting = unicode::trim(settings.proxy);
    std::string manual_proxy;
    if (!proxy_setting.empty() && proxy_setting != "direct") {
        if (auto normalised = proxy::normalize_proxy_url(proxy_setting)) {
            settings_pane.proxy_manual = true;
            manual_proxy = std::move(*normalised);
        }
    }
    settings_pane.proxy_input = kit::make_text_input(cx, texts->proxy_placeholder, std::move(manual_proxy));

    // Quitting closes the window without the composers' own close: their work is saved first,
    // and the quit waits for the saves.
    if (kit::Window* main = cx.window())
        main->on_closing([weak = cx.weak_entity()](kit::Window& closing) {
            // The window can outlive this workspace, so the hook holds the workspace weakly and
            // does not keep it alive.
            weak.update_in(&closing, [](Workspace& ws, Context<Workspace>& wcx) { ws.save_open_drafts(wcx); });
        });

    live.last_refresh = cx.executor().now();
    // A system proxy that is already known is shown at once. Otherwise the lookup further down
    // runs as a background job, so that the constructor does not wait for it.
    const auto known_proxy = proxy::known_system_proxy();
    if (known_proxy) settings_pane.system_proxy_text = *known_proxy;

    folders.name_input = kit::make_text_input(cx, i18n::pane_texts(*texts).folder_name);
    workspace::subscribe_folder_name_input(*this, cx);
    rules = workspace::create_rules_inputs(cx);
    workspace::subscribe_settings_inputs(*this, cx);
    input_subscriptions.push_back(workspace::subscribe_later_time_input(*this, cx));

    // The loads start after the inputs are made, because their results write to them: opening a
    // folder empties the search box, and apply_identities fills the signature field.
    load_folders(true, cx);
    load_identities(cx);

    // A workspace without a mailbox (headless views) has no stream to listen to.
    if (client) {
        // The live thread gets the sending end and the consumer task the receiving end. The task
        // is given a weak handle, so listening for events does not by itself keep the workspace
        // alive.
        auto [live_sender, live_receiver] = channel::unbounded<jmap::LiveEvent>();
        workspace::start_live_thread(client, std::move(live_sender));
        live.consumer = workspace::live_consumer_task(std::move(live_receiver), cx.weak_entity(), window);
    }

    if (!known_proxy) {
        await_then(run_blocking([] { return proxy::system_proxy(); }), window, cx,
                   [](Workspace& ws, std::optional<std::string> text, kit::Window&, Context<Workspace>& wcx) {
                       workspace::apply_proxy_text(ws.settings_pane, std::move(text), wcx);
                   })
            .detach();
    }

    // A saved address connects WebMail without being asked. One that does not normalise leaves a
    // notice instead of starting an attempt.
    if (!settings.webmail.empty()) {
        if (auto address = jmap::normalize_server(settings.webmail)) {
            workspace::start_webmail_connect(*this, std::move(*address), true, std::nullopt, std::nullopt, cx);
        } else {
            webmail.notice = std::string(texts->webmail_address_needed);
        }
    }
    if (settings.check_updates) workspace::start_launch_update_check(cx.app());
}

// ---- What the root view calls ----

void Workspace::set_accounts(std::vector<AccountRow> rows, std::size_t own, Context<Workspace>& cx) {
    // Compared before storing, so the root view can hand the same rows down repeatedly without a
    // repaint.
    if (rows == accounts && own == own_index) return;
    accounts = std::move(rows);
    own_index = own;
    cx.notify();
}

void Workspace::set_visible(bool shown, Context<Workspace>& cx) {
    visible = shown;
    // Hiding also clears the page in the web reader. Showing it again is left to render, which
    // asks web_reader_wanted.
    if (!shown && reading.web_reader) {
        reading.web_reader->set_visible(false);
        reading.web_reader->clear();
    }
    cx.notify();
}

void Workspace::run_pending_refresh(Context<Workspace>& cx) {
    if (!cx.is_focused(focus_handle)) cx.focus(focus_handle);
    // The order of the two tests matters: while the workspace is hidden the flag is not touched,
    // so a refresh owed from that time is still owed when it is shown.
    if (visible && std::exchange(refresh_pending, false)) refresh(cx);
    cx.notify();
}

// Puts a message into the reading pane, or into a window of its own when the present inline
// composer cannot give way. View and subscription are stored as one pair, so that resetting the
// pair also ends the events.
void Workspace::open_composer(compose::ComposeDraft draft, Context<Workspace>& cx, bool reopened) {
    // What the inline composer holds could not be stored now: the new message takes a window.
    if (windows.composer && !inline_composer_replaceable())
        return open_in_window(std::move(draft), reopened, nullptr, cx);
    // A message brought back from sending opens exactly as it went.
    if (!reopened) prepare_draft(draft);
    // The save has to start before the reset, which takes the composer and its text away. The test
    // above has made sure that there is a Drafts folder to save to, unless the composer is
    // pristine.
    if (windows.composer)
        windows.composer->view.update(
            [](composer::Composer& c, Context<composer::Composer>& ccx) { c.save_draft_now(ccx); });
    windows.composer.reset();
    auto view = cx.make<composer::Composer>([&](Context<composer::Composer>& ccx) {
        return composer::Composer(client, *texts, std::move(draft), composer_context(false), reopened, ccx);
    });
    auto events =
        cx.subscribe<composer::ComposerEvent>(view, [](Workspace& ws, const composer::ComposerEvent& event,
                                                       Context<Workspace>& wcx) { ws.on_composer_event(event, wcx); });
    windows.composer.emplace(workspace::InlineComposer{std::move(view), std::move(events)});
    reading.pane = ReaderPane::Reader;
    cx.notify();
}

// True when the inline composer can be replaced without losing work: there is none, it is
// pristine, or a Drafts folder can take its text. During sending or uploading the answer is no,
// whatever the text.
bool Workspace::inline_composer_replaceable() const {
    if (!windows.composer) return true;
    const auto& inline_composer = windows.composer->view.read();
    if (inline_composer.sending() || inline_composer.uploading()) return false;
    return inline_composer.is_pristine() || inline_composer.context.drafts_folder_id.has_value();
}

// Gathers what a composer needs from the workspace's present state. Folder ids are copied out and
// no pointers are kept, since apply_folder_list replaces the list they point into. A mailbox
// without a Drafts folder gives no id, which is what inline_composer_replaceable tests.
composer::ComposerContext Workspace::composer_context(bool own_window) const {
    const model::Folder* sent = folder_with_role(model::FolderRole::Sent);
    const model::Folder* drafts = folder_with_role(model::FolderRole::Drafts);
    return {.identities = identities,
            .sent_folder_id = sent ? std::optional(sent->id) : std::nullopt,
            .drafts_folder_id = drafts ? std::optional(drafts->id) : std::nullopt,
            .correspondents = correspondents,
            .webmail_client = webmail.client,
            .drafts_removed = LaterStep<Workspace>::caller(windows.counts_after_draft_removal),
            .undo_seconds = settings.undo_seconds,
            .own_window = own_window,
            .receipt_default = settings.read_receipt_request};
}

void Workspace::on_composer_event(const composer::ComposerEvent& event, Context<Workspace>& cx) {
    using E = composer::ComposerEvent;
    // A saved draft leaves its composer open, so this branch returns before the reset. The list
    // needs a refresh just when it shows the drafts; otherwise the new count will do.
    if (std::holds_alternative<E::DraftSaved>(event.kind)) {
        if (shows_drafts()) refresh(cx);
        else load_folders(false, cx);
        return;
    }
    // Closed, Sent and PopOut all take the message out of the reading pane.
    windows.composer.reset();
    // The message goes on in another window, so this returns before the steps for a finished one:
    // no list refresh, no send handling, and the focus is not pulled back to the workspace.
    if (const auto* pop_out = std::get_if<E::PopOut>(&event.kind)) {
        open_in_window(pop_out->draft, true, pop_out->slot, cx, pop_out->unsaved);
        return cx.notify();
    }
    if (std::holds_alternative<E::Closed>(event.kind) && shows_drafts()) refresh(cx);
    if (const auto* sent = std::get_if<E::Sent>(&event.kind)) workspace::apply_sent(*this, *sent, cx);
    // The keys go back to the workspace the composer was part of.
    if (!cx.is_focused(focus_handle)) cx.focus(focus_handle);
    cx.notify();
}

void Workspace::set_unread_badge(bool on, Context<Workspace>& cx) {
    if (settings.unread_badge == on) return;
    settings.unread_badge = on;
    cx.notify();
}

void Workspace::offline_reading_switched(bool keep, Context<Workspace>& cx) {
    // Changes the remembered setting and a flag; the client already signed in is left as it is.
    settings.keep_offline = keep;
    offline_from_next_sign_in = true;
    cx.notify();
}

void Workspace::set_remote_images_ask(bool ask, Context<Workspace>& cx) {
    if (settings.remote_images_ask == ask) return;
    settings.remote_images_ask = ask;
    cx.notify();
}

void Workspace::select_account(std::size_t index, Context<Workspace>& cx) {
    // Besides the account already on show this turns away keys without a row: with three accounts,
    // index 3 does nothing. The switch itself is up to whoever receives the event.
    if (index >= accounts.size() || index == own_index) return;
    cx.emit(WorkspaceEvent{WorkspaceEvent::SelectAccount{index}});
}

// ---- Error toasts ----

void Workspace::notify_error(dovrel::WebmailError kind, kit::Window& win, Context<Workspace>& cx) {
    // Renews an ended WebMail session once. The client is dropped before the new connection
    // starts, so further errors of this kind from older requests find none and just show their
    // toast. Without a usable address the client is dropped and no connection is tried.
    if (kind == dovrel::WebmailError::SessionEnded && !webmail.connecting && webmail.client) {
        webmail.client.reset();
        if (auto address = jmap::normalize_server(settings.webmail))
            workspace::start_webmail_connect(*this, std::move(*address), false, std::nullopt, std::nullopt, cx);
        cx.notify();
    }
    push_error_toast(win, workspace::webmail_error_text(*texts, kind));
}

void Workspace::notify_mail_error(const jmap::JmapError& error, kit::Window& win, Context<Workspace>& cx) {
    std::string_view text = texts->error_message(error);
    // A Missing error that names one of these three gets the text for a refusal; with another name
    // it keeps the message of its own kind.
    if (error.kind() == jmap::JmapError::Kind::Missing &&
        (error.text() == "trash" || error.text() == "folder" || error.text() == "archive")) {
        text = texts->error_refused;
    }
    if (error.kind() == jmap::JmapError::Kind::Unauthorized) sign_out_if_refused(cx);
    push_error_toast(win, text);
}

void Workspace::notify_refused_refresh(const jmap::JmapError& error, kit::Window& win, Context<Workspace>& cx) {
    // A refresh that finds the server unreachable stays quiet; an answer it cannot use does not.
    if (error.kind() == jmap::JmapError::Kind::Refused) notify_mail_error(error, win, cx);
}

void Workspace::sign_out_if_refused(Context<Workspace>& cx) {
    // Asks the client for its own state and does not go by the single error. The flag makes
    // several requests that fail together emit one SignOut event.
    if (signed_out || !client->is_unauthorized()) return;
    signed_out = true;
    cx.emit(WorkspaceEvent{WorkspaceEvent::SignOut{}});
}

// ---- View switches, refresh and split counts ----

void Workspace::refresh(Context<Workspace>& cx) {
    // Stamped before the loads and on the hidden path too, so the time counts from the asking and
    // not from the answer.
    live.last_refresh = cx.executor().now();
    load_folders(false, cx);
    check_new_mail(cx);
    // A hidden workspace still loads its folders and looks for new mail, which keeps its unread
    // count current. List, split counts and Later pane wait for run_pending_refresh.
    if (!visible) {
        refresh_pending = true;
        return;
    }
    refresh_split_counts(cx);
    if (reading.pane == ReaderPane::Later) workspace::load_later_lists(*this, cx);
    workspace::reload_list(*this, cx);
}

// Folder, starred flag and search together describe the view, so choosing a folder ends the other
// two. The list is cleared before the load, so that rows of the former view do not stay while the
// answer is awaited.
void Workspace::open_folder(const std::string& folder_id, Context<Workspace>& cx) {
    list.current_folder = folder_id;
    list.starred_view = false;
    popups.confirm_empty = false;
    list.search.reset();
    kit::set_input_text(list.search_input, "");
    workspace::clear_list(*this, cx);
    workspace::load_list(*this, cx);
    refresh_split_counts(cx);
}

void Workspace::open_inbox(Context<Workspace>& cx) { go_to_role(model::FolderRole::Inbox, cx); }

void Workspace::show_starred(Context<Workspace>& cx) {
    list.starred_view = true;
    // The starred view belongs to no folder. With this empty, active_split_key gives no key and
    // refresh_split_counts returns at once.
    list.current_folder.reset();
    popups.confirm_empty = false;
    list.search.reset();
    reading.pane = ReaderPane::Reader;
    kit::set_input_text(list.search_input, "");
    workspace::clear_list(*this, cx);
    workspace::load_list(*this, cx);
    cx.focus(focus_handle);
    cx.notify();
}

void Workspace::set_search(std::string_view text, Context<Workspace>& cx) {
    std::optional<std::string> next;
    if (!text.empty()) next.emplace(text);
    // An unchanged search stops here, so submitting an empty box without a search running does not
    // reload the list.
    if (next == list.search) return;
    list.search = std::move(next);
    popups.confirm_empty = false;
    // A search typed before the folder list arrived ends with no view behind it, since
    // apply_folder_list opens no folder during a search; the Inbox is taken then. A search begun
    // in the starred view returns there, as the flag was left set.
    if (!list.search && !list.current_folder && !list.starred_view) {
        const auto* inbox = folder_with_role(model::FolderRole::Inbox);
        if (inbox) list.current_folder = inbox->id;
    }
    workspace::clear_list(*this, cx);
    workspace::load_list(*this, cx);
    refresh_split_counts(cx);
    cx.notify();
}

// Pairs the filter of a split with its key, under which the count is filed later. Splits without a
// filter are left out and get no count from this list.
std::vector<jmap::SplitFilter> collect_split_classifications(const std::vector<splits::Split>& all) {
    std::vector<jmap::SplitFilter> pairs;
    for (const auto& split : all)
        if (auto filter = split.filter()) pairs.push_back({split.key(), std::move(*filter)});
    return pairs;
}

void Workspace::refresh_split_counts(Context<Workspace>& cx) {
    // Counts are asked for the Inbox alone, outside a search, and not while the start checks are
    // still due; run_start_checks asks for them then.
    if (list.start_checks_due || list.search || !list.current_folder) return;
    const auto* folder = folder_by_id(*list.current_folder);
    if (!folder || folder->role != model::FolderRole::Inbox) return;
    // The filters are worked out here, on the interface thread, so the job carries its own copy
    // and does not read the workspace's split list from another thread.
    list.split_counts_task = spawn_blocking_then(
        client, window, cx,
        [inbox = folder->id, pairs = collect_split_classifications(splits::all_splits(list.custom_splits))](
            jmap::JmapClient& c) { return jobs::count_unread_job(c, inbox, pairs); },
        [](Workspace& ws, SplitCountsResult counts, kit::Window&, Context<Workspace>& wcx) {
            ws.apply_split_counts(std::move(counts), wcx);
        });
}

void Workspace::apply_split_counts(SplitCountsResult counts, Context<Workspace>& cx) {
    list.split_counts_task.reset();
    // A failed count leaves the former numbers on show. A good answer replaces the whole map, so a
    // split missing from it loses its old number, and equal numbers cost no repaint.
    if (!counts) return;
    std::unordered_map<std::string, std::uint64_t> next;
    for (auto& count : *counts) next.insert_or_assign(std::move(count.key), count.count);
    if (next == list.split_counts) return;
    list.split_counts = std::move(next);
    cx.notify();
}

void Workspace::set_custom_splits(std::vector<splits::Split> next, Context<Workspace>& cx) {
    list.custom_splits = std::move(next);
    workspace::reveal_split_tab(list);
    const auto key = active_split_key();
    // Reloads when the active tab now stands for another split than the loaded rows, for instance
    // after its split was removed. Ticks and paging belong to those rows and go first. During a
    // search or in another folder there is no key, and the list stays.
    if (key && key != list.loaded_split()) {
        list.forget_ticks_and_paging();
        workspace::load_list(*this, cx);
    }
    refresh_split_counts(cx);
}

std::optional<std::string> Workspace::active_split_key() const {
    if (list.search || !list.current_folder) return std::nullopt;
    const auto* folder = folder_by_id(*list.current_folder);
    if (!folder || folder->role != model::FolderRole::Inbox) return std::nullopt;
    return list.current_split().key();
}

// ---- Folder list ----

void Workspace::load_folders(bool first, Context<Workspace>& cx) {
    auto apply = [first](Workspace& ws, FoldersResult result, kit::Window& win, Context<Workspace>& wcx) {
        ws.apply_folder_list(std::move(result), first, win, wcx);
    };
    // The first load may take over what was read at program start. take_start_reads empties its
    // slot, so if that folder job yields no value, the retry finds nothing there and sends an
    // ordinary request.
    if (auto start = first && client ? take_start_reads(*client) : std::nullopt) {
        // Stored before the folders are awaited, because applying them opens the Inbox and starts
        // its list load.
        list.start_page = std::move(start->page);
        await_then(std::move(start->folders), window, cx, apply, [](Workspace& ws, Context<Workspace>& wcx) {
            ws.load_folders(true, wcx);
        }).detach();
        return;
    }
    spawn_blocking_then(
        client, window, cx, [](jmap::JmapClient& c) { return jobs::list_folders_job(c); }, std::move(apply))
        .detach();
}

void Workspace::apply_folder_list(FoldersResult result, bool first, kit::Window& win, Context<Workspace>& cx) {
    // Compares with the value the last render used: a change between server and cache needs a
    // repaint even when the folders themselves are equal.
    bool repaint = first || client->from_cache.load(std::memory_order_relaxed) != offline;
    if (!result) {
        // An Unauthorized answer leads to the sign-out check just when asking_again was set. The
        // exchange uses the mark up, so a later failure needs it set anew.
        if (std::exchange(live.asking_again, false) && result.error().kind() == jmap::JmapError::Kind::Unauthorized)
            sign_out_if_refused(cx);
        if (!first) notify_refused_refresh(result.error(), win, cx);
        // A first load that fails has no earlier folders to show, so its error takes the place of
        // the list. Later failures leave the folders as they were.
        if (first) {
            list.list_loading = false;
            list.list_error = std::string(texts->error_message(result.error()));
            cx.notify();
        } else if (repaint) {
            cx.notify();
        }
        return;
    }
    live.asking_again = false;
    // Must be set before open_folder below, which calls refresh_split_counts: with the flag up
    // that call returns, and the counts wait for run_start_checks.
    if (first) list.start_checks_due = true;
    // Sizes are compared first, since folders_equal is given a single count for both lists. An
    // equal list emits no unread count and causes no repaint of its own.
    if (result->size() != folders.list.size() || !model::folders_equal(*result, folders.list, folders.list.size())) {
        folders.list = std::move(*result);
        const auto* inbox = folder_with_role(model::FolderRole::Inbox);
        cx.emit(WorkspaceEvent{WorkspaceEvent::UnreadCount{inbox ? inbox->unread_threads : 0}});
        repaint = true;
    }
    // A later answer comes through here too if an earlier load failed, so the view recovers once
    // the server replies. A folder, search or starred view chosen in the meantime is left alone.
    if ((first || list.list_error) && !list.current_folder && !list.search && !list.starred_view) {
        if (folders.list.empty()) {
            list.list_loading = false;
        } else {
            const auto* inbox = folder_with_role(model::FolderRole::Inbox);
            open_folder(std::string(inbox ? inbox->id : folders.list.front().id), cx);
        }
    }
    // With no page asked, nothing is drawn for the checks to wait for.
    if (first && !list.list_task()) run_start_checks(cx);
    if (repaint) cx.notify();
}

void Workspace::run_start_checks(Context<Workspace>& cx) {
    // The flag is lowered before the calls below, as refresh_split_counts does nothing while it is
    // up. The exchange also makes a second call for the same start return at once.
    if (!std::exchange(list.start_checks_due, false)) return;
    refresh_split_counts(cx);
    check_new_mail(cx);
    workspace::remove_stray_drafts(*this);
}

// Gives the first folder with the role, or null. The pointer leads into folders.list and ends with
// the next changed folder list, so copy whatever is kept for longer.
const model::Folder* Workspace::folder_with_role(model::FolderRole role) const {
    auto found = std::ranges::find(folders.list, role, &model::Folder::role);
    return found != folders.list.end() ? &*found : nullptr;
}

const model::Folder* Workspace::folder_by_id(std::string_view id) const {
    auto found = std::ranges::find(folders.list, id, &model::Folder::id);
    return found != folders.list.end() ? &*found : nullptr;
}

// ---- Identities, WebMail and the system proxy ----

void Workspace::load_identities(Context<Workspace>& cx) {
    spawn_blocking_then(
        client, window, cx, [](jmap::JmapClient& c) { return jobs::load_identities_job(c); },
        [](Workspace& ws, IdentitiesResult result, kit::Window&, Context<Workspace>& wcx) {
            ws.apply_identities(std::move(result), wcx);
        })
        .detach();
}

void Workspace::apply_identities(IdentitiesResult result, Context<Workspace>& cx) {
    // A failed load keeps the identities and the signature from before.
    if (!result) return;
    identities = std::move(result->all);
    // The text is taken before the chosen identity is moved into the pane; the other way round it
    // would be read from a moved-from value.
    kit::set_input_text(settings_pane.signature_input,
                        result->chosen ? compose::signature_text(*result->chosen) : std::string());
    settings_pane.signature_identity = std::move(result->chosen);
    cx.notify();
}

// ---- The root view ----

void Workspace::sync_before_render() {
    // The flag is atomic because requests run on other threads. One copy for each frame gives its
    // parts the same answer, and apply_folder_list compares against that copy.
    offline = client && client->from_cache.load(std::memory_order_relaxed);
    // However the Source pane was left, its text and a load still running are dropped here, so
    // code that switches panes need not do it.
    if (reading.pane != ReaderPane::Source) {
        reading.source_task.reset();
        reading.source.reset();
    }
}

Element Workspace::render(kit::Window& shown_in, Context<Workspace>& cx) {
    const kit::Theme& theme = cx.theme();
    sync_before_render();
    if (reading.web_reader) reading.web_reader->set_visible(workspace::web_reader_wanted(*this));

    auto list_and_reader = kit::div()
                               .flex_row()
                               .size_full()
                               .rounded_px(10)
                               .overflow_hidden()
                               .bg(theme.background)
                               .border_px(1)
                               .border_color(theme.border)
                               .child(workspace::render_conversation_list(*this, cx))
                               .child(kit::div()
                                          .id("reading-column")
                                          .flex_col()
                                          .flex_1()
                                          .min_w_0()
                                          .overflow_hidden()
                                          .h_full()
                                          .child(workspace::render_reader(*this, theme, cx)));
    // The Menu key in the sidebar opens the shown folder's menu.
    auto sidebar = render_sidebar(theme, shown_in, cx).menu_key_target(workspace::folder_menu_key_target(*this));
    // The root carries the key context and focus_handle, the handle that show_starred, a submitted
    // empty search and a closed composer give the focus back to.
    auto root = kit::div()
                    .id("workspace")
                    .size_full()
                    .flex_row()
                    .relative()
                    .bg(theme.surface)
                    .text_color(theme.text)
                    .key_context(workspace_context)
                    .focus_home(focus_handle)
                    .child(std::move(sidebar))
                    .child(kit::div().flex_col().flex_1().min_w_0().h_full().pt_px(8).pr_px(8).pb_px(8).child(
                        std::move(list_and_reader)));
    // Handlers get the workspace passed in and do not capture it. They are built with the root on
    // each render, so none has to be unbound.
    root.on_action<mail::SelectNext>(cx.handler([](Workspace& ws, Context<Workspace>& wcx) { ws.select_next(wcx); }));
    root.on_action<mail::SelectPrev>(cx.handler([](Workspace& ws, Context<Workspace>& wcx) { ws.select_prev(wcx); }));
    root.on_action<mail::OpenSelected>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { ws.open_selected(wcx); }));
    root.on_action<mail::Refresh>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { ws.refresh_from_server(wcx); }));
    root.on_action<mail::Undo>(cx.handler([](Workspace& ws, Context<Workspace>& wcx) { workspace::undo(ws, wcx); }));
    root.on_action<mail::Archive>(cx.handler([](Workspace& ws, Context<Workspace>& wcx) {
        // Archiving and deleting take a window by reference; when the context has none, the key
        // press is dropped.
        if (kit::Window* window = wcx.window()) workspace::archive(ws, *window, wcx);
    }));
    root.on_action<mail::Delete>(cx.handler([](Workspace& ws, Context<Workspace>& wcx) {
        if (kit::Window* window = wcx.window())
            workspace::move_selection(ws, workspace::delete_target(ws), *window, wcx);
    }));
    root.on_action<mail::ToggleRead>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { workspace::toggle_read(ws, wcx); }));
    root.on_action<mail::ToggleStar>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { workspace::toggle_star(ws, wcx); }));
    // Snooze and the inbox splits (workspace/snoozes, workspace/inbox_splits).
    root.on_action<mail::SnoozeConversation>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { workspace::toggle_snooze_picker(ws, wcx); }));
    root.on_action<mail::PrevSplit>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { workspace::step_split(ws, -1, wcx); }));
    root.on_action<mail::NextSplit>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { workspace::step_split(ws, 1, wcx); }));
    // An empty draft that is not marked as reopened, so open_composer passes it through
    // prepare_draft first.
    root.on_action<mail::Compose>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { ws.open_composer(compose::ComposeDraft{}, wcx); }));
    on_answer_action<mail::Reply>(root, AnswerKind::Reply, cx);
    on_answer_action<mail::ReplyAll>(root, AnswerKind::ReplyAll, cx);
    on_answer_action<mail::Forward>(root, AnswerKind::Forward, cx);
    root.on_action<mail::FocusSearch>(cx.handler([](Workspace& ws, Context<Workspace>& wcx) { ws.focus_search(wcx); }));
    on_role_action<mail::GoInbox>(root, model::FolderRole::Inbox, cx);
    root.on_action<mail::GoStarred>(cx.handler([](Workspace& ws, Context<Workspace>& wcx) { ws.show_starred(wcx); }));
    on_role_action<mail::GoSent>(root, model::FolderRole::Sent, cx);
    on_role_action<mail::GoDrafts>(root, model::FolderRole::Drafts, cx);
    on_role_action<mail::GoArchive>(root, model::FolderRole::Archive, cx);
    on_role_action<mail::GoJunk>(root, model::FolderRole::Junk, cx);
    on_role_action<mail::GoTrash>(root, model::FolderRole::Trash, cx);
    root.on_action<mail::CloseReader>(cx.handler([](Workspace& ws, Context<Workspace>& wcx) { ws.step_back(wcx); }));
    root.on_action<mail::ShowShortcuts>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { ws.toggle_shortcuts_pane(wcx); }));
    root.on_action<mail::ToggleCheck>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { workspace::toggle_check(ws, wcx); }));
    root.on_action<mail::SelectAll>(cx.handler([](Workspace& ws, Context<Workspace>& wcx) {
        // Changes the list's ticks directly, so the repaint has to be asked for here.
        ws.list.tick_all();
        wcx.notify();
    }));
    root.on_action<mail::OpenSettings>(
        cx.handler([](Workspace& ws, Context<Workspace>& wcx) { ws.toggle_settings_pane(wcx); }));
    // Action names count from 1 and rows from 0: Account1 selects index 0, Account9 index 8. The
    // nine are bound whatever the number of accounts; with two rows, Account3 passes index 2 and
    // select_account ignores it.
    on_account_action<mail::Account1>(root, 0, cx);
    on_account_action<mail::Account2>(root, 1, cx);
    on_account_action<mail::Account3>(root, 2, cx);
    on_account_action<mail::Account4>(root, 3, cx);
    on_account_action<mail::Account5>(root, 4, cx);
    on_account_action<mail::Account6>(root, 5, cx);
    on_account_action<mail::Account7>(root, 6, cx);
    on_account_action<mail::Account8>(root, 7, cx);
    on_account_action<mail::Account9>(root, 8, cx);
    return root;
}

}  // namespace velmor::ui
