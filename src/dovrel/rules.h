#pragma once
// The rules state that WebMail keeps for a mailbox (filter rules, blocked and allowed senders,
// the vacation auto-reply), its readers and section writers, and the load, save and
// add-sender calls. Unlike the mail readers these are strict: one unreadable element at any
// depth refuses the whole answer, since a section saved from a half-read state would drop
// what was not understood.
#include <boost/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dovrel.h"

namespace velmor::dovrel {

// Why a rules answer could not be read. Only for debugging: the calls report Unreachable.
struct RecordError {
    std::string message;
};

// What a message must satisfy. `op` is kept as free text ("contains", "is", "domain").
struct Condition {
    struct From {
        std::string op;
        std::string value;
        bool operator==(const From&) const = default;
    };
    struct ToCc {
        std::string op;
        std::string value;
        bool operator==(const ToCc&) const = default;
    };
    struct Subject {
        std::string op;
        std::string value;
        bool operator==(const Subject&) const = default;
    };
    struct Header {
        std::string header;
        std::string op;
        std::string value;
        bool operator==(const Header&) const = default;
    };
    struct Size {
        std::uint64_t over_kb = 0;
        bool operator==(const Size&) const = default;
    };
    struct Attachment {
        bool operator==(const Attachment&) const = default;
    };

    std::variant<From, ToCc, Subject, Header, Size, Attachment> kind;

    // {"field": tag, then the variant's fields in declared order}.
    boost::json::object to_json() const;
    bool operator==(const Condition&) const = default;
};

// What the service does with a matching message.
struct Action {
    struct MarkRead {
        bool operator==(const MarkRead&) const = default;
    };
    struct Flag {
        bool operator==(const Flag&) const = default;
    };
    struct Forward {
        std::string to;
        bool operator==(const Forward&) const = default;
    };
    struct Move {
        std::string mailbox_id;
        std::string folder;  // the folder's path as text
        bool operator==(const Move&) const = default;
    };
    struct Discard {
        bool operator==(const Discard&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };

    std::variant<MarkRead, Flag, Forward, Move, Discard, Stop> kind;

    // {"type": tag, then the variant's fields in declared order}.
    boost::json::object to_json() const;
    bool operator==(const Action&) const = default;
};

// Same length and, position by position, the same variant with byte-equal texts.
bool actions_equal(std::span<const Action> a, std::span<const Action> b);

struct Vacation {
    bool enabled = false;
    std::string subject = {};
    std::string text_body = {};
    std::string html_body = {};
    std::string from_local = {};  // "%Y-%m-%dT%H:%M" local time, or empty for no start
    std::string to_local = {};
    std::uint32_t days = 7;  // how often the same sender is answered again

    // The section "vacation"; "days" brought into 1 to 30.
    boost::json::object to_json() const;
    bool operator==(const Vacation&) const = default;
};

struct Senders {
    std::vector<std::string> blocked = {};
    std::string block_action = "junk";  // "junk" or "discard"; anything else kept as it is
    std::vector<std::string> allowed = {};

    // The section "senders".
    boost::json::object to_json() const;
    bool operator==(const Senders&) const = default;
};

// Both lists empty, blocked mail to Junk.
Senders default_senders();

struct FilterRule {
    std::string name = {};
    bool enabled = false;
    std::string match = {};  // "all" or "any"; anything else kept as it is
    std::vector<Condition> conditions = {};
    std::vector<Action> actions = {};

    // One element of the section "filters", an array of rules in their running order.
    boost::json::object to_json() const;
    bool operator==(const FilterRule&) const = default;
};

struct RuleFolder {
    std::string id = {};
    std::string path = {};
    std::optional<std::string> role = {};

    bool operator==(const RuleFolder&) const = default;
};

struct RulesState {
    bool supported = false;
    std::optional<std::string> reason = {};
    std::string status = {};
    bool readonly = false;
    std::string version = {};  // opaque; sent back with every save
    std::string time_zone = {};
    std::optional<Vacation> vacation = {};
    bool vacation_active = false;
    bool vacation_upcoming = false;
    Senders senders = {};
    std::vector<FilterRule> filters = {};
    std::optional<std::vector<RuleFolder>> folders = {};  // an empty list differs from none

    bool operator==(const RulesState&) const = default;
};

// Each record is an object (unknown keys skipped, case counts) or an array of its fields in
// declared order; every field is read with its exact JSON type.
std::expected<RulesState, RecordError> read_rules_records(const boost::json::value& value);
std::expected<Condition, RecordError> read_condition(const boost::json::value& value);
std::expected<Action, RecordError> read_action(const boost::json::value& value);

// GET "api/webmail/rules?folders=1": the state with the mailbox's folders.
Result<RulesState> load_rules(const WebmailClient& client);

// Replaces one section ("filters", "senders" or "vacation") of the state named by `version`.
// Changed: the rules were changed elsewhere; the caller loads again and keeps its state.
Result<RulesState> save_rules(const WebmailClient& client, std::string_view version, std::string_view section,
                              boost::json::value value);

// Adds `entry`, as it is, to the allowed (`allow`) or the blocked senders.
Result<RulesState> add_sender(const WebmailClient& client, std::string_view entry, bool allow);

}  // namespace velmor::dovrel
