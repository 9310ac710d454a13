/*
 * Converts the mail rules between WebMail's JSON and the typed records, and loads and saves them.
 * Reading is driven by constant tables: each row names a key, says whether it is required and
 * points to the function that fills one member, and `read_fields` walks the rows for both the
 * object and the array form of a record. Conditions and actions first go through `read_tagged`,
 * which picks the variant by its tag. The `to_json` methods write the object form with the same
 * keys and take the tags from the same tables, so a renamed key has to change in both places. The
 * network calls at the end turn each answer into a whole `RulesState`.
 */
#include "dovrel/rules.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>

#include "platform/json.h"

namespace velmor::dovrel {
namespace {

using boost::json::value;
using Status = std::expected<void, RecordError>;

// The result converts to any `std::expected` whose error is a `RecordError`, so readers can return
// it directly.
std::unexpected<RecordError> fail(std::string message) { return std::unexpected(RecordError{std::move(message)}); }

// A string where a flag belongs gives "invalid type: string, expected a boolean".
std::unexpected<RecordError> invalid_type(const value& found, std::string_view expected) {
    return fail("invalid type: " + std::string(boost::json::to_string(found.kind())) + ", expected " +
                std::string(expected));
}

// What a record is read from: the members of its object form, or the values of its array form.
struct Members {
    // Null means the array form, so an empty array still counts as an array. Both members point
    // into the JSON being read and must not outlive it.
    const boost::json::object* object = nullptr;
    std::span<const value> array;
};

// One row of a record's table. The key matters in the object form and the row's position in the
// array form, so reordering rows changes which array element fills which member.
template <class R>
struct Field {
    std::string_view key;
    bool required;
    Status (*read)(const value&, R&);
};

// Every reader of a field type, declared before the templates that pick among them.
Status read_value(const value& in, bool& out);
// The record readers below are defined only after their tables, yet the templates already need
// them: a `FilterRule` holds conditions, whose reader comes much later.
Status read_value(const value& in, std::string& out);
Status read_value(const value& in, std::uint32_t& out);
Status read_value(const value& in, std::uint64_t& out);
Status read_value(const value& in, Vacation& out);
Status read_value(const value& in, Senders& out);
Status read_value(const value& in, FilterRule& out);
Status read_value(const value& in, RuleFolder& out);
Status read_value(const value& in, Condition& out);
Status read_value(const value& in, Action& out);

// The first bad element fails the whole list. `out` may then hold the elements before it, so
// callers must drop a record after an error.
template <class T>
Status read_value(const value& in, std::vector<T>& out) {
    const auto* array = in.if_array();
    if (!array) return invalid_type(in, "an array");
    out.clear();
    out.reserve(array->size());
    for (const auto& element : *array) {
        // A fresh item each time, so that fields missing from one element take their defaults and
        // not the values of the previous one.
        T item{};
        if (auto read = read_value(element, item); !read) return read;
        out.push_back(std::move(item));
    }
    return {};
}

// Null clears the value, while a key that is absent never gets here and leaves the record's
// default in place.
template <class T>
Status read_value(const value& in, std::optional<T>& out) {
    if (in.is_null()) {
        out.reset();
        return {};
    }
    // Read into a separate item, so a failure leaves `out` as it was.
    T item{};
    if (auto read = read_value(in, item); !read) return read;
    out = std::move(item);
    return {};
}

// The member pointer is a template argument, which makes each instance a plain function that fits
// `Field::read`. The member's type then selects the `read_value` overload.
template <class R, auto member>
Status read_member(const value& in, R& record) {
    return read_value(in, record.*member);
}

// The fields named in `from` are read into `record`, which holds the defaults of the others.
// In the object form a repeated key has already been folded to its last value by the parser.
template <class R, std::size_t N>
Status read_fields(Members from, const std::array<Field<R>, N>& fields, R& record, std::string_view name) {
    // Marks which rows got a value, so that missing required fields can be found after either
    // form.
    std::array<bool, N> seen{};
    if (from.object) {
        // A key that matches no row is passed over without an error. `read_tagged` depends on
        // this, as it hands over objects that still contain the tag.
        for (const auto& member : *from.object) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].key != member.key()) continue;
                if (auto read = fields[i].read(member.value(), record); !read) return read;
                seen[i] = true;
                break;
            }
        }
    } else {
        // A longer array is refused, but a shorter one is allowed and its missing tail is judged
        // below. For a `Vacation`, [true] sets `enabled` and leaves the other six at their
        // defaults; for a `RuleFolder`, a single element fails for want of `path`.
        if (from.array.size() > N)
            return fail("invalid length " + std::to_string(from.array.size()) + ", expected " + std::string(name) +
                        " with " + std::to_string(N) + " elements");
        for (std::size_t i = 0; i < from.array.size(); ++i) {
            if (auto read = fields[i].read(from.array[i], record); !read) return read;
            seen[i] = true;
        }
    }
    // Reports the first missing field in table order. A value of the wrong type has already
    // returned above, so it takes precedence over a missing field.
    for (std::size_t i = 0; i < N; ++i)
        if (!seen[i] && fields[i].required) return fail("missing field `" + std::string(fields[i].key) + "`");
    return {};
}

