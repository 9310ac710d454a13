// The readers of WebMail answers and the text helpers of sign-in, over any bytes: none may
// crash, and what they keep must hold their promises. A rules state read must read back
// equal from what its section writers make of it. Invitations, receipts and snoozes keep
// their caps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dovrel.h"
#include "dovrel/extra.h"
#include "dovrel/invites.h"
#include "dovrel/rules.h"
#include "dovrel/snoozes.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace {

// An entry must have a trimmed email with an "@", and a name only when it says more than the
// email: an empty name, or one equal to the email, must have been left out.
void check_directory(const boost::json::value& value) {
    for (const auto& entry : velmor::dovrel::collect_directory_entries(velmor::json::array_member(value, "items"))) {
        if (entry.email.find('@') == std::string::npos || velmor::unicode::trim(entry.email) != entry.email)
            __builtin_trap();
        if (entry.name && (entry.name->empty() || *entry.name == entry.email)) __builtin_trap();
    }
    (void)velmor::dovrel::collect_splits(velmor::json::array_member(value, "splits"));
}

void check_rules(const boost::json::value& value) {
    using namespace velmor::dovrel;
    (void)read_condition(value);
    (void)read_action(value);
    // Most inputs are no rules state at all; only one that was read can be held to the round trip.
    auto state = read_rules_records(value);
    if (!state) return;
    boost::json::array rules;
    for (const auto& rule : state->filters) rules.emplace_back(rule.to_json());
    boost::json::object written{
        {"supported", state->supported}, {"senders", state->senders.to_json()}, {"filters", std::move(rules)}};
    // The vacation is optional, so the member is written only when there is one.
    if (state->vacation) written["vacation"] = state->vacation->to_json();
    auto again = read_rules_records(written);
    if (!again || again->senders != state->senders || again->filters != state->filters) __builtin_trap();
    if (state->vacation) {
        Vacation want = *state->vacation;
        // The round trip brings the days into 1 to 30, so the expected copy is clamped first: 0 is
        // expected back as 1, and 90 as 30. All other vacation fields must come back unchanged.
        want.days = std::clamp<std::uint32_t>(want.days, 1, 30);
        if (again->vacation != want) __builtin_trap();
    }
}

void check_extras(const boost::json::value& value) {
    using namespace velmor::dovrel;
    (void)choose_calendar_part(velmor::json::array_member(value, "attachments"));
    // The caps are 50 attendees and 3 conflicts, however many the answer lists, and an attendee
    // without an email must have been dropped.
    if (auto invite = read_calendar_invite(0, value)) {
        if (invite->attendees.size() > 50 || invite->conflicts.size() > 3) __builtin_trap();
        for (const auto& attendee : invite->attendees)
            if (attendee.email.empty()) __builtin_trap();
    }
    auto info = read_receipt_info(value);
    if (info.receipts.size() > 20) __builtin_trap();
    if (info.request && info.request->address.find('@') == std::string::npos) __builtin_trap();
    (void)collect_snoozes(velmor::json::array_member(value, "snoozes"));
}

void check_texts(std::string_view text) {
    // Removing characters can only shorten the text, so a longer result is a failure whatever the
    // limit of 64 counts.
    std::string kept = velmor::dovrel::strip_control_chars(text, 64);
    if (kept.size() > text.size()) __builtin_trap();
    for (unsigned char c : kept)
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    // A device name must be usable for any input, even an empty or badly encoded one.
    std::string name = velmor::dovrel::device_name_of(text);
    if (name.empty() || !velmor::unicode::is_valid_utf8(name)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check_texts(text);
    // The text helpers take the raw bytes, but the answer readers need a parsed value, so input
    // that is not JSON ends here.
    if (auto value = velmor::json::parse(text)) {
        check_directory(*value);
        check_rules(*value);
        check_extras(*value);
    }
    return 0;
}
