#pragma once
// The rules and auto-reply pane's model: the copy of WebMail's rules state the workspace keeps,
// loading it and saving it back one section at a time with the version it came from, the
// blocked and allowed senders, the auto-reply form, the rule list's edits, the rule editor and
// the checks of its save. Everything here runs on the interface thread; only the two requests
// run as background jobs. The pane's drawing composes what this module keeps.
#include <boost/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dovrel.h"
#include "dovrel/rules.h"
#include "model.h"
#include "ui/kit/entity.h"
#include "ui/kit/input.h"

namespace velmor::i18n {
struct Texts;
struct PaneTexts;
}  // namespace velmor::i18n

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::kit {
class Window;
}

namespace velmor::ui::workspace {

// The sections of the rules state that are written one at a time.
enum class RulesSection : std::uint8_t { filters, senders, vacation };
// The section's name on the wire: "filters", "senders" or "vacation".
std::string_view section_name(RulesSection section);

// ---- Sender lists ----

// Each sender list holds at most this many entries after an addition.
inline constexpr std::size_t max_sender_entries = 300;
// The sender input's placeholder: an example address and an example domain.
inline constexpr std::string_view sender_placeholder = "name@example.com / example.com";

// The entry an address or a domain is kept as (trimmed, without leading '@', lower-case);
// nothing when the text is neither.
std::optional<std::string> normalize_sender_entry(std::string_view text);
// Removes every element byte-equal to `entry`; the others keep their order.
void remove_sender_from_list(std::vector<std::string>& list, std::string_view entry);

// ---- Auto-reply form ----

inline constexpr std::string_view auto_reply_from_placeholder = "2026-11-20 09:00";
inline constexpr std::string_view auto_reply_until_placeholder = "2026-11-27 18:00";
inline constexpr std::string_view auto_reply_days_placeholder = "7";

// A typed start or end time as it is sent ("2026-11-20T09:00"; a bare date is the start of its
// day), the empty text for an empty input, nothing when it is not a time.
std::optional<std::string> parse_auto_reply_time(std::string_view text);
// A stored time as the input shows it: its first 'T' as a space.
std::string shown_auto_reply_time(std::string_view stored);
// The typed "Every N days": 7 when it is no unsigned 32-bit number, then brought into 1 to 30.
std::uint32_t parse_auto_reply_days(std::string_view text);

// ---- Rule list ----

// The service keeps at most this many filter rules.
inline constexpr std::size_t max_filter_rules = 50;

// The description of a rule row: its conditions, " → ", its actions, in the table's language.
std::string describe_rule(const dovrel::FilterRule& rule, const i18n::PaneTexts& texts);
// Removes the rule at `index` (inside the list); the later rules move up.
void remove_rule_at(std::vector<dovrel::FilterRule>& list, std::size_t index);

// ---- Rule editor ----

// What a condition row tests, in the order of the row's choices.
enum class ConditionKind : std::uint8_t { From = 0, ToCc = 1, Subject = 2, Header = 3, Size = 4, Attachment = 5 };
inline constexpr std::array<ConditionKind, 6> condition_kinds = {ConditionKind::From,    ConditionKind::ToCc,
                                                                 ConditionKind::Subject, ConditionKind::Header,
                                                                 ConditionKind::Size,    ConditionKind::Attachment};

// The operators a row may hold, as kept and sent.
inline constexpr std::string_view op_contains = "contains";
inline constexpr std::string_view op_is = "is";
inline constexpr std::string_view op_domain = "domain";

// The operators the kind offers, in the order of its choices; none for Size and Attachment.
std::span<const std::string_view> condition_operators(ConditionKind kind);
std::string_view condition_kind_label(const i18n::PaneTexts& texts, ConditionKind kind);
// "is" for exactly "is", "domain is" for exactly "domain", "contains" for any other text.
std::string_view operator_label(const i18n::PaneTexts& texts, std::string_view op);

inline constexpr std::size_t condition_row_count = 4;
inline constexpr std::string_view header_placeholder = "List-Id";
inline constexpr std::string_view forward_placeholder = "someone@example.com";

struct ConditionRow {
    ConditionKind kind = ConditionKind::From;
    // One of the fixed operator texts above, or empty for Size and Attachment.
    std::string_view op = op_contains;
    kit::Entity<kit::TextInput> value_input;
    kit::Entity<kit::TextInput> header_input;
};

// The editor's on/off choices of what a rule does.
enum class RuleToggle : std::uint8_t { mark_read, flag, discard, stop };

struct RuleEditor {
    struct Closed {
        bool operator==(const Closed&) const = default;
    };
    struct New {
        bool operator==(const New&) const = default;
    };
    // A rule of the list, by the index it was opened at, with a copy of the rule found there
    // (none when no rule stood at the index): Save finds the rule again by that copy.
    struct Editing {
        std::size_t index = 0;
        std::optional<dovrel::FilterRule> opened;
        bool operator==(const Editing&) const = default;
    };