// Chooses the form by the JSON's own type. Null and plain values are refused, and `name` then
// serves as the expected type in the message.
template <class R, std::size_t N>
Status read_record(const value& in, const std::array<Field<R>, N>& fields, R& record, std::string_view name) {
    if (const auto* object = in.if_object()) return read_fields(Members{object, {}}, fields, record, name);
    if (const auto* array = in.if_array())
        return read_fields(Members{nullptr, {array->data(), array->size()}}, fields, record, name);
    return invalid_type(in, name);
}

// ---- Conditions and actions: the variant named by a tag, then its own fields ----

template <class V>
constexpr std::array<Field<V>, 0> no_fields{};

// Shared by the variants that consist of an operator and a value. After the tag, the array form
// expects the operator first.
template <class V>
constexpr std::array<Field<V>, 2> op_value_fields = {{
    {"op", true, read_member<V, &V::op>},
    {"value", true, read_member<V, &V::value>},
}};

// Here the header's name comes before the operator, so the array form is the tag, header, op and
// value.
constexpr std::array<Field<Condition::Header>, 3> header_fields = {{
    {"header", true, read_member<Condition::Header, &Condition::Header::header>},
    {"op", true, read_member<Condition::Header, &Condition::Header::op>},
    {"value", true, read_member<Condition::Header, &Condition::Header::value>},
}};

constexpr std::array<Field<Condition::Size>, 1> size_fields = {{
    {"overKb", true, read_member<Condition::Size, &Condition::Size::over_kb>},
}};

constexpr std::array<Field<Action::Forward>, 1> forward_fields = {{
    {"to", true, read_member<Action::Forward, &Action::Forward::to>},
}};

// Both are required: a move without its folder text is refused even when the mailbox id is there.
constexpr std::array<Field<Action::Move>, 2> move_fields = {{
    {"mailboxId", true, read_member<Action::Move, &Action::Move::mailbox_id>},
    {"folder", true, read_member<Action::Move, &Action::Move::folder>},
}};

// Hides the concrete variant type behind one function pointer type, so that variants with
// different fields fit in one array.
template <class T>
struct Alternative {
    std::string_view tag;
    std::string_view name;  // in diagnostics: "struct variant Condition::Header with 3 elements"
    Status (*read)(Members, T&, std::string_view name);
};

// `fields` is a reference to a table as a template argument, which works because the tables have
// static storage.
template <class T, class V, const auto& fields>
Status read_alternative(Members from, T& out, std::string_view name) {
    // Filled apart from `out`, so a failed read leaves the old `kind` untouched.
    V variant{};
    if (auto read = read_fields(from, fields, variant, name); !read) return read;
    out.kind = std::move(variant);
    return {};
}

template <class T, class V, const auto& fields>
constexpr Alternative<T> alternative(std::string_view tag, std::string_view name) {
    return {tag, name, read_alternative<T, V, fields>};
}

// In the variants' declared order: the index of a variant is its place here.
constexpr std::array<Alternative<Condition>, 6> condition_alternatives = {{
    alternative<Condition, Condition::From, op_value_fields<Condition::From>>("from", "struct variant Condition::From"),
    alternative<Condition, Condition::ToCc, op_value_fields<Condition::ToCc>>("toCc", "struct variant Condition::ToCc"),
    alternative<Condition, Condition::Subject, op_value_fields<Condition::Subject>>(
        "subject", "struct variant Condition::Subject"),
    alternative<Condition, Condition::Header, header_fields>("header", "struct variant Condition::Header"),
    alternative<Condition, Condition::Size, size_fields>("size", "struct variant Condition::Size"),
    alternative<Condition, Condition::Attachment, no_fields<Condition::Attachment>>(
        "attachment", "struct variant Condition::Attachment"),
}};

