/*
 * Builds the later pane and the popup that picks a time for a snooze or reminder. The pane turns
 * the items in the workspace's later state into rows, each a text block beside one button, and
 * chooses the line that stands in for an empty list. Nothing drawn here changes that state
 * directly: a click passes an id, a copied item or a chosen time to a handler, and the next render
 * shows the outcome.
 */
#include "ui/workspace/later_view.h"

#include <array>
#include <span>

#include "address_field.h"
#include "i18n.h"
#include "ui/workspace.h"
#include "ui/workspace/later.h"
#include "ui/workspace/panes.h"
#include "ui/workspace/scheduled_sends.h"
#include "ui/workspace/snoozes.h"

namespace velmor::ui::workspace {

using kit::Element;
using Cx = kit::Context<Workspace>;

namespace {

Element empty_line(std::string_view text, const kit::Theme& theme) {
    return kit::text(text).text_sm().text_color(theme.muted_text).py_rem(0.5);
}

// The block takes the row's free width, and its zero minimum width lets a long title be cut short
// instead of pushing the button out of the row.
Element later_row_block(std::string id, std::string_view title, std::string_view detail,
                        std::optional<std::string_view> note, const kit::Theme& theme) {
    auto block = kit::div()
                     .id(std::move(id))
                     .flex_col()
                     .flex_1()
                     .min_w_0()
                     .child(kit::text(title).text_sm().truncate())
                     .child(kit::text(detail).text_xs().text_color(theme.muted_text));
    if (note) block.child(kit::text(*note).text_xs().text_color(theme.warning));
    return block;
}

Element later_row(Element block, Element button) {
    return kit::div()
        .flex_row()
        .items_center()
        .gap_rem(0.75)
        .w_full()
        .min_w_0()
        .child(std::move(block))
        .child(std::move(button));
}

// The result views either the texts table or `subject` itself, so it must not outlive the item it
// was made from.
std::string_view title_or_placeholder(const Workspace& ws, const std::string& subject) {
    return subject.empty() ? ws.texts->no_subject : std::string_view(subject);
}

// One row per scheduled send, in stored order.
std::vector<Element> render_scheduled_list(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    std::vector<Element> rows;
    for (const auto& send : ws.later.scheduled) {
        const std::string recipients = address_field::format_address_list(send.to);
        std::string detail = i18n::scheduled_for_text(*ws.texts, local_time_text(ws, send.send_at));
        // Recipients R and time text T read "R · T"; with no recipients the time stands alone,
        // without a leading dot.
        if (!recipients.empty()) detail = recipients + " \u00b7 " + detail;
        rows.push_back(later_row(later_row_block("scheduled-" + send.id, title_or_placeholder(ws, send.subject), detail,
                                                 std::nullopt, theme),
                                 kit::button("call-off-" + send.id, ws.texts->cancel_scheduled_button)
                                     .small()
                                     .on_click(cx.listener([id = send.id](Workspace& w, const kit::Click&, Cx& wcx) {
                                         // The id is captured by value because a load may replace
                                         // the stored sends between the drawing and the click,
                                         // which would leave a reference to `send` dangling.
                                         withdraw_scheduled_send(w, id, wcx);
                                     }))));
    }
    return rows;
}

// One row per snooze or reminder, in stored order.
std::vector<Element> render_snoozed_list(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& t = *ws.texts;
    std::vector<Element> rows;
    for (const auto& snooze : ws.later.snoozes) {
        // Followup items are worded as reminders and every other kind as a snooze, in the detail
        // text as well as on the button.
        const bool reminder = snooze.kind == dovrel::SnoozeKind::Followup;
        const std::string time = local_time_text(ws, snooze.until);
        const std::string detail = reminder ? i18n::reminder_at_text(t, time) : i18n::snoozed_until_text(t, time);
        std::optional<std::string_view> note;
        if (snooze.failed) note = t.bring_back_failed;
        rows.push_back(later_row(
            later_row_block("snooze-" + snooze.id, title_or_placeholder(ws, snooze.subject), detail, note, theme),
            kit::button("cancel-snooze-" + snooze.id, reminder ? t.cancel_reminder : t.bring_back_now)
                .small()
                .on_click(cx.listener([snooze](Workspace& w, const kit::Click&, Cx& wcx) {
                    // The handler owns a copy of the whole item, so it still has its kind and id
                    // if the list is replaced before the click.
                    cancel_snooze_or_reminder(w, snooze, wcx);
                }))));
    }
    return rows;
}

}  // namespace

Element render_later_pane(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& t = *ws.texts;
    auto scroll =
        kit::div().id("later-scroll").flex_col().flex_1().min_h_0().overflow_y_scroll().gap_px(8).px_px(16).py_px(12);
    scroll.child(pane_heading(t.scheduled, theme, false));
    // Rows already held stay on screen during a reload; the loading text appears only when there
    // are none.
    if (ws.later.scheduled.empty()) scroll.child(empty_line(ws.later.loading ? t.loading : t.nothing_scheduled, theme));
    scroll.children(render_scheduled_list(ws, theme, cx));
    scroll.child(pane_heading(t.snoozed_and_reminders, theme, false).pt_px(8));
    // Without a WebMail client this line shows whether or not a load runs. With one, an empty list
    // shows no line during a load, since "nothing snoozed" is not yet known.
    if (!ws.webmail.client) scroll.child(empty_line(t.webmail_needed_for_snooze, theme));
    else if (ws.later.snoozes.empty() && !ws.later.loading) scroll.child(empty_line(t.nothing_snoozed, theme));
    scroll.children(render_snoozed_list(ws, theme, cx));
    return pane_root("later-pane", ws)
        .child(ws.render_pane_header(t.scheduled, theme, cx))
        .child(std::move(scroll))
        .child(kit::toast_strip().id("later-toasts"));
}

Element render_later_popup(Workspace& ws, bool snooze, Cx& cx) {
    const auto& t = *ws.texts;
    using C = when::LaterChoice;
    struct Preset {
        std::string_view label;
        C choice;
    };
    const std::array<Preset, 3> snooze_presets{
        {{t.in_3_hours, C::InThreeHours}, {t.tomorrow_8, C::TomorrowMorning}, {t.next_monday_8, C::NextMonday}}};
    const std::array<Preset, 2> remind_presets{{{t.in_3_days, C::InThreeDays}, {t.in_a_week, C::InAWeek}}};
    // The two arrays differ in type, so the first arm is converted to a span to give both a common
    // one. The span views local arrays that end with this call, which is why the click handlers
    // below capture the choice and not the preset.
    const std::span<const Preset> presets = snooze ? std::span<const Preset>(snooze_presets) : remind_presets;
    auto row = kit::div().id("reader-popup-row").flex_row().flex_wrap().items_center().w_full().min_w_0().gap_rem(0.5);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        row.child(kit::button("pick", presets[i].label)
                      .id("pick", i)
                      .small()
                      .on_click(cx.listener([choice = presets[i].choice](Workspace& w, const kit::Click&, Cx& wcx) {
                          // The time is worked out at the click, not at the drawing, so a popup
                          // left open for a while does not hand over a time computed earlier.
                          start_later(w, when::later_time(choice), wcx);
                      })));
    }
    // The input lives in the workspace's later state, so typed text survives the rebuilding of the
    // popup.
    row.child(kit::div().w_px(180).child(kit::text_input(ws.later.remind_at_input).id("typed-time")));
    // `snooze` changes only the label here: neither this handler nor the preset one is told which
    // of the two is being set.
    row.child(
        kit::button("pick-typed", snooze ? t.snooze : t.remind_me)
            .small()
            .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) { remind_at_typed_time(w, wcx); })));
    return row;
}

}  // namespace velmor::ui::workspace
