/*
 * Builds the settings pane as a tree of elements from the workspace's settings, its pane and
 * WebMail state, and the update state. The section functions keep nothing between renders: a click
 * runs a handler that changes the workspace, and the next render shows the result.
 * render_settings_pane stacks the sections, and small helpers give them the same buttons, rows and
 * hint texts. What a section shows or locks is decided from flags such as a running save or
 * connection, so those flags must be right before the pane is drawn.
 */
#include "ui/workspace/settings_view.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "cache.h"
#include "config.h"
#include "dovrel.h"
#include "platform/unicode.h"
#include "proxy.h"
#include "ui/kit/input.h"
#include "ui/workspace.h"
#include "ui/workspace/panes.h"
#include "ui/workspace/settings_pane.h"
#include "ui/workspace/update.h"
#include "update.h"
#include "when.h"

namespace velmor::ui::workspace {

using kit::Element;
using Cx = kit::Context<Workspace>;
using Kind = ProxyChoice::Kind;

namespace {

// Serves texts written in place in this code instead of in the text tables. A language other than
// English gets the Chinese text.
std::string_view pick(const i18n::Texts& texts, std::string_view english, std::string_view chinese) {
    return i18n::english(texts) ? english : chinese;
}

// Adapts an action on the workspace to a click listener. The listener is handed the workspace at
// the time of the click, so an action need not capture it, only plain values such as a delay.
template <class F>
kit::Handler<kit::Click> on_click(Cx& cx, F act) {
    return cx.listener([act](Workspace& ws, const kit::Click&, Cx& wcx) { act(ws, wcx); });
}

// For what needs the window the click came from; a click without one does nothing.
template <class F>
kit::Handler<kit::Click> on_click_in_window(Cx& cx, F act) {
    return cx.listener([act](Workspace& ws, const kit::Click&, Cx& wcx) {
        if (kit::Window* window = wcx.window()) act(ws, *window, wcx);
    });
}

// The minimum width of zero lets the text shrink with a narrow pane instead of holding its row
// wide.
Element explanation(std::string_view text, const kit::Theme& theme) {
    return kit::text(text).text_xs().text_color(theme.muted_text).min_w_0();
}

Element button_row() { return kit::div().flex_row().flex_wrap().items_center().gap_rem(0.25).min_w_0(); }
// A narrow pane puts a labelled input and its button on a line of their own below the label,
// so the input keeps room to read what is typed.
Element input_row() { return kit::div().flex_row().flex_wrap().items_center().gap_rem(0.5).min_w_0(); }
// The floor, in pixels, for inputs that otherwise take the remaining width. Beside a 140-pixel
// label an input needs 340 pixels plus the gap; in a row of 300 it moves to the next line.
constexpr float smallest_input_width = 200;
Element group() { return kit::div().flex_col().gap_rem(0.5).min_w_0(); }
Element setting_button(std::string id, std::string_view label) { return kit::button(std::move(id), label).small(); }
// The fixed width that does not shrink keeps inputs in different rows starting at the same place.
Element field_label(std::string_view text) { return kit::text(text).text_sm().w_px(140).flex_none(); }

// A button that shows whether its choice holds, and acts on a click.
template <class F>
Element choice_button(std::string id, std::string_view label, bool chosen, Cx& cx, F act) {
    // The button holds no state of its own. `chosen` is worked out at each render, so a click
    // shows only after the handler has changed the setting and the pane is drawn again.
    return setting_button(std::move(id), label).selected(chosen).on_click(on_click(cx, std::move(act)));
}

Element undo_section(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    return group()
        .child(pane_heading(ws.texts->undo_send, theme))
        .child(explanation(ws.texts->undo_send_hint, theme))
        .child(button_row().children(undo_delay_choices(ws, cx)));
}

// The two choice buttons stay usable while the text is locked, because they change workspace
// settings and not the identity. The empty growing element between them and the save button pushes
// the latter to the far end of the row.
Element signature_section(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& t = *ws.texts;
    // Locks the text area and the save button together. During a save this keeps the text from
    // changing under it and stops a second save; without an identity there is nothing to save to.
    // Only a running save also shows the button as busy.
    const bool locked = ws.settings_pane.signature_saving || !ws.settings_pane.signature_identity;
    return group()
        .child(pane_heading(t.signature, theme))
        .child(explanation(t.signature_hint, theme))
        .child(kit::div()
                   .flex_col()
                   .h_px(110)
                   .p_rem(0.5)
                   .border_px(1)
                   .border_color(theme.border)
                   .rounded_px(6)
                   .child(kit::text_area(ws.settings_pane.signature_input)
                              .id("signature-input")
                              .size_full()
                              .disabled(locked)))
        .child(button_row()
                   .child(choice_button("signature-new", t.signature_in_new, ws.settings.signature_new, cx,
                                        [](Workspace& w, Cx& c) { toggle_signature_new(w, c); }))
                   .child(choice_button("signature-reply", t.signature_in_replies, ws.settings.signature_reply, cx,
                                        [](Workspace& w, Cx& c) { toggle_signature_reply(w, c); }))
                   .child(kit::div().flex_1())
                   .child(setting_button("signature-save", t.save_signature)
                              .emphasised()
                              .disabled(locked)
                              .busy(ws.settings_pane.signature_saving)
                              .on_click(on_click_in_window(cx, [](Workspace& w, kit::Window& window, Cx& c) {
                                  save_signature(w, window, c);
                              }))));
}

// Two buttons stand for one flag, so exactly one is chosen. Each sets its own value instead of
// flipping the flag, so a click on the chosen one leaves the setting as it is.
Element images_section(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& t = *ws.texts;
    return group()
        .child(pane_heading(t.remote_images, theme))
        .child(explanation(t.remote_images_hint, theme))
        .child(button_row()
                   .child(choice_button("images-auto", t.load_automatically, !ws.settings.remote_images_ask, cx,
                                        [](Workspace& w, Cx& c) { choose_remote_images_ask(w, false, c); }))
                   .child(choice_button("images-ask", t.ask_first, ws.settings.remote_images_ask, cx,
                                        [](Workspace& w, Cx& c) { choose_remote_images_ask(w, true, c); })));
}

// Gives at most one line, the most urgent first: an error, then the note about a saved change,
// then the system's proxy. If a change was saved and a later address is refused, the error hides
// the note; once set_proxy or open_manual_proxy clears the error, the note shows again, since
// neither of them clears proxy_saved. A direct or manual choice with neither flag gives no line.
std::optional<Element> proxy_line(const Workspace& ws, Kind shown, const kit::Theme& theme) {
    if (ws.settings_pane.proxy_error)
        return explanation(*ws.settings_pane.proxy_error, theme).id("proxy-line").text_color(theme.danger);
    if (ws.settings_pane.proxy_saved)
        return explanation(ws.texts->proxy_saved, theme).id("proxy-line").text_color(theme.warning);
    if (shown == Kind::System && !ws.settings_pane.proxy_manual)
        return explanation(system_proxy_line(*ws.texts, ws.settings_pane.system_proxy_text), theme).id("proxy-line");
    return std::nullopt;
}

// Two sources decide which button is chosen: the saved setting and proxy_manual, which says that
// the manual row is open. With an empty setting and the row just opened, the system button gives
// way to the manual one although nothing has been saved yet. The manual button looks at the flag
// alone, so a saved manual address needs proxy_manual to be true, or no button would show as
// chosen.
Element proxy_section(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& t = *ws.texts;
    const Kind shown = shown_proxy_choice(ws.settings.proxy);
    auto section =
        group()
            .child(pane_heading(t.network_proxy, theme))
            .child(explanation(t.network_proxy_hint, theme))
            .child(button_row()
                       .child(choice_button("proxy-system", t.use_system_proxy,
                                            shown == Kind::System && !ws.settings_pane.proxy_manual, cx,
                                            [](Workspace& w, Cx& c) {
                                                set_proxy(w, {Kind::System, {}}, c);
                                            }))
                       .child(choice_button("proxy-direct", t.no_proxy,
                                            shown == Kind::Direct && !ws.settings_pane.proxy_manual, cx,
                                            [](Workspace& w, Cx& c) {
                                                set_proxy(w, {Kind::Direct, {}}, c);
                                            }))
                       .child(choice_button("proxy-manual", t.manual_proxy, ws.settings_pane.proxy_manual, cx,
                                            [](Workspace& w, Cx& c) { open_manual_proxy(w.settings_pane, c); })));
    // The input exists only while the manual row is open. Its button and Enter in the input both
    // end in save_manual_proxy, so the two ways cannot differ.
    if (ws.settings_pane.proxy_manual) {
        section.child(
            input_row()
                .child(kit::text_input(ws.settings_pane.proxy_input).id("proxy-input").flex_1().min_w_0())
                .child(setting_button("proxy-save", t.save).emphasised().on_click(on_click(cx, [](Workspace& w, Cx& c) {
                    save_manual_proxy(w, c);
                }))));
    }
    if (auto line = proxy_line(ws, shown, theme)) section.child(std::move(*line));
    return section;
}

// The order of the tests matters: both the client and its cache can be absent, and a cache that
// exists can still be turned off.
bool offline_cache_usable(const Workspace& ws) {
    return ws.client && ws.client->offline_cache && ws.client->offline_cache->enabled();
}

// The keep-offline button changes later than the other two: its handler writes the file and sends
// an event, and the button follows once the workspace's own setting has been updated in answer.
Element notifications_and_offline(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& p = i18n::pane_texts(*ws.texts);
    auto part =
        group()
            .child(pane_heading(p.notifications, theme))
            .child(explanation(p.notifications_hint, theme))
            .child(button_row()
                       .child(choice_button("notify-new-mail", p.notify_new_mail_label, ws.settings.notify_new_mail, cx,
                                            [](Workspace& w, Cx& c) { toggle_notify_new_mail(w, c); }))
                       .child(choice_button("unread-badge", p.unread_badge_label, ws.settings.unread_badge, cx,
                                            [](Workspace& w, Cx& c) { toggle_unread_badge(w, c); })))
            .child(explanation(ws.live.connected ? p.live_connected : p.live_disconnected, theme).id("live-line"))
            .child(pane_heading(p.reading_offline, theme))
            .child(explanation(p.reading_offline_hint, theme))
            .child(button_row().child(choice_button("keep-offline", p.keep_offline_label, ws.settings.keep_offline, cx,
                                                    [](Workspace& w, Cx& c) { toggle_keep_offline(w, c); })));
    // The setting alone does not mean that mail is kept, so a warning shows when it is on without
    // a usable cache. The flag picks the reason: either it starts with the next sign-in, or there
    // is no keychain. With the setting off there is nothing to warn about.
    if (ws.settings.keep_offline && !offline_cache_usable(ws)) {
        part.child(
            explanation(ws.offline_from_next_sign_in ? p.offline_from_next_sign_in : p.no_keychain_offline, theme)
                .id("offline-note")
                .text_color(theme.warning));
    }
    return part;
}

// The button for a manual check needs the window of the click, while the choice beside it only
// changes a setting. Busy follows update_checking, so it marks a manual check.
Element updates_part(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& p = i18n::pane_texts(*ws.texts);
    auto part =
        group()
            .child(pane_heading(p.updates_title, theme))
            .child(explanation(
                fmt::format("{}{}", pick(*ws.texts, "This is version ", "当前版本 "), update::running_version), theme))
            .child(kit::div()
                       .flex_row()
                       .items_center()
                       .gap_rem(0.25)
                       .child(setting_button("check-updates", p.check_for_updates)
                                  .busy(ws.settings_pane.update_checking)
                                  .on_click(on_click_in_window(cx,
                                                               [](Workspace& w, kit::Window& window, Cx& c) {
                                                                   check_for_updates(w.settings_pane, window, c);
                                                               })))
                       .child(choice_button("check-updates-auto", p.check_at_start, ws.settings.check_updates, cx,
                                            [](Workspace& w, Cx& c) { toggle_check_updates(w, c); })));
    const UpdateState* state = find_update_state(cx.app());
    // Claims to be up to date only when a newest version is known and no update is available.
    // Before any result, and when an update is available, the line is left out.
    if (state && state->newest && !state->available) part.child(explanation(p.up_to_date, theme).id("newest-line"));
    return part;
}

// Joins the smaller sections into one group. The receipt checkbox hands its new state to the
// handler, which stores it as given, so unlike the toggles it does not depend on the earlier
// value. The mail-app button goes through the window variant because its result is shown as a
// toast.
Element further_settings(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& p = i18n::pane_texts(*ws.texts);
    const auto& x = i18n::extra_texts(*ws.texts);
    return group()
        .child(notifications_and_offline(ws, theme, cx))
        .child(updates_part(ws, theme, cx))
        .child(pane_heading(x.read_receipts, theme))
        .child(kit::checkbox("receipt-default", ws.settings.read_receipt_request)
                   .label(x.request_receipt_default)
                   .text_sm()
                   .self_start()
                   .on_toggle(
                       cx.listener([](Workspace& w, const bool& on, Cx& c) { set_read_receipt_request(w, on, c); })))
        .child(explanation(x.read_receipts_hint, theme))
        .child(pane_heading(p.rules_title, theme))
        .child(explanation(p.rules_hint, theme))
        .child(button_row().child(setting_button("open-rules", p.open_rules)
                                      .on_click(on_click(cx, [](Workspace& w, Cx& c) { open_rules_pane(w, c); }))))
        .child(pane_heading(p.default_mail_app, theme))
        .child(explanation(p.default_mail_app_hint, theme))
        .child(button_row().child(setting_button("default-mail-app", p.make_default_mail_app)
                                      .on_click(on_click_in_window(cx, [](Workspace&, kit::Window& window, Cx& c) {
                                          open_default_app_settings(window, c);
                                      }))));
}

// Needs a connected WebMail client, which it reads without a test; webmail_section calls it only
// when there is one. Each language has its whole sentence, with the device first and the end of
// the session second, so a change to the arguments must be made in both.
std::string connected_line(const Workspace& ws) {
    const bool english = i18n::english(*ws.texts);
    const std::string device = dovrel::device_name();
    const std::string until = when::full_date_time(ws.webmail.client->expires_at, english);
    if (english)
        return fmt::format(
            "Connected as “{}” until {}. It is listed under Signed-in sessions in WebMail, where it can "
            "be signed out.",
            device, until);
    return fmt::format("已作为「{}」连接，有效期到 {}。可以在 WebMail 的「已登录的会话」里退出。", device, until);
}

// One place in the row serves three states. A client means connected and offers to disconnect,
// whatever the other flags say; otherwise the button connects, and while an attempt runs it is
// disabled and busy, so a second click cannot start another. Connecting uses the same handler as
// Enter in the address and password inputs.
Element webmail_button(const Workspace& ws, Cx& cx) {
    const auto& t = *ws.texts;
    if (ws.webmail.client)
        return setting_button("webmail-disconnect", t.disconnect).on_click(on_click(cx, [](Workspace& w, Cx& c) {
            on_webmail_disconnect(w, c);
        }));
    return setting_button("webmail-connect", ws.webmail.connecting ? t.connecting : t.connect)
        .emphasised()
        .disabled(ws.webmail.connecting)
        .busy(ws.webmail.connecting)
        .on_click(on_click(cx, [](Workspace& w, Cx& c) { submit_webmail_connect(w, c); }));
}

// Asks for either the mailbox password or a verification code. Whatever is not the password prompt
// is drawn as the code prompt, so the caller must leave out the state without a prompt. While an
// attempt runs, both the input and the cancel button are disabled. The card has no submit button
// of its own.
Element prompt_card(const Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& t = *ws.texts;
    const bool password = ws.webmail.prompt == WebmailPrompt::Password;
    // The password input grows with the row but not below the smallest width; the code input,
    // which takes digits, stays at 120 pixels.
    auto input =
        password
            ? kit::text_input(ws.webmail.password_input).id("webmail-password").flex_1().min_w_px(smallest_input_width)
            : kit::text_input(ws.webmail.code_input).id("webmail-code").w_px(120).flex_none();
    return group()
        .id("webmail-prompt")
        .p_rem(0.75)
        .border_px(1)
        .border_color(theme.border)
        .rounded_px(8)
        .child(explanation(password ? t.app_password_note : t.verification_code_hint, theme))
        .child(
            input_row()
                .child(field_label(password ? t.mailbox_password : t.verification_code))
                .child(std::move(input).disabled(ws.webmail.connecting))
                .child(setting_button("webmail-prompt-cancel", t.cancel)
                           .disabled(ws.webmail.connecting)
                           .on_click(on_click(cx, [](Workspace& w, Cx& c) { cancel_webmail_prompt(w.webmail, c); }))));
}

// Without a client the section can show the prompt card; with one it shows the connection line
// instead. The notice depends on neither and can stand beside both.
Element webmail_section(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& t = *ws.texts;
    const auto& wm = ws.webmail;
    // The address cannot be edited during an attempt, while connected, or while a code is awaited,
    // so the code is entered for the same address it was requested for. While the password is
    // asked for, the address can still be corrected.
    const bool address_locked = wm.connecting || wm.client || wm.prompt == WebmailPrompt::Code;
    auto section = group()
                       .child(pane_heading(t.webmail_title, theme))
                       .child(explanation(t.webmail_hint, theme))
                       .child(input_row()
                                  .child(field_label(t.webmail_address))
                                  .child(kit::text_input(wm.address_input)
                                             .id("webmail-address")
                                             .flex_1()
                                             .min_w_px(smallest_input_width)
                                             .disabled(address_locked))
                                  .child(webmail_button(ws, cx)));
    // A prompt left over from signing in stays hidden once there is a client.
    if (!wm.client && wm.prompt != WebmailPrompt::None) section.child(prompt_card(ws, theme, cx));
    if (wm.client) {
        section.child(explanation(connected_line(ws), theme).id("webmail-connected"));
        // The connection works here but was not saved, so the warning stands below the line that
        // says it is connected.
        if (!wm.session_saved)
            section.child(
                explanation(t.no_keychain_for_webmail, theme).id("webmail-keychain").text_color(theme.warning));
    }
    if (wm.notice) section.child(kit::text(*wm.notice).id("webmail-notice").text_sm().text_color(theme.danger));
    return section;
}

}  // namespace

// Reads back the string that set_proxy writes. After trimming, "  direct " counts as direct and a
// setting of spaces alone as the system's proxy. The order matters: "direct" is matched, in lower
// case only, before the text is tried as an address.
ProxyChoice::Kind shown_proxy_choice(std::string_view proxy_setting) {
    const std::string_view text = unicode::trim(proxy_setting);
    if (text.empty()) return Kind::System;
    if (text == "direct") return Kind::Direct;
    return proxy::normalize_proxy_url(text) ? Kind::Manual : Kind::System;
}

// With a saved delay that is not in the table, such as 7, no button is chosen, and the setting
// stays as it is until one is clicked.
std::vector<Element> undo_delay_choices(const Workspace& ws, Cx& cx) {
    std::vector<Element> buttons;
    for (const std::uint32_t delay : undo_delays) {
        // A delay of 10 reads "10 s" or "10 秒", and 0 takes the text for off instead of a number.
        const std::string label =
            delay == 0 ? std::string(ws.texts->off) : fmt::format("{}{}", delay, pick(*ws.texts, " s", " 秒"));
        // The buttons share one name, so the delay is added to the id to tell them apart. The
        // click captures the delay by value, because the loop is over long before anyone clicks.
        buttons.push_back(
            choice_button("undo-choice", label, delay == ws.settings.undo_seconds, cx, [delay](Workspace& w, Cx& c) {
                set_undo_seconds(w, delay, c);
            }).id("undo-choice", delay));
    }
    return buttons;
}

// An absent value also stands for a search that has not answered yet, since the proxy is found in
// the background; until then the line says that there is none.
std::string system_proxy_line(const i18n::Texts& texts, const std::optional<std::string>& proxy) {
    if (!proxy) return std::string(texts.no_system_proxy);
    return fmt::format("{}{}", pick(texts, "System proxy: ", "当前系统代理："), proxy::redact_proxy_url(*proxy));
}

// The body takes the height that is left and may shrink below its content, which is what makes it
// scroll instead of stretching the pane.
Element render_settings_pane(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    auto body = kit::div()
                    .id("settings-scroll")
                    .flex_col()
                    .flex_1()
                    .min_h_0()
                    .overflow_y_scroll()
                    .pl_rem(1.5)
                    .pr_rem(1.5)
                    .pb_rem(1.5)
                    .gap_rem(0.5)
                    .child(undo_section(ws, theme, cx))
                    .child(signature_section(ws, theme, cx))
                    .child(images_section(ws, theme, cx))
                    .child(proxy_section(ws, theme, cx))
                    .child(further_settings(ws, theme, cx))
                    .child(webmail_section(ws, theme, cx));
    // The header and the toast strip are siblings of the scrolling body, so they stay in place
    // while the settings move.
    return pane_root("settings-pane", ws)
        .child(ws.render_pane_header(ws.texts->settings, theme, cx))
        .child(sideways("settings-sideways", std::move(body)))
        .child(kit::toast_strip().id("settings-toasts"));
}

}  // namespace velmor::ui::workspace
