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

// The whole side right of the conversation list, by `Workspace::pane`.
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

// ---- What the pane's controls do ----

// Opens `popup`, or closes it when it is the open one; the typed time is emptied.
void toggle_popup(Workspace& ws, ReaderPopup popup, kit::Context<Workspace>& cx);
// Adds or removes the message from the open cards.
void toggle_message_open(Workspace& ws, const std::string& message_id, kit::Context<Workspace>& cx);
// The unsubscribe confirm: a page opens in the browser, a one-click request or a mail runs as
// a job whose outcome is a toast.
void unsubscribe(Workspace& ws, kit::Context<Workspace>& cx);
// A link of a native card opens only when it is an http(s) or mailto link; others are ignored.
bool open_card_link(std::string_view address);

// The toolbar's reply, reply all and forward: they close the open popup and answer the newest
// loaded message.
void reply_from_reader(Workspace& ws, bool all, kit::Context<Workspace>& cx);
void forward_from_reader(Workspace& ws, kit::Context<Workspace>& cx);
void print_message(Workspace& ws, kit::Context<Workspace>& cx);
// The toolbar's Move-to popup: the folders the conversation can go to.
std::optional<kit::Element> render_move_menu(Workspace& ws, const kit::Theme& theme, kit::Context<Workspace>& cx);

// ---- Pieces, for the tests and the benchmark ----

kit::Element render_message_card(Workspace& ws, const model::MailMessage& message, const kit::Theme& theme,
                                 kit::Context<Workspace>& cx);
kit::Element render_shortcuts_pane(Workspace& ws, const kit::Theme& theme, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
