/*
 * Turns read and star actions into keyword changes along one of two paths. The direct path sends
 * the given message ids as they are; the expanding path loads whole conversations and lets an id
 * filter keep just the messages whose flag has to change. The single-conversation jobs wrap their
 * ids in one-element lists and defer to the selected variants, where the path is chosen.
 */
#include "ui/jobs/keywords.h"

#include <algorithm>

#include "jmap/changes.h"

namespace velmor::ui::jobs {
namespace {

// Takes the records by value so that the ids can be moved out instead of copied. The test runs
// before the move, while the record is still whole.
template <class Keep>
std::vector<std::string> ids_where(std::vector<model::MessageFlags> records, Keep keep) {
    std::vector<std::string> out;
    for (auto& record : records)
        if (keep(record)) out.push_back(std::move(record.id));
    return out;
}

// Expands the conversations and changes the keyword on the messages that `pick` keeps.
template <class Pick>
KeywordResult change_expanded(jmap::JmapClient& client, const std::vector<std::string>& thread_ids,
                              std::string_view keyword, bool on, Pick pick) {
    auto messages = jmap::expand_threads(client, thread_ids);
    if (!messages) return std::unexpected(messages.error());
    // The picker consumes the expanded messages. When it keeps none, set_keyword is still called,
    // with an empty list.
    return jmap::set_keyword(client, pick(std::move(*messages)), keyword, on);
}

}  // namespace

std::vector<std::string> ids_unread(std::vector<model::MessageFlags> records) {
    return ids_where(std::move(records), [](const model::MessageFlags& r) { return r.unread; });
}

std::vector<std::string> ids_flagged(std::vector<model::MessageFlags> records) {
    return ids_where(std::move(records), [](const model::MessageFlags& r) { return r.flagged; });
}

std::vector<std::string> ids_in_mailbox(std::vector<model::MessageFlags> records, const std::string& folder_id) {
    return ids_where(std::move(records), [&](const model::MessageFlags& r) {
        return std::ranges::find(r.mailbox_ids, folder_id) != r.mailbox_ids.end();
    });
}

KeywordResult mark_read_job(jmap::JmapClient& client, const std::string& thread_id, const std::string& message_id,
                            bool read) {
    return mark_read_selected_job(client, {thread_id}, {message_id}, read);
}

// The message id comes first here, while mark_read_job takes the thread id first. Both are
// strings, so swapped arguments would compile.
KeywordResult flag_job(jmap::JmapClient& client, const std::string& message_id, const std::string& thread_id,
                       bool star) {
    return flag_selected_job(client, {message_id}, {thread_id}, star);
}

KeywordResult mark_read_selected_job(jmap::JmapClient& client, const std::vector<std::string>& thread_ids,
                                     const std::vector<std::string>& message_ids, bool read) {
    // Unread is the absence of "$seen", so marking unread clears the keyword. This path never
    // looks at thread_ids, and the one below never looks at message_ids.
    if (!read) return jmap::set_keyword(client, message_ids, seen_keyword, false);
    return change_expanded(client, thread_ids, seen_keyword, true, ids_unread);
}

KeywordResult flag_selected_job(jmap::JmapClient& client, const std::vector<std::string>& message_ids,
                                const std::vector<std::string>& thread_ids, bool star) {
    // The directions are mirrored against mark_read_selected_job: here setting goes direct and
    // clearing expands.
    if (star) return jmap::set_keyword(client, message_ids, flagged_keyword, true);
    return change_expanded(client, thread_ids, flagged_keyword, false, ids_flagged);
}

KeywordResult mark_messages_read_job(jmap::JmapClient& client, const std::vector<std::string>& message_ids) {
    return jmap::set_keyword(client, message_ids, seen_keyword, true);
}

}  // namespace velmor::ui::jobs
