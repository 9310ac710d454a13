/*
 * Draws the rules pane as one column: the notices, the auto-reply form, the sender lists, then the
 * filter rules with the rule editor below them while it is open. Drawing only reads the workspace;
 * changes happen in click handlers, which receive the workspace anew at the click and so capture
 * small values (an index, an id, an entry's text) instead of references into what was drawn.
 * Handlers that touch the service's state call the functions of rules_pane.h, while those that
 * touch only the open editor change it in place and must then call notify() to be redrawn.
 * Controls that lead to a save follow locked(); the editor's own fields stay usable during a save,
 * and only its Save button is held back.
 */
#include "ui/workspace/rules_view.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n.h"
#include "ui/kit/input.h"
#include "ui/workspace/panes.h"
#include "ui/workspace.h"
#include "ui/workspace/rules_pane.h"

namespace velmor::ui::workspace {

using kit::Element;
using Cx = kit::Context<Workspace>;

namespace {

// The label of both kinds of removal button, a sender chip's and a rule row's.
constexpr std::string_view times_sign = "\u00D7";

// Returned by value, so that callers can go on chaining: rules_section gives it a fixed width, the
// status and hint lines give it an id.
Element small_label(std::string_view text, const kit::Theme& theme) {
    return kit::text(text).text_xs().text_color(theme.muted_text);
}

Element line(float gap_rem) { return kit::div().flex_row().items_center().gap_rem(gap_rem); }

// min_w_0 lets the row become narrower than its content, so that the children wrap onto further
// lines instead of pushing the pane wider.
Element wrapping_line(std::string id, float gap_rem) { return line(gap_rem).id(std::move(id)).flex_wrap().min_w_0(); }

// A field row: its title in a fixed column, then the field taking the rest of the line.
Element rules_section(std::string_view title, Element child, const kit::Theme& theme) {
    // The title keeps its 90 px whatever the width, and the field may shrink below its natural
    // size. The 220 px minimum therefore leaves the field at least 130 px less the gap.
    return line(0.5)
        .min_w_px(220)
        .child(small_label(title, theme).w_px(90).flex_none())
        .child(std::move(child).flex_1().min_w_0());
}

// One of the editor's action toggles; never disabled.
Element rules_button(std::string id, std::string_view label, bool selected, RuleToggle toggle, Cx& cx) {
    // The flag shown by `selected` and the `toggle` sent on a click are passed separately, so a
    // caller must pair them correctly; a mixed pair would light one action and flip another.
    return kit::button(std::move(id), label)
        .small()
        .selected(selected)
        .on_click(cx.listener([toggle](Workspace& w, const kit::Click&, Cx& wcx) {
            // toggle_action changes only the editor's record, so the button would keep its old
            // look without the notify() that follows.
            w.rules.editor.toggle_action(toggle);
            wcx.notify();
        }));
}

// The text lives in the input entity that the pane or the editor holds, not in the element, so
// what was typed outlasts each redraw. The id belongs to the element alone.
Element input_field(std::string id, const kit::Entity<kit::TextInput>& input, bool disabled) {
    return kit::text_input(input).id(std::move(id)).disabled(disabled);
}

// One entry of a sender list as stored, with its remove button "blocked-P" or "allowed-P". An
// entry wider than the pane is cut short, so that its remove button stays in reach.
Element render_sender_chip(const std::string& entry, std::size_t position, std::string_view list, bool locked,
                           const kit::Theme& theme, Cx& cx) {
    // The position serves only the button's id. The handler keeps a copy of the entry's text and
    // removes by that, so a list that has changed since the drawing cannot make the click hit a
    // neighbour. The tooltip carries the full text that the label may cut short.
    return line(0.25)
        .min_w_0()
        .pl_rem(0.5)
        .border_px(1)
        .border_color(theme.border)
        .rounded_px(4)
        .text_xs()
        .tooltip(entry)
        .child(kit::text(entry).truncate().min_w_0())
        .child(kit::button(std::string(list), times_sign)
                   .id(std::string(list), position)
                   .small()
                   .light()
                   .disabled(locked)
                   .on_click(cx.listener(
                       [entry](Workspace& w, const kit::Click&, Cx& wcx) { remove_sender(w, entry, wcx); })));
}

Element render_sender_chips(const std::vector<std::string>& entries, std::string_view list, bool locked,
                            const kit::Theme& theme, Cx& cx) {
    // The list name goes into the ids: "blocked" gives the row "blocked-chips" and its buttons
    // "blocked-0", "blocked-1" and so on. The two lists need different names, or their ids would
    // collide.
    auto chips = wrapping_line(fmt::format("{}-chips", list), 0.25);
    // Chips appear in stored order, and equal entries still get different ids through their
    // position. An empty list leaves an empty row.
    for (std::size_t i = 0; i < entries.size(); ++i)
        chips.child(render_sender_chip(entries[i], i, list, locked, theme, cx));
    return chips;
}

// Two sources meet here: the switch and the inputs show the pane's own values, which may hold
// edits, while the status line and the time hint are taken from the service's state.
void add_auto_reply_section(Element& form, Workspace& ws, const dovrel::RulesState& state, const kit::Theme& theme,
                            Cx& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    const auto& pane = ws.rules;
    // Read once, so that the section's controls agree. It covers both a state the program may not
    // change and a save under way.
    const bool locked = pane.locked();
    form.child(pane_heading(panes.auto_reply, theme));

    auto switch_row = line(0.5).child(
        kit::button("vacation-on", panes.reply_automatically)
            .small()
            .selected(pane.auto_reply_on)
            .disabled(locked)
            .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) { toggle_auto_reply(w, wcx); })));
    // With no status to tell, the row holds the switch alone.
    if (const auto status = auto_reply_status(state, panes))
        switch_row.child(small_label(*status, theme).id("vacation-status"));
    form.child(std::move(switch_row));

    form.child(rules_section(panes.auto_reply_subject, input_field("vacation-subject", pane.auto_reply_subject, locked),
                             theme));
    // The frame sets the height and the text area fills it, so a long message does not stretch the
    // form.
    form.child(kit::div()
                   .h_px(110)
                   .p_rem(0.5)
                   .border_px(1)
                   .border_color(theme.border)
                   .rounded_px(6)
                   .child(kit::text_area(pane.auto_reply_body).id("vacation-body").size_full().disabled(locked)));
    // Each time field starts from 220 px and grows. Once the row is narrower than 440 px plus the
    // gap, the second field moves to a line of its own, and each then takes the full width.
    form.child(wrapping_line("vacation-times", 0.5)
                   .child(rules_section(panes.auto_reply_from,
                                        input_field("vacation-from", pane.auto_reply_from, locked), theme)
                              .grow()
                              .basis_px(220))
                   .child(rules_section(panes.auto_reply_until,
                                        input_field("vacation-until", pane.auto_reply_until, locked), theme)
                              .grow()
                              .basis_px(220)));
    // The typed times carry no zone when sent ("2026-11-20T09:00"), so the hint is built with the
    // zone the service reported.
    form.child(small_label(i18n::auto_reply_time_hint(panes, state.time_zone), theme).id("vacation-hint"));
    // The empty flex_1 element takes the free space and pushes Save to the right edge. Busy
    // follows `saving` alone, so a read-only state gives a disabled button that is not busy. The
    // flag is shared by the whole pane, so saving another section also shows this button as busy.
    form.child(
        line(0.5)
            .child(rules_section(panes.every_n_days, input_field("vacation-days", pane.auto_reply_days, locked), theme))
            .child(kit::div().flex_1())
            .child(
                kit::button("vacation-save", panes.folder_save)
                    .small()
                    .emphasised()
                    .busy(pane.saving)
                    .disabled(locked)
                    .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) { save_auto_reply(w, wcx); }))));
}

