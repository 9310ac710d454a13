/*
 * Drives the mail rules pane: filter rules, blocked and allowed senders, and the automatic reply.
 * load_rules fetches a RulesState in a background job and fill_rules_form keeps it in ws.rules.
 * Edits to senders and filters work on a copy of that state, the auto-reply is read from its
 * inputs, and both are sent through save_rules_section, which does nothing while another save is
 * running. apply_saved_rules then stores the state the job returns, so the kept state changes on
 * an answer, not on a click. The rule editor is filled by open_rule_editor and turned back into a
 * FilterRule by build_rule, with place_rule choosing its position.
 */
#include "ui/workspace/rules_pane.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ranges>
#include <type_traits>
#include <utility>

#include "i18n.h"
#include "platform/unicode.h"
#include "ui/jobs.h"
#include "ui/jobs/webmail.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"
#include "when.h"

namespace velmor::ui::workspace {
namespace {

using Cx = kit::Context<Workspace>;
using dovrel::Action;
using dovrel::Condition;
using dovrel::FilterRule;
using Input = kit::Entity<kit::TextInput>;

// The order matters: condition_operators takes the first two for subject and header rows, so the
// domain operator has to stay last.
constexpr std::array<std::string_view, 3> all_operators = {op_contains, op_is, op_domain};

// Returns an owned copy, so the text can be moved into a condition, action or rule without
// depending on the input.
std::string trimmed_text(const Input& input) { return std::string(unicode::trim(input.read().text())); }

const i18n::PaneTexts& pane_texts_of(const Workspace& ws) { return i18n::pane_texts(*ws.texts); }

// The message replaces the pane's notice; nothing else changes.
void refuse(Workspace& ws, std::string_view message, Cx& cx) {
    ws.rules.notice = std::string(message);
    cx.notify();
}

// Compares against the ASCII range directly, so neither the locale nor a negative char value can
// change the answer.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An optional '+' and ASCII digits only, within T.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
    // std::from_chars takes no leading '+', so one is dropped here. "+5" reads as 5, while "+" and
    // "++5" fail the next check.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, is_ascii_digit)) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for T comes back as an error, not as a wrapped value: "4294967296" gives
    // nothing for a 32-bit T.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// One or two ASCII digits.
std::optional<unsigned> clock_field(std::string_view text) {
    // The digit check also keeps out a sign, which read_unsigned alone would accept: "+5" is
    // refused here.
    if (text.empty() || text.size() > 2 || !std::ranges::all_of(text, is_ascii_digit)) return std::nullopt;
    return read_unsigned<unsigned>(text);
}

// "%Y-%m-%dT%H:%M" as strftime reads it: a real calendar date, one or two digits for the month,
// day, hour and minute, and nothing around it.
bool is_local_minute(std::string_view text) {
    const auto t = text.find('T');
    if (t == std::string_view::npos || !when::parse_calendar_date(text.substr(0, t), '-')) return false;
    // The clock is whatever follows the first 'T'. In "2031-05-01T9:05" it is "9:05", giving hour
    // 9 and minute 5; with seconds added, the minute part would be "05:30", too long for
    // clock_field.
    const std::string_view clock = text.substr(t + 1);
    const auto colon = clock.find(':');
    if (colon == std::string_view::npos) return false;
    const auto hour = clock_field(clock.substr(0, colon));
    const auto minute = clock_field(clock.substr(colon + 1));
    return hour && *hour <= 23 && minute && *minute <= 59;
}

// Steps by whole code points, with decode_at reporting each one's length, so white space that
// takes several bytes is found too.
bool has_white_space(std::string_view text) {
    for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length)
        if (unicode::is_white_space(unicode::decode_at(text, pos, length))) return true;
    return false;
}

// Accepts letters, digits and inner hyphens, judged per code point rather than per byte. "a-b"
// passes; an empty label, "-a", "a-" and "a_b" do not.
bool valid_domain_label(std::string_view label) {
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (std::size_t pos = 0, length = 0; pos < label.size(); pos += length) {
        const char32_t c = unicode::decode_at(label, pos, length);
        if (c != '-' && !unicode::is_alphanumeric(c)) return false;
    }
    return true;
}

// Needs at least two labels, so "example.com" passes and "localhost" does not. Splitting "a..b",
// ".com" or "example.com." yields an empty label, which valid_domain_label refuses; an empty
// domain yields no labels at all.
bool valid_sender_domain(std::string_view domain) {
    std::size_t labels = 0;
    for (const auto label : std::views::split(domain, '.')) {
        if (!valid_domain_label(std::string_view(label.begin(), label.end()))) return false;
        ++labels;
    }
    return labels >= 2;
}

// ---- Rule descriptions ----

std::string describe_condition(const Condition& condition, const i18n::PaneTexts& texts) {
    const auto compared = [&](std::string_view subject, std::string_view op, std::string_view value) {
        return fmt::format("{} {} \u201C{}\u201D", subject, operator_label(texts, op), value);
    };
    // The final else stands for attachments, but it takes any alternative not named before it. A
    // new condition type needs its own branch here, or it would be described as having files.
    return std::visit(
        [&](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Condition::From>) return compared(texts.condition_from, c.op, c.value);
            else if constexpr (std::is_same_v<C, Condition::ToCc>)
                return compared(texts.condition_to_or_cc, c.op, c.value);
            else if constexpr (std::is_same_v<C, Condition::Subject>)
                return compared(texts.condition_subject, c.op, c.value);
            else if constexpr (std::is_same_v<C, Condition::Header>) return compared(c.header, c.op, c.value);
            else if constexpr (std::is_same_v<C, Condition::Size>)
                return fmt::format("{} > {} KB", texts.condition_larger_than, c.over_kb);
            else return std::string(texts.condition_has_files);
        },
        condition.kind);
}