// The order must follow the variants of `Action::kind`, because `to_json` looks up the tag by
// `kind.index()`. The four variants without fields refuse array elements after the tag: ["stop",
// 1] fails with "invalid length 1, expected struct variant Action::Stop with 0 elements".
constexpr std::array<Alternative<Action>, 6> action_alternatives = {{
    alternative<Action, Action::MarkRead, no_fields<Action::MarkRead>>("markRead", "struct variant Action::MarkRead"),
    alternative<Action, Action::Flag, no_fields<Action::Flag>>("flag", "struct variant Action::Flag"),
    alternative<Action, Action::Forward, forward_fields>("forward", "struct variant Action::Forward"),
    alternative<Action, Action::Move, move_fields>("move", "struct variant Action::Move"),
    alternative<Action, Action::Discard, no_fields<Action::Discard>>("discard", "struct variant Action::Discard"),
    alternative<Action, Action::Stop, no_fields<Action::Stop>>("stop", "struct variant Action::Stop"),
}};

// These compare the counts alone. Two swapped rows would still compile and still read correctly,
// but `to_json` would write the wrong tag.
static_assert(condition_alternatives.size() == std::variant_size_v<decltype(Condition::kind)>);
static_assert(action_alternatives.size() == std::variant_size_v<decltype(Action::kind)>);

// Finds the tag, then lets the matching alternative read the other fields. The object form has the
// tag under `tag_key`, at any place; the array form has it first.
template <class T, std::size_t N>
Status read_tagged(const value& in, std::string_view tag_key, const std::array<Alternative<T>, N>& alternatives,
                   T& out) {
    const value* tag = nullptr;
    Members rest;
    if (const auto* object = in.if_object()) {
        tag = json::member(in, tag_key);
        if (!tag) return fail("missing field `" + std::string(tag_key) + "`");
        // The tag stays among the members and is skipped later as an unknown key, so no variant
        // may have a field named like its tag key.
        rest.object = object;
    } else if (const auto* array = in.if_array()) {
        if (array->empty()) return fail("invalid length 0, expected a tag and its fields");
        tag = &array->front();
        // Dropping the tag lines the rest up with the table: ["move", "m1", "Inbox"] gives "m1" to
        // `mailboxId` and "Inbox" to `folder`.
        rest.array = std::span<const value>(array->data(), array->size()).subspan(1);
    } else {
        return invalid_type(in, "an object or an array");
    }
    const auto* text = tag->if_string();
    if (!text) return invalid_type(*tag, "a variant tag");
    // Tags must match exactly, case included. The alternative's own result is returned, so its
    // errors are not replaced by the one below.
    for (const auto& alternative : alternatives)
        if (alternative.tag == *text) return alternative.read(rest, out, alternative.name);
    // Lists the accepted tags in table order, as in "expected one of `markRead`, `flag`,
    // `forward`" and so on.
    std::string known;
    for (const auto& alternative : alternatives)
        known += (known.empty() ? "`" : ", `") + std::string(alternative.tag) + "`";
    return fail("unknown variant `" + std::string(*text) + "`, expected one of " + known);
}

// ---- The records ----

constexpr std::array<Field<Vacation>, 7> vacation_fields = {{
    {"enabled", true, read_member<Vacation, &Vacation::enabled>},
    {"subject", false, read_member<Vacation, &Vacation::subject>},
    {"textBody", false, read_member<Vacation, &Vacation::text_body>},
    {"htmlBody", false, read_member<Vacation, &Vacation::html_body>},
    {"fromLocal", false, read_member<Vacation, &Vacation::from_local>},
    {"toLocal", false, read_member<Vacation, &Vacation::to_local>},
    {"days", false, read_member<Vacation, &Vacation::days>},
}};

// No field is required, so both {} and [] read as a record of defaults.
constexpr std::array<Field<Senders>, 3> senders_fields = {{
    {"blocked", false, read_member<Senders, &Senders::blocked>},
    {"blockAction", false, read_member<Senders, &Senders::block_action>},
    {"allowed", false, read_member<Senders, &Senders::allowed>},
}};

// All five are required, so a rule in array form needs exactly five elements in this order.
constexpr std::array<Field<FilterRule>, 5> filter_rule_fields = {{
    {"name", true, read_member<FilterRule, &FilterRule::name>},
    {"enabled", true, read_member<FilterRule, &FilterRule::enabled>},
    {"match", true, read_member<FilterRule, &FilterRule::match>},
    {"conditions", true, read_member<FilterRule, &FilterRule::conditions>},
    {"actions", true, read_member<FilterRule, &FilterRule::actions>},
}};

// `role` is optional and stands last, so a two-element array is a complete folder.
constexpr std::array<Field<RuleFolder>, 3> rule_folder_fields = {{
    {"id", true, read_member<RuleFolder, &RuleFolder::id>},
    {"path", true, read_member<RuleFolder, &RuleFolder::path>},
    {"role", false, read_member<RuleFolder, &RuleFolder::role>},
}};