void add_senders_section(Element& form, Workspace& ws, const dovrel::RulesState& state, const kit::Theme& theme,
                         Cx& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    const bool locked = ws.rules.locked();
    const auto& senders = state.senders;
    // Only the exact text "discard" selects the second choice; any other value, the empty text
    // included, shows the junk choice. Exactly one of the two buttons is thus selected.
    const bool discard = senders.block_action == "discard";
    form.child(pane_heading(panes.senders_title, theme));
    form.child(small_label(panes.senders_hint, theme));
    // Both buttons work on the one input beside them and differ only in the flag they pass: false
    // blocks, true allows.
    form.child(line(0.5)
                   .child(input_field("sender-input", ws.rules.sender_input, locked).flex_1().min_w_0())
                   .child(kit::button("sender-block", panes.block)
                              .small()
                              .disabled(locked)
                              .on_click(cx.listener(
                                  [](Workspace& w, const kit::Click&, Cx& wcx) { add_sender(w, false, wcx); })))
                   .child(kit::button("sender-allow", panes.allow)
                              .small()
                              .disabled(locked)
                              .on_click(cx.listener(
                                  [](Workspace& w, const kit::Click&, Cx& wcx) { add_sender(w, true, wcx); }))));
    form.child(small_label(panes.blocked, theme));
    // "blocked" here, and "allowed" below, are id prefixes and are not shown; the visible titles
    // come from the text table.
    form.child(render_sender_chips(senders.blocked, "blocked", locked, theme, cx));
    form.child(line(0.25)
                   .child(small_label(panes.blocked_mail, theme))
                   .child(kit::button("block-junk", panes.blocked_to_junk)
                              .small()
                              .selected(!discard)
                              .disabled(locked)
                              .on_click(cx.listener(
                                  [](Workspace& w, const kit::Click&, Cx& wcx) { set_blocked_mail_junk(w, wcx); })))
                   .child(kit::button("block-discard", panes.blocked_thrown_away)
                              .small()
                              .selected(discard)
                              .disabled(locked)
                              .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) {
                                  set_blocked_mail_discard(w, wcx);
                              }))));
    form.child(small_label(panes.allowed, theme));
    form.child(render_sender_chips(senders.allowed, "allowed", locked, theme, cx));
}

