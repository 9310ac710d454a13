#pragma once
// The WebMail extras of the open conversation: its state (which conversation state was asked
// about, the read-receipt request the bar offers, the receipts of the user's own message, the
// calendar invitation, the answers on their way), the load that fills it, the answers to a
// receipt request and an invitation, and the bar, status lines and card drawn from it.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dovrel/invites.h"
#include "ui/jobs/reader_extras.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/theme.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

struct PendingReceipt {
    std::string message_id;
    std::string name;  // may be empty
    std::string address;  // asked for the receipt

    bool operator==(const PendingReceipt&) const = default;
};

struct InviteSlot {
    std::string message_id;
    std::optional<dovrel::CalendarInvite> invite;  // absent when it could not be read

    bool operator==(const InviteSlot&) const = default;
};

struct ReaderExtras {
    std::optional<std::string> key;  // the conversation state asked about; none yet
    std::vector<dovrel::ReceiptStatus> sent_receipts;
    std::optional<PendingReceipt> receipt_request;
    std::optional<InviteSlot> invite;
    std::optional<kit::Task> task;  // the running load; dropping it drops its apply step
    std::shared_ptr<std::atomic<bool>> cancel;  // read by the load's worker between its calls
    std::optional<dovrel::ReceiptChoice> receipt_sending;
    std::optional<dovrel::InviteAnswer> invite_sending;

    // Stops the running load and empties everything for the state named by `new_key`.
    void reset(std::optional<std::string> new_key = std::nullopt);
};

// (Re)loads the extras when the open conversation's state changed: called each time a loaded
// conversation is applied or messages are merged into it. The caller redraws.
void load_message_extras(Workspace& ws, kit::Context<Workspace>& cx);
// Stores a load's result while its key is still the current one.
void apply_message_extras(Workspace& ws, const std::string& key, dovrel::MessageExtras extras,
                          kit::Context<Workspace>& cx);

// "receipt-send" and "receipt-never": one answer at a time.
void send_read_receipt(Workspace& ws, dovrel::ReceiptChoice choice, kit::Context<Workspace>& cx);
void apply_receipt_result(Workspace& ws, jobs::ReceiptAnswerResult result, const std::optional<std::string>& key,
                          dovrel::ReceiptChoice choice, const std::string& address, kit::Window& window,
                          kit::Context<Workspace>& cx);
// "receipt-not-now": the bar goes; nothing is sent or remembered.
void dismiss_receipt(Workspace& ws, kit::Context<Workspace>& cx);

// The invitation card's answer buttons: one answer at a time.
void answer_invitation(Workspace& ws, dovrel::InviteAnswer answer, kit::Context<Workspace>& cx);
void apply_invite_result(Workspace& ws, jobs::InviteAnswerResult result, const std::optional<std::string>& key,
                         dovrel::InviteAnswer answer, kit::Window& window, kit::Context<Workspace>& cx);

// The receipt bar, the receipt lines and the invitation card, in that order; none when there is
// nothing to show.
std::optional<kit::Element> render_message_extras(Workspace& ws, const kit::Theme& theme, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
