/*
 * Fills the conversation list: a full load for a new view, a quiet reload that merges into the
 * rows held, and further pages added at the end. Each builds its query from the workspace on the
 * interface thread, runs it as a background job and hands the page to the matching apply function.
 * They share the task slots, the pending-reload flag and the list generation: a reload asked for
 * at a bad moment is only noted, and whatever finishes next starts it. The first load also sets
 * off the start checks and the gathering of correspondents.
 */
#include "ui/workspace/list_loading.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/log.h"
#include "ui/app.h"
#include "ui/jobs.h"
#include "ui/kit/web_view.h"
#include "ui/workspace.h"
#include "ui/workspace/folder_names.h"

namespace velmor::ui::workspace {

using Cx = kit::Context<Workspace>;
using jobs::ListQuery;
using jobs::PageResult;

std::unordered_set<std::string> thread_ids_of(const std::vector<model::MessageSummary>& rows) {
    std::unordered_set<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.insert(row.thread_id);
    return ids;
}

std::vector<search::FolderSearchEntry> folder_search_entries(const std::vector<model::Folder>& folders,
                                                             const i18n::Texts& texts) {
    // Indexed by the numeric value of FolderRole, so the words must stay in the enum's order. A
    // role whose value is 6 or more gets no word.
    static constexpr std::array<std::string_view, 6> role_words = {"inbox",   "drafts", "sent",
                                                                   "archive", "junk",   "trash"};
    std::vector<search::FolderSearchEntry> entries;
    entries.reserve(folders.size());
    for (const auto& folder : folders) {
        const auto role = static_cast<std::size_t>(folder.role);
        entries.push_back({folder.id, folder_path_label(folders, texts, folder),
                           role < role_words.size() ? std::optional<std::string>(role_words[role]) : std::nullopt});
    }
    return entries;
}

std::vector<std::string> collect_junk_and_trash_folder_ids(const std::vector<model::Folder>& folders) {
    std::vector<std::string> ids;
    for (const auto& folder : folders)
        if (folder.role == model::FolderRole::Junk || folder.role == model::FolderRole::Trash) ids.push_back(folder.id);
    return ids;
}

// A search wins over the starred view, and that over the current folder; with none of them the
// query names no folder.
ListQuery build_list_query(const Workspace& ws) {
    ListQuery query;
    query.leave_out = collect_junk_and_trash_folder_ids(ws.folders.list);
    if (ws.list.search) {
        const auto parsed = search::parse_search(*ws.list.search);
        if (parsed.folder) {
            const auto entries = folder_search_entries(ws.folders.list, *ws.texts);
            query.folder = search::resolve_search_folder(*parsed.folder, entries);
            // A search that names a folder looks there even if it is Junk or Trash, so the
            // exclusions go. A name that resolves to nothing keeps them and leaves the folder
            // unset.
            if (query.folder) query.leave_out.clear();
        }
        query.search = ws.list.search;
    } else if (ws.list.starred_view) {
        query.starred = true;
    } else if (ws.list.current_folder) {
        query.folder = ws.list.current_folder;
        const auto* folder = ws.folder_by_id(*ws.list.current_folder);
        if (folder && folder->role == model::FolderRole::Inbox) query.split_filter = ws.list.current_split().filter();
    }
    return query;
}

// Works without a workspace, from the folders and the split key alone. Its result has to equal
// what build_list_query gives later, as load_list compares the two and asks again on a difference.
std::optional<ListQuery> start_inbox_query(const std::vector<model::Folder>& folders, std::string_view split_key) {
    const auto inbox = std::ranges::find(folders, model::FolderRole::Inbox, &model::Folder::role);
    if (inbox == folders.end()) return std::nullopt;
    ListQuery query;
    query.leave_out = collect_junk_and_trash_folder_ids(folders);
    query.folder = inbox->id;
    query.split_filter = splits::split_of_key({}, split_key).filter();
    return query;
}

void load_list(Workspace& ws, Cx& cx) {
    ws.list.list_loading = true;
    // This load fetches the current state anyway, so a reload noted earlier is no longer needed.
    ws.list.reload_pending_ = false;
    auto key = ws.active_split_key();
    // Remembered for the case of failure: rows of another split must not stay under the new tab.
    const bool split_changed = key && ws.list.loaded_split_ != key;
    ws.list.loaded_split_ = std::move(key);
    auto query = build_list_query(ws);
    // The start page is taken out at once, so the load_list called by ask_again finds none and
    // goes on to an ordinary request instead of waiting again.
    auto start = std::exchange(ws.list.start_page, std::nullopt);
    if (start && !ws.list.list_loaded_) {
        // The page read at start is this one when it was asked the same; else it is asked now.
        auto ask_again = [](Workspace& w, Cx& wcx) {
            w.list.list_task_.reset();
            load_list(w, wcx);
        };
        ws.list.list_task_ = await_then(
            std::move(*start), ws.window, cx,
            [query, split_changed, ask_again](Workspace& w, std::optional<jobs::AskedPage> asked, kit::Window& win,
                                              Cx& wcx) {
                if (!asked || asked->query != query) return ask_again(w, wcx);
                apply_list_loaded(w, std::move(asked->page), split_changed, win, wcx);
            },
            ask_again);
        return cx.notify();
    }
    ws.list.list_task_ = spawn_blocking_then(
        ws.client, ws.window, cx,
        [query = std::move(query)](jmap::JmapClient& c) { return jobs::list_folder_job(c, query); },
        [split_changed](Workspace& w, PageResult page, kit::Window& win, Cx& wcx) {
            apply_list_loaded(w, std::move(page), split_changed, win, wcx);
        });
    cx.notify();
}

void reload_list(Workspace& ws, Cx& cx) {
    // Only one request at a time may write the rows, and an answer fetched during an unfinished
    // change could undo it on screen. Several calls in that time collapse into one later reload.
    if (ws.list.list_task_ || ws.list.more_task || ws.list.changes_in_flight.count() > 0) {
        ws.list.reload_pending_ = true;
        return;
    }
    if (!ws.list.current_folder && !ws.list.search && !ws.list.starred_view) return;
    ws.list.reload_pending_ = false;
    ws.list.loaded_split_ = ws.active_split_key();
    ws.list.list_task_ = spawn_blocking_then(
        ws.client, ws.window, cx,
        [query = build_list_query(ws)](jmap::JmapClient& c) { return jobs::list_folder_job(c, query); },
        [generation = ws.list.list_generation_](Workspace& w, PageResult page, kit::Window& win, Cx& wcx) {
            apply_list_reloaded(w, std::move(page), generation, win, wcx);
        });
}

void load_more(Workspace& ws, Cx& cx) {
    if (ws.list.more_task || !ws.list.more) return;
    ws.list.more_task = spawn_blocking_then(
        ws.client, ws.window, cx,
        [query = build_list_query(ws), position = static_cast<std::uint64_t>(ws.list.rows.size())](
            jmap::JmapClient& c) { return jobs::list_folder_more_job(c, query, position); },
        [](Workspace& w, PageResult page, kit::Window& win, Cx& wcx) {
            apply_more_loaded(w, std::move(page), win, wcx);
        });
    cx.notify();
}

namespace {

// The addresses the composer suggests, from the mail sent.
void harvest_correspondents(Workspace& ws, Cx& cx) {
    const auto* sent = ws.folder_with_role(model::FolderRole::Sent);
    // Detached, as nothing waits for it; a failed harvest leaves the suggestions as they were.
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [sent_id = sent ? std::optional<std::string>(sent->id) : std::nullopt](jmap::JmapClient& c) {
            return jobs::harvest_correspondents_job(c, sent_id);
        },
        [](Workspace& w, const jobs::HarvestResult& harvested, kit::Window&, Cx&) {
            if (harvested) *w.correspondents = *harvested;
        })
        .detach();
}

}  // namespace

