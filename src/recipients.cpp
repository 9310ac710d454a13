/*
 * Works on the raw text of an address field, which split_recipient_input cuts into a finished head
 * and the fragment being typed. The fragment becomes the lower-cased query and the head gives the
 * addresses already entered, so suggest_recipients and filter_directory_suggestions can skip
 * those. complete_recipient writes a picked address back in the same shape, ready for the next
 * split. Separately, rank_correspondents merges and counts harvested addresses. Comparisons rely
 * on both sides being lower-cased with unicode::lower.
 */
#include "recipients.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/unicode.h"
#include "address_field.h"

namespace velmor::recipients {

namespace {

// Shared by the local and the directory suggestions; each list is capped on its own.
constexpr std::size_t suggestion_limit = 6;

// A candidate's address and name lower-cased once, for matching it against a query.
struct FoldedCandidate {
    std::string email;
    std::optional<std::string> name;

    explicit FoldedCandidate(const model::EmailAddress& candidate) : email(unicode::lower(candidate.email)) {
        if (candidate.name) name = unicode::lower(*candidate.name);
    }
};

// Tries the query only at the first character after white space or at the start: in "sales team"
// the query "te" matches at byte 6, while "am" does not. The comparison runs on past the word, so
// a query with a space, such as "sales t", can match too.
bool some_word_starts_with(std::string_view text, std::string_view query) {
    std::size_t pos = 0;
    bool at_word_start = true;
    while (pos < text.size()) {
        std::size_t length;
        bool space = unicode::is_white_space(unicode::decode_at(text, pos, length));
        if (!space && at_word_start && text.substr(pos).starts_with(query)) return true;
        at_word_start = space;
        pos += length;
    }
    return false;
}

bool prefix_match(std::string_view query, const FoldedCandidate& candidate) {
    return candidate.email.starts_with(query) || (candidate.name && some_word_starts_with(*candidate.name, query));
}

// Refusing prefix matches here keeps the two passes of suggest_recipients disjoint, so neither
// pass has to check what the other added.
bool contains_match(std::string_view query, const FoldedCandidate& candidate) {
    if (prefix_match(query, candidate)) return false;
    return candidate.email.find(query) != std::string::npos ||
           (candidate.name && candidate.name->find(query) != std::string::npos);
}

std::unordered_set<std::string> entered_set(std::string_view field) {
    std::vector<std::string> entered = entered_addresses(field);
    return {std::make_move_iterator(entered.begin()), std::make_move_iterator(entered.end())};
}

}  // namespace

// Remembers the position after the latest separator seen outside quotes, so the field "a, b"; c
// with its quotes splits into the head up to the semicolon and the fragment c. After an unclosed
// quote no further separator counts. Both results are views into the field and must not outlive
// its text.
RecipientInput split_recipient_input(std::string_view field) {
    bool in_quotes = false;
    std::size_t head_end = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c == '"') in_quotes = !in_quotes;
        else if (!in_quotes && (c == ',' || c == ';')) head_end = i + 1;
    }
    return {field.substr(0, head_end), unicode::trim_start(field.substr(head_end))};
}

// Parses only the head, because the fragment is still being typed. If the head does not parse as a
// whole, nothing counts as entered and no suggestion is held back.
std::vector<std::string> entered_addresses(std::string_view field) {
    auto addresses = address_field::parse_address_list(split_recipient_input(field).head);
    std::vector<std::string> emails;
    if (!addresses) return emails;
    emails.reserve(addresses->size());
    for (const model::EmailAddress& address : *addresses) emails.push_back(unicode::lower(address.email));
    return emails;
}

bool is_prefix_match(std::string_view query, const model::EmailAddress& candidate) {
    return prefix_match(query, FoldedCandidate(candidate));
}

bool is_contains_match(std::string_view query, const model::EmailAddress& candidate) {
    return contains_match(query, FoldedCandidate(candidate));
}

