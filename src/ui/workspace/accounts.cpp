#include "ui/workspace/accounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/unicode.h"
#include "ui/actions.h"
#include "ui/brand.h"
#include "ui/jobs.h"
#include "ui/kit/input.h"
#include "ui/workspace.h"
#include "ui/workspace/later.h"
#include "ui/workspace/menus.h"
#include "ui/workspace/update.h"

namespace velmor::ui::workspace {

using model::Folder;
using model::FolderRole;

std::string folder_display_name(const i18n::Texts& texts, const Folder& folder) {
    switch (folder.role) {
    case FolderRole::Inbox: return std::string(texts.inbox);
    case FolderRole::Drafts: return std::string(texts.drafts);
    case FolderRole::Sent: return std::string(texts.sent);
    case FolderRole::Archive: return std::string(texts.archive);
    case FolderRole::Junk: return std::string(texts.junk);
    case FolderRole::Trash: return std::string(texts.trash);
    case FolderRole::Custom: break;
    }
    return folder.name;
}

std::string folder_path_label(const std::vector<Folder>& folders, const i18n::Texts& texts, const Folder& folder) {
    std::vector<std::string> names{folder_display_name(texts, folder)};
    const std::optional<std::string>* parent = &folder.parent_id;
    for (std::size_t steps = 0; parent->has_value() && steps < folders.size(); ++steps) {
        auto found = std::ranges::find(folders, **parent, &Folder::id);
        if (found == folders.end()) break;
        names.push_back(folder_display_name(texts, *found));
        parent = &found->parent_id;
    }
    std::string label;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!label.empty()) label += " / ";
        label += *it;
    }
    return label;
}

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Too long, a control character, or bytes that are not UTF-8 (which no JSON request can carry).
bool unusable_name(std::string_view name) {
    if (!unicode::is_valid_utf8(name)) return true;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < name.size(); ++chars) {
        std::size_t length = 1;
        const char32_t c = unicode::decode_at(name, pos, length);
        if (chars >= max_folder_name_chars || is_control(c)) return true;
        pos += length;
    }
    return false;
}

}  // namespace

bool folder_name_taken(const std::vector<Folder>& folders, const std::optional<std::string>& parent,
                       const std::optional<std::string>& edited, std::string_view lowered) {
    return std::ranges::any_of(folders, [&](const Folder& f) {
        return f.parent_id == parent && (!edited || f.id != *edited) && unicode::lower(f.name) == lowered;
    });
}

std::expected<std::string, FolderNameError> validate_folder_name(std::string_view name,
                                                                 const std::vector<Folder>& folders,
                                                                 const std::optional<std::string>& parent,
                                                                 const std::optional<std::string>& edited) {
    const std::string_view trimmed = unicode::trim(name);
    if (trimmed.empty()) return std::unexpected(FolderNameError::Empty);
    if (unusable_name(trimmed)) return std::unexpected(FolderNameError::Invalid);
    if (folder_name_taken(folders, parent, edited, unicode::lower(trimmed)))
        return std::unexpected(FolderNameError::Taken);
    return std::string(trimmed);
}

std::string_view folder_name_error_text(const i18n::PaneTexts& panes, FolderNameError error) {
    switch (error) {
    case FolderNameError::Empty: return panes.folder_name_needed;
    case FolderNameError::Invalid: return panes.folder_name_invalid;
    case FolderNameError::Taken: break;
    }
    return panes.folder_name_in_use;
}

