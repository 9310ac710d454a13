#include "jmap/folders.h"

#include "platform/json.h"

namespace velmor::jmap::folders {

namespace bj = boost::json;

std::expected<std::vector<model::Folder>, JmapError> fetch_folders(JmapClient& client) {
    bj::object arguments{{"accountId", client.account_id},
                         {"properties", bj::array{"id", "name", "parentId", "role", "sortOrder", "totalEmails",
                                                  "unreadEmails", "totalThreads", "unreadThreads"}}};
    auto answer = send_one_cached(client, bj::array{"Mailbox/get", std::move(arguments), "m"});
    if (!answer) return std::unexpected(answer.error());
    auto folders = model::collect_folders(json::array_member(*answer, "list"));
    model::arrange_folders(folders);
    return folders;
}

}  // namespace velmor::jmap::folders