// A move shows the folder label recorded in the action, not one looked up by mailbox id, so no
// folder list is needed here. As in describe_condition, the last branch takes whatever is not
// named above it.
std::string describe_action(const Action& action, const i18n::PaneTexts& texts) {
    return std::visit(
        [&](const auto& a) -> std::string {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Action::MarkRead>) return std::string(texts.action_mark_read);
            else if constexpr (std::is_same_v<A, Action::Flag>) return std::string(texts.action_star);
            else if constexpr (std::is_same_v<A, Action::Forward>)
                return fmt::format("{} {}", texts.action_forward, a.to);
            else if constexpr (std::is_same_v<A, Action::Move>)
                return fmt::format("{} {}", texts.action_move, a.folder);
            else if constexpr (std::is_same_v<A, Action::Discard>) return std::string(texts.action_delete);
            else return std::string(texts.action_stop);
        },
        action.kind);
}

// The separator goes before each item but the first: three items give "a, b, c", one gives "a",
// and an empty list gives an empty string.
template <class T, class Describe>
std::string joined(const std::vector<T>& items, std::string_view separator, Describe describe) {
    std::string out;
    for (bool first = true; const auto& item : items) {
        if (!std::exchange(first, false)) out += separator;
        out += describe(item);
    }
    return out;
}

// ---- Opening the editor ----

// What opening puts into one condition row.
struct RowContent {
    ConditionKind kind = ConditionKind::From;
    // Filled from the operator constants by opened_operator, or left empty for kinds without an
    // operator, so this view never depends on the text of the rule being opened.
    std::string_view op = op_contains;
    std::string value;
    std::string header;
};

// Any operator other than "is" or "domain" opens as "contains", matching what operator_label shows
// for it in the list. Returning the constant instead of the argument keeps the result valid after
// the stored rule is gone.
std::string_view opened_operator(std::string_view stored) {
    if (stored == op_is) return op_is;
    if (stored == op_domain) return op_domain;
    return op_contains;
}

// Translates a stored condition into what the row's controls hold; row_condition does the reverse
// on Save. A size becomes decimal text, so 2048 is shown as "2048" and read back as a number. Size
// and attachment rows get an empty operator, in line with the empty list condition_operators gives
// for them.
RowContent row_content(const Condition& condition) {
    return std::visit(
        [](const auto& c) -> RowContent {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Condition::From>)
                return {ConditionKind::From, opened_operator(c.op), c.value, {}};
            else if constexpr (std::is_same_v<C, Condition::ToCc>)
                return {ConditionKind::ToCc, opened_operator(c.op), c.value, {}};
            else if constexpr (std::is_same_v<C, Condition::Subject>)
                return {ConditionKind::Subject, opened_operator(c.op), c.value, {}};
            else if constexpr (std::is_same_v<C, Condition::Header>)
                return {ConditionKind::Header, opened_operator(c.op), c.value, c.header};
            else if constexpr (std::is_same_v<C, Condition::Size>)
                return {ConditionKind::Size, {}, std::to_string(c.over_kb), {}};
            else return {ConditionKind::Attachment, {}, {}, {}};
        },
        condition.kind);
}

// The toggles and the Move-to folder of a stored rule; the last Move wins.
void take_actions(RuleEditor& editor, const std::vector<Action>& actions) {
    // Only switches toggles on, so the caller has to clear them first or those of the previously
    // opened rule would remain. Forward is passed over because its address goes into a text input,
    // through first_forward_address.
    for (const auto& action : actions) {
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, Action::MarkRead>) editor.mark_read = true;
                else if constexpr (std::is_same_v<A, Action::Flag>) editor.flag = true;
                else if constexpr (std::is_same_v<A, Action::Discard>) editor.discard = true;
                else if constexpr (std::is_same_v<A, Action::Stop>) editor.stop = true;
                else if constexpr (std::is_same_v<A, Action::Move>) editor.move_folder = a.mailbox_id;
            },
            action.kind);
    }
}

// The editor has a single forwarding input, so the first Forward action fills it. Without one the
// result is empty, which build_rule reads as no forwarding.
std::string first_forward_address(const std::vector<Action>& actions) {
    for (const auto& action : actions)
        if (const auto* forward = std::get_if<Action::Forward>(&action.kind)) return forward->to;
    return {};
}

// ---- Saving the editor ----