void apply_list_loaded(Workspace& ws, PageResult page, bool split_changed, kit::Window& shown_in, Cx& cx) {
    ws.list.list_loading = false;
    // Cleared before the end of the function, where reload_list would otherwise take this finished
    // load for a running one and only note the reload again.
    ws.list.list_task_.reset();
    if (!ws.list.list_loaded_) {
        // Set even when the page failed, so the start work below is set off once and not after
        // every load.
        ws.list.list_loaded_ = true;
        // The first page is drawn before anything else is asked or started; a workspace not on
        // screen (another mailbox's) draws nothing to wait for.
        const bool on_screen = shown_in.surface() && ws.visible;
        // Holds the window and workspace weakly: if the window has closed by the time this runs,
        // it does nothing.
        auto after_first_page = [weak = cx.weak_entity(), handle = ws.window, drawn = on_screen && page.has_value()] {
            auto win = handle.lock();
            if (!win) return;
            if (drawn) log::debug(app_log_target, "the conversation list drew its first page");
            weak.update_in(win.get(), [](Workspace& w, Cx& wcx) {
                w.run_start_checks(wcx);
                harvest_correspondents(w, wcx);
            });
            // The first conversation opened then finds the web engine running.
            if (drawn) kit::start_web_engine_when_idle(*win);
        };
        if (on_screen) shown_in.after_render_painted(std::move(after_first_page));
        else cx.defer([after_first_page = std::move(after_first_page)](Workspace&, Cx&) { after_first_page(); });
    }
    if (!page) {
        // After a failure within the same split the old rows stay beside the error.
        if (split_changed) {
            ws.list.rows.clear();
            ws.list.total.reset();
            ws.list.more = false;
        }
        ws.list.list_error = std::string(ws.texts->error_message(page.error()));
    } else {
        ws.list.total = page->total;
        ws.list.more = page->more;
        ws.list.rows = std::move(page->items);
        ws.list.list_error.reset();
        ws.follow_open_conversation(cx);
    }
    if (std::exchange(ws.list.reload_pending_, false)) reload_list(ws, cx);
    cx.notify();
}

