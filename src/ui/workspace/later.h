#pragma once
// Mail put away for later: snoozing the open conversation and follow-up reminders on the
// user's own messages (WebMail), the later pane with its scheduled sends and snoozes, calling
// off a scheduled send, the results of a successful send with the undo-send countdown, the
// inbox split switch and blocking a sender from the reader. All on the interface thread; the
// calls themselves run as background jobs.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dovrel/snoozes.h"
#include "model.h"
#include "ui/composer/composer.h"
#include "ui/jobs/snoozes.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/executor.h"
#include "ui/kit/theme.h"
#include "when.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::kit {
class Window;
}

namespace velmor::ui::workspace {

// ---- Snooze and reminders ----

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
// `mail::SnoozeConversation`: opens or closes the snooze popup while snoozing is allowed.
void toggle_snooze_picker(Workspace& ws, kit::Context<Workspace>& cx);
// Takes the row out of the pane at once and asks WebMail to drop it.
void cancel_snooze_or_reminder(Workspace& ws, dovrel::Snooze snooze, kit::Context<Workspace>& cx);
void remove_snooze_row(std::vector<dovrel::Snooze>& snoozes, std::string_view id);

// ---- The later lists ----

// Marks the lists loading and starts their load, replacing one that runs.
void load_later_lists(Workspace& ws, kit::Context<Workspace>& cx);
// Each half on its own: a list replaces the rows, an error keeps them and shows its toast, no
// WebMail empties the snoozes.
void apply_later_lists(Workspace& ws, jobs::LaterLists lists, kit::Window& window, kit::Context<Workspace>& cx);

// ---- Scheduled sends ----

// Takes the row out of the pane at once and calls the send off, its message back to Drafts.
void withdraw_scheduled_send(Workspace& ws, std::string submission_id, kit::Context<Workspace>& cx);
void remove_scheduled_send_row(std::vector<model::ScheduledSend>& scheduled, std::string_view submission_id);

// ---- Send results and the undo-send record ----

// A successful send: a scheduled one is announced (and the later lists reload while their
// pane shows), a held one becomes the undo-send record with its countdown, one sent at once
// is announced; then the workspace refreshes.
void apply_sent(Workspace& ws, const composer::ComposerEvent::Sent& sent, kit::Context<Workspace>& cx);
// One tick of the countdown: drops the record once its deadline has passed ("Message sent");
// the wait to the next tick while a record is kept.
std::optional<std::chrono::nanoseconds> expire_undo_send(Workspace& ws, kit::Context<Workspace>& cx);
// Until the next whole second of what is left, so the countdown moves on the second.
std::chrono::nanoseconds next_countdown_wait(kit::Executor::Clock::time_point deadline,
                                             kit::Executor::Clock::time_point now);

// ---- Inbox splits ----

// One split further (+1) or back (-1) in the Inbox, stopping at either end.
void step_split(Workspace& ws, int step, kit::Context<Workspace>& cx);
// Makes `key` the current split, saves it and loads the list from its start.
void select_split(Workspace& ws, std::string key, kit::Context<Workspace>& cx);
// Brings the current split's tab into view, however far along the row it sits.
void reveal_split_tab(Workspace& ws);

// ---- Blocking a sender ----

// The sender of the newest message not sent by the mailbox itself; none when there is none or
// it has no From address.
std::optional<std::string> sender_to_block(const Workspace& ws);
// Puts that sender on the blocked list of WebMail.
void block_sender_from_reader(Workspace& ws, kit::Context<Workspace>& cx);

// ---- Drawn ----

kit::Element render_later_pane(Workspace& ws, const kit::Theme& theme, kit::Context<Workspace>& cx);
// The preset buttons, the typed time and its confirm button of the snooze or reminder popup.
kit::Element render_later_popup(Workspace& ws, bool snooze, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
