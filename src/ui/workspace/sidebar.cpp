// The sidebar: the mailbox header, the compose button, the folder tree with its counts and the
// folder editor, the offered release and the footer with its panes' buttons.
#include <fmt/format.h>

#include <algorithm>

#include "ui/actions.h"
#include "ui/brand.h"
#include "ui/kit/input.h"
#include "ui/workspace.h"
#include "ui/workspace/folder_management.h"
#include "ui/workspace/folder_names.h"
#include "ui/workspace/later.h"
#include "ui/workspace/menus.h"
#include "ui/workspace/update.h"

namespace velmor::ui {

using kit::Context;
using kit::Element;
using model::Folder;
using model::FolderRole;
using workspace::FolderEdit;

namespace {

// Fixed width in pixels. The sidebar is also flex_none, so long labels have to truncate because
// the column cannot widen for them.
constexpr float sidebar_width = 272;
// Deeper levels than this are drawn at this indent, so a hostile tree cannot push rows away.
constexpr std::uint64_t deepest_indent = 12;

// Drafts counts every conversation in it; Sent, Junk and Trash show no count.
std::uint64_t shown_count(const Folder& folder) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a role is added.
    switch (folder.role) {
    case FolderRole::Drafts: return folder.total_threads;
    case FolderRole::Sent:
    case FolderRole::Junk:
    case FolderRole::Trash: return 0;
    case FolderRole::Inbox:
    case FolderRole::Archive:
    case FolderRole::Custom: break;
    }
    // Inbox, Archive and Custom end up here. An Inbox of 40 conversations with 3 unread gives 3,
    // while Drafts with 5 conversations returns 5 above even if none is unread. A result of 0
    // makes folder_tree leave the pill out.
    return folder.unread_threads;
}

// A sidebar row: icon and label; an active row takes the selection look.
Element sidebar_row(Element row, std::string_view icon, std::string_view label, float indent, bool active,
                    const kit::Theme& theme) {
    // The caller passes in an element that already has its id and adds its click handler and any
    // count afterwards. The indent replaces the left padding, so the hover and selection
    // background still spans the whole row.
    row.flex_row()
        .items_center()
        .gap_px(8)
        .h_px(30)
        .flex_none()
        .pl_px(indent)
        .pr_px(10)
        .rounded_px(6)
        .text_sm()
        .cursor_pointer();
    // Only an inactive row gets the hover colour, so the selected row keeps its accent fill under
    // the pointer.
    if (active) row.bg(theme.accent).text_color(theme.accent_text).font_semibold();
    else row.hover_bg(theme.hover);
    // The label takes the remaining width, which pushes a count added later to the right edge.
    // min_w_0 lets it shrink below its text width; without that a long folder name would not
    // truncate and would crowd out the count.
    row.child(kit::icon(icon)).child(kit::div().flex_1().min_w_0().child(kit::text(label).truncate()));
    return row;
}

// On an active row the background is already the accent colour, so an accent pill would not stand
// out there; with on_active the pill gets neither fill nor text colour of its own.
Element count_pill(std::uint64_t count, bool on_active, const kit::Theme& theme) {
    auto pill = kit::div().flex_none().px_px(7).py_px(1).rounded_px(9).text_xs().font_semibold().child(
        fmt::format("{}", count));
    if (!on_active) pill.bg(theme.accent).text_color(theme.accent_text);
    return pill;
}

Element sidebar_header(Workspace& ws, const kit::Theme& theme, Context<Workspace>& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    Element switcher;
    // With no account or just one there is nothing to switch to, so the same place offers adding a
    // mailbox. From two accounts on, it shows their number and opens the account menu.
    if (ws.accounts.size() < 2) {
        switcher = kit::button("add-account", panes.add_mailbox)
                       .variant(kit::ButtonVariant::flat)
                       .on_click(cx.listener([](Workspace&, const kit::Click&, Context<Workspace>& wcx) {
                           wcx.emit(WorkspaceEvent{WorkspaceEvent::AddAccount{}});
                       }));
    } else {
        const auto label = i18n::english(*ws.texts) ? fmt::format("{} mailboxes", ws.accounts.size())
                                                    : fmt::format("{} 个邮箱", ws.accounts.size());
        switcher = kit::button("accounts", label)
                       .variant(kit::ButtonVariant::flat)
                       .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                           // The menu needs a window to open in; if the context has none, the
                           // click does nothing.
                           if (auto* window = wcx.window()) w.open_account_menu(*window, wcx);
                       }));
    }
    // Sums the unread mail of the other mailboxes only, since this mailbox's own counts stand in
    // its folder rows. With unread counts 4, 7 and 2 and own_index 1 the pill shows 6; a sum of 0
    // shows no pill.
    std::uint64_t others = 0;
    for (std::size_t i = 0; i < ws.accounts.size(); ++i)
        if (i != ws.own_index) others += ws.accounts[i].unread;
    auto switch_row = kit::div().flex_row().items_center().gap_px(6).child(std::move(switcher));
    if (others != 0) switch_row.child(count_pill(others, false, theme).id("accounts-unread"));

    // The text column may shrink (min_w_0), so a long user name is truncated beside the logo.
    // Without a client the name is an empty string.
    return kit::div()
        .flex_row()
        .items_start()
        .gap_px(10)
        .px_px(14)
        .pt_px(14)
        .pb_px(10)
        .child(logo_mark(theme, 28))
        .child(kit::div()
                   .flex_col()
                   .flex_1()
                   .min_w_0()
                   .gap_px(2)
                   .child(wordmark(theme))
                   .child(kit::text(ws.client ? ws.client->session_username : std::string())
                              .id("session-user")
                              .text_xs()
                              .text_color(theme.muted_text)
                              .truncate())
                   .child(std::move(switch_row)));
}

