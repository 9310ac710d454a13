#pragma once
// The sign-in view: the server, the mailbox address and the password, "Keep me signed in", and
// a background sign-in whose signed-in client it reports to its owner. At program start it can
// sign in by itself with the password kept in the credential store. After a successful sign-in
// it records the mailbox in the settings and, for a typed sign-in, stores or forgets the
// password.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "i18n.h"
#include "jmap/session.h"
#include "platform/url.h"
#include "ui/jobs.h"
#include "ui/jobs/folders.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/input.h"
#include "ui/kit/window.h"

namespace velmor::ui {

// Why the view is shown.
struct SignInMode {
    enum class Kind { StartUp, NoAccount, AddAccount, Refused };
    Kind kind = Kind::StartUp;
    // The mailbox to fill in (AddAccount and Refused only).
    std::string server;
    std::string email;

    static SignInMode start_up() { return {Kind::StartUp, {}, {}}; }
    static SignInMode no_account() { return {Kind::NoAccount, {}, {}}; }
    static SignInMode add_account(std::string server, std::string email) {
        return {Kind::AddAccount, std::move(server), std::move(email)};
    }
    static SignInMode refused(std::string server, std::string email) {
        return {Kind::Refused, std::move(server), std::move(email)};
    }
};

// One attempt: the server and e-mail trimmed, the password exactly as typed.
struct SignInCredentials {
    std::string server;
    std::string email;
    std::string password;
};

// What the view reports: the signed-in client, or none when the user pressed Cancel.
struct SignInEvent {
    std::shared_ptr<jmap::JmapClient> client;
};

// An attempt's result as the view applies it.
struct SignInOutcome {
    SignInCredentials credentials;
    std::expected<std::shared_ptr<jmap::JmapClient>, jmap::JmapError> result;
    bool keep_signed_in = true;
    bool automatic = false;  // the password came from the credential store
};

// The page "webmail/settings" directly under the host of the saved WebMail address; none when
// no usable address is saved.
std::optional<url::Url> webmail_settings_url();

// The start's lookup of the stored password and the sign-in with it, begun before the
// interface exists, so that the credential store and the server answer while the toolkit
// starts; the start-up sign-in view takes both over instead of starting its own. Does nothing
// unless the settings keep the current mailbox signed in.
void begin_start_sign_in();

// What the start reads with the client of that sign-in while the window opens: the folder list
// and the Inbox's first page as a new workspace asks for it (none without an Inbox or a folder
// list).
struct StartReads {
    JobFuture<jobs::FoldersResult> folders;
    JobFuture<std::optional<jobs::AskedPage>> page;
};
// The start's reads, when `client` is that sign-in's; the first workspace made takes them or
// lets them go.
std::optional<StartReads> take_start_reads(const jmap::JmapClient& client);

class SignIn {
public:
    SignIn(SignInMode mode, const i18n::Texts& texts, kit::Context<SignIn>& cx);

    kit::Element render(kit::Window& window, kit::Context<SignIn>& cx);

    // The sign-in button, or Enter in one of the inputs.
    void submit(kit::Context<SignIn>& cx);
    void start_sign_in(SignInCredentials credentials, bool automatic, kit::Context<SignIn>& cx);
    void finish_sign_in(SignInOutcome outcome, kit::Context<SignIn>& cx);
    void sign_in_with(SignInCredentials credentials, kit::Context<SignIn>& cx);
    void clear_task(kit::Context<SignIn>& cx);
    void set_keep_signed_in(bool keep, kit::Context<SignIn>& cx);
    void set_cancellable(bool cancellable, kit::Context<SignIn>& cx);
    void cancel(kit::Context<SignIn>& cx);

    bool busy() const { return task.has_value(); }

    kit::Entity<kit::TextInput> server_input;
    kit::Entity<kit::TextInput> email_input;
    kit::Entity<kit::TextInput> password_input;
    bool keep_signed_in = true;
    std::optional<std::string> error;
    std::optional<url::Url> webmail_settings_link;
    // The running stored-password lookup or sign-in; the view is busy exactly while it is set.
    std::optional<kit::Task> task;
    // The sign-in begun at start (`begin_start_sign_in`), for the automatic attempt.
    std::optional<JobFuture<std::expected<std::shared_ptr<jmap::JmapClient>, jmap::JmapError>>> early_sign_in;
    const i18n::Texts* texts;
    bool cancellable = false;

private:
    void load_saved_password(std::string server, std::string email, kit::Context<SignIn>& cx);
    void show_refusal();

    kit::Subscription server_events;
    kit::Subscription email_events;
    kit::Subscription password_events;
};

}  // namespace velmor::ui