// Only `supported` is required, which lets an answer of {"supported": false} be read. A new field
// belongs at the end, as one inserted earlier would shift the positions of the array form.
constexpr std::array<Field<RulesState>, 12> rules_state_fields = {{
    {"supported", true, read_member<RulesState, &RulesState::supported>},
    {"reason", false, read_member<RulesState, &RulesState::reason>},
    {"status", false, read_member<RulesState, &RulesState::status>},
    {"readonly", false, read_member<RulesState, &RulesState::readonly>},
    {"version", false, read_member<RulesState, &RulesState::version>},
    {"timeZone", false, read_member<RulesState, &RulesState::time_zone>},
    {"vacation", false, read_member<RulesState, &RulesState::vacation>},
    {"vacationActive", false, read_member<RulesState, &RulesState::vacation_active>},
    {"vacationUpcoming", false, read_member<RulesState, &RulesState::vacation_upcoming>},
    {"senders", false, read_member<RulesState, &RulesState::senders>},
    {"filters", false, read_member<RulesState, &RulesState::filters>},
    {"folders", false, read_member<RulesState, &RulesState::folders>},
}};

// No conversion takes place: 1 and "true" are refused.
Status read_value(const value& in, bool& out) {
    if (!in.is_bool()) return invalid_type(in, "a boolean");
    out = in.get_bool();
    return {};
}

Status read_value(const value& in, std::string& out) {
    const auto* text = in.if_string();
    if (!text) return invalid_type(in, "a string");
    // Copied by length, so a NUL character inside the text does not cut it short.
    out.assign(text->data(), text->size());
    return {};
}

// Integers only as the parser keeps them: a fraction or an exponent makes a double.
Status read_value(const value& in, std::uint64_t& out) {
    auto number = json::unsigned_value(&in);
    if (!number) return invalid_type(in, "an unsigned 64-bit integer");
    out = *number;
    return {};
}

Status read_value(const value& in, std::uint32_t& out) {
    auto number = json::unsigned_value(&in);
    // The range is checked before the cast, which would turn 4294967296 into 0. A number that is
    // too large is reported as an invalid type as well.
    if (!number || *number > std::numeric_limits<std::uint32_t>::max())
        return invalid_type(in, "an unsigned 32-bit integer");
    out = static_cast<std::uint32_t>(*number);
    return {};
}

Status read_value(const value& in, Vacation& out) { return read_record(in, vacation_fields, out, "struct Vacation"); }
Status read_value(const value& in, Senders& out) { return read_record(in, senders_fields, out, "struct Senders"); }
Status read_value(const value& in, FilterRule& out) {
    return read_record(in, filter_rule_fields, out, "struct FilterRule");
}
Status read_value(const value& in, RuleFolder& out) {
    return read_record(in, rule_folder_fields, out, "struct RuleFolder");
}
// The tag keys, "field" for a condition and "type" for an action, are written out again in the
// `to_json` methods and have to agree with them.
Status read_value(const value& in, Condition& out) { return read_tagged(in, "field", condition_alternatives, out); }
Status read_value(const value& in, Action& out) { return read_tagged(in, "type", action_alternatives, out); }

// For the records that callers read on their own. A partly filled record is dropped on failure and
// only the error is returned.
template <class T>
std::expected<T, RecordError> read_whole(const value& in) {
    T record{};
    if (auto read = read_value(in, record); !read) return std::unexpected(std::move(read.error()));
    return record;
}

// Keeps order and duplicates. An empty list is written as [] and not as null.
boost::json::array strings_json(const std::vector<std::string>& texts) {
    boost::json::array out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.emplace_back(text);
    return out;
}

// The detailed `RecordError` is dropped here: to the callers below, an answer that cannot be read
// looks the same as a service out of reach.
Result<RulesState> state_of(const value& answer) {
    auto state = read_rules_records(answer);
    if (!state) return std::unexpected(WebmailError::Unreachable);
    return std::move(*state);
}

}  // namespace

// Writes the object form that `read_condition` accepts. The tag is found through the variant's
// index, so it depends on the row order of `condition_alternatives`.
boost::json::object Condition::to_json() const {
    boost::json::object out;
    out["field"] = condition_alternatives[kind.index()].tag;
    std::visit(
        [&](const auto& c) {
            using V = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<V, Header>) out["header"] = c.header;
            // Selects by the presence of an `op` member and not by type, so a new variant with
            // `op` is written without a change here; it must then have `value` too or this will
            // not compile.
            if constexpr (requires { c.op; }) {
                out["op"] = c.op;
                out["value"] = c.value;
            }
            if constexpr (std::is_same_v<V, Size>) out["overKb"] = c.over_kb;
        },
        kind);
    return out;
}