std::string folder_error_text(const i18n::Texts& texts, const jmap::JmapError& error) {
    const auto& panes = i18n::pane_texts(texts);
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

std::vector<IndexedAccountRow> indexed_account_rows(const std::vector<AccountRow>& rows) {
    std::vector<IndexedAccountRow> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back({rows[i].label, i, rows[i].unread});
    return out;
}

kit::Menu account_menu_items(kit::Menu menu, const AccountMenuData& data) {
    for (const auto& row : data.rows) {
        std::string label = row.user;
        if (row.unread != 0) label += fmt::format("  ({})", row.unread);
        if (row.position < 9) label += fmt::format("    {}{}", data.key_prefix, row.position + 1);
        const std::size_t count = data.rows.size(), current = data.current, position = row.position;
        menu.check_item(fmt::format("account-{}", position), std::move(label), position == current,
                        [ws = data.workspace, position, current, count](kit::Window& window) {
                            if (position == current || position >= count) return;
                            ws.update_in(&window, [&](Workspace&, kit::Context<Workspace>& cx) {
                                cx.emit(WorkspaceEvent{WorkspaceEvent::SelectAccount{position}});
                            });
                        });
    }
    if (menu.items.empty() || menu.items.back().kind != kit::MenuItem::Kind::separator) menu.separator();
    menu.item("add-mailbox", data.add_mailbox, [ws = data.workspace](kit::Window& window) {
        ws.update_in(&window, [](Workspace&, kit::Context<Workspace>& cx) {
            cx.emit(WorkspaceEvent{WorkspaceEvent::AddAccount{}});
        });
    });
    return menu;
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

namespace velmor::ui {

using kit::Context;
using kit::Element;
using model::Folder;
using model::FolderRole;

namespace {

constexpr float sidebar_width = 272;
// Deeper levels than this are drawn at this indent, so a hostile tree cannot push rows away.
constexpr std::uint64_t deepest_indent = 12;

// Drafts counts every conversation in it; Sent, Junk and Trash show no count.
std::uint64_t shown_count(const Folder& folder) {
    switch (folder.role) {
    case FolderRole::Drafts: return folder.total_threads;
    case FolderRole::Sent:
    case FolderRole::Junk:
    case FolderRole::Trash: return 0;
    case FolderRole::Inbox:
    case FolderRole::Archive:
    case FolderRole::Custom: break;
    }
    return folder.unread_threads;
}

// A sidebar row: icon and label; an active row takes the selection look.
Element sidebar_row(Element row, std::string_view icon, std::string_view label, float indent, bool active,
                    const kit::Theme& theme) {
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
    if (active) row.bg(theme.accent).text_color(theme.accent_text).font_semibold();
    else row.hover_bg(theme.hover);
    row.child(kit::icon(icon)).child(kit::div().flex_1().min_w_0().child(kit::text(label).truncate()));
    return row;
}

Element count_pill(std::uint64_t count, bool on_active, const kit::Theme& theme) {
    auto pill = kit::div().flex_none().px_px(7).py_px(1).rounded_px(9).text_xs().font_semibold().child(
        fmt::format("{}", count));
    if (!on_active) pill.bg(theme.accent).text_color(theme.accent_text);
    return pill;
}

Element sidebar_header(Workspace& ws, const kit::Theme& theme, Context<Workspace>& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    Element switcher;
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
                           if (auto* window = wcx.window()) w.open_account_menu(*window, wcx);
                       }));
    }
    std::uint64_t others = 0;
    for (std::size_t i = 0; i < ws.accounts.size(); ++i)
        if (i != ws.own_index) others += ws.accounts[i].unread;
    auto switch_row = kit::div().flex_row().items_center().gap_px(6).child(std::move(switcher));
    if (others != 0) switch_row.child(count_pill(others, false, theme).id("accounts-unread"));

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

Element folder_editor(Workspace& ws, const kit::Theme& theme, Context<Workspace>& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    const bool english = i18n::english(*ws.texts);
    const auto path_of = [&](const std::string& id) {
        const Folder* f = ws.folder_by_id(id);
        return f ? ws.folder_path_label(*f) : std::string();
    };
    std::string title;
    bool deleting = false;
    if (const auto* create = std::get_if<FolderEdit::New>(&ws.folder_edit->mode)) {
        if (!create->parent_id) title = std::string(panes.new_folder);
        else if (english) title = fmt::format("New folder in “{}”", path_of(*create->parent_id));
        else title = fmt::format("在「{}」中新建文件夹", path_of(*create->parent_id));
    } else if (const auto* rename = std::get_if<FolderEdit::Rename>(&ws.folder_edit->mode)) {
        title = english ? fmt::format("Rename “{}”", path_of(rename->folder_id))
                        : fmt::format("重命名「{}」", path_of(rename->folder_id));
    } else if (const auto* remove = std::get_if<FolderEdit::Delete>(&ws.folder_edit->mode)) {
        deleting = true;
        title = english ? fmt::format("Delete the folder “{}”?", path_of(remove->folder_id))
                        : fmt::format("删除文件夹「{}」？", path_of(remove->folder_id));
    }
    auto panel = kit::div()
                     .id("folder-editor")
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
    if (deleting) panel.child(kit::text(panes.delete_folder_hint).text_xs().text_color(theme.muted_text));
    else panel.child(kit::text_input(ws.folder_name_input).id("folder-name").disabled(ws.folder_busy));
    if (ws.folder_error) panel.child(kit::text(*ws.folder_error).id("folder-error").text_xs().text_color(theme.danger));
    panel.child(kit::div()
                    .flex_row()
                    .justify_end()
                    .gap_px(6)
                    .child(kit::button("folder-cancel", ws.texts->cancel)
                               .variant(kit::ButtonVariant::flat)
                               .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                                   w.cancel_folder_edit(wcx);
                               })))
                    .child(kit::button("folder-save", deleting ? panes.delete_folder_button : panes.folder_save)
                               .variant(deleting ? kit::ButtonVariant::destructive : kit::ButtonVariant::suggested)
                               .disabled(ws.folder_busy)
                               .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                                   w.manage_folder(wcx);
                               }))));
    return panel;
}