// Called only while the editor is open. The inputs get a fixed false for `disabled`, so typing
// stays possible while a save runs.
Element render_rule_editor(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    const auto& editor = ws.rules.editor;
    auto frame = kit::div()
                     .id("rule-editor")
                     .flex_col()
                     .gap_rem(0.5)
                     .p_rem(0.75)
                     .mt_px(0.5f * kit::rem_px)
                     .border_px(1)
                     .border_color(theme.border)
                     .rounded_px(6);
    frame.child(rules_section(panes.rule_name, input_field("rule-name", editor.name_input, false), theme));

    // Each button is selected when match_any equals its own value, so the pair works as one
    // either-or choice. The outer lambda's references are used only during this call, but the
    // click handler outlives it and therefore copies `any`.
    const auto match_choice = [&](std::string id, std::string_view label, bool any) {
        return kit::button(std::move(id), label)
            .small()
            .selected(editor.match_any == any)
            .on_click(cx.listener([any](Workspace& w, const kit::Click&, Cx& wcx) {
                w.rules.editor.set_match_any(any);
                wcx.notify();
            }));
    };
    frame.child(line(0.25)
                    .child(small_label(panes.rule_when, theme))
                    .child(match_choice("match-all", panes.all_match, false))
                    .child(match_choice("match-any", panes.any_matches, true)));

    // The second bound keeps the index inside the fixed array, since render_condition_row reads it
    // with at(), which throws beyond the end. With rows_shown at 2, "cond-0" and "cond-1" are
    // drawn and the other two rows stay hidden.
    for (std::size_t i = 0; i < editor.rows_shown && i < editor.rows.size(); ++i)
        frame.child(render_condition_row(ws, i, theme, cx));
    // The button goes away once all four rows are shown, as the array has no further row to
    // reveal.
    if (editor.rows_shown < condition_row_count)
        frame.child(line(0.25).child(kit::button("cond-add", panes.add_condition)
                                         .small()
                                         .light()
                                         .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) {
                                             w.rules.editor.add_condition_row();
                                             wcx.notify();
                                         }))));

    frame.child(small_label(panes.rule_then, theme));
    frame.child(
        wrapping_line("rule-actions", 0.25)
            .child(rules_button("act-read", panes.action_mark_read, editor.mark_read, RuleToggle::mark_read, cx))
            .child(rules_button("act-flag", panes.action_star, editor.flag, RuleToggle::flag, cx))
            .child(rules_button("act-discard", panes.action_delete, editor.discard, RuleToggle::discard, cx))
            .child(rules_button("act-stop", panes.action_stop, editor.stop, RuleToggle::stop, cx)));

    frame.child(small_label(panes.action_move, theme));
    auto picker = wrapping_line("rule-folders", 0.25);
    // The choices are pointers into the workspace's folder list and hold only while that list
    // stays unchanged, so they are used up within this drawing. The position counts the choices,
    // not the folders: with Inbox, Drafts and Archive listed, Archive gets position 1.
    const auto choices = rule_folder_choices(ws.folders.list);
    for (std::size_t i = 0; i < choices.size(); ++i) picker.child(render_move_folder_item(ws, *choices[i], i, cx));
    frame.child(std::move(picker));

    frame.child(rules_section(panes.action_forward, input_field("rule-forward", editor.forward_input, false), theme));
    // Cancel stays available during a save or on a read-only state; Save is held back in both
    // cases.
    frame.child(
        line(0.25)
            .justify_end()
            .child(
                kit::button("rule-cancel", ws.texts->cancel)
                    .small()
                    .light()
                    .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) { close_rule_editor(w, wcx); })))
            .child(kit::button("rule-save", panes.folder_save)
                       .small()
                       .emphasised()
                       .busy(ws.rules.saving)
                       .disabled(ws.rules.locked())
                       .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) { save_rule(w, wcx); }))));
    return frame;
}