void apply_list_reloaded(Workspace& ws, PageResult page, std::uint64_t generation, kit::Window& win, Cx& cx) {
    ws.list.list_task_.reset();
    if (!page) ws.notify_refused_refresh(page.error(), win, cx);
    if (page) {
        // The list changed after this page was asked for, for example from generation 4 to 5, or a
        // change is still under way. Merging would bring back the old state, so the page is
        // dropped and asked again; during a change reload_list only notes this.
        if (generation != ws.list.list_generation_ || ws.list.changes_in_flight.count() > 0) {
            ws.list.reload_pending_ = false;
            reload_list(ws, cx);
            return;
        }
        const bool changed = merge_page(ws.list.rows, ws.list.more, std::move(page->items), page->more);
        ws.follow_open_conversation(cx);
        const bool from_cache = ws.client->from_cache.load(std::memory_order_relaxed);
        if (page->total != ws.list.total || ws.list.list_error) {
            ws.list.total = page->total;
            ws.list.list_error.reset();
            cx.notify();
        } else {
            ws.list.total = page->total;
            // An answer that alters nothing causes no redraw, unless its coming from the cache or
            // not disagrees with the offline state held.
            if (changed || from_cache != ws.offline) cx.notify();
        }
    }
    if (std::exchange(ws.list.reload_pending_, false)) reload_list(ws, cx);
}

void apply_more_loaded(Workspace& ws, PageResult page, kit::Window& win, Cx& cx) {
    ws.list.more_task.reset();
    if (!page) {
        ws.notify_mail_error(page.error(), win, cx);
    } else {
        ws.list.total = page->total;
        ws.list.more = page->more;
        // Positions shift when mail arrives between two pages, so a page can repeat threads
        // already listed; those are skipped.
        extend_new_list_items(ws.list.rows, std::move(page->items), thread_ids_of(ws.list.rows));
    }
    if (std::exchange(ws.list.reload_pending_, false)) reload_list(ws, cx);
    cx.notify();
}

// Takes up the reload that reload_list put off while the change was in flight.
void end_list_change(Workspace& ws, ChangesInFlight::Hold& hold, Cx& cx) {
    if (ws.list.finish_list_change(hold)) reload_list(ws, cx);
}

void extend_new_list_items(std::vector<model::MessageSummary>& rows, std::vector<model::MessageSummary> page,
                           const std::unordered_set<std::string>& known) {
    for (auto& row : page)
        if (!known.contains(row.thread_id)) rows.push_back(std::move(row));
}

// Rows newer than `oldest` fall in the span the fresh page covers, so if the page lacks them they
// are gone from the list. With `oldest` at 10:00, a row of 10:05 goes, while rows of 10:00 and
// 9:50 stay unless their thread is in `dropped`.
void keep_older_rows(std::vector<model::MessageSummary>& rows, when::Instant oldest,
                     const std::unordered_set<std::string>& dropped) {
    std::erase_if(rows, [&](const model::MessageSummary& row) {
        return row.received_at.instant > oldest || dropped.contains(row.thread_id);
    });
}

// Fits a fresh first page into rows that may reach further down, and returns whether anything
// changed. With `page_more` the page is only the head of the list; without it, the page is the
// whole list and replaces the rows.
bool merge_page(std::vector<model::MessageSummary>& rows, bool& more, std::vector<model::MessageSummary> page,
                bool page_more) {
    const std::size_t n = page.size();
    const bool heads_match = n <= rows.size() && model::message_summaries_equal(rows, page, n);
    bool changed = !heads_match;
    if (page_more) {
        if (heads_match || page.empty()) {
            // The rows held were thought complete, but more now follow them. In other cases the
            // rows below the head and `more` stay as they are.
            if (rows.size() == n && !more) {
                more = true;
                return true;
            }
            return changed;
        }
        // Relies on the page being sorted newest first. Rows A 12:00, B 11:00, C 10:00 and a page
        // N 12:30, A, B give `oldest` 11:00: A and B leave `rows` as repeats, C is kept, and the
        // result is N, A, B, C.
        const when::Instant oldest = page.back().received_at.instant;
        keep_older_rows(rows, oldest, thread_ids_of(page));
        const bool kept_any = !rows.empty();
        page.reserve(page.size() + rows.size());
        std::move(rows.begin(), rows.end(), std::back_inserter(page));
        rows = std::move(page);
        // `more` speaks of what follows the last row. If older rows were kept, that end has not
        // moved and the old value holds.
        if (!kept_any) more = page_more;
        return true;
    }
    // Matching heads are not enough here: 5 rows against a complete page of 3 means that two have
    // gone.
    if (rows.size() > n) changed = true;
    rows = std::move(page);
    if (more) {
        more = false;
        changed = true;
    }
    return changed;
}

}  // namespace velmor::ui::workspace