Element folder_tree(Workspace& ws, const kit::Theme& theme, Context<Workspace>& cx) {
    auto tree = kit::div().id("folders").flex_col().flex_1().min_h_0().overflow_y_scroll().px_px(8).gap_px(1);
    // One entry shows as current: the Scheduled pane takes it from the folder or view listed.
    const bool later = ws.pane == ReaderPane::Later;
    const bool listing = !ws.search && !ws.starred_view && !later;
    for (std::size_t i = 0; i < ws.folders.size(); ++i) {
        const Folder& folder = ws.folders[i];
        const bool active = listing && ws.current_folder == folder.id;
        const float indent = 10 + 14 * static_cast<float>(std::min(folder.depth, deepest_indent));
        auto row = sidebar_row(kit::div().id("folder", i), workspace::folder_role_icon(folder.role),
                               workspace::folder_display_name(*ws.texts, folder), indent, active, theme);
        if (const auto count = shown_count(folder); count != 0) row.child(count_pill(count, active, theme));
        row.on_click(cx.listener([id = folder.id](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
            w.open_folder(id, wcx);
            wcx.focus(w.focus_handle);
            wcx.notify();
        }));
        // Only rows dragged inside this program carry the payload: nothing another program drops moves mail.
        row.on_drop<workspace::DraggedThreads>([weak = cx.weak_entity(), id = folder.id](
                                                   const workspace::DraggedThreads& dragged, kit::Window& window) {
            weak.update_in(&window, [&](Workspace& w, Context<Workspace>& wcx) { w.drop_on_folder(dragged, id, wcx); });
        });
        tree.child(kit::context_menu(
            std::move(row), cx.menu_builder([id = folder.id](Workspace&, kit::Window& window, Context<Workspace>& wcx) {
                return workspace::folder_context_menu({}, wcx.weak_entity(), id, window, wcx);
            })));
        if (folder.role == FolderRole::Inbox) {
            auto starred = sidebar_row(kit::div().id("starred"), "icons/star.svg", ws.texts->starred, 10,
                                       ws.starred_view && !ws.search && !later, theme);
            starred.on_click(
                cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) { w.show_starred(wcx); }));
            tree.child(std::move(starred));
        }
    }
    if (ws.folder_edit) {
        tree.child(folder_editor(ws, theme, cx));
    } else {
        tree.child(kit::div().flex_row().flex_none().pt_px(6).child(
            kit::button("new-folder", i18n::pane_texts(*ws.texts).new_folder)
                .icon("icons/folder-plus.svg")
                .variant(kit::ButtonVariant::flat)
                .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                    w.start_folder_edit(FolderEdit{FolderEdit::New{}}, wcx);
                }))));
    }
    auto later_row =
        sidebar_row(kit::div().id("later").mt_px(6), "icons/alarm-clock.svg", ws.texts->scheduled, 10, later, theme);
    if (const auto count = ws.scheduled.size() + ws.snoozes.size(); count != 0)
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
    if (selected) button.bg(theme.selection);
    else button.hover_bg(theme.hover);
    return button;
}

// The offered release, between the folders and the footer; nothing without an offer.
std::optional<Element> release_offer(const Workspace& ws, const kit::Theme& theme, Context<Workspace>& cx) {
    const workspace::UpdateState* state = workspace::find_update_state(cx.app());
    if (!state || !state->available) return std::nullopt;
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
                   .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                       if (kit::Window* window = wcx.window()) w.start_update(*window, wcx);
                   })));
}

