#pragma once
// One signed-in mailbox's content view in the main window, and what it reports to the root
// view. This is the workspace's outer shape as the root view uses it: the events, the state
// the root view writes, and the calls it makes. Its content is still a small stand-in (the
// mailbox, the account switcher, adding and removing a mailbox) until the full mail view
// takes its place behind the same type.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "compose.h"
#include "i18n.h"
#include "jmap.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/window.h"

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

// One row of the account switcher: the mailbox's label and its unread count.
struct AccountRow {
    std::string label;
    std::uint64_t unread = 0;
    bool operator==(const AccountRow&) const = default;
};

class Workspace {
public:
    Workspace(std::shared_ptr<jmap::JmapClient> client, const i18n::Texts& texts, kit::Context<Workspace>& cx);

    kit::Element render(kit::Window& window, kit::Context<Workspace>& cx);

    // The account switcher's rows in display order, and this workspace's own index in them.
    void set_accounts(std::vector<AccountRow> rows, std::size_t own_index, kit::Context<Workspace>& cx);
    // Only the active mailbox's workspace is visible; a hidden one hides its reader's native
    // view and empties the reader's page state.
    void set_visible(bool visible, kit::Context<Workspace>& cx);
    void run_pending_refresh(kit::Context<Workspace>& cx);
    // Opens the windows this workspace queued while it was hidden.
    void flush_window_requests(kit::Context<Workspace>& cx);
    void open_composer(compose::ComposeDraft draft, kit::Context<Workspace>& cx);

    void set_unread_badge(bool on, kit::Context<Workspace>& cx);
    // Offline reading switched in some workspace: the note says it applies from the next sign-in.
    void offline_reading_switched(bool keep, kit::Context<Workspace>& cx);
    void set_remote_images_ask(bool ask, kit::Context<Workspace>& cx);

    // The account actions and the switcher: report another mailbox to select.
    void select_account(std::size_t index, kit::Context<Workspace>& cx);

    std::shared_ptr<jmap::JmapClient> client;
    const i18n::Texts* texts;
    bool visible = false;
    bool unread_badge = true;
    bool keep_offline = true;
    bool remote_images_ask = false;
    bool offline_from_next_sign_in = false;
    std::vector<AccountRow> accounts;
    std::size_t own_index = 0;
    // The draft of the composer open in the reading pane.
    std::optional<compose::ComposeDraft> composer;

private:
    kit::FocusHandle focus_;
};

}  // namespace velmor::ui
