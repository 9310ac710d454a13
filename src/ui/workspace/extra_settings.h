#pragma once
// The settings side of a workspace beyond the pane's own switches: the WebMail connection (its
// start, result, prompts, code input and disconnect), the sign-out that ends it, and the inputs
// of the pane that answer keys.
#include "ui/kit/entity.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// Enter in the manual proxy input saves it, Enter in the WebMail address or password input
// connects, and every event of the code input goes to its filter (from the constructor).
void subscribe_settings_inputs(Workspace& ws, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