// Draws one panel for creating, renaming and deleting, chosen by the mode in ws.folders.edit. The
// edit is dereferenced without a check, so call this only while one is set, as folder_tree does.
Element folder_editor(Workspace& ws, const kit::Theme& theme, Context<Workspace>& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    const bool english = i18n::english(*ws.texts);
    // The edit holds folder ids, not pointers, so the folder is looked up again at each draw. One
    // that is no longer in the list gives an empty path and the title shows empty quotes.
    const auto path_of = [&](const std::string& id) {
        const Folder* f = ws.folder_by_id(id);
        return f ? ws.folder_path_label(*f) : std::string();
    };
    std::string title;
    bool deleting = false;
    // A new folder without a parent gets the plain title; with a parent, the title names the
    // parent's path so that the user sees where the folder will go.
    if (const auto* create = std::get_if<FolderEdit::New>(&ws.folders.edit->mode)) {
        if (!create->parent_id) title = std::string(panes.new_folder);
        else if (english) title = fmt::format("New folder in “{}”", path_of(*create->parent_id));
        else title = fmt::format("在「{}」中新建文件夹", path_of(*create->parent_id));
    } else if (const auto* rename = std::get_if<FolderEdit::Rename>(&ws.folders.edit->mode)) {
        title = english ? fmt::format("Rename “{}”", path_of(rename->folder_id))
                        : fmt::format("重命名「{}」", path_of(rename->folder_id));
    } else if (const auto* remove = std::get_if<FolderEdit::Delete>(&ws.folders.edit->mode)) {
        // This flag also swaps the name input for a hint and gives the confirm button its delete
        // label and destructive style.
        deleting = true;
        title = english ? fmt::format("Delete the folder “{}”?", path_of(remove->folder_id))
                        : fmt::format("删除文件夹「{}」？", path_of(remove->folder_id));
    }
    // The CloseReader action is handled on the panel itself with the same call as the Cancel
    // button, so both ways out end the edit alike.
    auto panel = kit::div()
                     .id("folder-editor")
                     .on_action<mail::CloseReader>(cx.handler(
                         [](Workspace& w, Context<Workspace>& wcx) { workspace::cancel_folder_edit(w, wcx); }))
                     .flex_col()
                     .flex_none()
                     .gap_px(8)
                     .mt_px(6)
                     .p_px(10)
                     .rounded_px(8)
                     .bg(theme.background)
                     .border_px(1)
                     .border_color(theme.border);
    panel.child(kit::text(title).id("folder-editor-title").text_xs().font_semibold());
    // Deleting needs no name, so the input is left out. In the other modes it is locked while a
    // request runs, which keeps the shown name equal to the one being saved.
    if (deleting) panel.child(kit::text(panes.delete_folder_hint).text_xs().text_color(theme.muted_text));
    else panel.child(kit::text_input(ws.folders.name_input).id("folder-name").disabled(ws.folders.busy));
    if (ws.folders.error)
        panel.child(kit::text(*ws.folders.error).id("folder-error").text_xs().text_color(theme.danger));
    // The confirm button is disabled while busy, so a second click cannot start the same change
    // again. Its handler passes no mode to manage_folder, so one button serves all three edits.
    panel.child(kit::div()
                    .flex_row()
                    .justify_end()
                    .gap_px(6)
                    .child(kit::button("folder-cancel", ws.texts->cancel)
                               .variant(kit::ButtonVariant::flat)
                               .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                                   workspace::cancel_folder_edit(w, wcx);
                               })))
                    .child(kit::button("folder-save", deleting ? panes.delete_folder_button : panes.folder_save)
                               .variant(deleting ? kit::ButtonVariant::destructive : kit::ButtonVariant::suggested)
                               .disabled(ws.folders.busy)
                               .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                                   workspace::manage_folder(w, wcx);
                               }))));
    return panel;
}

