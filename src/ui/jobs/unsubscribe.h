#pragma once
// The unsubscribe job: a one-click request, or an unsubscribe mail sent from the mailbox
// with its copy in Sent. It runs on a "blocking" thread started with `spawn_blocking_then`
// and touches only what it was given and the shared client.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "compose.h"
#include "jmap/session.h"
#include "model.h"
#include "unsubscribe.h"

namespace velmor::ui::jobs {

struct UnsubscribeJob {
    std::optional<std::string> sent_id;
    std::optional<std::string> drafts_id;
    std::variant<unsubscribe::UnsubscribeMethod::OneClick, unsubscribe::UnsubscribeMethod::Mailto> method;

    bool operator==(const UnsubscribeJob&) const = default;
};

struct UnsubscribeResult {
    struct Done {
        bool operator==(const Done&) const = default;
    };
    // The status of the refusing answer; none when no answer came.
    struct OneClickFailed {
        std::optional<std::uint16_t> status;
        bool operator==(const OneClickFailed&) const = default;
    };

    std::variant<Done, OneClickFailed, jmap::JmapError> outcome;

    bool operator==(const UnsubscribeResult&) const = default;
};

// The job for a one-click or mail method, with the first Sent-role and Drafts-role folders;
// none for a page (opened at once) or no method.
std::optional<UnsubscribeJob> make_unsubscribe_job(const unsubscribe::UnsubscribeMethod& method,
                                                   std::span<const model::Folder> folders);

// The plain-text message of the mail road: the body is the subject when it is blank.
compose::ComposeDraft unsubscribe_draft(const unsubscribe::UnsubscribeMethod::Mailto& mail);

using OneClickRequest = std::function<unsubscribe::OneClickOutcome(std::string_view url)>;

// One-click: Done when accepted, else OneClickFailed. Mail: Missing "sent" without a Sent
// folder, the identity of the sign-in address (else the first; Missing "identity" without
// one), then the message sent now.
UnsubscribeResult unsubscribe_job(jmap::JmapClient& client, const UnsubscribeJob& job,
                                  const OneClickRequest& one_click);
UnsubscribeResult unsubscribe_job(jmap::JmapClient& client, const UnsubscribeJob& job);

}  // namespace velmor::ui::jobs
