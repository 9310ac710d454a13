/*
 * Calls off a scheduled send, the jobs differing only in what they ask to happen to the message
 * afterwards.
 */
#include "ui/jobs/sends.h"

#include "jmap/scheduled.h"

namespace velmor::ui::jobs {
namespace {

// Without a Drafts id there is no folder to name, so the choice is to leave the message, not to
// destroy it.
jmap::AfterCancel back_to_drafts(const std::optional<std::string>& drafts_id) {
    return drafts_id ? jmap::AfterCancel::to_drafts(*drafts_id) : jmap::AfterCancel::leave();
}

}  // namespace

CallOffResult undo_send_job(jmap::JmapClient& client, const std::string& submission_id,
                            const std::optional<std::string>& drafts_id, bool keep_in_drafts) {
    // When keep_in_drafts is false, the message is destroyed even if a Drafts id is given.
    return jmap::cancel_scheduled(client, submission_id,
                                  keep_in_drafts ? back_to_drafts(drafts_id) : jmap::AfterCancel::destroy());
}

CallOffResult withdraw_scheduled_job(jmap::JmapClient& client, const std::string& submission_id,
                                     const std::optional<std::string>& drafts_id) {
    return jmap::cancel_scheduled(client, submission_id, back_to_drafts(drafts_id));
}

}  // namespace velmor::ui::jobs
