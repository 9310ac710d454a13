#pragma once
// The later pane's lists: the scheduled sends and the snoozes and reminders, loaded together,
// and what the later module's files share (the times they show, their toasts). The snoozes,
// scheduled sends, send results, inbox splits and sender blocking sit beside it, the pane's
// drawing in workspace/later_view. All on the interface thread; the calls themselves run as
// background jobs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dovrel/snoozes.h"
#include "model.h"
#include "ui/jobs/snoozes.h"
#include "ui/kit/entity.h"
#include "ui/kit/input.h"
#include "ui/kit/window.h"
#include "when.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// The later pane's rows, in stored order, and the typed time of the snooze or reminder popup.
struct LaterPane {
    std::vector<model::ScheduledSend> scheduled;
    std::vector<dovrel::Snooze> snoozes;
    // From starting a load of the lists until its answer is applied.
    bool loading = false;
    std::optional<kit::Task> task;
    kit::Entity<kit::TextInput> remind_at_input;
};

// Marks the lists loading and starts their load, replacing one that runs.
void load_later_lists(Workspace& ws, kit::Context<Workspace>& cx);
// Each half on its own: a list replaces the rows, an error keeps them and shows its toast, no
// WebMail empties the snoozes.
void apply_later_lists(Workspace& ws, jobs::LaterLists lists, kit::Window& window, kit::Context<Workspace>& cx);

// Whether one of the message's From addresses is `address`, ASCII case aside.
bool from_address(const model::MailMessage& message, std::string_view address);
// A time as the later lists and their toasts show it: local, in the interface language.
std::string local_time_text(const Workspace& ws, when::Instant at);
// Shows the toast in the window the context acts in; none without a window.
void push_toast(kit::Context<Workspace>& cx, kit::Toast toast);

}  // namespace velmor::ui::workspace