// The condition of one shown row: none for a row left empty, or the row's message.
std::expected<std::optional<Condition>, std::string_view> row_condition(const ConditionRow& row,
                                                                        const i18n::PaneTexts& texts) {
    std::string value = trimmed_text(row.value_input);
    // Handled before the empty check below, so a size row left blank is refused with a message
    // instead of being skipped. Zero, signs other than '+', and numbers beyond 64 bits are refused
    // as well.
    if (row.kind == ConditionKind::Size) {
        const auto kb = read_unsigned<std::uint64_t>(value);
        if (!kb || *kb == 0) return std::unexpected(texts.size_invalid);
        return Condition{Condition::Size{*kb}};
    }
    // This kind has no value to type, so it must return before the empty check, which would
    // otherwise drop the condition.
    if (row.kind == ConditionKind::Attachment) return Condition{Condition::Attachment{}};
    if (value.empty()) return std::nullopt;
    std::string op(row.op);
    switch (row.kind) {
    case ConditionKind::From: return Condition{Condition::From{std::move(op), std::move(value)}};
    case ConditionKind::ToCc: return Condition{Condition::ToCc{std::move(op), std::move(value)}};
    case ConditionKind::Subject: return Condition{Condition::Subject{std::move(op), std::move(value)}};
    // Only a header condition gets past the switch, since size and attachment have already
    // returned. The operator and value are moved from only inside the case taken, so both are
    // still intact below.
    default: break;
    }
    std::string header = trimmed_text(row.header_input);
    // Reached only with a value present: a header name without a value counts as an empty row, but
    // a value without a header name is an error.
    if (header.empty()) return std::unexpected(texts.header_name_needed);
    return Condition{Condition::Header{std::move(header), std::move(op), std::move(value)}};
}

// Where Save puts an edited rule: at its index while the copy still stands there, else at the
// first rule equal to the copy; none when the copy is gone or no rule was opened.
std::optional<std::size_t> edited_rule_place(const std::vector<FilterRule>& list, const RuleEditor& editor) {
    const auto* editing = std::get_if<RuleEditor::Editing>(&editor.mode);
    // The copy is also missing when the editor was opened with an index the list no longer had;
    // Save then adds the rule as if it were new.
    if (!editing || !editing->opened) return std::nullopt;
    // Compares the whole rule, because the list may have been reloaded or reordered since opening.
    // If a rule was opened at 2 and one before it was then deleted, index 2 no longer matches and
    // the search below finds it at 1.
    if (editing->index < list.size() && list[editing->index] == *editing->opened) return editing->index;
    const auto found = std::ranges::find(list, *editing->opened);
    if (found == list.end()) return std::nullopt;
    return static_cast<std::size_t>(found - list.begin());
}

// ---- The auto-reply form ----

void fill_auto_reply(RulesPane& pane, const dovrel::Vacation& vacation) {
    pane.auto_reply_on = vacation.enabled;
    kit::set_input_text(pane.auto_reply_subject, vacation.subject);
    kit::set_input_text(pane.auto_reply_from, shown_auto_reply_time(vacation.from_local));
    kit::set_input_text(pane.auto_reply_until, shown_auto_reply_time(vacation.to_local));
    kit::set_input_text(pane.auto_reply_days, std::to_string(vacation.days));
    kit::set_input_text(pane.auto_reply_body, vacation.text_body);
}

}  // namespace

// The name under which save_rules_section sends a section. The return after the switch serves
// vacation and gives every path a value.
std::string_view section_name(RulesSection section) {
    switch (section) {
    case RulesSection::filters: return "filters";
    case RulesSection::senders: return "senders";
    case RulesSection::vacation: break;
    }
    return "vacation";
}

// ---- Sender lists ----

std::optional<std::string> normalize_sender_entry(std::string_view text) {
    std::string_view typed = unicode::trim(text);
    while (typed.starts_with('@')) typed.remove_prefix(1);
    std::string entry = unicode::lower(typed);
    // Measured in bytes after lowering, since that is the text to be stored and lowering can
    // change its length. Input made only of '@' signs ends here as empty.
    if (entry.empty() || entry.size() > 254) return std::nullopt;
    // For a full address this is the one check on the characters before the '@'; the domain rules
    // below look only at what follows it.
    if (entry.find(',') != std::string::npos || has_white_space(entry)) return std::nullopt;
    std::string_view domain = entry;
    if (const auto at = entry.find('@'); at != std::string::npos) {
        domain.remove_prefix(at + 1);
        if (at == 0 || domain.find('@') != std::string_view::npos) return std::nullopt;
    }
    if (!valid_sender_domain(domain)) return std::nullopt;
    return entry;
}

// Erases every exact match and does nothing when there is none, so callers can run it on both
// lists without checking where the entry is.
void remove_sender_from_list(std::vector<std::string>& list, std::string_view entry) { std::erase(list, entry); }

// ---- Auto-reply form ----

std::optional<std::string> parse_auto_reply_time(std::string_view text) {
    std::string time(unicode::trim(text));
    // An empty field is a valid answer, a time left unset, and differs from nullopt, which means
    // the text could not be read.
    if (time.empty()) return time;
    // Only the first space becomes the 'T', so "2031-05-01 9:30" turns into "2031-05-01T9:30". A
    // second space stays in the hour and fails the digit check.
    if (const auto space = time.find(' '); space != std::string::npos) time[space] = 'T';
    // Ten characters is the length of a date with two-digit month and day, so "2031-05-01" gets
    // midnight. The shorter "2031-5-1" gets no time added and is refused for lacking a 'T'.
    if (time.size() == 10) time += "T00:00";
    if (!is_local_minute(time)) return std::nullopt;
    return time;
}

