/*
 * Fetches a mailbox's identities with one Identity/get call through send_one, so the answer comes
 * from the server and not from the offline cache.
 */
#include "jmap/stand_in.h"

#include "platform/json.h"

namespace velmor::jmap {
namespace bj = boost::json;

std::expected<std::vector<model::Identity>, JmapError> get_identities(JmapClient& client) {
    auto answer = send_one(client, bj::array{"Identity/get", bj::object{{"accountId", client.account_id}}, "i"});
    if (!answer) return std::unexpected(answer.error());
    std::vector<model::Identity> out;
    // An entry read_identity cannot read is left out.
    for (const auto& v : json::array_member(*answer, "list"))
        if (auto i = model::read_identity(v)) out.push_back(*i);
    return out;
}

}  // namespace velmor::jmap
