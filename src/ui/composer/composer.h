#pragma once
// The view in which one message is written: its state, its construction from a draft, how it
// counts typing, when it is untouched, the move into a window of its own and the events it
// reports to its holder; its draft autosave, immediate save and discard, each ordered
// against the others by the composer's draft slot; and its files (attachments, inline
// pictures, shared links) and the recipient suggestions under its address fields.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "compose.h"
#include "compose/format.h"
#include "composer_send.h"
#include "dovrel.h"
#include "i18n.h"
#include "jmap/outgoing.h"
#include "jmap/session.h"
#include "model.h"
#include "when.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/executor.h"
#include "ui/kit/input.h"
#include "ui/kit/theme.h"
#include "ui/kit/web_view.h"
#include "ui/jobs/compose_files.h"

namespace velmor::ui::composer {

// What the holder hands a new composer besides its draft.
struct ComposerContext {
    std::vector<model::Identity> identities;
    std::optional<std::string> sent_folder_id;
    std::optional<std::string> drafts_folder_id;  // none: the composer never saves
    std::shared_ptr<std::vector<model::EmailAddress>> correspondents;
    std::shared_ptr<const dovrel::WebmailClient> webmail_client;
    // Called from a worker once a send or discard has removed its saved drafts.
    std::function<void()> drafts_removed;
    std::uint32_t undo_seconds = 0;  // 0: sending is not held
    bool own_window = false;
    bool receipt_default = false;
};

// One entry of the attachment list: ready with its uploaded record, or still uploading (a
// local id and the file name).
struct AttachmentSlot {
    std::optional<compose::DraftAttachment> ready{};
    std::uint64_t local_id = 0;  // while uploading
    std::string name{};  // while uploading

    bool uploading() const { return !ready; }
};

// One entry of the shared-link list: ready with its shared file, or uploading (with the file's
// size, and the counter and cancel flag shared with its upload job).
struct SharedLinkSlot {
    std::optional<dovrel::SharedFile> ready{};
    std::uint64_t local_id = 0;
    std::string name{};
    std::uint64_t size = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> sent{};
    std::shared_ptr<std::atomic<bool>> cancel{};

    bool uploading() const { return !ready; }
};

// The ready records, in list order; uploading entries are skipped.
std::vector<compose::DraftAttachment> collect_ready_attachments(const std::vector<AttachmentSlot>& slots);
std::vector<dovrel::SharedFile> collect_ready_shared_links(const std::vector<SharedLinkSlot>& slots);

// What a composer reports to the view that holds it.
struct ComposerEvent {
    struct Sent {
        jmap::SendOutcome outcome;
        jmap::SendTiming timing;
        compose::ComposeDraft draft;
        // When the send started, on the interface clock: a hold is counted from here.
        kit::Executor::Clock::time_point requested_at{};
    };
    // Close after its immediate save, or a completed discard.
    struct Closed {};
    // An autosave stored a new copy.
    struct DraftSaved {};
    // The message moves into a window of its own, on the same stored copy.
    struct PopOut {
        compose::ComposeDraft draft;
        std::shared_ptr<composer_send::DraftSlot> slot;
        bool unsaved = true;  // the window's composer counts as unsaved from the start
    };
    std::variant<Sent, Closed, DraftSaved, PopOut> kind;
};

// The page the preview's web view is served: the body's HTML document, read on request.
struct PreviewPage;

// The save indicator of the button row.
enum class SaveStatus : std::uint8_t { None = 0, Saving = 1, Saved = 2, NotSaved = 3 };

using Instant = kit::Executor::Clock::time_point;
using DraftSaveResult = std::expected<std::optional<std::string>, jmap::JmapError>;
using SendResult = std::expected<composer_send::ComposerSent, composer_send::ComposerNotSent>;
// The Email in Sent of a send whose answer was lost, none when it was not sent.
using SentLookupResult = std::expected<std::optional<std::string>, jmap::JmapError>;

// A send whose answer was lost, until Sent tells what became of it: looked for at once and
// again while the server does not answer.
struct UncertainSend {
    compose::ComposeDraft draft;  // as it was sent, with its Message-ID
    jmap::SendTiming timing;
    Instant requested_at{};
    std::uint64_t change_count = 0;  // the composer's when it was sent
    Instant next_look{};
    std::optional<kit::Task> look{};
};

// An address field read strictly: its addresses (possibly none), or the notice naming the
// piece that is not an address.
std::expected<std::vector<model::EmailAddress>, std::string> read_recipients_strict(std::string_view field,
                                                                                    const i18n::Texts& texts);

// Which address field: To, Cc or Bcc.
enum class RecipientField : std::uint8_t { To = 0, Cc = 1, Bcc = 2 };

class Composer {
public:
    // `reopened`: the message comes back after its sending was undone. `slot`: the stored copy
    // this composer shares with the one it popped out of; none for a fresh slot.
    Composer(std::shared_ptr<jmap::JmapClient> client, const i18n::Texts& texts, compose::ComposeDraft draft,
             ComposerContext context, bool reopened, kit::Context<Composer>& cx,
             std::shared_ptr<composer_send::DraftSlot> slot = nullptr);

