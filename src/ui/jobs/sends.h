#pragma once
// The jobs that call off a held send: the Undo of a send still inside its undo delay, and the
// Later pane's call-off of a scheduled one. Both cancel the submission and then deal with its
// message; the value says whether that second step succeeded. Each runs on a "blocking"
// thread and returns the cancellation's error unchanged.
#include <expected>
#include <optional>
#include <string>

#include "jmap/session.h"

namespace velmor::ui::jobs {

using CallOffResult = std::expected<bool, jmap::JmapError>;

// Keeping in Drafts moves the message there when the Drafts folder is known and leaves it
// where it is otherwise, so the sent text is never lost while the composer holds other work;
// without keeping, the message is destroyed (its content reopens in the composer).
CallOffResult undo_send_job(jmap::JmapClient& client, const std::string& submission_id,
                            const std::optional<std::string>& drafts_id, bool keep_in_drafts);
// The message goes back to Drafts when the Drafts folder is known, else stays where it is.
CallOffResult withdraw_scheduled_job(jmap::JmapClient& client, const std::string& submission_id,
                                     const std::optional<std::string>& drafts_id);

}  // namespace velmor::ui::jobs
