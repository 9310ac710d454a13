/*
 * Turns a conversation of one folder into a snooze, and gathers the later pane's lists. Snoozing
 * asks two services in a fixed order: JMAP first tells which messages the conversation has now,
 * and their ids then go to WebMail with the wake time. The lists are fetched one after the other,
 * and each keeps its own result.
 */
#include "ui/jobs/snoozes.h"

#include <span>
#include <utility>

#include "jmap/changes.h"
#include "jmap/scheduled.h"
#include "ui/jobs/keywords.h"

namespace velmor::ui::jobs {

std::expected<dovrel::Snooze, SnoozeError> snooze_job(jmap::JmapClient& jmap, const dovrel::WebmailClient& client,
                                                      std::string thread_id, std::string folder_id, std::string subject,
                                                      when::Instant until) {
    auto messages = jmap::expand_threads(jmap, std::span(&thread_id, 1));
    if (!messages) return std::unexpected(SnoozeError(std::move(messages.error())));
    auto email_ids = ids_in_mailbox(std::move(*messages), folder_id);
    if (email_ids.empty()) return std::unexpected(SnoozeError(dovrel::WebmailError::Changed));
    // The strings are moved only here because the expansion and the folder filter above still read
    // thread_id and folder_id.
    dovrel::SnoozeRequest request{std::move(thread_id),
                                  std::move(email_ids),
                                  std::move(folder_id),
                                  std::move(subject),
                                  until,
                                  std::nullopt,
                                  false};
    auto created = dovrel::create_snooze(client, request);
    if (!created) return std::unexpected(SnoozeError(created.error()));
    return std::move(*created);
}

LaterLists load_later_lists_job(jmap::JmapClient& jmap, const dovrel::WebmailClient* webmail) {
    LaterLists lists{jmap::list_scheduled(jmap, when::now()), std::nullopt};
    // Without a client the optional stays empty, which the caller can tell apart from a fetch that
    // failed.
    if (webmail) lists.snoozes = dovrel::list_snoozes(*webmail);
    return lists;
}

}  // namespace velmor::ui::jobs
