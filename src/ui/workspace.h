#pragma once
// One signed-in mailbox's content view in the main window: the record every part of the mail
// view reads and writes on the interface thread (connection and settings, folders, the
// conversation list, the reader and its panes, composition and undo, live updates, WebMail and
// the settings pane's state), its construction, the events it reports to the root view, view
// switches, refresh, split counts and the error toasts. The sidebar, the reader and the extra
// windows are member functions declared in their own blocks below; the list, moves and undo,
// the folder editor, the web reader, WebMail and the settings pane are functions of their own
// modules under ui/workspace/.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "compose.h"
#include "config.h"
#include "dovrel.h"
#include "dovrel/snoozes.h"
#include "i18n.h"
#include "jmap/changes.h"
#include "jmap/events.h"
#include "jmap/messages.h"
#include "jmap/responses.h"
#include "jmap/session.h"
#include "model.h"
#include "platform/url.h"
#include "splits.h"
#include "ui/composer/composer.h"
#include "ui/jobs.h"
#include "ui/jobs/folders.h"
#include "ui/jobs/keywords.h"
#include "ui/jobs/reading.h"
#include "ui/jobs/sends.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/executor.h"
#include "ui/kit/input.h"
#include "ui/kit/window.h"
#include "ui/workspace/folder_management.h"
#include "ui/workspace/later.h"
#include "ui/workspace/live.h"
#include "ui/workspace/more.h"
#include "ui/workspace/reading.h"
#include "ui/workspace/rules_pane.h"
#include "ui/workspace/select.h"
#include "ui/workspace/settings_pane.h"
#include "ui/workspace/web_reader.h"
#include "ui/workspace/webmail_connection.h"
#include "ui/workspace/windows.h"
#include "when.h"

namespace velmor::ui {

struct WorkspaceEvent {
    // The user removes this mailbox.
    struct RemoveAccount {
        bool operator==(const RemoveAccount&) const = default;
    };
    // The user picks mailbox `index` of the account list.
    struct SelectAccount {
        std::uint64_t index = 0;
        bool operator==(const SelectAccount&) const = default;
    };
    // The user asks to add a mailbox.
    struct AddAccount {
        bool operator==(const AddAccount&) const = default;
    };
    // The unread Inbox mail was counted; the workspace's unread-badge setting goes with it.
    struct UnreadCount {
        std::uint64_t count = 0;
        bool operator==(const UnreadCount&) const = default;
    };
    // Offline reading was switched; the setting is already saved.
    struct KeepOfflineChanged {
        bool value = true;
        bool operator==(const KeepOfflineChanged&) const = default;
    };
    // Asking before loading remote images was switched; the setting is already saved.
    struct RemoteImagesAskChanged {
        bool value = false;
        bool operator==(const RemoteImagesAskChanged&) const = default;
    };
    // The server refused this mailbox's credentials (emitted at most once).
    struct SignOut {
        bool operator==(const SignOut&) const = default;
    };

    std::variant<RemoveAccount, SelectAccount, AddAccount, UnreadCount, KeepOfflineChanged, RemoteImagesAskChanged,
                 SignOut>
        kind;

    bool operator==(const WorkspaceEvent&) const = default;
};

// One row of the account switcher: the mailbox's label (its user name) and its unread count.
struct AccountRow {
    std::string label;
    std::uint64_t unread = 0;
    bool operator==(const AccountRow&) const = default;
};

// The monotonic clock of the interface loop (the kit executor's, so tests move it by hand).
using MonotonicInstant = kit::Executor::Clock::time_point;

// The recipient suggestions harvested from sent and answered mail, shared with the composers.
using CorrespondentList = std::shared_ptr<std::vector<model::EmailAddress>>;

using jobs::FoldersResult;
using jobs::IdentitiesResult;
using jobs::ListQuery;
using jobs::PageResult;
using jobs::SplitCountsResult;
// A forward of `message`: the forwarded-message header (From, Date, Subject, To and, when
// there is one, Cc) above the original, with its attachments.
compose::ComposeDraft forward_draft(const i18n::Texts& texts, const model::MailMessage& message);

class Workspace {
public:
    // `Workspace::new`: reads the settings, makes the inputs and starts the folder and identity
    // loads, the live thread and its consumer, the minute timer, the system proxy lookup and,
    // when a WebMail address is saved, the WebMail connection. No list load starts here: the
    // first folder list opens the Inbox.
    Workspace(std::shared_ptr<jmap::JmapClient> client, const i18n::Texts& texts, kit::Context<Workspace>& cx);