// The reverse of the space handling in parse_auto_reply_time: "2031-05-01T09:30" is shown as
// "2031-05-01 09:30", and an empty time stays empty.
std::string shown_auto_reply_time(std::string_view stored) {
    std::string shown(stored);
    if (const auto t = shown.find('T'); t != std::string::npos) shown[t] = ' ';
    return shown;
}

// Never fails. "0" becomes 1, "45" becomes 30, and blank, non-numeric or overflowing text becomes
// 7, because the default is chosen before the clamp.
std::uint32_t parse_auto_reply_days(std::string_view text) {
    return std::clamp<std::uint32_t>(read_unsigned<std::uint32_t>(unicode::trim(text)).value_or(7), 1, 30);
}

// ---- Rule list ----

std::string describe_rule(const FilterRule& rule, const i18n::PaneTexts& texts) {
    // Any match value other than "any" is joined as "and", the same reading open_rule_editor uses
    // for its match choice.
    const auto conditions = joined(rule.conditions, rule.match == "any" ? texts.or_joiner : texts.and_joiner,
                                   [&](const Condition& c) { return describe_condition(c, texts); });
    const auto actions = joined(rule.actions, ", ", [&](const Action& a) { return describe_action(a, texts); });
    return conditions + " \u2192 " + actions;
}

// The index must lie inside the list; change_rule checks that before delete_rule's edit gets here.
void remove_rule_at(std::vector<FilterRule>& list, std::size_t index) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---- Rule editor ----

std::span<const std::string_view> condition_operators(ConditionKind kind) {
    // The first operator offered is the default set_condition_kind falls back to. An empty span
    // means the kind has no operator. The span points into the static array, so it can be kept
    // freely.
    switch (kind) {
    case ConditionKind::From:
    case ConditionKind::ToCc: return all_operators;
    case ConditionKind::Subject:
    case ConditionKind::Header: return std::span(all_operators).first(2);
    case ConditionKind::Size:
    case ConditionKind::Attachment: break;
    }
    return {};
}

std::string_view condition_kind_label(const i18n::PaneTexts& texts, ConditionKind kind) {
    switch (kind) {
    case ConditionKind::From: return texts.condition_from;
    case ConditionKind::ToCc: return texts.condition_to_or_cc;
    case ConditionKind::Subject: return texts.condition_subject;
    case ConditionKind::Header: return texts.condition_header;
    case ConditionKind::Size: return texts.condition_larger_than;
    case ConditionKind::Attachment: break;
    }
    return texts.condition_has_files;
}

// Unknown operators are labelled as "contains", so the rule list and the opened editor agree on
// them.
std::string_view operator_label(const i18n::PaneTexts& texts, std::string_view op) {
    if (op == op_is) return texts.op_is;
    if (op == op_domain) return texts.op_domain_is;
    return texts.op_contains;
}

// The rows exist from the start; this only reveals the next one and stops at the last. build_rule
// does not read rows that are still hidden.
void RuleEditor::add_condition_row() { rows_shown = std::min(rows_shown + 1, condition_row_count); }

void RuleEditor::set_match_any(bool any) { match_any = any; }

void RuleEditor::toggle_action(RuleToggle toggle) {
    switch (toggle) {
    case RuleToggle::mark_read: mark_read = !mark_read; return;
    case RuleToggle::flag: flag = !flag; return;
    case RuleToggle::discard: discard = !discard; return;
    case RuleToggle::stop: stop = !stop; return;
    }
}

// At most one folder is chosen: picking another replaces it, and picking the same one again clears
// the move.
void RuleEditor::toggle_move_folder(std::string_view folder_id) {
    if (move_folder == folder_id) move_folder.reset();
    else move_folder = std::string(folder_id);
}

// Keeps the operator if the new kind offers it, else takes that kind's first. Going from a sender
// row with "domain" to subject gives "contains"; going to size empties the operator, and returning
// to sender gives "contains" again. Typed values are left alone.
void RuleEditor::set_condition_kind(std::size_t row, ConditionKind kind) {
    if (row >= rows.size()) return;
    auto& changed = rows[row];
    changed.kind = kind;
    const auto offered = condition_operators(kind);
    if (std::ranges::find(offered, changed.op) != offered.end()) return;
    changed.op = offered.empty() ? std::string_view() : offered.front();
}

void RuleEditor::set_condition_op(std::size_t row, std::string_view op) {
    const auto fixed = std::ranges::find(all_operators, op);
    if (row >= rows.size() || fixed == all_operators.end()) return;
    // Stores the matching element of the fixed array instead of the caller's view, so the row does
    // not depend on how long the argument lives.
    rows[row].op = *fixed;
}

// The result points into the given folders, so it is valid only as long as that storage is not
// changed or released.
std::vector<const model::Folder*> rule_folder_choices(std::span<const model::Folder> folders) {
    std::vector<const model::Folder*> choices;
    for (const auto& folder : folders)
        if (folder.role != model::FolderRole::Drafts && folder.role != model::FolderRole::Sent)
            choices.push_back(&folder);
    return choices;
}