// Lower-cases each candidate once up front, then runs the prefix pass and the contains pass over
// the same list. An empty fragment gives no suggestions, rather than matching everyone as an empty
// prefix would.
std::vector<model::EmailAddress> suggest_recipients(std::span<const model::EmailAddress> candidates,
                                                    std::string_view field) {
    std::vector<model::EmailAddress> suggestions;
    std::string query = unicode::lower(unicode::trim(split_recipient_input(field).fragment));
    if (query.empty()) return suggestions;
    std::unordered_set<std::string> entered = entered_set(field);
    std::vector<FoldedCandidate> folded;
    folded.reserve(candidates.size());
    // Keeps folded[i] and candidates[i] the same person; the passes match on the first and return
    // the second with its original case.
    for (const model::EmailAddress& candidate : candidates) folded.emplace_back(candidate);

    auto pass = [&](auto matches) {
        // The limit counts what both passes have added: after four prefix matches, the contains
        // pass can add two at most.
        for (std::size_t i = 0; i < candidates.size() && suggestions.size() < suggestion_limit; ++i)
            if (!entered.contains(folded[i].email) && matches(query, folded[i])) suggestions.push_back(candidates[i]);
    };
    pass(prefix_match);
    pass(contains_match);
    return suggestions;
}

std::vector<model::EmailAddress> filter_directory_suggestions(std::string_view field,
                                                              std::vector<model::EmailAddress> results) {
    std::unordered_set<std::string> entered = entered_set(field);
    std::vector<model::EmailAddress> kept;
    for (model::EmailAddress& result : results) {
        if (kept.size() == suggestion_limit) break;
        // Moving out of the result is fine because the list was taken by value and is not read
        // again.
        if (!entered.contains(unicode::lower(result.email))) kept.push_back(std::move(result));
    }
    return kept;
}

// Trims the white space after the last separator and puts back exactly one space, so picking P for
// the field "x;  bo" gives "x; P, ". The closing comma moves the picked address into the head at
// the next split.
std::string complete_recipient(std::string_view field, const model::EmailAddress& picked) {
    std::string_view head = unicode::trim_end(split_recipient_input(field).head);
    std::string completed;
    if (!head.empty()) {
        completed = head;
        completed += ' ';
    }
    completed += address_field::format_address(picked);
    completed += ", ";
    return completed;
}

std::vector<model::EmailAddress> rank_correspondents(std::span<const model::EmailAddress> sent_to,
                                                     std::span<const model::EmailAddress> received_from,
                                                     std::span<const std::string> own_addresses) {
    struct Entry {
        model::EmailAddress address;
        std::uint32_t count = 0;
    };
    // Entries are made in order of first meeting, so a stable sort by count keeps that order
    // among equal counts.
    std::vector<Entry> entries;
    // Maps a lower-cased address to its position in entries. Positions stay valid when the vector
    // grows, which pointers or references would not.
    std::unordered_map<std::string, std::size_t> index;
    auto count = [&](std::span<const model::EmailAddress> addresses, std::uint32_t weight) {
        for (const model::EmailAddress& address : addresses) {
            std::string key = unicode::lower(address.email);
            if (key.find('@') == std::string::npos || std::ranges::find(own_addresses, key) != own_addresses.end())
                continue;
            auto [slot, added] = index.try_emplace(std::move(key), entries.size());
            if (added) entries.push_back({{address.email, address.name}, 0});
            // Taken only after the push_back above, which may move the entries to new storage.
            Entry& entry = entries[slot->second];
            entry.count += weight;
            // The first name met wins and later ones do not replace it; the address likewise keeps
            // the spelling of its first meeting.
            if (!entry.address.name && address.name) entry.address.name = address.name;
        }
    };
    // Counting the sent list first also settles ties: one address written to once and another
    // heard from three times both reach 3, and the one written to comes first.
    count(sent_to, 3);
    count(received_from, 1);
    std::ranges::stable_sort(entries, std::greater{}, &Entry::count);
    std::vector<model::EmailAddress> ranked;
    ranked.reserve(entries.size());
    for (Entry& entry : entries) ranked.push_back(std::move(entry.address));
    return ranked;
}

}  // namespace velmor::recipients
