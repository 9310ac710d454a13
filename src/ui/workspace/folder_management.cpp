/*
 * Runs the folder editor and the folder changes that go to the server. start_folder_edit stores a
 * mode, manage_folder checks it and starts a blocking job, and an apply function brings the answer
 * back into the workspace. The busy flag spans the create, rename and delete jobs, so a second one
 * cannot start meanwhile. Marking read works without the editor and updates the listed rows ahead
 * of the server. The context menu leads into these same functions.
 */
#include "ui/workspace/folder_management.h"

#include <fmt/format.h>

#include <utility>

#include "ui/jobs.h"
#include "ui/jobs/folders.h"
#include "ui/kit/input.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"
#include "ui/workspace/folder_name_checks.h"
#include "ui/workspace/folder_names.h"
#include "ui/workspace/list_loading.h"

namespace velmor::ui::workspace {

using model::Folder;

std::string folder_error_text(const i18n::Texts& texts, const jmap::JmapError& error) {
    const auto& panes = i18n::pane_texts(texts);
    // Only a refusal has its text compared with these error types. Other kinds, and refusals with
    // another type, get the general message.
    if (error.kind() == jmap::JmapError::Kind::Refused) {
        if (error.text() == "mailboxHasChild") return std::string(panes.folder_has_subfolders);
        if (error.text() == "mailboxHasEmail") return std::string(panes.folder_needs_trash);
        if (error.text() == "invalidProperties") return std::string(panes.folder_name_invalid);
    }
    return std::string(texts.error_message(error));
}

std::string folder_deleted_text(const i18n::PaneTexts& panes, std::uint64_t moved_out) {
    if (panes.language != 1)
        return moved_out == 0 ? "已删除文件夹" : fmt::format("已删除文件夹，{} 封邮件已移出", moved_out);
    if (moved_out == 0) return "Folder deleted";
    if (moved_out == 1) return "Folder deleted; 1 message moved out";
    return fmt::format("Folder deleted; {} messages moved out", moved_out);
}

std::string folder_marked_read_text(const i18n::Texts& texts, std::uint64_t marked) {
    if (!i18n::english(texts)) return fmt::format("已将 {} 封邮件标为已读", marked);
    return marked == 1 ? "Marked 1 message read" : fmt::format("Marked {} messages read", marked);
}

std::string folder_emptied_text(const i18n::Texts& texts, std::uint64_t destroyed) {
    if (!i18n::english(texts)) return fmt::format("已彻底删除 {} 封邮件", destroyed);
    return destroyed == 1 ? "Deleted 1 message forever" : fmt::format("Deleted {} messages forever", destroyed);
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {

using kit::Context;
using model::Folder;
using model::FolderRole;
using workspace::FolderEdit;

namespace {

// A folder job that gave no value lets the editor be used again.
void free_folder_editor(Workspace& ws, Context<Workspace>& cx) {
    // Without this, manage_folder would return early on each later attempt, since it does nothing
    // while busy is set.
    ws.folders.busy = false;
    cx.notify();
}

void apply_folder_saved(Workspace& ws, jobs::SavedFolderResult outcome, const std::string& success,
                        kit::Window& shown_in, Context<Workspace>& cx) {
    ws.folders.busy = false;
    if (outcome) {
        // Resetting the edit closes the editor. This happens only on success; after a failure the
        // mode stays, so the error can be shown and the name corrected.
        ws.folders.edit.reset();
        shown_in.push_toast(kit::success_toast(success));
        ws.load_folders(false, cx);
        // The result is an optional inside an expected: the outer test asks whether the job
        // succeeded, this one whether it named a folder to open. Without an id, the listed folder
        // and the focus stay as they are.
        if (*outcome) {
            ws.open_folder(**outcome, cx);
            cx.focus(ws.focus_handle);
        }
    } else {
        ws.folders.error = workspace::folder_error_text(*ws.texts, outcome.error());
    }
    cx.notify();
}

void apply_folder_deleted(Workspace& ws, jobs::CountResult outcome, const std::string& folder_id, kit::Window& shown_in,
                          Context<Workspace>& cx) {
    ws.folders.busy = false;
    if (outcome) {
        ws.folders.edit.reset();
        shown_in.push_toast(kit::success_toast(workspace::folder_deleted_text(i18n::pane_texts(*ws.texts), *outcome)));
        if (ws.list.current_folder == folder_id) {
            // The deleted id is dropped before the inbox is opened, so the workspace no longer
            // names a folder that is gone.
            ws.list.current_folder.reset();
            ws.open_inbox(cx);
        }
    } else {
        ws.folders.error = workspace::folder_error_text(*ws.texts, outcome.error());
    }
    // Loaded again after a failure as well, unlike in apply_folder_saved, which reloads only on
    // success.
    ws.load_folders(false, cx);
    cx.notify();
}

void apply_folder_marked_read(Workspace& ws, jobs::CountResult outcome, ChangesInFlight::Hold* hold,
                              kit::Window& shown_in, Context<Workspace>& cx) {
    // The hold exists only when mark_folder_read changed the listed rows ahead of the answer, and
    // it must be ended whether the job succeeded or failed. Without one, the list change is just
    // noted.
    if (hold) workspace::end_list_change(ws, *hold, cx);
    else ws.list.note_list_change();
    if (outcome) shown_in.push_toast(kit::success_toast(workspace::folder_marked_read_text(*ws.texts, *outcome)));
    else ws.notify_mail_error(outcome.error(), shown_in, cx);
    // Needed after a failure too: the rows may already show as read although the server did not
    // mark them.
    ws.refresh(cx);
}

}  // namespace

void workspace::subscribe_folder_name_input(Workspace& ws, Context<Workspace>& cx) {
    ws.folders.name_subscription = cx.subscribe<kit::InputEvent>(
        ws.folders.name_input, [](Workspace& ws, const kit::InputEvent& event, Context<Workspace>& wcx) {
            // Enter takes the ordinary path through manage_folder, so the busy test and the name
            // checks there apply to it as well.
            if (event.kind == kit::InputEvent::Kind::submitted) manage_folder(ws, wcx);
        });
}

void workspace::start_folder_edit(Workspace& ws, FolderEdit mode, Context<Workspace>& cx) {
    std::string initial;
    // The name stays empty for a new folder, for a deletion, and for a rename whose folder can no
    // longer be found.
    if (const auto* rename = std::get_if<FolderEdit::Rename>(&mode.mode))
        if (const Folder* f = ws.folder_by_id(rename->folder_id)) initial = f->name;
    // Must be read before the next line moves the mode away.
    const bool deleting = std::holds_alternative<FolderEdit::Delete>(mode.mode);
    ws.folders.edit = std::move(mode);
    ws.folders.error.reset();
    kit::set_input_text(ws.folders.name_input, std::move(initial));
    // A deletion is only confirmed and needs no typed name, so the input is not focused.
    if (!deleting) cx.focus(ws.folders.name_input.read().focus_handle());
    cx.notify();
}

void workspace::cancel_folder_edit(Workspace& ws, Context<Workspace>& cx) {
    // The busy flag is left alone, because closing the editor does not stop a job that has already
    // started.
    ws.folders.edit.reset();
    ws.folders.error.reset();
    cx.focus(ws.focus_handle);
    cx.notify();
}

void workspace::manage_folder(Workspace& ws, Context<Workspace>& cx) {
    // Makes repeated Enter presses harmless: while one job runs, or with the editor closed,
    // nothing is started.
    if (!ws.folders.edit || ws.folders.busy) return;
    const auto& panes = i18n::pane_texts(*ws.texts);
    if (const auto* remove = std::get_if<FolderEdit::Delete>(&ws.folders.edit->mode)) {
        // Copied because the job and its answer need the id after this call, while the edit that
        // holds the original can be reset in the meantime.
        std::string id = remove->folder_id;
        // Tests the folders already loaded, which saves a request. If that list is out of date,
        // the server can still refuse with mailboxHasChild, and folder_error_text then gives the
        // same text.
        if (std::ranges::any_of(ws.folders.list, [&](const Folder& f) { return f.parent_id == id; })) {
            ws.folders.error = std::string(panes.folder_has_subfolders);
            cx.notify();
            return;
        }
        std::optional<std::string> trash;
        if (const Folder* f = ws.folder_with_role(FolderRole::Trash)) trash = f->id;
        // Set before the job starts. The flag is cleared by apply_folder_deleted when an answer
        // comes, or by free_folder_editor when the job gives no value.
        ws.folders.busy = true;
        spawn_blocking_then(
            ws.client, ws.window, cx,
            [id, trash](jmap::JmapClient& c) { return jobs::delete_folder_job(c, id, trash); },
            [id](Workspace& ws, jobs::CountResult outcome, kit::Window& win, Context<Workspace>& wcx) {
                apply_folder_deleted(ws, std::move(outcome), id, win, wcx);
            },
            free_folder_editor)
            .detach();
        cx.notify();
        return;
    }
    // These two tell the modes apart from here on. A new folder has no edited id and takes the
    // parent it was asked for, if any. A rename has the folder's id and takes its present parent,
    // so the name is compared with its siblings and the folder stays where it is.
    std::optional<std::string> parent, edited;
    if (const auto* create = std::get_if<FolderEdit::New>(&ws.folders.edit->mode)) {
        parent = create->parent_id;
    } else if (const auto* rename = std::get_if<FolderEdit::Rename>(&ws.folders.edit->mode)) {
        edited = rename->folder_id;
        if (const Folder* f = ws.folder_by_id(rename->folder_id)) parent = f->parent_id;
    }
    auto name = workspace::validate_folder_name(ws.folders.name_input.read().text(), ws.folders.list, parent, edited);
    if (!name) {
        ws.folders.error = std::string(workspace::folder_name_error_text(panes, name.error()));
        cx.notify();
        return;
    }
    ws.folders.busy = true;
    // Chosen now, while the mode is at hand, and kept as an owned string for the callback that
    // runs later.
    std::string success(edited ? panes.folder_renamed : panes.folder_created);
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [name = std::move(*name), edited, parent](jmap::JmapClient& c) {
            return jobs::save_folder_job(c, name, edited, parent);
        },
        [success = std::move(success)](Workspace& ws, jobs::SavedFolderResult outcome, kit::Window& win,
                                       Context<Workspace>& wcx) {
            apply_folder_saved(ws, std::move(outcome), success, win, wcx);
        },
        free_folder_editor)
        .detach();
    cx.notify();
}

void workspace::mark_folder_read(Workspace& ws, const std::string& folder_id, Context<Workspace>& cx) {
    // Shared because both callbacks capture it, and either one may have to end the list change.
    std::shared_ptr<ChangesInFlight::Hold> hold;
    // Only the plain listing of this folder is certain to hold just its mail. A search or the
    // starred view may list rows of other folders, which must not be shown as read.
    if (ws.list.current_folder == folder_id && !ws.list.search && !ws.list.starred_view) {
        for (auto& row : ws.list.rows) row.unread = false;
        hold = ws.list.begin_list_change();
    }
    spawn_blocking_then(
        ws.client, ws.window, cx, [folder_id](jmap::JmapClient& c) { return jobs::mark_folder_read_job(c, folder_id); },
        [hold](Workspace& ws, jobs::CountResult outcome, kit::Window& win, Context<Workspace>& wcx) {
            apply_folder_marked_read(ws, std::move(outcome), hold.get(), win, wcx);
        },
        [hold](Workspace& ws, Context<Workspace>& wcx) {
            if (hold) workspace::end_list_change(ws, *hold, wcx);
        })
        .detach();
    cx.notify();
}

void workspace::apply_folder_emptied(Workspace& ws, jobs::CountResult outcome, const std::string& folder_id,
                                     kit::Window& shown_in, Context<Workspace>& cx) {
    ws.list.empty_task.reset();
    if (outcome) shown_in.push_toast(kit::success_toast(workspace::folder_emptied_text(*ws.texts, *outcome)));
    else ws.notify_mail_error(outcome.error(), shown_in, cx);
    // Compared when the answer arrives, since another folder or a search may have been opened
    // while the job ran. The list is loaded again after a failure too, as some messages may be
    // gone by then.
    if (!ws.list.search && !ws.list.starred_view && ws.list.current_folder == folder_id) {
        workspace::clear_list(ws, cx);
        workspace::load_list(ws, cx);
    }
    ws.load_folders(false, cx);
    cx.notify();
}

}  // namespace velmor::ui

namespace velmor::ui::workspace {

using model::Folder;
using model::FolderRole;

kit::Menu folder_context_menu(kit::Menu menu, const kit::WeakEntity<Workspace>& weak, const std::string& folder_id,
                              kit::Window&, kit::Context<Workspace>&) {
    const auto live = weak.upgrade();
    // With the workspace gone, the menu is returned as it came in.
    if (!live) return menu;
    const Workspace& ws = live.read();
    const Folder* folder = ws.folder_by_id(folder_id);
    if (!folder) return menu;
    const auto& panes = i18n::pane_texts(*ws.texts);
    // Builds the click handler for a mode. The handler owns copies of the weak handle and the
    // mode, because it runs after this function has returned, and it does not keep the workspace
    // alive.
    const auto edit = [&](FolderEdit mode) {
        return [weak, mode](kit::Window& window) {
            weak.update_in(&window, [&](Workspace& w, kit::Context<Workspace>& cx) { start_folder_edit(w, mode, cx); });
        };
    };
    menu.item("new-subfolder", std::string(panes.new_subfolder), edit(FolderEdit{FolderEdit::New{folder_id}}),
              "icons/folder-plus.svg");
    // Both conditions count: a folder of the same name below another folder is an ordinary one and
    // can still be renamed or deleted.
    const bool keeps_snoozes = !folder->parent_id && folder->name == snoozed_folder_name;
    if (folder->role == FolderRole::Custom && !keeps_snoozes) {
        menu.item("rename-folder", std::string(panes.rename), edit(FolderEdit{FolderEdit::Rename{folder_id}}),
                  "icons/square-pen.svg");
        menu.item("delete-folder", std::string(panes.delete_folder_button),
                  edit(FolderEdit{FolderEdit::Delete{folder_id}}), "icons/trash.svg");
    }
    // The separator belongs to this entry, so a folder without unread mail ends with neither. It
    // is also left out when the menu already ends with one.
    if (folder->unread_emails > 0) {
        if (menu.items.empty() || menu.items.back().kind != kit::MenuItem::Kind::separator) menu.separator();
        menu.item(
            "mark-folder-read", std::string(panes.mark_all_read),
            [weak, folder_id](kit::Window& window) {
                weak.update_in(&window,
                               [&](Workspace& w, kit::Context<Workspace>& cx) { mark_folder_read(w, folder_id, cx); });
            },
            "icons/mail-open.svg");
    }
    return menu;
}

}  // namespace velmor::ui::workspace