// Reads the editor without changing it and stops at the first problem, returning the message to
// show. The order is conditions, then forwarding address, then whether there is any real action.
// Actions are written in a fixed order with Stop last, whatever order an opened rule had them in.
std::expected<FilterRule, std::string_view> build_rule(
    const RuleEditor& editor, std::span<const model::Folder> folders, const i18n::PaneTexts& texts,
    const std::function<std::string(const model::Folder&)>& folder_label) {
    std::vector<Condition> conditions;
    // The smaller of the two counts is needed because asking a span for more elements than it has
    // is undefined.
    for (const auto& row : std::span(editor.rows).first(std::min(editor.rows_shown, editor.rows.size()))) {
        auto condition = row_condition(row, texts);
        if (!condition) return std::unexpected(condition.error());
        // Two layers are tested: the line above handles a row with an error, this one passes over
        // a row that was left empty.
        if (*condition) conditions.push_back(std::move(**condition));
    }
    if (conditions.empty()) return std::unexpected(texts.condition_needed);

    std::vector<Action> actions;
    if (editor.mark_read) actions.push_back({Action::MarkRead{}});
    if (editor.flag) actions.push_back({Action::Flag{}});
    if (std::string forward = trimmed_text(editor.forward_input); !forward.empty()) {
        if (forward.find('@') == std::string::npos) return std::unexpected(texts.forward_address_invalid);
        actions.push_back({Action::Forward{std::move(forward)}});
    }
    if (editor.move_folder) {
        // If the folder is not in the list, the move is still kept by its id, with an empty label.
        const auto folder = std::ranges::find(folders, *editor.move_folder, &model::Folder::id);
        actions.push_back({Action::Move{*editor.move_folder, folder != folders.end() ? folder_label(*folder) : ""}});
    }
    if (editor.discard) actions.push_back({Action::Discard{}});
    if (editor.stop) actions.push_back({Action::Stop{}});
    // Stop by itself does nothing to a message, so it does not count as an action. Stop together
    // with Flag, for example, is accepted.
    static const std::array<Action, 1> stop_alone = {Action{Action::Stop{}}};
    if (actions.empty() || dovrel::actions_equal(actions, stop_alone)) return std::unexpected(texts.action_needed);

    std::string name = trimmed_text(editor.name_input);
    if (name.empty()) name = texts.untitled_rule;
    // Always built as enabled; place_rule puts back the earlier setting when the rule replaces an
    // existing one.
    return FilterRule{std::move(name), true, editor.match_any ? "any" : "all", std::move(conditions),
                      std::move(actions)};
}

std::expected<std::vector<FilterRule>, std::string_view> place_rule(std::vector<FilterRule> list, FilterRule rule,
                                                                    const RuleEditor& editor,
                                                                    const i18n::PaneTexts& texts) {
    if (const auto place = edited_rule_place(list, editor)) {
        // Must run before the assignment below, which overwrites the old rule. Without it, editing
        // a switched-off rule would turn it on.
        rule.enabled = list[*place].enabled;
        list[*place] = std::move(rule);
        return list;
    }
    // The limit applies only to additions, so a rule in a full list can still be edited in place.
    if (list.size() >= max_filter_rules) return std::unexpected(texts.list_full);
    list.push_back(std::move(rule));
    return list;
}

// ---- The pane's record ----

bool RulesPane::locked() const { return (state && (!state->supported || state->readonly)) || saving; }

// Prefers the reason carried by the state over the general text. That view points into the state,
// so the state must outlive its use.
std::optional<std::string_view> read_only_notice(const dovrel::RulesState& state, const i18n::PaneTexts& texts) {
    if (state.supported && !state.readonly) return std::nullopt;
    if (state.reason) return std::string_view(*state.reason);
    return texts.rules_read_only;
}

// An active reply takes precedence if both flags are set.
std::optional<std::string_view> auto_reply_status(const dovrel::RulesState& state, const i18n::PaneTexts& texts) {
    if (state.vacation_active) return texts.replying_now;
    if (state.vacation_upcoming) return texts.starts_at_start_time;
    return std::nullopt;
}

RulesPane create_rules_inputs(Cx& cx) {
    RulesPane pane;
    for (auto& row : pane.editor.rows) {
        row.value_input = kit::make_text_input(cx);
        row.header_input = kit::make_text_input(cx, header_placeholder);
    }
    pane.auto_reply_subject = kit::make_text_input(cx);
    pane.auto_reply_body = kit::make_text_input(cx);
    pane.auto_reply_from = kit::make_text_input(cx, auto_reply_from_placeholder);
    pane.auto_reply_until = kit::make_text_input(cx, auto_reply_until_placeholder);
    pane.auto_reply_days = kit::make_text_input(cx, auto_reply_days_placeholder);
    // Only the auto-reply inputs are watched, since auto_reply_edited concerns that form alone.
    // The handler writes to ws.rules rather than the local pane, which has been handed to the
    // caller by the time events arrive.
    for (const Input* input : {&pane.auto_reply_subject, &pane.auto_reply_from, &pane.auto_reply_until,
                               &pane.auto_reply_days, &pane.auto_reply_body}) {
        pane.subscriptions.push_back(
            cx.subscribe<kit::InputEvent>(*input, [](Workspace& ws, const kit::InputEvent& event, Cx&) {
                if (event.kind == kit::InputEvent::Kind::changed) ws.rules.auto_reply_edited = true;
            }));
    }
    pane.sender_input = kit::make_text_input(cx, sender_placeholder);
    pane.editor.name_input = kit::make_text_input(cx);
    pane.editor.forward_input = kit::make_text_input(cx, forward_placeholder);
    return pane;
}