    using Mode = std::variant<Closed, New, Editing>;

    Mode mode;
    // Never grown, shrunk or replaced; the first `rows_shown` are drawn and saved.
    std::array<ConditionRow, condition_row_count> rows;
    std::size_t rows_shown = 1;
    bool match_any = false;
    bool mark_read = false;
    bool flag = false;
    bool discard = false;
    bool stop = false;
    // The mailbox id of the folder the rule moves to.
    std::optional<std::string> move_folder;
    kit::Entity<kit::TextInput> name_input;
    kit::Entity<kit::TextInput> forward_input;

    bool is_open() const { return !std::holds_alternative<Closed>(mode); }

    // These change only the editor's own state; their handlers redraw.
    void add_condition_row();
    void set_match_any(bool any);
    void toggle_action(RuleToggle toggle);
    // Choosing the chosen folder again clears the choice.
    void toggle_move_folder(std::string_view folder_id);
    // The row keeps its operator when the kind offers it, else takes the kind's first one.
    void set_condition_kind(std::size_t row, ConditionKind kind);
    // `op` must be one of the fixed operator texts; anything else changes nothing.
    void set_condition_op(std::size_t row, std::string_view op);
};

// The folders the Move-to picker offers, in folder-list order: all but Drafts and Sent.
std::vector<const model::Folder*> rule_folder_choices(std::span<const model::Folder> folders);

// The rule the editor describes, or the message of the first check that fails. `enabled` is
// true; `folder_label` names a Move target's folder.
std::expected<dovrel::FilterRule, std::string_view> build_rule(
    const RuleEditor& editor, std::span<const model::Folder> folders, const i18n::PaneTexts& texts,
    const std::function<std::string(const model::Folder&)>& folder_label);
// The list with `rule` in place: over the edited rule (keeping its `enabled`) when it can be
// found again, else appended, which a full list refuses with its message.
std::expected<std::vector<dovrel::FilterRule>, std::string_view> place_rule(std::vector<dovrel::FilterRule> list,
                                                                            dovrel::FilterRule rule,
                                                                            const RuleEditor& editor,
                                                                            const i18n::PaneTexts& texts);

// ---- The pane's record ----

// The rules pane's state in the workspace, made once with it.
struct RulesPane {
    // The service's whole state as last answered; replaced whole by each answer.
    std::optional<dovrel::RulesState> state;
    // From handing a section save to the background until its answer is applied.
    bool saving = false;
    // The pane's one message line: the last refusal or failure.
    std::optional<std::string> notice;

    bool auto_reply_on = false;
    // The auto-reply inputs hold the user's edits, which refills of other sections keep.
    bool auto_reply_edited = false;
    // The auto-reply inputs were filled from the kept state (and maybe edited since).
    bool form_from_state = false;
    kit::Entity<kit::TextInput> auto_reply_subject;
    kit::Entity<kit::TextInput> auto_reply_body;  // shown as a multi-line area
    kit::Entity<kit::TextInput> auto_reply_from;
    kit::Entity<kit::TextInput> auto_reply_until;
    kit::Entity<kit::TextInput> auto_reply_days;

    kit::Entity<kit::TextInput> sender_input;

    RuleEditor editor;

    // The edits of the auto-reply inputs.
    std::vector<kit::Subscription> subscriptions;