    Composer(Composer&&) = default;
    Composer& operator=(Composer&&) = delete;
    // The release of the composer: its shared-file uploads stop and, unless the message took
    // them, its shared files are withdrawn.
    ~Composer();

    kit::Element render(kit::Window& window, kit::Context<Composer>& cx);

    // The current content; address fields read leniently, finished uploads only.
    compose::ComposeDraft to_draft() const;
    // Holds nothing beyond what it opened with.
    bool is_pristine() const;
    bool sending() const { return send_task.has_value(); }
    bool uploading() const;

    void toggle_preview(kit::Context<Composer>& cx);
    // A formatting command on the body's selection; nothing in plain text or while sending.
    void format(compose::FormatKind kind, kit::Context<Composer>& cx);
    // The Formatted / Plain text choice, also kept as the setting new composers start from.
    void choose_plain_text(bool plain, kit::Context<Composer>& cx);
    void choose_identity(std::string address, kit::Context<Composer>& cx);
    void remove_quote(kit::Context<Composer>& cx);
    void toggle_later(kit::Context<Composer>& cx);

    // Checks the content and starts the send job; a refusal leaves everything as it was and
    // says why in the notice. A send running or an upload unfinished refuses silently.
    void send(jmap::SendTiming timing, kit::Context<Composer>& cx);
    // The Send button: held for the undo delay when there is one.
    void send_now(kit::Context<Composer>& cx);
    void send_later(when::LaterChoice choice, kit::Context<Composer>& cx);
    // The time typed into the send-later field.
    void send_at_typed_time(kit::Context<Composer>& cx);
    void apply_send_result(SendResult result, compose::ComposeDraft sent, jmap::SendTiming timing, Instant requested_at,
                           kit::Context<Composer>& cx);

    // Asks Sent what became of an uncertain send, when it is time to.
    void look_for_uncertain_send(kit::Context<Composer>& cx);
    // Sent after all: what the composer shows went, as after a confirmed send, unless it was
    // changed since; not there: not sent. Either way the notice says so.
    void apply_sent_lookup(SentLookupResult result, kit::Context<Composer>& cx);

    // One tick of the autosave ticker.
    void autosave(kit::Context<Composer>& cx);
    void apply_save_result(DraftSaveResult result, std::uint64_t started_at, kit::Context<Composer>& cx);
    // Stores the last changes at once, detached; the outcome is not reported.
    void save_draft_now(kit::Context<Composer>& cx);
    // Asks for confirmation first when something may be stored, then discards.
    void discard(kit::Context<Composer>& cx);
    void cancel_discard(kit::Context<Composer>& cx);
    // The Close control: the immediate save, then Closed.
    void close(kit::Context<Composer>& cx);
    // The New window control: the immediate save, then PopOut with the draft and the slot.
    void pop_out(kit::Context<Composer>& cx);