// ---- Loading and saving ----

void open_rules_pane(Workspace& ws, Cx& cx) {
    if (!workspace::composer_busy(ws)) ws.windows.composer.reset();
    ws.reading.pane = ReaderPane::Rules;
    // Gives up typing left from an earlier visit. It has to come before the fills below, because
    // fill_rules_form leaves an edited form untouched.
    ws.rules.auto_reply_edited = false;
    // Until the load answers, the form shows the kept state, never inputs it was not filled from.
    if (ws.rules.state && !ws.rules.form_from_state) fill_rules_form(ws, *ws.rules.state, std::nullopt, cx);
    load_rules(ws, std::nullopt, cx);
    cx.notify();
}

// The section tells fill_rules_form whose answer this is; nullopt is a plain load, which does not
// overwrite an edited auto-reply form. Without a client nothing is started.
void load_rules(Workspace& ws, std::optional<RulesSection> section, Cx& cx) {
    const auto client = ws.webmail.client;
    if (!client) return;
    spawn_blocking_then(
        client, ws.window, cx, [](const dovrel::WebmailClient& webmail) { return jobs::load_rules_job(webmail); },
        [section](Workspace& w, jobs::RulesResult result, kit::Window& window, Cx& wcx) {
            apply_loaded_rules(w, std::move(result), section, window, wcx);
        })
        .detach();
    cx.notify();
}

void save_rules_section(Workspace& ws, RulesSection section, boost::json::value value, Cx& cx, bool as_new_rule) {
    const auto client = ws.webmail.client;
    // A save needs a loaded state to take the version from, and only one may run at a time. The
    // saving flag set below also makes locked() true until an answer or the failure callback
    // clears it.
    if (!client || !ws.rules.state || ws.rules.saving) return;
    // Copied now, so the job carries the version of the state this edit was based on even if
    // another load replaces the state meanwhile.
    std::string version = ws.rules.state->version;
    ws.rules.saving = true;
    ws.rules.notice.reset();
    spawn_blocking_then(
        client, ws.window, cx,
        [version = std::move(version), section,
         value = std::move(value)](const dovrel::WebmailClient& webmail) mutable {
            return jobs::save_rules_job(webmail, version, section_name(section), std::move(value));
        },
        [section, as_new_rule](Workspace& w, jobs::RulesResult result, kit::Window& window, Cx& wcx) {
            apply_saved_rules(w, std::move(result), section, window, wcx, as_new_rule);
        },
        // A job that gave no answer must not leave the pane locked.
        [](Workspace& w, Cx& wcx) {
            w.rules.saving = false;
            wcx.notify();
        })
        .detach();
    cx.notify();
}

void apply_loaded_rules(Workspace& ws, dovrel::Result<dovrel::RulesState> result, std::optional<RulesSection> section,
                        kit::Window& window, Cx& cx) {
    // On failure the kept state and the form stay as they were; only the notice changes and the
    // error is reported.
    if (result) {
        fill_rules_form(ws, std::move(*result), section, cx);
    } else {
        ws.rules.notice = std::string(webmail_error_text(*ws.texts, result.error()));
        ws.notify_error(result.error(), window, cx);
    }
    cx.notify();
}

void apply_saved_rules(Workspace& ws, dovrel::Result<dovrel::RulesState> result, RulesSection section,
                       kit::Window& window, Cx& cx, bool as_new_rule) {
    ws.rules.saving = false;
    const auto& texts = pane_texts_of(ws);
    if (result) {
        fill_rules_form(ws, std::move(*result), section, cx);
        // The editor closes only once its rule has been saved. After an error it stays open with
        // what was typed.
        if (section == RulesSection::filters) ws.rules.editor.mode = RuleEditor::Closed{};
        if (as_new_rule)
            window.push_toast(kit::toast_of(kit::Toast::Kind::warning, std::string(texts.rule_saved_as_new)));
        else window.push_toast(kit::success_toast(std::string(texts.rules_saved)));
    } else if (result.error() == dovrel::WebmailError::Changed) {
        ws.rules.notice = std::string(texts.rules_changed_elsewhere);
        // Passing the section on means a conflict on the auto-reply refills that form from the
        // reloaded state even though it is marked edited. An open rule editor keeps its content,
        // and edited_rule_place looks for the rule again on the next Save.
        load_rules(ws, section, cx);
    } else {
        ws.rules.notice = std::string(webmail_error_text(*ws.texts, result.error()));
    }
    cx.notify();
}

