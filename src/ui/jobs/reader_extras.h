#pragma once
// The reader's WebMail jobs beside unsubscribing: answering a read-receipt request, answering a
// calendar invitation and reading it again, gathering the extras of the open conversation, and
// blocking a sender. Each runs on a "blocking" thread with its own reference to the WebMail
// client, calls the service in a fixed order and hands back the call's error kind unchanged.
#include <atomic>
#include <optional>
#include <string>

#include "dovrel.h"
#include "dovrel/invites.h"
#include "dovrel/rules.h"

namespace velmor::ui::jobs {

using ReceiptAnswerResult = dovrel::Result<void>;
ReceiptAnswerResult read_receipt_job(const dovrel::WebmailClient& client, const std::string& message_id,
                                     dovrel::ReceiptChoice choice);

// The invitation as WebMail sees it after the answer; none when it could not be read again.
struct AnsweredInvite {
    std::string message_id;
    std::optional<dovrel::CalendarInvite> invite;

    bool operator==(const AnsweredInvite&) const = default;
};
using InviteAnswerResult = dovrel::Result<AnsweredInvite>;
// A failed re-read after a sent answer still counts as answered.
InviteAnswerResult answer_invitation_job(const dovrel::WebmailClient& client, const std::string& message_id,
                                         std::uint32_t part_index, dovrel::InviteAnswer answer);

// In the system's time zone; stops before its next call once `cancel` is set.
dovrel::MessageExtras load_message_extras_job(const dovrel::WebmailClient& client, const dovrel::ExtrasRequest& request,
                                              const std::atomic<bool>& cancel);

// The rules state with the address now blocked, and the address for the confirmation.
struct BlockedSender {
    dovrel::RulesState state;
    std::string address;
};
using BlockSenderResult = dovrel::Result<BlockedSender>;
BlockSenderResult block_sender_job(const dovrel::WebmailClient& client, std::string address);

}  // namespace velmor::ui::jobs
