#pragma once
// Snoozing the open conversation and follow-up reminders on the user's own messages, both kept
// by WebMail, and cancelling either from the later pane.
#include <string_view>
#include <vector>

#include "dovrel/snoozes.h"
#include "model.h"
#include "ui/kit/entity.h"
#include "when.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// WebMail is connected, no search runs, a conversation is open and the listed folder is
// neither Drafts, Sent, Junk nor Trash, nor the service's own top-level "Snoozed".
bool can_snooze(const Workspace& ws);
// The newest message of the open conversation sent from the mailbox's address (WebMail
// connected); none without one.
const model::MailMessage* last_own_message(const Workspace& ws);
// Closes the snooze or reminder popup and acts on it with `until`.
void start_later(Workspace& ws, when::LocalDateTime until, kit::Context<Workspace>& cx);
// The typed time of the popup: acted on when it lies a minute to a year ahead, else an error
// toast and the popup stays as it is.
void remind_at_typed_time(Workspace& ws, kit::Context<Workspace>& cx);
// Enter in the typed-time input acts like the popup's confirm button.
kit::Subscription subscribe_later_time_input(Workspace& ws, kit::Context<Workspace>& cx);
// Empties the popup's typed time and shows an example from now in it: the workspace lasts for
// days, and an example made at its start would lie in the past.
void clear_typed_time(Workspace& ws);
// `mail::SnoozeConversation`: opens or closes the snooze popup while snoozing is allowed.
void toggle_snooze_picker(Workspace& ws, kit::Context<Workspace>& cx);
// Takes the row out of the pane at once and asks WebMail to drop it.
void cancel_snooze_or_reminder(Workspace& ws, dovrel::Snooze snooze, kit::Context<Workspace>& cx);
void remove_snooze_row(std::vector<dovrel::Snooze>& snoozes, std::string_view id);

}  // namespace velmor::ui::workspace