void fill_rules_form(Workspace& ws, dovrel::RulesState state, std::optional<RulesSection> section, Cx& cx) {
    auto& pane = ws.rules;
    pane.notice.reset();
    // Typing that has not been saved survives a load or a save of another section. An answer for
    // the vacation section refills the form regardless, and a state without a vacation fills it
    // with defaults.
    if (!pane.auto_reply_edited || section == RulesSection::vacation) {
        fill_auto_reply(pane, state.vacation.value_or(dovrel::Vacation{}));
        // The inputs report these writes as edits when this update ends; this step runs after
        // those reports, so only the user's own typing marks the form edited.
        pane.auto_reply_edited = false;
        cx.defer([](Workspace& w, Cx&) { w.rules.auto_reply_edited = false; });
        pane.form_from_state = true;
    }
    // Comes last because the vacation is read from the state above, and moving it earlier would
    // leave that read with a moved-from value.
    pane.state = std::move(state);
}

void keep_rules_state(Workspace& ws, dovrel::RulesState state, Cx& cx) {
    // Read before the fill, which may reset the flag. If typing was kept, the form no longer
    // mirrors the state, so form_from_state is cleared and the next open_rules_pane refills it.
    const bool edited = ws.rules.auto_reply_edited;
    fill_rules_form(ws, std::move(state), std::nullopt, cx);
    if (edited) ws.rules.form_from_state = false;
}

// ---- Sender lists ----

void add_sender(Workspace& ws, bool allow, Cx& cx) {
    if (!ws.rules.state) return;
    const auto& texts = pane_texts_of(ws);
    auto entry = normalize_sender_entry(ws.rules.sender_input.read().text());
    if (!entry) return refuse(ws, texts.sender_invalid, cx);
    // A copy is edited; the kept state changes only when the save is answered.
    dovrel::Senders senders = ws.rules.state->senders;
    // Taking the entry out of both lists first means it ends up in exactly one, without
    // duplicates. It also comes before the size check, so an entry already in a full list can be
    // added to it again.
    remove_sender_from_list(senders.blocked, *entry);
    remove_sender_from_list(senders.allowed, *entry);
    auto& chosen = allow ? senders.allowed : senders.blocked;
    if (chosen.size() >= max_sender_entries) return refuse(ws, texts.list_full, cx);
    chosen.push_back(std::move(*entry));
    kit::set_input_text(ws.rules.sender_input, "");
    save_senders(ws, senders, cx);
}

// Clears the entry from both lists, so the caller need not say which one held it.
void remove_sender(Workspace& ws, std::string_view entry, Cx& cx) {
    if (!ws.rules.state) return;
    dovrel::Senders senders = ws.rules.state->senders;
    remove_sender_from_list(senders.blocked, entry);
    remove_sender_from_list(senders.allowed, entry);
    save_senders(ws, senders, cx);
}

void set_blocked_mail_junk(Workspace& ws, Cx& cx) {
    if (!ws.rules.state) return;
    dovrel::Senders senders = ws.rules.state->senders;
    senders.block_action = "junk";
    save_senders(ws, senders, cx);
}

void set_blocked_mail_discard(Workspace& ws, Cx& cx) {
    if (!ws.rules.state) return;
    dovrel::Senders senders = ws.rules.state->senders;
    senders.block_action = "discard";
    save_senders(ws, senders, cx);
}

// Sends the whole Senders value rather than the single change, so callers start from a full copy
// of the kept one.
void save_senders(Workspace& ws, const dovrel::Senders& senders, Cx& cx) {
    save_rules_section(ws, RulesSection::senders, senders.to_json(), cx);
}

// ---- Auto-reply ----

void toggle_auto_reply(Workspace& ws, Cx& cx) {
    ws.rules.auto_reply_on = !ws.rules.auto_reply_on;
    // Set by hand because the switch is not a text input and raises no change event; without it, a
    // load could undo the choice.
    ws.rules.auto_reply_edited = true;
    cx.notify();
}

void save_auto_reply(Workspace& ws, Cx& cx) {
    const auto& pane = ws.rules;
    const auto& texts = pane_texts_of(ws);
    auto from = parse_auto_reply_time(pane.auto_reply_from.read().text());
    auto until = parse_auto_reply_time(pane.auto_reply_until.read().text());
    // Only unreadable text is refused here; an empty start or end passes and is saved as empty.
    if (!from || !until) return refuse(ws, texts.time_format_invalid, cx);
    // The body is trimmed only at its end, so an indented first line is kept, while the subject is
    // trimmed on both sides.
    const dovrel::Vacation vacation{
        .enabled = pane.auto_reply_on,
        .subject = trimmed_text(pane.auto_reply_subject),
        .text_body = std::string(unicode::trim_end(pane.auto_reply_body.read().text())),
        .html_body = {},
        .from_local = std::move(*from),
        .to_local = std::move(*until),
        .days = parse_auto_reply_days(pane.auto_reply_days.read().text()),
    };
    // A reply that is switched off may be saved without text; one that is on needs something other
    // than white space.
    if (vacation.enabled && unicode::trim(vacation.text_body).empty())
        return refuse(ws, texts.auto_reply_text_needed, cx);
    save_rules_section(ws, RulesSection::vacation, vacation.to_json(), cx);
}

// ---- Rule list edits ----

void change_rule(Workspace& ws, std::size_t index,
                 const std::function<bool(std::vector<FilterRule>&, std::size_t)>& edit, Cx& cx) {
    // Shared path of the list buttons: copy the filters, apply the edit, save the result. The
    // index is checked first, so edits may use it directly, and an edit that returns false cancels
    // the save.
    if (!ws.rules.state) return;
    auto list = ws.rules.state->filters;
    if (index >= list.size() || !edit(list, index)) return;
    save_rule_list(ws, list, cx);
}