// Turns the flat folder list into rows in list order; nesting shows through the indent alone.
// min_h_0 with the vertical scroll lets a long list scroll inside the space it is given, where it
// would otherwise push the footer down.
Element folder_tree(Workspace& ws, const kit::Theme& theme, Context<Workspace>& cx) {
    auto tree = kit::div().id("folders").flex_col().flex_1().min_h_0().overflow_y_scroll().px_px(8).gap_px(1);
    // One entry shows as current: the Scheduled pane takes it from the folder or view listed.
    const bool later = ws.reading.pane == ReaderPane::Later;
    // A search, the starred view or the Scheduled pane switches off the highlight of all folder
    // rows, even when current_folder still matches one.
    const bool listing = !ws.list.search && !ws.list.starred_view && !later;
    for (std::size_t i = 0; i < ws.folders.list.size(); ++i) {
        const Folder& folder = ws.folders.list[i];
        // With no current folder the comparison is false for every row.
        const bool active = listing && ws.list.current_folder == folder.id;
        // Each level adds 14 px to a base of 10: depth 0 gives 10, depth 2 gives 38, and depth 12
        // or more gives 178. The depth is clamped before the conversion to float, so a huge value
        // does no harm to the layout.
        const float indent = 10 + 14 * static_cast<float>(std::min(folder.depth, deepest_indent));
        auto row = sidebar_row(kit::div().id("folder", i), workspace::folder_role_icon(folder.role),
                               workspace::folder_display_name(*ws.texts, folder), indent, active, theme);
        if (const auto count = shown_count(folder); count != 0) row.child(count_pill(count, active, theme));
        // The handler keeps its own copy of the folder id. The reference and the index belong to
        // this draw, and the list may have been reloaded in another order by the time of the
        // click.
        row.on_click(cx.listener([id = folder.id](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
            w.open_folder(id, wcx);
            // Focus goes to the workspace's own handle, so it does not stay in an input the user
            // was in before the click.
            wcx.focus(w.focus_handle);
            wcx.notify();
        }));
        // Only rows dragged inside this program carry the payload: nothing another program drops moves mail.
        row.on_drop<workspace::DraggedThreads>(
            [weak = cx.weak_entity(), id = folder.id](const workspace::DraggedThreads& dragged, kit::Window& window) {
                // The drop handler is given a window but no workspace, so it goes through a weak
                // handle, which does not keep the workspace alive. The inner lambda borrows the
                // dragged payload and the id by reference and must therefore run before this
                // handler returns.
                weak.update_in(&window, [&](Workspace& w, Context<Workspace>& wcx) {
                    workspace::drop_on_folder(w, dragged, id, wcx);
                });
            });
        // The row is moved into its menu wrapper here, so its count, click and drop handling have
        // to be attached before this step.
        tree.child(kit::context_menu(
            std::move(row), cx.menu_builder([id = folder.id](Workspace&, kit::Window& window, Context<Workspace>& wcx) {
                return workspace::folder_context_menu({}, wcx.weak_entity(), id, window, wcx);
            })));
        // Starred is a view and not a folder of the list, so its row is placed right after the
        // Inbox at the indent of a top-level folder. A list without an Inbox has no Starred row.
        if (folder.role == FolderRole::Inbox) {
            auto starred = sidebar_row(kit::div().id("starred"), "icons/star.svg", ws.texts->starred, 10,
                                       ws.list.starred_view && !ws.list.search && !later, theme);
            starred.on_click(
                cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) { w.show_starred(wcx); }));
            tree.child(std::move(starred));
        }
    }
    // The editor takes the place of the button, so a second new folder cannot be started from here
    // while an edit is open. This test is also what makes the dereference in folder_editor valid.
    if (ws.folders.edit) {
        tree.child(folder_editor(ws, theme, cx));
    } else {
        tree.child(kit::div().flex_row().flex_none().pt_px(6).child(
            kit::button("new-folder", i18n::pane_texts(*ws.texts).new_folder)
                .icon("icons/folder-plus.svg")
                .variant(kit::ButtonVariant::flat)
                .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                    // New{} carries no parent, which gives the editor its plain title.
                    workspace::start_folder_edit(w, FolderEdit{FolderEdit::New{}}, wcx);
                }))));
    }
    auto later_row =
        sidebar_row(kit::div().id("later").mt_px(6), "icons/alarm-clock.svg", ws.texts->scheduled, 10, later, theme);
    // Two scheduled messages and three snoozes or reminders show 5. The number comes from the
    // lists held in the workspace, so it drops as soon as a row is taken out of them.
    if (const auto count = ws.later.scheduled.size() + ws.later.snoozes.size(); count != 0)
        later_row.child(kit::text(fmt::format("{}", count))
                            .id("later-count")
                            .text_xs()
                            .text_color(later ? theme.accent_text : theme.muted_text));
    later_row.on_click(
        cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) { w.open_later_pane(wcx); }));
    tree.child(std::move(later_row));
    return tree;
}

