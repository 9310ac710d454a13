#pragma once
// The later pane's jobs: snoozing one conversation of a folder, which expands the conversation
// over JMAP and asks WebMail to hold its messages, and loading the pane's two lists. Each runs
// on a "blocking" thread.
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dovrel/snoozes.h"
#include "jmap/session.h"
#include "model.h"
#include "when.h"

namespace velmor::ui::jobs {

// Why snoozing a conversation failed: expanding it, or the WebMail call.
using SnoozeError = std::variant<jmap::JmapError, dovrel::WebmailError>;

// Snoozes the messages of the conversation that lie in `folder_id`; Changed, with nothing
// sent, when none does any more.
std::expected<dovrel::Snooze, SnoozeError> snooze_job(jmap::JmapClient& jmap, const dovrel::WebmailClient& client,
                                                      std::string thread_id, std::string folder_id, std::string subject,
                                                      when::Instant until);

// The later pane's lists, each half with its own outcome. `snoozes` is none when no WebMail
// client was given.
struct LaterLists {
    std::expected<std::vector<model::ScheduledSend>, jmap::JmapError> scheduled;
    std::optional<dovrel::Result<std::vector<dovrel::Snooze>>> snoozes;
};

// The pending scheduled sends, and the snoozes and reminders when `webmail` is given; a
// failure of one half does not keep the other from loading.
LaterLists load_later_lists_job(jmap::JmapClient& jmap, const dovrel::WebmailClient* webmail);

}  // namespace velmor::ui::jobs
