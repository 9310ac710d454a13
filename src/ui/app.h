#pragma once
// The main window's root view: one workspace per signed-in mailbox, the active one, and the
// sign-in view while a mailbox has to be signed in. It keeps the window title with the total
// unread count, signs the remembered mailboxes in at start, takes the requests that reach the
// running program (a mailto link, or only "activate") and the events of its workspaces.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "i18n.h"
#include "instance.h"
#include "jmap/session.h"
#include "platform/channel.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/window.h"
#include "ui/sign_in.h"
#include "ui/workspace.h"

namespace velmor::ui {

using RequestReceiver = channel::Receiver<instance::AppRequest>;

inline constexpr std::string_view app_log_target = "velmor_mail::app";

// How long a start that signs in by itself draws nothing of the sign-in view at most.
inline constexpr std::chrono::milliseconds sign_in_unshown_limit{500};

// A request opens a composer when its first 7 bytes are "mailto:" in any ASCII case.
bool is_mailto_request(std::string_view request);

// The remembered mailboxes other than (server, email), in their order.
std::vector<config::SavedAccount> other_saved_accounts(const std::vector<config::SavedAccount>& saved,
                                                       std::string_view server, std::string_view email);

// One open mailbox.
struct AccountEntry {
    std::string server;  // the client's server address without trailing "/"
    std::string user_name;  // the session's user name: the label in the account switcher
    std::string email;
    kit::Entity<Workspace> workspace;
    std::uint64_t unread = 0;
    kit::Subscription subscription;
};

class RequestLoop;

class MailApp {
public:
    MailApp(const i18n::Texts& texts, RequestReceiver requests, kit::Context<MailApp>& cx);

    kit::Element render(kit::Window& window, kit::Context<MailApp>& cx);

    void add_account(std::shared_ptr<jmap::JmapClient> client, bool activate, kit::Context<MailApp>& cx);
    void apply_active_account(bool refresh, kit::Context<MailApp>& cx);
    void share_accounts(kit::Context<MailApp>& cx);
    void update_title(kit::Context<MailApp>& cx);
    void deliver_pending_mailto(kit::Context<MailApp>& cx);
    void show_sign_in(SignInMode mode, kit::Context<MailApp>& cx);
    void on_sign_in_event(const SignInEvent& event, kit::Context<MailApp>& cx);

    void handle_request(const std::string& request, kit::Context<MailApp>& cx);
    // Finds the entry of the emitting workspace; an event of a workspace no longer open is ignored.
    void route_workspace_event(std::uint64_t workspace_id, const WorkspaceEvent& event, kit::Context<MailApp>& cx);
    void on_workspace_event(std::size_t index, const WorkspaceEvent& event, kit::Context<MailApp>& cx);

    struct ShownSignIn {
        kit::Entity<SignIn> view;
        kit::Subscription subscription;
        // While the start signs in with the stored password, the window draws an empty
        // background instead of the busy view, so that a start that succeeds draws the
        // workspace first: until the attempt fails, finds no password, or the limit passes.
        std::optional<kit::Task> unshown;
        kit::Subscription busy_watch;
    };

    std::vector<AccountEntry> accounts;
    std::vector<config::SavedAccount> saved_accounts;
    std::size_t active = 0;
    std::optional<ShownSignIn> sign_in;
    std::optional<std::string> pending_mailto;
    std::optional<std::string> last_title;
    const i18n::Texts* texts;
    bool unread_badge = true;

private:
    void start_saved_sign_ins(kit::Context<MailApp>& cx);
    void leave_sign_in_unshown(kit::Context<MailApp>& cx);
    void show_unshown_sign_in(kit::Context<MailApp>& cx);
    void remove_account(std::size_t index, kit::Context<MailApp>& cx);
    void sign_out(std::size_t index, kit::Context<MailApp>& cx);
    void hide_workspaces();
    void present_window() const;
    bool sign_in_shown() const { return sign_in.has_value(); }

    kit::WindowHandle window_;
    std::shared_ptr<RequestLoop> request_task_;
};

}  // namespace velmor::ui
