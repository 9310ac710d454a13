#pragma once
// The suggestions under the composer's address inputs, and the ranking of the correspondents
// harvested from mail into the list they are drawn from.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace velmor::recipients {

// An address field's text cut after the last "," or ";" outside double quotes.
struct RecipientInput {
    std::string_view head;  // up to and including that separator; empty when there is none
    std::string_view fragment;  // the rest, its leading white space removed
};
RecipientInput split_recipient_input(std::string_view field);

// The lower-cased addresses of the field's finished part; empty when that part does not parse.
std::vector<std::string> entered_addresses(std::string_view field);

// `query` is already lower-cased. A prefix match begins the address or a word of the name;
// a contains match is any other occurrence in either. Never both for one candidate.
bool is_prefix_match(std::string_view query, const model::EmailAddress& candidate);
bool is_contains_match(std::string_view query, const model::EmailAddress& candidate);

// At most six candidates matching the fragment being typed, prefix matches first, each pass
// in the candidates' order; addresses already entered are left out.
std::vector<model::EmailAddress> suggest_recipients(std::span<const model::EmailAddress> candidates,
                                                    std::string_view field);

// The first six directory results not already entered.
std::vector<model::EmailAddress> filter_directory_suggestions(std::string_view field,
                                                              std::vector<model::EmailAddress> results);

// The field with the fragment replaced by the picked address and ", ".
std::string complete_recipient(std::string_view field, const model::EmailAddress& picked);

// The known correspondents, most frequent first: addresses written to (`sent_to`, weight 3)
// and heard from (`received_from`, weight 1), own addresses (lower-cased) and addresses
// without "@" left out, one entry per address ignoring case, ties in order of first meeting.
std::vector<model::EmailAddress> rank_correspondents(std::span<const model::EmailAddress> sent_to,
                                                     std::span<const model::EmailAddress> received_from,
                                                     std::span<const std::string> own_addresses);

}  // namespace velmor::recipients
