#include "ui/workspace.h"

#include <fmt/format.h>

#include "config.h"
#include "ui/actions.h"
#include "ui/brand.h"

namespace velmor::ui {

namespace {

using kit::Context;
using kit::Element;

std::string recipients_text(const std::vector<model::EmailAddress>& to) {
    std::string out;
    for (const auto& address : to) {
        if (!out.empty()) out += ", ";
        out += address.email;
    }
    return out;
}

template <class A>
void on_account_action(Element& root, std::size_t index, Context<Workspace>& cx) {
    root.on_action<A>(cx.handler([index](Workspace& ws, Context<Workspace>& wcx) { ws.select_account(index, wcx); }));
}

}  // namespace

Workspace::Workspace(std::shared_ptr<jmap::JmapClient> mailbox, const i18n::Texts& table, Context<Workspace>&)
    : client(std::move(mailbox)), texts(&table) {
    const auto settings = config::Settings::load();
    unread_badge = settings.unread_badge;
    keep_offline = settings.keep_offline;
    remote_images_ask = settings.remote_images_ask;
}

void Workspace::set_accounts(std::vector<AccountRow> rows, std::size_t own, Context<Workspace>& cx) {
    if (rows == accounts && own == own_index) return;
    accounts = std::move(rows);
    own_index = own;
    cx.notify();
}

void Workspace::set_visible(bool shown, Context<Workspace>& cx) {
    visible = shown;
    if (visible) cx.focus(focus_);
    cx.notify();
}

void Workspace::run_pending_refresh(Context<Workspace>& cx) { cx.notify(); }

void Workspace::flush_window_requests(Context<Workspace>&) {}

void Workspace::open_composer(compose::ComposeDraft draft, Context<Workspace>& cx) {
    composer = std::move(draft);
    cx.notify();
}

void Workspace::set_unread_badge(bool on, Context<Workspace>& cx) {
    if (unread_badge == on) return;
    unread_badge = on;
    cx.notify();
}

void Workspace::offline_reading_switched(bool keep, Context<Workspace>& cx) {
    keep_offline = keep;
    offline_from_next_sign_in = true;
    cx.notify();
}

void Workspace::set_remote_images_ask(bool ask, Context<Workspace>& cx) {
    if (remote_images_ask == ask) return;
    remote_images_ask = ask;
    cx.notify();
}

void Workspace::select_account(std::size_t index, Context<Workspace>& cx) {
    if (index >= accounts.size() || index == own_index) return;
    cx.emit(WorkspaceEvent{WorkspaceEvent::SelectAccount{index}});
}

Element Workspace::render(kit::Window&, Context<Workspace>& cx) {
    const kit::Theme& theme = cx.theme();
    const auto& panes = i18n::pane_texts(*texts);

    auto sidebar = kit::div()
                       .id("sidebar")
                       .flex_col()
                       .w_px(240)
                       .h_full()
                       .p_rem(1)
                       .gap_rem(0.75)
                       .border_r_px(1)
                       .border_color(theme.border)
                       .child(kit::div().flex_row().items_center().gap_px(8).child(logo_mark(theme, 28)).child(wordmark(theme)));
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const auto& row = accounts[i];
        auto label = unread_badge && row.unread > 0 ? fmt::format("{} ({})", row.label, row.unread) : row.label;
        auto el = kit::div().id("account", i).flex_row().px_rem(0.5).py_rem(0.25).rounded_px(6).text_sm().cursor_pointer().child(
            kit::text(label).truncate());
        i == own_index ? el.bg(theme.selection) : el.hover_bg(theme.hover);
        el.on_click(cx.listener([i](Workspace& ws, const kit::Click&, Context<Workspace>& wcx) { ws.select_account(i, wcx); }));
        sidebar.child(std::move(el));
    }
    sidebar.child(kit::button("add-account", panes.add_mailbox).variant(kit::ButtonVariant::flat).on_click(cx.listener(
        [](Workspace&, const kit::Click&, Context<Workspace>& wcx) { wcx.emit(WorkspaceEvent{WorkspaceEvent::AddAccount{}}); })));
    sidebar.child(kit::button("sign-out", texts->sign_out).variant(kit::ButtonVariant::flat).on_click(cx.listener(
        [](Workspace&, const kit::Click&, Context<Workspace>& wcx) { wcx.emit(WorkspaceEvent{WorkspaceEvent::RemoveAccount{}}); })));

    auto main = kit::div().id("workspace-main").flex_1().min_w_0().flex_col().items_center().justify_center().gap_rem(0.5);
    main.child(kit::text(client ? client->login_email : std::string()).id("mailbox-address").text_lg().font_semibold());
    if (client && client->session_username != client->login_email)
        main.child(kit::text(client->session_username).text_sm().text_color(theme.muted_text));
    if (offline_from_next_sign_in) main.child(kit::text(panes.offline_from_next_sign_in).text_xs().text_color(theme.muted_text));
    if (composer) {
        main.child(kit::div()
                       .id("composer")
                       .flex_col()
                       .gap_rem(0.25)
                       .p_rem(1)
                       .w_px(420)
                       .border_px(1)
                       .border_color(theme.border)
                       .rounded_px(8)
                       .child(kit::text(fmt::format("{}: {}", texts->to_label, recipients_text(composer->to))).id("composer-to").text_sm())
                       .child(kit::text(composer->subject).id("composer-subject").text_sm().font_medium()));
    }

    auto root = kit::div()
                    .id("workspace")
                    .size_full()
                    .flex_row()
                    .bg(theme.background)
                    .key_context(workspace_context)
                    .track_focus(focus_)
                    .child(std::move(sidebar))
                    .child(std::move(main));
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