// A footer entry: icon and label, drawn small so that the three fit the sidebar's width.
Element footer_button(std::string id, std::string_view icon, std::string_view label, bool selected,
                      const kit::Theme& theme) {
    // Comes without a click handler; sidebar_footer chains one onto each button.
    auto button = kit::div()
                      .id(std::move(id))
                      .flex_row()
                      .flex_none()
                      .items_center()
                      .gap_px(5)
                      .h_px(28)
                      .px_px(6)
                      .rounded_px(6)
                      .text_xs()
                      .font_medium()
                      .cursor_pointer()
                      .child(kit::icon(icon))
                      .child(kit::text(label));
    // Marks the button of an open pane. Refresh and sign-out open no pane and pass false.
    if (selected) button.bg(theme.selection);
    else button.hover_bg(theme.hover);
    return button;
}

// The offered release, between the folders and the footer; nothing without an offer.
std::optional<Element> release_offer(const Workspace& ws, const kit::Theme& theme, Context<Workspace>& cx) {
    // The update state belongs to the application and not to one workspace, so every mailbox sees
    // the same offer. It may be absent, hence the null check before the offer is read.
    const workspace::UpdateState* state = workspace::find_update_state(cx.app());
    if (!state || !state->available) return std::nullopt;
    // The panel stays for as long as a release is available. Once the download has started only
    // its button is disabled, so a second click cannot start another.
    return kit::div()
        .id("release-offer")
        .flex_col()
        .flex_none()
        .gap_px(6)
        .mx_px(12)
        .mb_px(8)
        .p_px(10)
        .rounded_px(8)
        .bg(theme.accent.with_alpha(0.12f))
        .border_px(1)
        .border_color(theme.accent.with_alpha(0.4f))
        .child(kit::text(workspace::release_offer_text(*ws.texts, state->available->version)).text_xs())
        .child(kit::button("update-now", i18n::pane_texts(*ws.texts).update_button)
                   .variant(kit::ButtonVariant::suggested)
                   .disabled(state->download_started)
                   .on_click(cx.listener([](Workspace&, const kit::Click&, Context<Workspace>& wcx) {
                       if (kit::Window* window = wcx.window()) workspace::start_update(*window, wcx);
                   })));
}