Element sidebar_footer(Workspace& ws, const kit::Theme& theme, Context<Workspace>& cx) {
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
        .child(
            footer_button("settings", "icons/settings.svg", ws.texts->settings, ws.pane == ReaderPane::Settings, theme)
                .on_click(cx.listener(
                    [](Workspace& w, const kit::Click&, Context<Workspace>& wcx) { w.toggle_settings_pane(wcx); })))
        .child(kit::div().flex_1())
        .child(footer_button("sign-out", "icons/log-out.svg", ws.texts->sign_out, false, theme)
                   .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                       w.sign_out_from_sidebar(wcx);
                   })));
}

}  // namespace

std::string Workspace::folder_display_name(const i18n::Texts& table, const Folder& folder) {
    return workspace::folder_display_name(table, folder);
}

std::string Workspace::folder_path_label(const Folder& folder) const {
    return workspace::folder_path_label(folders, *texts, folder);
}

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
    return std::move(sidebar).child(sidebar_footer(*this, theme, cx));
}

void Workspace::open_account_menu(kit::Window& shown_in, Context<Workspace>& cx) {
    workspace::AccountMenuData data{workspace::indexed_account_rows(accounts), cx.weak_entity(), "Ctrl+", own_index,
                                    std::string(i18n::pane_texts(*texts).add_mailbox)};
    shown_in.open_menu(workspace::account_menu_items({}, data), kit::MenuAnchor{"accounts", {}});
}

void Workspace::open_later_pane(Context<Workspace>& cx) {
    pane = ReaderPane::Later;
    workspace::load_later_lists(*this, cx);
    cx.notify();
}

void Workspace::toggle_settings_pane(Context<Workspace>& cx) {
    pane = pane == ReaderPane::Settings ? ReaderPane::Reader : ReaderPane::Settings;
    cx.notify();
}

void Workspace::sign_out_from_sidebar(Context<Workspace>& cx) { sign_out(cx); }

// ---- The root view's parts ----

void Workspace::sync_before_render() {
    offline = client && client->from_cache.load(std::memory_order_relaxed);
    if (pane != ReaderPane::Source) {
        source_task.reset();
        reading.source.reset();
    }
}

std::optional<Element> Workspace::render_undo_strip(const kit::Theme& theme, Context<Workspace>& cx) {
    const auto now = cx.executor().now();
    std::string label;
    if (undo_send)
        label = workspace::undo_send_countdown(*texts, workspace::undo_send_seconds(undo_send->deadline, now));
    else if (pending_undo && now < pending_undo->deadline) label = std::string(pending_undo->text.view());
    else return std::nullopt;
    // It stands above the sidebar's footer, taking room of its own, so that it covers none of
    // the footer's buttons.
    return kit::div()
        .id("undo-strip")
        .flex_none()
        .mx_px(12)
        .mb_px(8)
        .flex_row()
        .items_center()
        .gap_px(10)
        .px_px(12)
        .py_px(6)
        .rounded_px(8)
        .shadow()
        .bg(theme.background)
        .border_px(1)
        .border_color(theme.border)
        .text_sm()
        .child(kit::text(label).id("undo-text"))
        .child(kit::button("undo", fmt::format("{} (Z)", texts->undo_button))
                   .variant(kit::ButtonVariant::flat)
                   .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                       w.undo(wcx);
                       // The strip goes with its button: the list keys apply again at once.
                       wcx.focus(w.focus_handle);
                   })));
}

Element Workspace::render_pane_header(std::string_view title, const kit::Theme& theme, Context<Workspace>& cx) {
    return kit::div()
        .flex_row()
        .flex_none()
        .items_center()
        .gap_px(8)
        .px_px(16)
        .py_px(10)
        .border_b_px(1)
        .border_color(theme.border)
        .child(kit::div().flex_1().min_w_0().text_lg().font_semibold().child(kit::text(title).truncate()))
        .child(kit::button("close-pane", texts->close)
                   .variant(kit::ButtonVariant::flat)
                   .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                       w.pane = ReaderPane::Reader;
                       wcx.focus(w.focus_handle);
                       wcx.notify();
                   })));
}

// ---- Folder management ----

namespace {

// A folder job that gave no value lets the editor be used again.
void free_folder_editor(Workspace& ws, Context<Workspace>& cx) {
    ws.folder_busy = false;
    cx.notify();
}

}  // namespace