// The index given to each row is its place in state.filters, which is also the index the list
// edits expect. The total goes along so that the last row can tell it is last.
void add_filters_section(Element& form, Workspace& ws, const dovrel::RulesState& state, const kit::Theme& theme,
                         Cx& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    const bool locked = ws.rules.locked();
    form.child(pane_heading(panes.filter_rules, theme));
    form.child(small_label(panes.filter_rules_hint, theme));
    for (std::size_t i = 0; i < state.filters.size(); ++i)
        form.child(render_rule_row(state.filters[i], i, state.filters.size(), locked, panes, theme, cx));
    // The open editor takes the place of the New rule button. The rows above keep their buttons,
    // so Edit on another row can reopen the editor there.
    if (ws.rules.editor.is_open()) {
        form.child(render_rule_editor(ws, theme, cx));
        return;
    }
    form.child(line(0.25).child(kit::button("rule-new", panes.new_rule)
                                    .small()
                                    .disabled(locked)
                                    .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) {
                                        // No index means a new rule.
                                        open_rule_editor(w, std::nullopt, wcx);
                                    }))));
}

}  // namespace

// The state arrives as a reference because the pane's own copy is optional; the caller has to make
// sure there is one. The sections appear in the order of the calls below.
Element render_rules_form(Workspace& ws, const dovrel::RulesState& state, const kit::Theme& theme, Cx& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    auto form = kit::div().id("rules-form").flex_col().px_rem(1.5).pb_rem(1).gap_rem(0.5);
    // This warning and the notice after it are independent: a read-only state can show its reason
    // and a last failure together.
    if (const auto read_only = read_only_notice(state, panes))
        form.child(kit::text(*read_only).id("rules-read-only").text_xs().text_color(theme.warning));
    if (ws.rules.notice) form.child(kit::text(*ws.rules.notice).id("rules-notice").text_xs().text_color(theme.danger));
    add_auto_reply_section(form, ws, state, theme, cx);
    add_senders_section(form, ws, state, theme, cx);
    add_filters_section(form, ws, state, theme, cx);
    return form;
}

Element render_rule_row(const dovrel::FilterRule& rule, std::size_t index, std::size_t count, bool locked,
                        const i18n::PaneTexts& texts, const kit::Theme& theme, Cx& cx) {
    // Builds the buttons that act on a row by its index. The handler is copied into the listener
    // and must be callable with the workspace, the index and the context, as move_rule_up is. The
    // name is copied by kit::button before the next call in the chain moves it.
    const auto row_button = [&](std::string name, std::string_view label, bool disabled, auto handler) {
        return kit::button(name, label)
            .id(std::move(name), index)
            .small()
            .light()
            .flex_none()
            .disabled(disabled)
            .on_click(
                cx.listener([index, handler](Workspace& w, const kit::Click&, Cx& wcx) { handler(w, index, wcx); }));
    };
    // Up is off in the first row and down in the last: of three rules, row 0 cannot go up and row
    // 2 cannot go down, and a single rule can do neither. Comparing index + 1 with the count
    // avoids subtracting from an unsigned number. The on/off button's label tells the present
    // state, and a click reverses it.
    return kit::div()
        .id("rule", index)
        .flex_row()
        .items_center()
        .gap_rem(0.5)
        .py_rem(0.375)
        .border_b_px(1)
        .border_color(theme.border)
        // The column may be narrower than its texts: a long name wraps beside the buttons.
        .child(kit::div()
                   .flex_col()
                   .flex_1()
                   .min_w_0()
                   .child(kit::text(rule.name).text_sm().font_semibold().min_w_0())
                   .child(small_label(describe_rule(rule, texts), theme)))
        .child(kit::button("rule-on", rule.enabled ? texts.rule_on : texts.rule_off)
                   .id("rule-on", index)
                   .small()
                   .flex_none()
                   .selected(rule.enabled)
                   .disabled(locked)
                   .on_click(
                       cx.listener([index](Workspace& w, const kit::Click&, Cx& wcx) { toggle_rule(w, index, wcx); })))
        .child(row_button("rule-up", "\u2191", locked || index == 0, move_rule_up))
        .child(row_button("rule-down", "\u2193", locked || index + 1 == count, move_rule_down))
        .child(row_button("rule-edit", texts.edit_rule, locked,
                          [](Workspace& w, std::size_t i, Cx& wcx) { open_rule_editor(w, i, wcx); }))
        .child(row_button("rule-delete", times_sign, locked, delete_rule));
}