void toggle_rule(Workspace& ws, std::size_t index, Cx& cx) {
    change_rule(
        ws, index,
        [](std::vector<FilterRule>& list, std::size_t i) {
            list[i].enabled = !list[i].enabled;
            return true;
        },
        cx);
}

void move_rule_up(Workspace& ws, std::size_t index, Cx& cx) {
    change_rule(
        ws, index,
        [](std::vector<FilterRule>& list, std::size_t i) {
            // The first rule has nothing above it, so the list is left alone and no save is sent.
            if (i == 0) return false;
            std::swap(list[i - 1], list[i]);
            return true;
        },
        cx);
}

void move_rule_down(Workspace& ws, std::size_t index, Cx& cx) {
    change_rule(
        ws, index,
        [](std::vector<FilterRule>& list, std::size_t i) {
            // Written as an addition so it cannot underflow. In a list of three, index 2 gives 3
            // >= 3 and nothing moves.
            if (i + 1 >= list.size()) return false;
            std::swap(list[i], list[i + 1]);
            return true;
        },
        cx);
}

void delete_rule(Workspace& ws, std::size_t index, Cx& cx) {
    change_rule(
        ws, index,
        [](std::vector<FilterRule>& list, std::size_t i) {
            remove_rule_at(list, i);
            return true;
        },
        cx);
}

void save_rule_list(Workspace& ws, const std::vector<FilterRule>& list, Cx& cx, bool as_new_rule) {
    boost::json::array written;
    written.reserve(list.size());
    // Rules are written in list order, which is the only thing move_rule_up and move_rule_down
    // change.
    for (const auto& rule : list) written.emplace_back(rule.to_json());
    save_rules_section(ws, RulesSection::filters, std::move(written), cx, as_new_rule);
}

// ---- Rule editor ----

void open_rule_editor(Workspace& ws, std::optional<std::size_t> index, Cx& cx) {
    auto& editor = ws.rules.editor;
    const auto& state = ws.rules.state;
    std::optional<FilterRule> rule;
    // Copies the rule, because Save compares this copy with the list to find the rule again. If
    // the index is no longer valid, the copy stays empty and the editor opens blank.
    if (index && state && *index < state->filters.size()) rule = state->filters[*index];
    if (index) editor.mode = RuleEditor::Editing{*index, rule};
    else editor.mode = RuleEditor::New{};

    editor.match_any = rule && rule->match == "any";
    editor.move_folder.reset();
    // Reset before take_actions, which only switches toggles on.
    editor.mark_read = editor.flag = editor.discard = editor.stop = false;
    std::vector<RowContent> contents;
    if (rule) {
        for (const auto& condition : rule->conditions | std::views::take(condition_row_count))
            contents.push_back(row_content(condition));
        take_actions(editor, rule->actions);
    }
    // At least one row is shown, so a new rule starts with a place to type.
    editor.rows_shown = std::max<std::size_t>(contents.size(), 1);
    // Pads with default rows, so every row is rewritten, hidden ones included. Otherwise a row
    // revealed later could show text from the rule opened before.
    contents.resize(condition_row_count);
    for (std::size_t i = 0; i < condition_row_count; ++i) {
        auto& row = editor.rows[i];
        row.kind = contents[i].kind;
        row.op = contents[i].op;
        kit::set_input_text(row.value_input, std::move(contents[i].value));
        kit::set_input_text(row.header_input, std::move(contents[i].header));
    }
    kit::set_input_text(editor.name_input, rule ? rule->name : std::string());
    kit::set_input_text(editor.forward_input, rule ? first_forward_address(rule->actions) : std::string());
    ws.rules.notice.reset();
    cx.notify();
}

void close_rule_editor(Workspace& ws, Cx& cx) {
    ws.rules.editor.mode = RuleEditor::Closed{};
    ws.rules.notice.reset();
    cx.notify();
}

void save_rule(Workspace& ws, Cx& cx) {
    const auto& editor = ws.rules.editor;
    if (!editor.is_open()) return;
    const auto& texts = pane_texts_of(ws);
    auto rule =
        build_rule(editor, ws.folders.list, texts, [&](const model::Folder& f) { return ws.folder_path_label(f); });
    if (!rule) return refuse(ws, rule.error(), cx);
    // A copy, so the lookup and the placement below work on the same list. With no state loaded it
    // is empty, and save_rules_section then sends nothing.
    const std::vector<FilterRule> kept = ws.rules.state ? ws.rules.state->filters : std::vector<FilterRule>{};
    // An opened rule that stands nowhere any more was changed elsewhere: the edit goes in beside it.
    const auto* editing = std::get_if<RuleEditor::Editing>(&editor.mode);
    // True only if a rule was really opened and its copy can no longer be found. It selects the
    // toast in apply_saved_rules; place_rule makes the same lookup and appends the rule.
    const bool as_new = editing && editing->opened && !edited_rule_place(kept, editor);
    auto list = place_rule(kept, std::move(*rule), editor, texts);
    if (!list) return refuse(ws, list.error(), cx);
    save_rule_list(ws, *list, cx, as_new);
}

}  // namespace velmor::ui::workspace
