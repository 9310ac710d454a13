#pragma once
// The rules and auto-reply pane as drawn: the form over the kept rules state with its three
// sections, the rule rows, and the rule editor's condition rows and Move-to picker. The pane
// keeps no state of its own: everything is rebuilt from the workspace at every render, and every
// click goes to a handler of workspace/rules_pane.
#include <cstddef>

#include "dovrel/rules.h"
#include "model.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/theme.h"

namespace velmor::i18n {
struct PaneTexts;
}

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// The form over the kept state; the reading pane's switch puts it in the pane's scroll area.
kit::Element render_rules_form(Workspace& ws, const dovrel::RulesState& state, const kit::Theme& theme,
                               kit::Context<Workspace>& cx);

// One row of the rule list: its name, its description and its five buttons ("rule-on",
// "rule-up", "rule-down", "rule-edit", "rule-delete", each with the index).
kit::Element render_rule_row(const dovrel::FilterRule& rule, std::size_t index, std::size_t count, bool locked,
                             const i18n::PaneTexts& texts, const kit::Theme& theme, kit::Context<Workspace>& cx);

// The editor's condition row `index`: its kind choices, the operators the kind offers, and its
// inputs.
kit::Element render_condition_row(const Workspace& ws, std::size_t index, const kit::Theme& theme,
                                  kit::Context<Workspace>& cx);

// The Move-to choice of one listed folder, at its position among the listed folders.
kit::Element render_move_folder_item(const Workspace& ws, const model::Folder& folder, std::size_t position,
                                     kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
