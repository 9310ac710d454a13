#pragma once
// The program's named actions (namespace "mail") and their default key bindings, installed
// once per application run.
#include "ui/kit/entity.h"
#include "ui/kit/keys.h"

namespace velmor::ui::mail {

VELMOR_KIT_ACTION(mail, Quit);

}  // namespace velmor::ui::mail

namespace velmor::ui {

void bind_default_keys(kit::App& app);

}  // namespace velmor::ui