void Workspace::subscribe_folder_name_input(Context<Workspace>& cx) {
    folder_name_subscription = cx.subscribe<kit::InputEvent>(
        folder_name_input, [](Workspace& ws, const kit::InputEvent& event, Context<Workspace>& wcx) {
            if (event.kind == kit::InputEvent::Kind::submitted) ws.manage_folder(wcx);
        });
}

void Workspace::start_folder_edit(FolderEdit mode, Context<Workspace>& cx) {
    std::string initial;
    if (const auto* rename = std::get_if<FolderEdit::Rename>(&mode.mode))
        if (const Folder* f = folder_by_id(rename->folder_id)) initial = f->name;
    const bool deleting = std::holds_alternative<FolderEdit::Delete>(mode.mode);
    folder_edit = std::move(mode);
    folder_error.reset();
    kit::set_input_text(folder_name_input, std::move(initial));
    if (!deleting) cx.focus(folder_name_input.read().focus_handle());
    cx.notify();
}

void Workspace::cancel_folder_edit(Context<Workspace>& cx) {
    folder_edit.reset();
    folder_error.reset();
    cx.focus(focus_handle);
    cx.notify();
}

void Workspace::manage_folder(Context<Workspace>& cx) {
    if (!folder_edit || folder_busy) return;
    const auto& panes = i18n::pane_texts(*texts);
    if (const auto* remove = std::get_if<FolderEdit::Delete>(&folder_edit->mode)) {
        std::string id = remove->folder_id;
        if (std::ranges::any_of(folders, [&](const Folder& f) { return f.parent_id == id; })) {
            folder_error = std::string(panes.folder_has_subfolders);
            cx.notify();
            return;
        }
        std::optional<std::string> trash;
        if (const Folder* f = folder_with_role(FolderRole::Trash)) trash = f->id;
        folder_busy = true;
        spawn_blocking_then(
            client, window, cx, [id, trash](jmap::JmapClient& c) { return jobs::delete_folder_job(c, id, trash); },
            [id](Workspace& ws, jobs::CountResult outcome, kit::Window& win, Context<Workspace>& wcx) {
                ws.apply_folder_deleted(std::move(outcome), id, win, wcx);
            },
            free_folder_editor)
            .detach();
        cx.notify();
        return;
    }
    std::optional<std::string> parent, edited;
    if (const auto* create = std::get_if<FolderEdit::New>(&folder_edit->mode)) {
        parent = create->parent_id;
    } else if (const auto* rename = std::get_if<FolderEdit::Rename>(&folder_edit->mode)) {
        edited = rename->folder_id;
        if (const Folder* f = folder_by_id(rename->folder_id)) parent = f->parent_id;
    }
    auto name = workspace::validate_folder_name(folder_name_input.read().text(), folders, parent, edited);
    if (!name) {
        folder_error = std::string(workspace::folder_name_error_text(panes, name.error()));
        cx.notify();
        return;
    }
    folder_busy = true;
    std::string success(edited ? panes.folder_renamed : panes.folder_created);
    spawn_blocking_then(
        client, window, cx,
        [name = std::move(*name), edited, parent](jmap::JmapClient& c) {
            return jobs::save_folder_job(c, name, edited, parent);
        },
        [success = std::move(success)](Workspace& ws, jobs::SavedFolderResult outcome, kit::Window& win,
                                       Context<Workspace>& wcx) {
            ws.apply_folder_saved(std::move(outcome), success, win, wcx);
        },
        free_folder_editor)
        .detach();
    cx.notify();
}

void Workspace::apply_folder_saved(jobs::SavedFolderResult outcome, const std::string& success, kit::Window& shown_in,
                                   Context<Workspace>& cx) {
    folder_busy = false;
    if (outcome) {
        folder_edit.reset();
        shown_in.push_toast(kit::success_toast(success));
        load_folders(false, cx);
        if (*outcome) {
            open_folder(**outcome, cx);
            cx.focus(focus_handle);
        }
    } else {
        folder_error = workspace::folder_error_text(*texts, outcome.error());
    }
    cx.notify();
}