Element sidebar_footer(Workspace& ws, const kit::Theme& theme, Context<Workspace>& cx) {
    // The flexible empty element between settings and sign-out takes up the spare width and puts
    // sign-out at the right edge, away from the other two.
    return kit::div()
        .flex_row()
        .flex_none()
        .items_center()
        .gap_px(2)
        .px_px(8)
        .py_px(6)
        .border_t_px(1)
        .border_color(theme.border)
        .child(footer_button("refresh", "icons/refresh-cw.svg", ws.texts->refresh, false, theme)
                   .on_click(cx.listener(
                       [](Workspace& w, const kit::Click&, Context<Workspace>& wcx) { w.refresh_from_server(wcx); })))
        .child(footer_button("settings", "icons/settings.svg", ws.texts->settings,
                             ws.reading.pane == ReaderPane::Settings, theme)
                   .on_click(cx.listener(
                       [](Workspace& w, const kit::Click&, Context<Workspace>& wcx) { w.toggle_settings_pane(wcx); })))
        .child(kit::div().flex_1())
        .child(footer_button("sign-out", "icons/log-out.svg", ws.texts->sign_out, false, theme)
                   .on_click(
                       cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) { w.sign_out(wcx); })));
}

}  // namespace

// Builds the column from the current state, top to bottom in the order of the child calls. The
// folder tree is given the flexible height, so a release offer takes its room from the tree and
// not from the footer.
Element Workspace::render_sidebar(const kit::Theme& theme, kit::Window&, Context<Workspace>& cx) {
    auto sidebar = kit::div()
                       .id("sidebar")
                       .flex_col()
                       .w_px(sidebar_width)
                       .flex_none()
                       .h_full()
                       .bg(theme.surface)
                       .child(sidebar_header(*this, theme, cx))
                       .child(kit::div().flex_col().flex_none().px_px(12).pb_px(10).child(
                           kit::button("compose", texts->compose_button)
                               .icon("icons/square-pen.svg")
                               .variant(kit::ButtonVariant::suggested)
                               .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                                   w.open_composer(compose::ComposeDraft{}, wcx);
                               }))))
                       .child(folder_tree(*this, theme, cx));
    if (auto offer = release_offer(*this, theme, cx)) sidebar.child(std::move(*offer));
    if (auto strip = render_undo_strip(theme, cx)) sidebar.child(std::move(*strip));
    // Added after the optional offer and undo strip so that the footer stays at the bottom whether
    // or not they are shown.
    return std::move(sidebar).child(sidebar_footer(*this, theme, cx));
}

// The pane is set before the lists are loaded, so it opens at once with what the workspace already
// holds. A second click does not close it but loads the lists again.
void Workspace::open_later_pane(Context<Workspace>& cx) {
    reading.pane = ReaderPane::Later;
    workspace::load_later_lists(*this, cx);
    cx.notify();
}

void Workspace::toggle_settings_pane(Context<Workspace>& cx) {
    // Closing leads to the reader and not to the pane shown before: from the Scheduled pane, two
    // clicks go to Settings and then to Reader.
    reading.pane = reading.pane == ReaderPane::Settings ? ReaderPane::Reader : ReaderPane::Settings;
    cx.notify();
}

}  // namespace velmor::ui
