#pragma once
// The reading pane as drawn: the switch between the reader and the panes that take its place,
// the reader's header, native message cards and toolbar with its popups, the shortcuts pane,
// and the unsubscribe offer. Everything is rebuilt from the workspace at every render.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "i18n.h"
#include "model.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/theme.h"
#include "ui/workspace.h"
#include "when.h"

namespace velmor::ui::workspace {

// The whole side right of the conversation list, by `Reading::pane`.
kit::Element render_reader(Workspace& ws, const kit::Theme& theme, kit::Context<Workspace>& cx);

// ---- Values derived at every render ----

// The newest non-empty subject of the loaded messages, else "(no subject)".
std::string_view conversation_title(const Workspace& ws);
// The flagged flag of the open conversation's list row; false when it is not listed.
bool open_conversation_starred(const Workspace& ws);
// The newest loaded message with an unsubscribe method not sent from the mailbox itself.
const model::MailMessage* unsubscribe_candidate(const Workspace& ws);

// "3 messages"; called with two or more.
std::string message_count_label(std::size_t count, std::uint8_t language);
// "1 earlier message", "150 earlier messages" in the table's language.
std::string earlier_messages_label(const i18n::PaneTexts& panes, std::uint64_t count);

// The toolbar's Move-to popup: the folders the conversation can go to.
std::optional<kit::Element> render_move_menu(Workspace& ws, const kit::Theme& theme, kit::Context<Workspace>& cx);

// ---- Pieces, for the tests and the benchmark ----

kit::Element render_message_card(Workspace& ws, const model::MailMessage& message, const kit::Theme& theme,
                                 kit::Context<Workspace>& cx);
kit::Element render_shortcuts_pane(Workspace& ws, const kit::Theme& theme, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