void Workspace::apply_folder_deleted(jobs::CountResult outcome, const std::string& folder_id, kit::Window& shown_in,
                                     Context<Workspace>& cx) {
    folder_busy = false;
    if (outcome) {
        folder_edit.reset();
        shown_in.push_toast(kit::success_toast(workspace::folder_deleted_text(i18n::pane_texts(*texts), *outcome)));
        if (current_folder == folder_id) {
            current_folder.reset();
            open_inbox(cx);
        }
    } else {
        folder_error = workspace::folder_error_text(*texts, outcome.error());
    }
    load_folders(false, cx);
    cx.notify();
}

void Workspace::mark_folder_read(const std::string& folder_id, Context<Workspace>& cx) {
    std::shared_ptr<ChangesInFlight::Hold> hold;
    if (current_folder == folder_id && !search && !starred_view) {
        for (auto& row : rows) row.unread = false;
        hold = begin_list_change();
    }
    spawn_blocking_then(
        client, window, cx, [folder_id](jmap::JmapClient& c) { return jobs::mark_folder_read_job(c, folder_id); },
        [hold](Workspace& ws, jobs::CountResult outcome, kit::Window& win, Context<Workspace>& wcx) {
            ws.apply_folder_marked_read(std::move(outcome), hold.get(), win, wcx);
        },
        [hold](Workspace& ws, Context<Workspace>& wcx) {
            if (hold) ws.end_list_change(*hold, wcx);
        })
        .detach();
    cx.notify();
}

void Workspace::apply_folder_marked_read(jobs::CountResult outcome, ChangesInFlight::Hold* hold, kit::Window& shown_in,
                                         Context<Workspace>& cx) {
    if (hold) end_list_change(*hold, cx);
    else ++list_generation;
    if (outcome) shown_in.push_toast(kit::success_toast(workspace::folder_marked_read_text(*texts, *outcome)));
    else notify_mail_error(outcome.error(), shown_in, cx);
    refresh(cx);
}

void Workspace::apply_folder_emptied(jobs::CountResult outcome, const std::string& folder_id, kit::Window& shown_in,
                                     Context<Workspace>& cx) {
    empty_task.reset();
    if (outcome) shown_in.push_toast(kit::success_toast(workspace::folder_emptied_text(*texts, *outcome)));
    else notify_mail_error(outcome.error(), shown_in, cx);
    if (!search && !starred_view && current_folder == folder_id) {
        clear_list(cx);
        load_list(cx);
    }
    load_folders(false, cx);
    cx.notify();
}

}  // namespace velmor::ui

namespace velmor::ui::workspace {

kit::Menu folder_context_menu(kit::Menu menu, const kit::WeakEntity<Workspace>& weak, const std::string& folder_id,
                              kit::Window&, kit::Context<Workspace>&) {
    const auto live = weak.upgrade();
    if (!live) return menu;
    const Workspace& ws = live.read();
    const Folder* folder = ws.folder_by_id(folder_id);
    if (!folder) return menu;
    const auto& panes = i18n::pane_texts(*ws.texts);
    const auto edit = [&](FolderEdit mode) {
        return [weak, mode](kit::Window& window) {
            weak.update_in(&window, [&](Workspace& w, kit::Context<Workspace>& cx) { w.start_folder_edit(mode, cx); });
        };
    };
    menu.item("new-subfolder", std::string(panes.new_subfolder), edit(FolderEdit{FolderEdit::New{folder_id}}),
              "icons/folder-plus.svg");
    const bool keeps_snoozes = !folder->parent_id && folder->name == snoozed_folder_name;
    if (folder->role == FolderRole::Custom && !keeps_snoozes) {
        menu.item("rename-folder", std::string(panes.rename), edit(FolderEdit{FolderEdit::Rename{folder_id}}));
        menu.item("delete-folder", std::string(panes.delete_folder_button),
                  edit(FolderEdit{FolderEdit::Delete{folder_id}}), "icons/trash.svg");
    }
    if (folder->unread_emails > 0) {
        if (menu.items.empty() || menu.items.back().kind != kit::MenuItem::Kind::separator) menu.separator();
        menu.item(
            "mark-folder-read", std::string(panes.mark_all_read),
            [weak, folder_id](kit::Window& window) {
                weak.update_in(&window,
                               [&](Workspace& w, kit::Context<Workspace>& cx) { w.mark_folder_read(folder_id, cx); });
            },
            "icons/mail-open.svg");
    }
    return menu;
}

}  // namespace velmor::ui::workspace
