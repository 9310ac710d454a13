/*
 * Runs the mail commands of the workspace: moving, deleting, emptying a folder, starring, marking
 * read, and taking back a send or a move. A command picks the ticked rows or, with no ticks, the
 * open conversation, changes the rows in memory, then hands a blocking job its own copies of the
 * ids. The job's answer comes back to an apply function, which notifies errors and reloads what
 * the change touched. Moves and most keyword jobs take a hold on the list before they start, and
 * the hold has to end before a reload is asked for. A successful move with a target folder leaves
 * an undo entry that expires by deadline.
 */
#include "ui/workspace/more.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "ui/jobs.h"
#include "ui/workspace.h"
#include "ui/workspace/folder_names.h"
#include "ui/workspace/later.h"
#include "ui/workspace/list_loading.h"
#include "ui/workspace/select.h"

namespace velmor::ui::workspace {
namespace {

using Kind = model::MoveTarget::Kind;

// Folder and DeleteForever give no role: the first is looked up by id, the second has no
// destination.
std::optional<model::FolderRole> role_of(Kind kind) {
    switch (kind) {
    case Kind::Archive: return model::FolderRole::Archive;
    case Kind::Trash: return model::FolderRole::Trash;
    case Kind::Junk: return model::FolderRole::Junk;
    case Kind::Inbox: return model::FolderRole::Inbox;
    case Kind::DeleteForever:
    case Kind::Folder: break;
    }
    return std::nullopt;
}

}  // namespace

// Returns the number of rows erased, not of threads: two ids, one of them with two rows in the
// list, give 3. The caller passes that number to the list's count.
std::size_t remove_rows_of_threads(std::vector<model::MessageSummary>& rows, std::span<const std::string> thread_ids) {
    return std::erase_if(rows, [&](const model::MessageSummary& row) {
        return std::ranges::find(thread_ids, row.thread_id) != thread_ids.end();
    });
}

// An empty result means either DeleteForever or a folder that is not in the list, so a caller has
// to look at the kind to tell the two apart.
std::optional<std::string> resolve_move_target(std::span<const model::Folder> folders,
                                               const model::MoveTarget& target) {
    // Without this exit DeleteForever, having no role, would fall through to the comparison by
    // folder id.
    if (target.kind == Kind::DeleteForever) return std::nullopt;
    const auto role = role_of(target.kind);
    const auto found = std::ranges::find_if(folders, [&](const model::Folder& folder) {
        // When the kind has a role, target.folder_id is ignored and the first folder with that
        // role wins.
        return role ? folder.role == *role : folder.id == target.folder_id;
    });
    if (found == folders.end()) return std::nullopt;
    return found->id;
}

// The word for the missing-folder error. Inbox and Junk share "folder" with the plain folder kind.
std::string_view missing_target_word(const model::MoveTarget& target) {
    switch (target.kind) {
    case Kind::Archive: return "archive";
    case Kind::Trash: return "trash";
    default: return "folder";
    }
}

// Null during a search or in the starred view, even while current_folder is still set, so callers
// treat those lists as belonging to no folder.
const model::Folder* shown_folder(const Workspace& ws) {
    if (ws.list.search || ws.list.starred_view || !ws.list.current_folder) return nullptr;
    return ws.folder_by_id(*ws.list.current_folder);
}

std::optional<model::FolderRole> shown_role(const Workspace& ws) {
    const model::Folder* folder = shown_folder(ws);
    return folder ? std::optional(folder->role) : std::nullopt;
}

// An unknown role is read in two ways. Commands that do no lasting harm are offered, while
// delete_forever and not_spam need a folder known to be Junk or Trash, or Junk.
FolderCommands folder_commands(std::optional<model::FolderRole> shown, bool junk_exists) {
    using R = model::FolderRole;
    // True when no role is known, so search and the starred view pass these tests.
    const auto is = [&](std::initializer_list<R> roles) {
        return !shown || std::ranges::find(roles, *shown) != roles.end();
    };
    // With no folder shown and a Junk folder present, archive, to_inbox and junk are true and the
    // other two false. In Sent, archive alone is true.
    return {
        .archive = is({R::Inbox, R::Sent, R::Custom}),
        .delete_forever = shown == R::Junk || shown == R::Trash,
        .to_inbox = is({R::Archive, R::Junk, R::Trash, R::Custom}),
        .not_spam = shown == R::Junk,
        .junk = junk_exists && is({R::Inbox, R::Archive, R::Custom}),
    };
}

FolderCommands folder_commands(const Workspace& ws) {
    return folder_commands(shown_role(ws), ws.folder_with_role(model::FolderRole::Junk) != nullptr);
}

// folder_name is read in the default branch alone, that is for Folder, Inbox and Junk; the other
// kinds may pass it empty.
std::string move_toast_text(const i18n::Texts& texts, const model::MoveTarget& target, std::string_view folder_name) {
    switch (target.kind) {
    case Kind::Archive: return std::string(texts.archived);
    case Kind::Trash: return std::string(texts.moved_to_trash);
    case Kind::DeleteForever: return std::string(texts.deleted_forever);
    default:
        return i18n::english(texts) ? fmt::format("Moved to “{}”", folder_name)
                                    : fmt::format("已移到「{}」", folder_name);
    }
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {
namespace {

using Kind = model::MoveTarget::Kind;
using Cx = kit::Context<Workspace>;
using KeywordApply = void (*)(Workspace&, jobs::KeywordResult, kit::Window&, Cx&);

bool listed(std::span<const std::string> ids, const std::string& id) { return std::ranges::find(ids, id) != ids.end(); }

const std::string* folder_id_with_role(const Workspace& ws, model::FolderRole role) {
    const model::Folder* folder = ws.folder_with_role(role);
    return folder ? &folder->id : nullptr;
}

// Turns a pointer to a folder's id into an owned value, so a job does not depend on the folder
// list staying unchanged while it runs.
std::optional<std::string> copy_of(const std::string* id) { return id ? std::optional(*id) : std::nullopt; }

// Keyword jobs run detached, each holding list reloads back until its answer; one that gives
// no answer lets go all the same.
template <class Work>
void start_keyword_job(Workspace& ws, Work work, KeywordApply apply, Cx& cx) {
    // Taken before the job is spawned, so no reload can slip in and overwrite the rows the caller
    // has just changed. Both callbacks share it, and whichever runs ends it.
    auto hold = ws.list.begin_list_change();
    // Detached because dropping a task drops its apply step, and with it the end of the hold.
    spawn_blocking_then(
        ws.client, ws.window, cx, std::move(work),
        [hold, apply](Workspace& view, jobs::KeywordResult done, kit::Window& win, Cx& vcx) {
            // The hold ends before the result is applied, since apply may itself ask for a list
            // reload that the hold would keep back.
            workspace::end_list_change(view, *hold, vcx);
            apply(view, std::move(done), win, vcx);
        },
        [hold](Workspace& view, Cx& vcx) { workspace::end_list_change(view, *hold, vcx); })
        .detach();
    // Draws the caller's row changes now, without waiting for the server.
    cx.notify();
}

void expire_undo(Workspace& ws, Cx& cx) {
    // The timer does not decide by itself: the entry goes when its deadline has passed, and a
    // redraw follows only if one went.
    if (ws.undos.move.commit_if_due(cx.executor().now())) cx.notify();
}

void set_pending_undo(Workspace& ws, std::vector<workspace::MovedMessage> moved, std::string target,
                      model::SharedText text, Cx& cx) {
    // The deadline and the timer cover the same span. The timer takes the offer off the screen,
    // while undo checks the deadline itself, so a late timer does not lengthen the offer.
    const auto deadline = cx.executor().now() + workspace::undo_window;
    auto expiry = cx.timer(workspace::undo_window, [](Workspace& ws, Cx& wcx) { expire_undo(ws, wcx); });
    ws.undos.move.start({std::move(moved), std::move(target), std::move(text)}, deadline, std::move(expiry));
    cx.notify();
}

void apply_read_result(Workspace& ws, jobs::KeywordResult done, kit::Window& win, Cx& cx) {
    if (!done) return ws.notify_mail_error(done.error(), win, cx);
    // The Inbox's count and its splits' counts move together.
    ws.load_folders(false, cx);
    ws.refresh_split_counts(cx);
}

// Success needs no work, as the rows already carry the new star. After a failure the list is
// reloaded to replace the stars that were set ahead of the answer.
void apply_flag_result(Workspace& ws, jobs::KeywordResult done, kit::Window& win, Cx& cx) {
    if (done) return;
    ws.notify_mail_error(done.error(), win, cx);
    workspace::load_list(ws, cx);
}

// Silence needs both conditions: an Unavailable error and a client working from its cache. Other
// failures are notified, and success reloads the counts as for a manual change.
void apply_opened_read_result(Workspace& ws, jobs::KeywordResult done, kit::Window& win, Cx& cx) {
    if (done) return apply_read_result(ws, std::move(done), win, cx);
    // Working from the offline copy, a mark-read that cannot reach the server says nothing.
    if (done.error().kind() == jmap::JmapError::Kind::Unavailable && ws.client->from_cache.load()) return;
    ws.notify_mail_error(done.error(), win, cx);
}

// kept is the choice made when undo was pressed, and to_drafts says whether a Drafts folder was
// known then. The value in called_off comes from the server, so with to_drafts true and that value
// false the toast does not mention Drafts.
void apply_undo_send_result(Workspace& ws, jobs::CallOffResult called_off, compose::ComposeDraft draft, bool kept,
                            bool to_drafts, kit::Window& win, Cx& cx) {
    if (!called_off) {
        ws.notify_mail_error(called_off.error(), win, cx);
    } else if (kept) {
        // Drafts is named only when the message got there.
        win.push_toast(kit::success_toast(
            std::string(to_drafts && *called_off ? ws.texts->sending_undone_in_drafts : ws.texts->sending_undone)));
    } else {
        // The composer gets the draft held since the send, so it need not be fetched back from the
        // mailbox.
        ws.open_composer(std::move(draft), cx, true);
        win.push_toast(kit::success_toast(std::string(ws.texts->sending_undone)));
    }
    // Runs after failure too, because the lists may no longer match the server.
    ws.refresh(cx);
}

// The rows taken out by the move are not put back by hand; the reloads bring them back. They also
// run after an error, when some of the messages may have returned.
void apply_undo_move_result(Workspace& ws, jobs::DoneResult done, kit::Window& win, Cx& cx) {
    if (done) win.push_toast(kit::success_toast(std::string(ws.texts->undone)));
    else ws.notify_mail_error(done.error(), win, cx);
    ws.load_folders(false, cx);
    workspace::load_list(ws, cx);
    ws.refresh_split_counts(cx);
}

void apply_move_result(Workspace& ws, jobs::MovedResult moved, std::optional<std::string> target_folder,
                       std::string text, ChangesInFlight::Hold& hold, kit::Window& win, Cx& cx) {
    // Ended first, or the reload in the error branch would be held back.
    workspace::end_list_change(ws, hold, cx);
    if (!moved) {
        ws.notify_mail_error(moved.error(), win, cx);
        workspace::load_list(ws, cx);
    } else if (target_folder && !moved->empty()) {
        // Undo needs a folder to move out of and at least one moved message. Deleting forever has
        // no target folder, so it ends in the plain toast below.
        set_pending_undo(ws, std::move(*moved), std::move(*target_folder), model::SharedText(std::move(text)), cx);
    } else {
        win.push_toast(kit::success_toast(std::move(text)));
    }
    ws.load_folders(false, cx);
}

}  // namespace

// ---- Moving and deleting ----

void workspace::move_conversations(Workspace& ws, std::vector<std::string> thread_ids, model::MoveTarget target,
                                   kit::Window& win, Cx& cx) {
    if (ws.list.rows.empty() || thread_ids.empty()) return;
    // The position of the first moved row is kept, since it decides which conversation opens next.
    // If none of the ids is in the list, nothing is changed or sent.
    const auto first =
        std::ranges::find_if(ws.list.rows, [&](const auto& row) { return listed(thread_ids, row.thread_id); });
    if (first == ws.list.rows.end()) return;
    const auto first_moved = static_cast<std::size_t>(first - ws.list.rows.begin());
    auto target_folder = workspace::resolve_move_target(ws.folders.list, target);
    // Checked before a row is removed, so a missing folder leaves the list and the reader as they
    // were.
    if (target.kind != Kind::DeleteForever && !target_folder) {
        ws.notify_mail_error(jmap::JmapError::missing(std::string(workspace::missing_target_word(target))), win, cx);
        return;
    }
    // Worked out here because thread_ids is moved into the job's data further down. It is also
    // true when no conversation is open, so a move from the bare list opens the next one.
    const bool reader_moves_on = !ws.reading.open_thread || listed(thread_ids, *ws.reading.open_thread);
    ws.list.count_removed_rows(workspace::remove_rows_of_threads(ws.list.rows, thread_ids));
    auto hold = ws.list.begin_list_change();
    ws.list.ticked.clear();
    // Empties thread_ids; nothing below may read it. A search sends no source folder, even if
    // current_folder still holds the one shown before.
    jobs::MoveThreads move{
        .thread_ids = std::move(thread_ids),
        .source_folder = ws.list.search ? std::nullopt : ws.list.current_folder,
        .inbox_id = copy_of(folder_id_with_role(ws, model::FolderRole::Inbox)),
        .trash_id = copy_of(folder_id_with_role(ws, model::FolderRole::Trash)),
        .target_folder = target_folder,
        .target = target,
    };
    ws.popups.open = ReaderPopup::None;
    if (reader_moves_on) {
        ws.reading.open_thread.reset();
        ws.close_reader(cx);
        // Rows A B C D with B and C moved: first_moved is 1, A and D remain, and D opens. With D
        // moved, first_moved is 3 but the last index is 2, so C opens. The empty check also keeps
        // size() - 1 from wrapping around.
        if (!ws.list.rows.empty()) workspace::open_list_item(ws, std::min(first_moved, ws.list.rows.size() - 1), cx);
    }
    cx.focus(ws.focus_handle);
    const model::Folder* destination = target_folder ? ws.folder_by_id(*target_folder) : nullptr;
    // Built now from the current folder list, which may have been reloaded by the time the answer
    // arrives.
    std::string text = workspace::move_toast_text(
        *ws.texts, target, destination ? workspace::folder_display_name(*ws.texts, *destination) : std::string());
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [move = std::move(move)](jmap::JmapClient& mailbox) { return jobs::move_threads_job(mailbox, move); },
        [hold, target_folder, text = std::move(text)](Workspace& ws, jobs::MovedResult moved, kit::Window& w,
                                                      Cx& wcx) mutable {
            apply_move_result(ws, std::move(moved), std::move(target_folder), std::move(text), *hold, w, wcx);
        },
        [hold](Workspace& ws, Cx& wcx) {
            // No answer came, so the server's state is unknown: read the list again.
            workspace::end_list_change(ws, *hold, wcx);
            workspace::load_list(ws, wcx);
        })
        .detach();
    cx.notify();
}

void workspace::move_selection(Workspace& ws, model::MoveTarget target, kit::Window& win, Cx& cx) {
    std::vector<std::string> ids = workspace::collect_checked_thread_ids(ws.list.rows, ws.list.ticked);
    // The fallback tests the ticks, not the ids found. Ticks that match no row therefore move
    // nothing, instead of moving the open conversation.
    if (ws.list.ticked.empty() && ws.reading.open_thread) ids.push_back(*ws.reading.open_thread);
    if (ids.empty()) return;
    move_conversations(ws, std::move(ids), std::move(target), win, cx);
}

void workspace::archive(Workspace& ws, kit::Window& win, Cx& cx) {
    if (!workspace::folder_commands(ws).archive) return;
    move_selection(ws, {Kind::Archive, {}}, win, cx);
}

// Delete destroys in Junk and Trash. Elsewhere, including search and the starred view, it moves to
// Trash.
model::MoveTarget workspace::delete_target(const Workspace& ws) {
    return {workspace::folder_commands(ws).delete_forever ? Kind::DeleteForever : Kind::Trash, {}};
}

void workspace::empty_folder(Workspace& ws, Cx& cx) {
    // Only a folder whose mail Delete destroys can be emptied.
    if (!workspace::folder_commands(ws).delete_forever) return;
    ws.popups.confirm_empty = false;
    // Kept in the list's state instead of detached, so the running job can be seen there.
    // Dereferencing current_folder relies on the check above: delete_forever needs a shown folder,
    // and that needs current_folder. The id is copied for the answer too, as another folder may be
    // on screen by then.
    ws.list.empty_task = spawn_blocking_then(
        ws.client, ws.window, cx,
        [folder_id = *ws.list.current_folder](jmap::JmapClient& mailbox) {
            return jobs::empty_folder_job(mailbox, folder_id);
        },
        [folder_id = *ws.list.current_folder](Workspace& ws, jobs::CountResult destroyed, kit::Window& w, Cx& wcx) {
            workspace::apply_folder_emptied(ws, std::move(destroyed), folder_id, w, wcx);
        },
        // No answer came: the button works again and the list shows what the server has.
        [](Workspace& ws, Cx& wcx) {
            ws.list.empty_task.reset();
            workspace::load_list(ws, wcx);
            wcx.notify();
        });
    cx.notify();
}

// ---- Undo ----

bool workspace::composer_busy(const Workspace& ws) {
    // An open composer that is still pristine does not count as busy, so an undone message may
    // take its place.
    return ws.windows.composer && !ws.windows.composer->view.read().is_pristine();
}

void workspace::undo(Workspace& ws, Cx& cx) {
    // A held send comes before a move: if both are pending, this call takes back the send and a
    // further call is needed for the move.
    if (auto held = ws.undos.send.revoke()) {
        workspace::HeldSend record = std::move(*held);
        // Work in the inline composer is never replaced: the undone message goes to Drafts,
        // or stays where the server has it when the mailbox has no Drafts folder.
        const bool keep = composer_busy(ws);
        auto drafts_id = copy_of(folder_id_with_role(ws, model::FolderRole::Drafts));
        // With a busy composer and no Drafts folder, keep is true and this is false. With a free
        // composer it is false whatever folders exist, and the draft reopens there.
        const bool to_drafts = keep && drafts_id;
        spawn_blocking_then(
            ws.client, ws.window, cx,
            [submission = std::move(record.submission_id), drafts_id, keep](jmap::JmapClient& mailbox) {
                return jobs::undo_send_job(mailbox, submission, drafts_id, keep);
            },
            [draft = std::move(record.draft), keep, to_drafts](Workspace& ws, jobs::CallOffResult called_off,
                                                               kit::Window& w, Cx& wcx) mutable {
                apply_undo_send_result(ws, std::move(called_off), std::move(draft), keep, to_drafts, w, wcx);
            })
            .detach();
        cx.notify();
        return;
    }
    // Read before revoke, which takes the entry out.
    const bool valid = ws.undos.move.valid(cx.executor().now());
    auto moved = ws.undos.move.revoke();
    if (!moved) return;
    workspace::MovedMail record = std::move(*moved);
    // Redraws even when the deadline has passed: the entry is gone by now, though no messages are
    // moved back.
    cx.notify();
    if (!valid) return;
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [moved = std::move(record.moved), target = std::move(record.target)](jmap::JmapClient& mailbox) {
            return jobs::undo_move_job(mailbox, moved, target);
        },
        [](Workspace& ws, jobs::DoneResult done, kit::Window& w, Cx& wcx) {
            apply_undo_move_result(ws, std::move(done), w, wcx);
        })
        .detach();
}

// The job can succeed without the message reaching Drafts. That case, like a mailbox with no
// Drafts folder, gets a warning that it stayed in place. Both reloads follow whatever the outcome.
void workspace::apply_withdraw_result(Workspace& ws, jobs::CallOffResult called_off, bool to_drafts, kit::Window& win,
                                      Cx& cx) {
    if (!called_off) ws.notify_mail_error(called_off.error(), win, cx);
    // Drafts is named only when the message got there.
    else if (to_drafts && *called_off) win.push_toast(kit::success_toast(std::string(ws.texts->scheduled_cancelled)));
    else win.push_toast(kit::warning_toast(std::string(i18n::called_off_left_in_place(*ws.texts))));
    workspace::load_later_lists(ws, cx);
    ws.refresh(cx);
}

// ---- Read and star ----

void workspace::toggle_read(Workspace& ws, Cx& cx) {
    if (!ws.list.ticked.empty()) {
        // A mixed selection goes to read first: three ticked rows with one unread all become read,
        // and the next toggle makes them unread.
        const bool any_unread = std::ranges::any_of(
            ws.list.rows, [&](const auto& row) { return ws.list.ticked.contains(row.thread_id) && row.unread; });
        return toggle_read_ticked(ws, any_unread, cx);
    }
    const auto open = workspace::open_row(ws);
    if (!open) return;
    auto& row = ws.list.rows[*open];
    // The direction comes from the reader, not from the row. With a conversation loaded the toggle
    // means unread and closes the reader; with none loaded it means read, and a row that is
    // already read needs no job.
    const bool read = !ws.reading.conversation;
    if (read && !row.unread) return;
    row.unread = !read;
    // Copied because row refers into the list, which can change while the job runs.
    std::string thread_id = row.thread_id, message_id = row.id;
    if (!read) {
        ws.close_reader(cx);
        ws.popups.open = ReaderPopup::None;
        cx.focus(ws.focus_handle);
    }
    start_keyword_job(
        ws,
        [thread_id, message_id, read](jmap::JmapClient& mailbox) {
            return jobs::mark_read_job(mailbox, thread_id, message_id, read);
        },
        apply_read_result, cx);
}

void workspace::toggle_star(Workspace& ws, Cx& cx) {
    if (!ws.list.ticked.empty()) {
        // One unstarred row among the ticked ones is enough to star them all; the stars come off
        // when none is missing.
        const bool any_unstarred = std::ranges::any_of(
            ws.list.rows, [&](const auto& row) { return ws.list.ticked.contains(row.thread_id) && !row.flagged; });
        return toggle_star_ticked(ws, any_unstarred, cx);
    }
    const auto open = workspace::open_row(ws);
    if (!open) return;
    auto& row = ws.list.rows[*open];
    const bool star = !row.flagged;
    std::string thread_id = row.thread_id, message_id = row.id;
    // Several rows can belong to the same thread, and they change together.
    for (auto& each : ws.list.rows)
        if (each.thread_id == thread_id) each.flagged = star;
    // Starring marks just the row's own message, while unstarring clears the whole conversation.
    // With messages 1, 2 and 3 and the row standing for 3, a star goes on 3 alone, but taking it
    // off clears all three.
    if (ws.reading.conversation)
        for (auto& message : ws.reading.conversation->messages)
            if (!star || message.summary.id == message_id) message.summary.flagged = star;
    start_keyword_job(
        ws,
        [thread_id, message_id, star](jmap::JmapClient& mailbox) {
            return jobs::flag_job(mailbox, message_id, thread_id, star);
        },
        apply_flag_result, cx);
}

void workspace::set_read(Workspace& ws, bool read, Cx& cx) {
    if (!ws.list.ticked.empty()) return toggle_read_ticked(ws, read, cx);
    if (!ws.reading.open_thread) return;
    // The open thread is ticked for the length of the call so that its row's message id is
    // collected as well; the fallback in toggle_read_ticked would add the thread id alone.
    // Clearing afterwards loses nothing, as there were no ticks on entry.
    ws.list.ticked.insert(*ws.reading.open_thread);
    toggle_read_ticked(ws, read, cx);
    ws.list.ticked.clear();
    if (!read) ws.close_reader(cx);
}

// Sets the given state instead of flipping each row, so rows that already have it stay as they
// are. Callers decide the direction.
void workspace::toggle_read_ticked(Workspace& ws, bool read, Cx& cx) {
    std::vector<std::string> thread_ids = workspace::collect_checked_thread_ids(ws.list.rows, ws.list.ticked);
    if (ws.list.ticked.empty() && ws.reading.open_thread) thread_ids.push_back(*ws.reading.open_thread);
    std::vector<std::string> message_ids = workspace::collect_checked_message_ids(ws.list.rows, ws.list.ticked);
    // Goes by thread id, so rows of a chosen thread change together, before the server has
    // answered.
    for (auto& row : ws.list.rows)
        if (listed(thread_ids, row.thread_id)) row.unread = !read;
    start_keyword_job(
        ws,
        [thread_ids = std::move(thread_ids), message_ids = std::move(message_ids), read](jmap::JmapClient& mailbox) {
            return jobs::mark_read_selected_job(mailbox, thread_ids, message_ids, read);
        },
        apply_read_result, cx);
}

void workspace::toggle_star_ticked(Workspace& ws, bool star, Cx& cx) {
    std::vector<std::string> thread_ids = workspace::collect_checked_thread_ids(ws.list.rows, ws.list.ticked);
    if (ws.list.ticked.empty() && ws.reading.open_thread) thread_ids.push_back(*ws.reading.open_thread);
    std::vector<std::string> message_ids = workspace::collect_checked_message_ids(ws.list.rows, ws.list.ticked);
    for (auto& row : ws.list.rows)
        if (listed(thread_ids, row.thread_id)) row.flagged = star;
    // Mirrors the unstarring rule of toggle_star in the loaded conversation. When starring, its
    // messages are left as they are here.
    if (ws.reading.conversation && !star && listed(thread_ids, ws.reading.conversation->thread_id))
        for (auto& message : ws.reading.conversation->messages) message.summary.flagged = false;
    start_keyword_job(
        ws,
        [thread_ids = std::move(thread_ids), message_ids = std::move(message_ids), star](jmap::JmapClient& mailbox) {
            return jobs::flag_selected_job(mailbox, message_ids, thread_ids, star);
        },
        apply_flag_result, cx);
}

// counted decides whether the job holds back list reloads. Without it the same job runs with no
// hold and no redraw at the start, but its answer is handled in the same way.
void workspace::mark_loaded_read(Workspace& ws, std::vector<std::string> message_ids, bool counted, Cx& cx) {
    if (message_ids.empty()) return;
    auto work = [message_ids = std::move(message_ids)](jmap::JmapClient& mailbox) {
        return jobs::mark_messages_read_job(mailbox, message_ids);
    };
    if (counted) return start_keyword_job(ws, std::move(work), apply_opened_read_result, cx);
    spawn_blocking_then(ws.client, ws.window, cx, std::move(work),
                        [](Workspace& ws, jobs::KeywordResult done, kit::Window& w, Cx& wcx) {
                            apply_opened_read_result(ws, std::move(done), w, wcx);
                        })
        .detach();
}

}  // namespace velmor::ui