    kit::Element render(kit::Window& window, kit::Context<Workspace>& cx);

    // ---- What the root view calls ----

    // The account switcher's rows in display order, and this workspace's own index in them;
    // equal rows and index change nothing.
    void set_accounts(std::vector<AccountRow> rows, std::size_t own_index, kit::Context<Workspace>& cx);
    // Only the active mailbox's workspace is visible; a hidden one hides its reader's native
    // view and empties the reader's page state.
    void set_visible(bool visible, kit::Context<Workspace>& cx);
    // Focuses the workspace and runs the refresh owed while it was hidden.
    void run_pending_refresh(kit::Context<Workspace>& cx);
    // Saves the drafts of this workspace's extra windows, then closes them.
    void close_windows(kit::Context<Workspace>& cx);
    // What every composer of this mailbox holds goes to Drafts: the program is quitting.
    void save_open_drafts(kit::Context<Workspace>& cx);
    // Saves and drops the inline composer, then opens one for the draft in the reading pane; an
    // inline composer that cannot save now stays, and the draft opens in a composer window.
    // `reopened`: the message comes back after its sending was undone.
    void open_composer(compose::ComposeDraft draft, kit::Context<Workspace>& cx, bool reopened = false);
    // The inline composer can save now (not sending, nothing uploading, a Drafts folder for
    // what was typed), so another message may take its place.
    bool inline_composer_replaceable() const;
    // What a new composer receives besides its draft.
    composer::ComposerContext composer_context(bool own_window) const;
    void on_composer_event(const composer::ComposerEvent& event, kit::Context<Workspace>& cx);
    // The Drafts folder is listed, without a search or the starred view.
    bool shows_drafts() const;

    void set_unread_badge(bool on, kit::Context<Workspace>& cx);
    // Offline reading switched in some workspace: the note says it applies from the next sign-in.
    void offline_reading_switched(bool keep, kit::Context<Workspace>& cx);
    void set_remote_images_ask(bool ask, kit::Context<Workspace>& cx);

    // The account actions and the switcher: report another mailbox to select.
    void select_account(std::size_t index, kit::Context<Workspace>& cx);

    // ---- Error toasts ----

    // A failed WebMail call: its kind's text; an ended session is reconnected in the background.
    void notify_error(dovrel::WebmailError kind, kit::Window& window, kit::Context<Workspace>& cx);
    // A failed JMAP call; a refused login signs the mailbox out once.
    void notify_mail_error(const jmap::JmapError& error, kit::Window& window, kit::Context<Workspace>& cx);
    // The toast of a background refresh's error, for answers that could not be used.
    void notify_refused_refresh(const jmap::JmapError& error, kit::Window& window, kit::Context<Workspace>& cx);
    // Emits SignOut the first time the client's unauthorized flag is seen set.
    void sign_out_if_refused(kit::Context<Workspace>& cx);

    // ---- View switches, refresh and split counts ----

    void refresh(kit::Context<Workspace>& cx);
    void open_folder(const std::string& folder_id, kit::Context<Workspace>& cx);
    void open_inbox(kit::Context<Workspace>& cx);
    void show_starred(kit::Context<Workspace>& cx);
    void set_search(std::string_view text, kit::Context<Workspace>& cx);
    void refresh_split_counts(kit::Context<Workspace>& cx);
    void apply_split_counts(SplitCountsResult counts, kit::Context<Workspace>& cx);
    void set_custom_splits(std::vector<splits::Split> splits, kit::Context<Workspace>& cx);
    // The current split's key while the Inbox is listed without a search.
    std::optional<std::string> active_split_key() const;

    // ---- Folder list ----

    // Starts the folder-list load, detached; the first load opens the Inbox.
    void load_folders(bool first, kit::Context<Workspace>& cx);
    void apply_folder_list(FoldersResult folders, bool first, kit::Window& window, kit::Context<Workspace>& cx);
    // The start's split counts, new-mail check and stray drafts' search, once the first page
    // is on screen (`ConversationList::start_checks_due`).
    void run_start_checks(kit::Context<Workspace>& cx);
    // The first folder of `folders` with the role.
    const model::Folder* folder_with_role(model::FolderRole role) const;
    const model::Folder* folder_by_id(std::string_view id) const;

    // ---- Folder labels (workspace/folder_names) ----

    // A role folder in the interface language; a custom folder by its own name.
    static std::string folder_display_name(const i18n::Texts& texts, const model::Folder& folder);
    // The display names from the top folder down to this one, joined with " / ".
    std::string folder_path_label(const model::Folder& folder) const;

