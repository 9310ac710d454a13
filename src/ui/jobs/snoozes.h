#pragma once
// The snooze job: the worker side of snoozing one conversation of a folder, which expands the
// conversation over JMAP and asks WebMail to hold its messages. Runs on a "blocking" thread.
#include <expected>
#include <string>
#include <variant>

#include "dovrel/snoozes.h"
#include "jmap/session.h"
#include "when.h"

namespace velmor::ui::jobs {

// Why snoozing a conversation failed: expanding it, or the WebMail call.
using SnoozeError = std::variant<jmap::JmapError, dovrel::WebmailError>;

// Snoozes the messages of the conversation that lie in `folder_id`; Changed, with nothing
// sent, when none does any more.
std::expected<dovrel::Snooze, SnoozeError> snooze_job(jmap::JmapClient& jmap, const dovrel::WebmailClient& client,
                                                      std::string thread_id, std::string folder_id, std::string subject,
                                                      when::Instant until);

}  // namespace velmor::ui::jobs
