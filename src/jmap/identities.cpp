/*
 * Reads the sending identities through a short-lived list kept in the client, and writes
 * signatures straight to the server. The mutex guards that shared list but is not held while a
 * request runs, so reads and writes can overlap. A generation number, raised by each signature
 * write, tells a reader whether its answer may still be stored.
 */
#include "jmap/identities.h"

#include <mutex>

#include "compose.h"
#include "jmap/request.h"
#include "jmap/responses.h"
#include "platform/json.h"
#include "platform/unicode.h"
#include "text.h"

namespace velmor::jmap {

namespace bj = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr auto identity_reuse = 60s;

}  // namespace

std::expected<std::vector<model::Identity>, JmapError> get_identities(JmapClient& client) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(client.identity_mutex);
        const IdentityCache& cache = client.identity_cache;
        if (cache.list) {
            const auto now = clock::monotonic_now();
            // A clock that went back counts as no time passed.
            if (now < cache.fetched || now - cache.fetched < identity_reuse) return *cache.list;
        }
        // Read under the same lock as the miss. If it is 4 here and a signature write makes it 5
        // during the request, the answer still goes to the caller but is not stored.
        generation = cache.generation;
    }
    auto answer = send_one_cached(client, method_call(client.account_id, "Identity/get", {}, "i"));
    if (!answer) return std::unexpected(answer.error());
    auto identities = model::collect_identities(json::array_member(*answer, "list"));
    std::lock_guard lock(client.identity_mutex);
    IdentityCache& cache = client.identity_cache;
    // A signature change that finished meanwhile makes this list outdated.
    if (cache.generation == generation) {
        cache.list = identities;
        cache.fetched = clock::monotonic_now();
    }
    return identities;
}

std::expected<void, JmapError> set_signature(JmapClient& client, std::string_view identity_id,
                                             std::string_view signature) {
    const std::string text = text::normalize_newlines(unicode::trim(signature));
    bj::object update;
    update[identity_id] = bj::object{{"textSignature", text}, {"htmlSignature", compose::signature_html(text)}};
    auto answer =
        send_one(client, method_call(client.account_id, "Identity/set", {{"update", std::move(update)}}, "s"));
    {
        // Done before the answer is checked, because a request that failed on the way back may
        // still have changed the server.
        std::lock_guard lock(client.identity_mutex);
        ++client.identity_cache.generation;
        client.identity_cache.list.reset();
    }
    if (!answer) return std::unexpected(answer.error());
    if (is_updated(answer, identity_id)) return {};
    // The reason stands per identity under "notUpdated"; an answer that gives none still ends as
    // an error, with the type "refused".
    const Json* refusal = json::member(*answer, "notUpdated");
    refusal = refusal ? json::member(*refusal, identity_id) : nullptr;
    const bj::string* type = refusal ? json::string_member(*refusal, "type") : nullptr;
    return std::unexpected(JmapError::refused(type ? std::string(*type) : "refused"));
}

}  // namespace velmor::jmap