    // Attachments: each file is uploaded as a blob the moment it is added, into a slot that
    // keeps its place whatever order the uploads finish in.
    void pick_attachments(kit::Context<Composer>& cx);
    void attach_picked_files(const std::vector<std::filesystem::path>& paths, kit::Context<Composer>& cx);
    // Files dragged from the system: folders, links and paths that cannot be examined are
    // skipped; pictures stay ordinary attachments.
    void on_files_dropped(const std::vector<std::filesystem::path>& paths, kit::Context<Composer>& cx);
    void attach_files(const std::filesystem::path& path, std::optional<std::string> content_id,
                      kit::Context<Composer>& cx);
    void remove_attachment(std::size_t index, kit::Context<Composer>& cx);
    void apply_attachment_upload(std::uint64_t local_id, jobs::AttachmentResult result, kit::Context<Composer>& cx);
    // Inline pictures: a "cid:" reference in the body and an attachment with that content id.
    void pick_pictures(kit::Context<Composer>& cx);
    void insert_pictures(const std::vector<std::filesystem::path>& paths, kit::Context<Composer>& cx);

    // Large files shared as WebMail links, at most `max_shared_links` per message.
    static constexpr std::size_t max_shared_links = 20;
    void pick_files_to_share(kit::Context<Composer>& cx);
    void on_share_files_picked(const std::vector<std::filesystem::path>& paths, kit::Context<Composer>& cx);
    void on_share_upload_done(jobs::ShareResult result, std::uint64_t local_id, kit::Context<Composer>& cx);
    void remove_shared_link(std::size_t index, kit::Context<Composer>& cx);
    void release_shared_links();

    // Recipient suggestions under the address fields: the local correspondents at once, the
    // WebMail directory 150 ms after the last key.
    static constexpr std::size_t max_suggestions = 6;
    void on_recipient_input(RecipientField field, const kit::InputEvent& event, kit::Context<Composer>& cx);
    void accept_suggestion(std::size_t index, kit::Context<Composer>& cx);
    void hide_suggestions(kit::Context<Composer>& cx);
    void apply_directory_results(jobs::DirectoryResult answer, RecipientField field, kit::Context<Composer>& cx);
    // The popup under `field`'s row, when that field owns suggestions.
    std::optional<kit::Element> render_suggestions(RecipientField field, kit::Context<Composer>& cx);
    const kit::Entity<kit::TextInput>& address_input(RecipientField field) const;

    // Message content.
    compose::ComposeMode mode;
    std::vector<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<compose::QuotedOriginal> quote;
    std::optional<std::string> draft_id;
    std::optional<std::string> from_address;
    bool plain_text = false;
    bool request_receipt = false;
    bool notify_downloads = false;
    bool links_kept = false;
    std::vector<AttachmentSlot> attachments;
    std::uint64_t next_attachment_id = 0;
    std::vector<SharedLinkSlot> shared_links;

    // Input fields.
    kit::Entity<kit::TextInput> to_input;
    kit::Entity<kit::TextInput> cc_input;
    kit::Entity<kit::TextInput> bcc_input;
    kit::Entity<kit::TextInput> subject_input;
    kit::Entity<kit::TextInput> body_editor;
    kit::Entity<kit::TextInput> later_input;

    // The context and shared services.
    ComposerContext context;
    std::vector<model::Identity> identities;
    std::shared_ptr<jmap::JmapClient> client;
    const i18n::Texts* texts;
    std::shared_ptr<const dovrel::WebmailClient> webmail_client;
    std::shared_ptr<composer_send::DraftSlot> draft_slot;

    // Change tracking.
    struct InitialTexts {
        std::string to, cc, bcc, subject, body;
    } initial_texts;
    std::size_t initial_attachment_count = 0;
    bool had_quote = false;
    bool reopened = false;
    std::uint64_t change_count = 0;
    std::uint64_t saved_change_count = 0;
    Instant last_edit{};