Element render_condition_row(const Workspace& ws, std::size_t index, const kit::Theme& theme, Cx& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    // The index must be below four, whether or not the row is among those shown; at() throws
    // otherwise.
    const ConditionRow& row = ws.rules.editor.rows.at(index);
    auto el = line(0.25).id("cond", index).flex_wrap().min_w_0();
    // The kind goes into the id as a number, since fmt does not format a scoped enum by itself:
    // Header in the first row becomes "cond-0-kind-3".
    for (const ConditionKind kind : condition_kinds)
        el.child(kit::button(fmt::format("cond-{}-kind-{}", index, static_cast<int>(kind)),
                             condition_kind_label(panes, kind))
                     .small()
                     .selected(row.kind == kind)
                     .on_click(cx.listener([index, kind](Workspace& w, const kit::Click&, Cx& wcx) {
                         // A new kind can change the operators and fields drawn below, so the
                         // whole row has to be drawn again.
                         w.rules.editor.set_condition_kind(index, kind);
                         wcx.notify();
                     })));
    // Size and Attachment offer no operators, so the loop adds nothing for them. The handler may
    // keep `op` as a view because the operator texts are constants that last as long as the
    // program.
    for (const std::string_view op : condition_operators(row.kind))
        el.child(kit::button(fmt::format("cond-{}-op-{}", index, op), operator_label(panes, op))
                     .small()
                     .light()
                     .selected(row.op == op)
                     .on_click(cx.listener([index, op](Workspace& w, const kit::Click&, Cx& wcx) {
                         w.rules.editor.set_condition_op(index, op);
                         wcx.notify();
                     })));
    // An attachment condition has nothing to type, so its row ends with the kind buttons.
    if (row.kind == ConditionKind::Attachment) return el;
    // A header condition needs two texts: the header's name in this narrow field, then the value
    // in the field after it.
    if (row.kind == ConditionKind::Header)
        el.child(kit::div().w_px(140).flex_none().child(
            input_field(fmt::format("cond-{}-header", index), row.header_input, false)));
    // One value input serves all the remaining kinds. Its 160 px minimum sends it to the next line
    // when the buttons leave less room.
    el.child(input_field(fmt::format("cond-{}-value", index), row.value_input, false).flex_1().min_w_px(160));
    // The unit stands outside the input, so only the number needs typing.
    if (row.kind == ConditionKind::Size) el.child(small_label("KB", theme));
    return el;
}

// An unset move_folder equals no id, so no button is selected until a folder is chosen. The
// handler owns a copy of the id, which stays valid even if the folder list is replaced before the
// click.
Element render_move_folder_item(const Workspace& ws, const model::Folder& folder, std::size_t position, Cx& cx) {
    return kit::button("rule-folder", ws.folder_path_label(folder))
        .id("rule-folder", position)
        .small()
        .selected(ws.rules.editor.move_folder == folder.id)
        .on_click(cx.listener([id = folder.id](Workspace& w, const kit::Click&, Cx& wcx) {
            w.rules.editor.toggle_move_folder(id);
            wcx.notify();
        }));
}

}  // namespace velmor::ui::workspace
