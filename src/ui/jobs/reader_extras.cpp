/*
 * Runs the reader's WebMail calls and shapes their replies for the view. The jobs that need a time
 * zone ask for it when they run, so each uses the zone current at that moment.
 */
#include "ui/jobs/reader_extras.h"

#include <utility>

namespace velmor::ui::jobs {

ReceiptAnswerResult read_receipt_job(const dovrel::WebmailClient& client, const std::string& message_id,
                                     dovrel::ReceiptChoice choice) {
    return dovrel::answer_read_receipt(client, message_id, choice);
}

InviteAnswerResult answer_invitation_job(const dovrel::WebmailClient& client, const std::string& message_id,
                                         std::uint32_t part_index, dovrel::InviteAnswer answer) {
    // Nothing is read again unless the answer went out, so an error from this job means that the
    // answer call itself failed.
    if (auto sent = dovrel::answer_invite(client, message_id, part_index, answer); !sent)
        return std::unexpected(sent.error());
    const auto zone = dovrel::local_time_zone();
    auto again = dovrel::fetch_calendar_invite(client, message_id, zone);
    // A failed second read and a reply without an invitation both end as an empty `invite`; the
    // caller can't tell them apart.
    return AnsweredInvite{message_id, again ? std::move(*again) : std::nullopt};
}

dovrel::MessageExtras load_message_extras_job(const dovrel::WebmailClient& client, const dovrel::ExtrasRequest& request,
                                              const std::atomic<bool>& cancel) {
    const auto zone = dovrel::local_time_zone();
    return dovrel::fetch_message_extras(client, request, zone, cancel);
}

BlockSenderResult block_sender_job(const dovrel::WebmailClient& client, std::string address) {
    auto state = dovrel::add_sender(client, address, false);
    if (!state) return std::unexpected(state.error());
    // The address is moved only now, because the call above still needed it.
    return BlockedSender{std::move(*state), std::move(address)};
}

}  // namespace velmor::ui::jobs