// A variant other than `Forward` and `Move` is written as its tag alone, for example {"type":
// "stop"}.
boost::json::object Action::to_json() const {
    boost::json::object out;
    out["type"] = action_alternatives[kind.index()].tag;
    if (const auto* forward = std::get_if<Forward>(&kind)) out["to"] = forward->to;
    if (const auto* move = std::get_if<Move>(&kind)) {
        out["mailboxId"] = move->mailbox_id;
        out["folder"] = move->folder;
    }
    return out;
}

// Order and length count: flag then stop differs from stop then flag.
bool actions_equal(std::span<const Action> a, std::span<const Action> b) { return std::ranges::equal(a, b); }

boost::json::object Vacation::to_json() const {
    boost::json::object out;
    out["enabled"] = enabled;
    out["subject"] = subject;
    out["textBody"] = text_body;
    out["htmlBody"] = html_body;
    out["fromLocal"] = from_local;
    out["toLocal"] = to_local;
    // Kept within 1 to 30 on the way out: 0 is written as 1 and 45 as 30. The record itself is not
    // changed, and reading applies no such limit, so a loaded value can differ from the one
    // written back.
    out["days"] = std::clamp<std::uint32_t>(days, 1, 30);
    return out;
}

boost::json::object Senders::to_json() const {
    boost::json::object out;
    out["blocked"] = strings_json(blocked);
    out["blockAction"] = block_action;
    out["allowed"] = strings_json(allowed);
    return out;
}

// Two empty lists with the block action "junk".
Senders default_senders() { return Senders{{}, "junk", {}}; }

boost::json::object FilterRule::to_json() const {
    boost::json::object out;
    out["name"] = name;
    out["enabled"] = enabled;
    out["match"] = match;
    boost::json::array written_conditions;
    written_conditions.reserve(conditions.size());
    // The conditions, like the actions below, are written in the order held.
    for (const auto& condition : conditions) written_conditions.emplace_back(condition.to_json());
    out["conditions"] = std::move(written_conditions);
    boost::json::array written_actions;
    written_actions.reserve(actions.size());
    for (const auto& action : actions) written_actions.emplace_back(action.to_json());
    out["actions"] = std::move(written_actions);
    return out;
}

// Unlike the network calls, this hands the caller the exact reason for a failure. Fields the JSON
// leaves out keep the defaults of a new `RulesState`.
std::expected<RulesState, RecordError> read_rules_records(const boost::json::value& value) {
    RulesState state;
    if (auto read = read_record(value, rules_state_fields, state, "struct RulesState"); !read)
        return std::unexpected(std::move(read.error()));
    return state;
}

std::expected<Condition, RecordError> read_condition(const boost::json::value& value) {
    return read_whole<Condition>(value);
}

std::expected<Action, RecordError> read_action(const boost::json::value& value) { return read_whole<Action>(value); }

// A failed request passes its own error on, while an answer that is no valid state becomes
// `Unreachable`.
Result<RulesState> load_rules(const WebmailClient& client) {
    auto answer = send_request(client, "GET", "api/webmail/rules?folders=1");
    if (!answer) return std::unexpected(answer.error());
    return state_of(*answer);
}

// Sends a single section together with the version the caller holds. The answer is read as a
// complete state, not only the saved section, so the caller can replace its copy, `version`
// included.
Result<RulesState> save_rules(const WebmailClient& client, std::string_view version, std::string_view section,
                              boost::json::value value) {
    boost::json::object body;
    body["version"] = version;
    body["section"] = section;
    body["value"] = std::move(value);
    auto answer = send_request(client, "PUT", "api/webmail/rules", std::move(body));
    if (!answer) return std::unexpected(answer.error());
    return state_of(*answer);
}

// Needs no version, unlike `save_rules`. The new state arrives one level down, under "state", and
// not as the answer itself.
Result<RulesState> add_sender(const WebmailClient& client, std::string_view entry, bool allow) {
    boost::json::object body;
    body["entry"] = entry;
    body["list"] = allow ? "allowed" : "blocked";
    auto answer = send_request(client, "POST", "api/webmail/rules/senders", std::move(body));
    if (!answer) return std::unexpected(answer.error());
    // A missing state reads as null, which no state is.
    const boost::json::value* state = json::member(*answer, "state");
    // The null ends as a type error in `read_record` and so as `Unreachable`, which means a sender
    // the service did accept is reported as failed when the answer lacks its state.
    return state_of(state ? *state : boost::json::value(nullptr));
}

}  // namespace velmor::dovrel
