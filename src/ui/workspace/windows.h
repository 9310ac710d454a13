#pragma once
// The workspace's composers and windows beside the main window: the inline composer, conversation
// windows, which show a loaded conversation as a column of native cards with reply buttons, and
// composer windows; what both windows share (their options), and the close rule of a composer
// window.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "i18n.h"
#include "jmap/messages.h"
#include "model.h"
#include "ui/composer/composer.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/rich_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/window.h"

namespace velmor::ui {
class Workspace;
template <class View>
class LaterStep;

// How a composer answers a message: the reader's and the windows' reply buttons and keys.
enum class AnswerKind : std::uint8_t { Reply, ReplyAll, Forward };
}  // namespace velmor::ui

namespace velmor::ui::workspace {

inline constexpr int conversation_window_width = 880;
inline constexpr int conversation_window_height = 760;
inline constexpr int composer_window_width = 760;
inline constexpr int composer_window_height = 680;

// The options of an extra window: its title and size, the program's application id, and a
// minimum size of 520 × 420; it belongs to the main window, over which it opens. The surface
// shrinks a size larger than the display to the display's.
kit::WindowOptions window_options(std::string title, int width, int height, std::uint64_t main_window_id);

// A composer window of the workspace, in opening order; dropping it ends the subscription.
struct ComposerWindow {
    kit::WindowHandle window;
    kit::WeakEntity<composer::Composer> composer;
    std::uint64_t composer_id = 0;  // the composer's entity id, which outlives the composer
    kit::Subscription subscription;
};

// The composer in the reading pane and the subscription to its events.
struct InlineComposer {
    kit::Entity<composer::Composer> view;
    kit::Subscription events;
};

// The composers and windows of a workspace besides its lists and reader.
struct Windows {
    std::optional<InlineComposer> composer;
    std::vector<kit::WindowHandle> conversation_windows;  // in opening order
    std::vector<ComposerWindow> composer_windows;
    // Reloads the folder counts once a composer's detached removal of drafts has ended.
    std::shared_ptr<LaterStep<Workspace>> counts_after_draft_removal;
};

// The draft slots of the inline composer and of the composer windows still open.
std::vector<std::shared_ptr<composer_send::DraftSlot>> open_draft_slots(const Windows& windows);
// After sign-in, detached: removes the copies in Drafts that a quit or a kill left while save
// answers were lost, never one an open composer names; the counts reload when some went.
void remove_stray_drafts(const Workspace& ws);

// The close rule of a composer window: it stays open while its message is sending; otherwise
// the draft is saved at once and `forget` runs after the update.
std::function<bool(kit::Window&)> composer_window_close_rule(kit::WeakEntity<composer::Composer> composer,
                                                             std::function<void()> forget);

// "name (size)" per attachment; a nameless one by its media type.
std::vector<std::string> attachment_labels(const std::vector<model::Attachment>& attachments);

// The display texts of one message of a conversation window, prepared once.
struct MessageView {
    MessageView(const model::MailMessage& message, const i18n::Texts& texts);

    std::vector<std::string> attachment_labels;
    std::string sender;
    std::optional<std::string> sender_address;  // only when a display name is shown
    std::string date;
    std::optional<std::string> to_line;
    std::optional<std::string> cc_line;
    std::string body_id;
    std::shared_ptr<const kit::RichText> body;
};

// The title of a conversation window: the newest non-empty subject, else "(no subject)".
std::string conversation_window_title(const std::vector<model::MailMessage>& messages, const i18n::Texts& texts);

// A conversation in a window of its own: a snapshot, loaded once and never refreshed. Replies
// and attachment saves are carried out by the workspace of the main window.
class ConversationView {
public:
    ConversationView(kit::WeakEntity<Workspace> workspace, kit::WindowHandle main_window, const i18n::Texts& texts,
                     jmap::LoadedThread thread);

    kit::Element render(kit::Window& window, kit::Context<ConversationView>& cx);
    // The reply bar of message `index`: the draft opens in a composer window of its own.
    void reply(std::size_t index, AnswerKind kind, kit::Context<ConversationView>& cx);
    void save_attachment(std::size_t message, std::size_t attachment, kit::Context<ConversationView>& cx);

    jmap::LoadedThread thread;  // without HTML bodies
    std::vector<MessageView> views;
    std::string title;
    kit::WeakEntity<Workspace> workspace;
    kit::WindowHandle main_window;
    const i18n::Texts* texts;

private:
    kit::Element render_message_card(std::size_t index, const model::MailMessage& message, const MessageView& view,
                                     const kit::Theme& theme, kit::Context<ConversationView>& cx);
    kit::Element render_reply_button(std::size_t index, std::string_view name, std::string_view label, AnswerKind kind,
                                     kit::Context<ConversationView>& cx);
};

// Keeps, in order, the handles of windows that are still open.
void retain_open_windows(std::vector<kit::WindowHandle>& handles);

}  // namespace velmor::ui::workspace