    // The editable controls are off: for good on a state the service will not let the program
    // change, and while a section save is under way.
    bool locked() const;
};

// The notice of a state the program may not change: the service's reason, else the fixed text.
std::optional<std::string_view> read_only_notice(const dovrel::RulesState& state, const i18n::PaneTexts& texts);
// Beside the auto-reply switch: "Replying now", else "Starts at its start time", else nothing.
std::optional<std::string_view> auto_reply_status(const dovrel::RulesState& state, const i18n::PaneTexts& texts);

// The pane's inputs and editor for a new workspace (called once from its constructor).
RulesPane create_rules_inputs(kit::Context<Workspace>& cx);

// ---- Loading and saving (the workspace's WebMail connection carries them) ----

// The settings pane's button: the rules pane in place of the reader, read afresh.
void open_rules_pane(Workspace& ws, kit::Context<Workspace>& cx);
// Starts one load; `section` is the one whose save met a conflict.
void load_rules(Workspace& ws, std::optional<RulesSection> section, kit::Context<Workspace>& cx);
// Starts one section save with the kept state's version; dropped silently without a
// connection, without a kept state, or while another save runs. `as_new_rule`: an edited rule
// that no longer stands in the list goes in as a new one, which its success says.
void save_rules_section(Workspace& ws, RulesSection section, boost::json::value value, kit::Context<Workspace>& cx,
                        bool as_new_rule = false);
void apply_loaded_rules(Workspace& ws, dovrel::Result<dovrel::RulesState> result, std::optional<RulesSection> section,
                        kit::Window& window, kit::Context<Workspace>& cx);
void apply_saved_rules(Workspace& ws, dovrel::Result<dovrel::RulesState> result, RulesSection section,
                       kit::Window& window, kit::Context<Workspace>& cx, bool as_new_rule = false);
// A whole state answered outside the pane (Block sender): kept, and the form filled from it.
void keep_rules_state(Workspace& ws, dovrel::RulesState state, kit::Context<Workspace>& cx);
// Keeps the state; the auto-reply inputs are refilled unless they hold edits and the answer is
// not one of the "vacation" section.
void fill_rules_form(Workspace& ws, dovrel::RulesState state, std::optional<RulesSection> section,
                     kit::Context<Workspace>& cx);

// ---- Sender lists ----

// The Block (false) and Allow (true) buttons: the typed entry moves to the end of that list.
void add_sender(Workspace& ws, bool allow, kit::Context<Workspace>& cx);
// A chip's remove button, for either list.
void remove_sender(Workspace& ws, std::string_view entry, kit::Context<Workspace>& cx);
void set_blocked_mail_junk(Workspace& ws, kit::Context<Workspace>& cx);
void set_blocked_mail_discard(Workspace& ws, kit::Context<Workspace>& cx);
void save_senders(Workspace& ws, const dovrel::Senders& senders, kit::Context<Workspace>& cx);

// ---- Auto-reply ----

void toggle_auto_reply(Workspace& ws, kit::Context<Workspace>& cx);
void save_auto_reply(Workspace& ws, kit::Context<Workspace>& cx);

// ---- Rule list edits: on a copy of the kept list, saved whole; an index off the list does nothing ----

void toggle_rule(Workspace& ws, std::size_t index, kit::Context<Workspace>& cx);
void move_rule_up(Workspace& ws, std::size_t index, kit::Context<Workspace>& cx);
void move_rule_down(Workspace& ws, std::size_t index, kit::Context<Workspace>& cx);
void delete_rule(Workspace& ws, std::size_t index, kit::Context<Workspace>& cx);
// The common form of the edits: `edit` changes the copy (the index is inside it) and says
// whether there is anything to save.
void change_rule(Workspace& ws, std::size_t index,
                 const std::function<bool(std::vector<dovrel::FilterRule>&, std::size_t)>& edit,
                 kit::Context<Workspace>& cx);
void save_rule_list(Workspace& ws, const std::vector<dovrel::FilterRule>& list, kit::Context<Workspace>& cx,
                    bool as_new_rule = false);

// ---- Rule editor ----

// Opens the editor on the rule at `index` of the kept list (an empty editor when none stands
// there), or on a new rule without one; unsaved contents are discarded.
void open_rule_editor(Workspace& ws, std::optional<std::size_t> index, kit::Context<Workspace>& cx);
void close_rule_editor(Workspace& ws, kit::Context<Workspace>& cx);
// The editor's Save: checks it and saves the list with the rule in place.
void save_rule(Workspace& ws, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
