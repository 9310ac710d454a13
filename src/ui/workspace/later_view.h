#pragma once
// The later pane as drawn: its scheduled sends and its snoozes and reminders with their
// buttons, and the preset popup of a snooze or reminder. Everything is rebuilt from the
// workspace at every render; every click goes to a handler of the later module.
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/theme.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

kit::Element render_later_pane(Workspace& ws, const kit::Theme& theme, kit::Context<Workspace>& cx);
// The preset buttons, the typed time and its confirm button of the snooze or reminder popup.
kit::Element render_later_popup(Workspace& ws, bool snooze, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
