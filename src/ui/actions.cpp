#include "ui/actions.h"

#include <vector>

namespace velmor::ui {

void bind_default_keys(kit::App& app) {
    std::vector<kit::KeyBinding> bindings;
    bindings.push_back(kit::KeyBinding::make("ctrl-q", kit::action_of<mail::Quit>()));
    app.bind_keys(std::move(bindings));
}

}  // namespace velmor::ui
