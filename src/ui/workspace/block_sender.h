#pragma once
// Blocking the sender of the open conversation from the reader's More menu, through WebMail.
#include <optional>
#include <string>

#include "ui/kit/entity.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// The sender of the newest message not sent by the mailbox itself; none when there is none or
// it has no From address.
std::optional<std::string> sender_to_block(const Workspace& ws);
// Puts that sender on the blocked list of WebMail.
void block_sender_from_reader(Workspace& ws, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
