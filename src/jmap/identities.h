#pragma once
// The sending identities of a mailbox and their signatures.
#include <expected>
#include <string_view>
#include <vector>

#include "jmap/session.h"
#include "model.h"

namespace velmor::jmap {

// The mailbox's identities; a list fetched less than a minute ago is reused.
std::expected<std::vector<model::Identity>, JmapError> get_identities(JmapClient& client);
// Writes the signature as typed (trimmed, LF line ends) and its HTML form into one identity;
// the next `get_identities` asks the server again whatever the outcome.
std::expected<void, JmapError> set_signature(JmapClient& client, std::string_view identity_id,
                                             std::string_view signature);

}  // namespace velmor::jmap