    // Tasks.
    kit::Task autosave_ticker;
    std::optional<kit::Task> send_task;
    std::optional<kit::Task> save_task;
    std::vector<kit::Subscription> input_subscriptions;
    std::vector<kit::Task> upload_tasks;
    std::vector<kit::Task> share_tasks;
    // The one pending lookup or delayed hide of the suggestions.
    std::optional<kit::Task> people_task;
    std::optional<UncertainSend> uncertain_send;

    // Suggestions.
    std::shared_ptr<const std::vector<model::EmailAddress>> correspondents;
    std::vector<model::EmailAddress> suggestions;
    std::optional<RecipientField> suggestion_field;
    // Lower-cased addresses the latest directory answer marked as directory entries.
    std::set<std::string> directory_marks;

    // Interface state.
    bool preview = false;
    bool later_open = false;
    bool quote_shown = false;  // the quoted original shown whole, not its first lines in a box
    bool confirm_discard = false;
    SaveStatus save_status = SaveStatus::None;
    std::optional<std::string> notice;
    kit::FocusHandle focus_handle;
    // The preview's HTML with the body text it was made from; only render fills it.
    std::optional<std::pair<std::string, std::string>> preview_cache;
    // The preview's web view, made at its first showing; none where no web engine runs.
    std::shared_ptr<kit::WebView> preview_view;
    std::shared_ptr<PreviewPage> preview_page;

private:
    void subscribe_inputs(kit::Context<Composer>& cx);
    void on_input_event(const kit::InputEvent& event, kit::Context<Composer>& cx);
    void count_change(kit::Context<Composer>& cx);
    void forget_saved_status(kit::Context<Composer>& cx);
    kit::Element render_body(kit::Window& window, kit::Context<Composer>& cx);
    void show_preview(kit::Window& window, const kit::Theme& theme, const std::string& html);
    void schedule_tick(kit::Context<Composer>& cx);
    // Whether a save of the current content may start now: changed, not sending, not an
    // untouched new message, nothing uploading, a Drafts folder to save into.
    bool may_save() const;
    // The draft to send, or none once the notice says why not.
    std::optional<compose::ComposeDraft> draft_to_send(kit::Context<Composer>& cx);
    // The uncertain send found in Sent: the slot closes and the composer reports it sent.
    void finish_sent_after_all(std::string email_id, UncertainSend send, kit::Context<Composer>& cx);
};

// The body editor's side of the formatting commands: the edit of `compose::apply_format` on
// its first selection, the result selected, the focus kept.
void format_body_input(const kit::Entity<kit::TextInput>& body, compose::FormatKind kind);
// Gives one of the composer's inputs the keyboard focus at the next render.
void focus_input(const kit::Entity<kit::TextInput>& input);
void focus_body_at_start(const kit::Entity<kit::TextInput>& body);
// Puts `text` at the body's cursor in place of its selection, the caret after it, the focus
// in the body.
void insert_at_cursor(const kit::Entity<kit::TextInput>& body, std::string_view text);
// Removes the picture's "![…](cid:…)" reference from the body; a body without it stays.
void remove_picture_reference(const kit::Entity<kit::TextInput>& body, std::string_view content_id);
// The signature block of the old identity, at its last place in the body, swapped for the new
// one's; nothing when the old signature is empty or its block is no longer in the body.
void on_identity_change(const kit::Entity<kit::TextInput>& body, std::string_view old_signature,
                        std::string_view new_signature, bool plain_text);

// The From picker's entries: (address, label) in list order.
std::vector<std::pair<std::string, std::string>> identity_menu_entries(const std::vector<model::Identity>& identities);

// The save indicator's text; empty for None.
std::string_view save_status_text(const i18n::Texts& texts, SaveStatus status);

}  // namespace velmor::ui::composer