    // ---- The sidebar (workspace/sidebar), the undo strip (workspace/undo_strip), pane headers
    // (workspace/panes), the mailbox menu (workspace/accounts) and signing out (workspace/sign_out) ----

    kit::Element render_sidebar(const kit::Theme& theme, kit::Window& window, kit::Context<Workspace>& cx);
    // The title row of a pane shown in place of the reader, with its close button.
    kit::Element render_pane_header(std::string_view title, const kit::Theme& theme, kit::Context<Workspace>& cx);
    // The floating strip of the held send or the last move, when one can be undone.
    std::optional<kit::Element> render_undo_strip(const kit::Theme& theme, kit::Context<Workspace>& cx);
    // The state the root view brings into line before it draws: the offline flag, and the
    // source load, which never outlives the Source pane.
    void sync_before_render();

    void open_account_menu(kit::Window& window, kit::Context<Workspace>& cx);
    void open_later_pane(kit::Context<Workspace>& cx);
    void toggle_settings_pane(kit::Context<Workspace>& cx);

    // ---- Live updates and the minute timer ----

    void apply_live_event(const jmap::LiveEvent& event, kit::Context<Workspace>& cx);
    void apply_live_changes(kit::Context<Workspace>& cx);
    void apply_periodic_tick(kit::Context<Workspace>& cx);
    // Asks for the unread Inbox mail received after the mark, at most one check at a time; a
    // request during a check runs one more after it.
    void check_new_mail(kit::Context<Workspace>& cx);
    // Moves the mark on and, unless this was the first check or the main window is in front,
    // notifies of the new mail.
    void apply_new_mail_check(jobs::NewMailResult outcome, when::Instant since, bool first,
                              kit::Context<Workspace>& cx);
    void new_mail_notification(const std::vector<model::MessageSummary>& messages);

    // ---- Identities ----

    // Loads the sending identities again, in the background.
    void load_identities(kit::Context<Workspace>& cx);
    void apply_identities(IdentitiesResult result, kit::Context<Workspace>& cx);

    // ---- Signing out (workspace/sign_out) ----

    // Sign out, from the sidebar too: WebMail first, then the extra windows (their drafts
    // saved), then RemoveAccount; the mailbox leaves the open and the remembered ones.
    void sign_out(kit::Context<Workspace>& cx);

    // ---- The reader: opening and extending a conversation (workspace/reading) ----

    // Opens the conversation in the reader; in Drafts (no search, not starred) its draft opens
    // in the composer instead. An open and loaded conversation is not loaded again.
    void open_conversation(const std::string& thread_id, kit::Context<Workspace>& cx);
    void apply_opened_conversation(jobs::OpenedThreadResult result, kit::Window& window, kit::Context<Workspace>& cx);
    // Shows the loaded conversation: its unread and newest cards open, its unread mail marked read.
    void apply_conversation(jmap::LoadedThread thread, std::optional<web_reader::ReaderPage> page, kit::Window& window,
                            kit::Context<Workspace>& cx);
    void apply_opened_draft(jobs::DraftResult result, kit::Window& window, kit::Context<Workspace>& cx);
    // The next 100 earlier messages; the cut bodies in full.
    void load_earlier_messages(kit::Context<Workspace>& cx);
    void load_whole_message(kit::Context<Workspace>& cx);
    void apply_loaded_messages(workspace::MoreResult result, workspace::LoadLimits limits, kit::Window& window,
                               kit::Context<Workspace>& cx);
    void apply_more_messages(workspace::MoreMessages more, kit::Window& window, kit::Context<Workspace>& cx);
    // Loads the messages that joined the open conversation since it loaded (a sent reply, new
    // mail) when its list row counts more than the reader holds.
    void follow_open_conversation(kit::Context<Workspace>& cx);
    // Adds them to the reader as it stands: the open cards and the scroll position stay.
    void apply_joined_messages(jobs::ThreadMessagesResult result, kit::Context<Workspace>& cx);
    // Drops the open conversation and its loads; the reading pane shows nothing.
    void close_reader(kit::Context<Workspace>& cx);

    // ---- Keyboard commands (workspace/commands) ----

