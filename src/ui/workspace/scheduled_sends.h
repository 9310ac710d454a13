#pragma once
// Calling off a scheduled send from the later pane: its message goes back to Drafts.
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "ui/kit/entity.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// Takes the row out of the pane at once and calls the send off, its message back to Drafts.
void withdraw_scheduled_send(Workspace& ws, std::string submission_id, kit::Context<Workspace>& cx);
void remove_scheduled_send_row(std::vector<model::ScheduledSend>& scheduled, std::string_view submission_id);

}  // namespace velmor::ui::workspace
