#pragma once
// Sends the server still holds (a send-later time or the undo delay): listing them with their
// messages' subjects and recipients, and calling one off. Both always ask the server.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "jmap/session.h"
#include "model.h"
#include "when.h"

namespace velmor::jmap {

// What becomes of the message once its submission is canceled.
struct AfterCancel {
    enum class Kind : std::uint8_t { ToDrafts, Destroy, Leave };
    Kind kind = Kind::Leave;
    std::string drafts_id;  // of ToDrafts

    static AfterCancel to_drafts(std::string drafts_id) { return {Kind::ToDrafts, std::move(drafts_id)}; }
    static AfterCancel destroy() { return {Kind::Destroy, {}}; }
    static AfterCancel leave() { return {Kind::Leave, {}}; }
};

// At most 100 pending submissions due after `now`, earliest first (equal times in the
// server's order).
std::expected<std::vector<model::ScheduledSend>, JmapError> list_scheduled(JmapClient& client, when::Instant now);

// Cancels the submission, then applies `after`. Any value means the submission is canceled;
// false when the move to Drafts or the destroy did not succeed. Refused "notFound" when the
// server does not know the submission, "tooLate" when it could no longer be canceled.
std::expected<bool, JmapError> cancel_scheduled(JmapClient& client, std::string_view submission_id,
                                                const AfterCancel& after);

}  // namespace velmor::jmap