    // The row after the open conversation (the first when none is open), kept on the last row.
    void select_next(kit::Context<Workspace>& cx);
    // The row before the open conversation, kept on the first row.
    void select_prev(kit::Context<Workspace>& cx);
    // Opens the open conversation's row, else the first, and moves the focus to the reader.
    void open_selected(kit::Context<Workspace>& cx);
    // The first folder of the role in the reader, closing a pane; nothing without such a folder.
    void go_to_role(model::FolderRole role, kit::Context<Workspace>& cx);
    // Escape: clears the ticks, else closes the popup, the pane, the empty-folder question or
    // the conversation, the first that is there.
    void step_back(kit::Context<Workspace>& cx);
    // A refresh asked for by the user: the next requests go to the server, not the offline copy.
    void refresh_from_server(kit::Context<Workspace>& cx);
    void toggle_shortcuts_pane(kit::Context<Workspace>& cx);
    void focus_search(kit::Context<Workspace>& cx);

    // ---- Replies and forwards (workspace/replies) ----

    // A reply to `message` from this mailbox, with the attribution line in the interface
    // language; when it was sent to one of the user's other identities, that one answers it.
    compose::ComposeDraft reply_draft(const model::MailMessage& message, bool reply_all) const;
    // Reads the settings file again (plain text, signatures) and adds the sending identity's
    // signature to a draft that was never saved.
    void prepare_draft(compose::ComposeDraft& draft);
    // The inline composer with the reply, reply all or forward of the open conversation's
    // newest loaded message outside Drafts; nothing while no message is loaded.
    void answer_newest(AnswerKind kind, kit::Context<Workspace>& cx);

    // ---- Conversation windows and composer windows (workspace/windows) ----

    // Loads the conversation for a window of its own; each call opens one more window.
    void open_in_new_window(const std::string& thread_id, kit::Context<Workspace>& cx);
    void apply_thread_window(jobs::ThreadResult result, kit::Window& main, kit::Context<Workspace>& cx);
    // Opens a composer window; a draft that is not ready is prepared first. With `slot` the
    // composer continues that stored copy. A ready draft counts as unsaved from the start unless
    // `unsaved` says otherwise (a popped-out message nobody touched).
    void open_in_window(compose::ComposeDraft draft, bool ready, std::shared_ptr<composer_send::DraftSlot> slot,
                        kit::Context<Workspace>& cx, bool unsaved = true);
    // A composer window's events: one that closes or sends takes its window with it.
    void on_window_composer_event(std::uint64_t composer_id, const composer::ComposerEvent& event,
                                  kit::Context<Workspace>& cx);
    void forget_composer_window(std::uint64_t composer_id);
    // The reply, reply-all or forward draft of a loaded message.
    compose::ComposeDraft answer_draft(const model::MailMessage& message, AnswerKind kind) const;

    // ---- Fields ----

    // Connection, settings and accounts.
    std::shared_ptr<jmap::JmapClient> client;
    const i18n::Texts* texts;
    config::Settings settings;
    std::vector<AccountRow> accounts;
    std::size_t own_index = 0;  // this mailbox's position in `accounts`
    std::vector<model::Identity> identities;
    CorrespondentList correspondents = std::make_shared<std::vector<model::EmailAddress>>();
    bool visible = true;
    bool refresh_pending = false;
    bool signed_out = false;  // SignOut was emitted
    kit::FocusHandle focus_handle;
    // Offline reading was switched since this sign-in; it applies from the next.
    bool offline_from_next_sign_in = false;

    // The folders and the folder editor (workspace/folder_management).
    workspace::Folders folders;
    bool offline = false;  // the client's from-cache flag as last shown

    // The conversation list: rows, paging, the view listed, ticks and its tasks (workspace/select).
    workspace::ConversationList list;

    // The reader, its panes and what they load (workspace/reading).
    workspace::Reading reading;
    // The open popup of the reader or the batch bar, and the empty-folder question (workspace/more).
    workspace::Popups popups;

    // The later pane and the snooze or reminder popup (workspace/later).
    workspace::LaterPane later;

    // The held send and the last move while they can be undone (workspace/more).
    workspace::Undos undos;

    // The inline composer, the composer windows and the conversation windows (workspace/windows).
    workspace::Windows windows;

    // Live updates and timers.
    workspace::LiveUpdates live;

    // The WebMail connection.
    workspace::WebmailConnection webmail;

    // The rules and auto-reply pane (workspace/rules_pane).
    workspace::RulesPane rules;

    // Signatures, proxy and updates: the settings pane (workspace/settings_pane).
    workspace::SettingsPane settings_pane;
    // Proxy, WebMail address, WebMail password, code and remind-at inputs.
    std::vector<kit::Subscription> input_subscriptions;

    // The main window, for the jobs' apply steps.
    kit::WindowHandle window;
};

// The (key, filter) pairs of the splits that have a filter, in order.
std::vector<jmap::SplitFilter> collect_split_classifications(const std::vector<splits::Split>& splits);

}  // namespace velmor::ui
