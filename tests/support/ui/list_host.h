#pragma once
// A window root that shows only a workspace's conversation list column, so that tests and
// benchmarks reach the column's elements (its virtual list among them) through the window,
// whatever the rest of the workspace draws.
#include "ui/kit/entity.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"

namespace velmor::test {

struct ListHost {
    ui::kit::Entity<ui::Workspace> workspace;

    ui::kit::Element render(ui::kit::Window& window, ui::kit::Context<ListHost>&) {
        // The workspace's own notifications re-render this window.
        ui::kit::note_rendered(window, workspace.entity_id());
        return workspace.update_in(&window, [&](ui::Workspace& ws, ui::kit::Context<ui::Workspace>& cx) {
            return ui::workspace::render_conversation_list(ws, cx);
        });
    }
};

}  // namespace velmor::test
