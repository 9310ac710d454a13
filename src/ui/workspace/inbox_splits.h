#pragma once
// Switching the Inbox between its splits: stepping, choosing, remembering the choice, the row of
// tabs and keeping the current tab in view.
#include <string>

#include "ui/kit/element.h"
#include "ui/kit/entity.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

class ConversationList;

// One split further (+1) or back (-1) in the Inbox, stopping at either end.
void step_split(Workspace& ws, int step, kit::Context<Workspace>& cx);
// Makes `key` the current split, saves it and loads the list from its start.
void select_split(Workspace& ws, std::string key, kit::Context<Workspace>& cx);
// Brings the current split's tab into view, however far along the row it sits.
void reveal_split_tab(ConversationList& list);
// The row of split tabs "split-tabs", one "split-IX" per split; where tabs lie hidden past an
// edge, a cue over that edge ("split-more-start", "split-more-end") brings the next one in.
kit::Element render_split_tabs(const Workspace& ws, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
