/*
 * Takes a mailbox from stored or typed credentials to a signed-in client, with a head start before
 * the window exists. begin_start_sign_in chains background jobs for the password, the sign-in, the
 * folder list and the Inbox page, and leaves their futures in two static slots; the start-up form
 * takes one, take_start_reads the other. The typed and the automatic route meet in start_sign_in
 * and end in finish_sign_in, which shows an error or records the mailbox and emits the client. One
 * optional task marks the form busy from the password lookup to the end of the attempt.
 */
#include "ui/sign_in.h"

#include <chrono>
#include <future>
#include <utility>

#include "config.h"
#include "desktop.h"
#include "jmap/server.h"
#include "platform/unicode.h"
#include "ui/brand.h"
#include "ui/jobs.h"
#include "ui/jobs/accounts.h"
#include "ui/workspace/list_loading.h"

namespace velmor::ui {

namespace {

using kit::Context;
using kit::Element;

// Replaces an input's text at the end of the current update.
void set_input_text_later(const kit::Entity<kit::TextInput>& input, std::string text) {
    kit::App::current().defer([weak = input.downgrade(), text = std::move(text)] {
        weak.update([&](kit::TextInput& field, Context<kit::TextInput>& cx) { field.set_text(text, cx); });
    });
}

Element labelled_field(std::string_view label, Element input, const kit::Theme& theme) {
    return kit::div()
        .flex_col()
        .gap_rem(0.25)
        .child(kit::text(label).text_xs().font_medium().text_color(theme.muted_text))
        .child(std::move(input));
}

Element muted_note(std::string_view text, const kit::Theme& theme) {
    return kit::text(text).text_xs().text_color(theme.muted_text);
}

// Work begun before the form exists, tagged with the mailbox it was begun for. Both strings are
// compared exactly when a form asks for it, so a lookup for one mailbox is not handed to a form
// filled in for another.
struct EarlySignIn {
    std::string server;
    std::string email;
    std::optional<JobFuture<std::optional<std::string>>> password;
    std::optional<JobFuture<jobs::SignInResult>> sign_in;
};

// Written before the interface starts and taken on the interface thread, both on the main thread.
std::optional<EarlySignIn>& early_sign_in_slot() {
    static std::optional<EarlySignIn> slot;
    return slot;
}

// Keeps the shared sign-in result beside the two reads that depend on it, so that take_start_reads
// can compare its caller's client with the one the reads were made with.
struct StartReadsSlot {
    std::shared_future<jobs::SignInResult> signed_in;
    StartReads reads;
};

std::optional<StartReadsSlot>& start_reads_slot() {
    static std::optional<StartReadsSlot> slot;
    return slot;
}

// Starts two jobs that wait in turn: the folder list for the sign-in, and the Inbox page for both,
// since its query is built from the list. A failed sign-in thus becomes the folder list's error
// and an empty page, and neither job sends a request.
StartReadsSlot begin_start_reads(const std::shared_future<jobs::SignInResult>& signed_in, const std::string& split) {
    auto [folders, listed] = run_blocking_shared([signed_in]() -> jobs::FoldersResult {
        const auto& client = signed_in.get();
        if (!client) return std::unexpected(client.error());
        return jobs::list_folders_job(**client);
    });
    // An empty value carries no reason; the workspace learns of the failure from the folder result
    // instead. The query travels with the page, so the taker can tell what was asked.
    auto page = run_blocking([signed_in, listed, split]() -> std::optional<jobs::AskedPage> {
        const auto& client = signed_in.get();
        const auto& list = listed.get();
        if (!client || !list) return std::nullopt;
        auto query = workspace::start_inbox_query(*list, split);
        if (!query) return std::nullopt;
        auto page = jobs::list_folder_job(**client, *query);
        return jobs::AskedPage{std::move(*query), std::move(page)};
    });
    return {signed_in, {std::move(folders), std::move(page)}};
}

std::optional<EarlySignIn> take_early_sign_in(const std::string& server, const std::string& email) {
    auto& slot = early_sign_in_slot();
    if (!slot || slot->server != server || slot->email != email) return std::nullopt;
    // The exchange empties the slot as it hands the value over. A plain move would leave the
    // optional engaged, and a second form could take spent futures.
    return std::exchange(slot, std::nullopt);
}

}  // namespace

void begin_start_sign_in() {
    const auto settings = config::Settings::load();
    if (!settings.keep_signed_in || settings.server.empty() || settings.email.empty()) return;
    // Each step's worker waits for the one before; a step that throws gives the next its error.
    auto [password, found] = run_blocking_shared(
        [server = settings.server, email = settings.email] { return jobs::read_saved_password_job(server, email); });
    auto [sign_in, signed_in] =
        run_blocking_shared([server = settings.server, email = settings.email, found]() -> jobs::SignInResult {
            const auto& stored = found.get();
            // A missing password becomes an ordinary failure, so the jobs chained behind it end as
            // well. The form does not show this error: its own lookup answer is empty then, and it
            // stops before it would wait for this sign-in.
            if (!stored) return std::unexpected(jmap::JmapError::unavailable("no stored password"));
            return jobs::sign_in_job(server, email, *stored);
        });
    early_sign_in_slot() = EarlySignIn{settings.server, settings.email, std::move(password), std::move(sign_in)};
    // This is the shared side of the sign-in whose own future has just gone into the other slot,
    // so the form and the start's reads follow one request.
    start_reads_slot() = begin_start_reads(signed_in, settings.split);
}

std::optional<StartReads> take_start_reads(const jmap::JmapClient& client) {
    // The slot is emptied before the tests, so reads that do not fit this client are dropped and
    // cannot be offered to a later one.
    auto slot = std::exchange(start_reads_slot(), std::nullopt);
    // A sign-in still under way is not the one this client came from.
    if (!slot || slot->signed_in.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    try {
        const auto& result = slot->signed_in.get();
        // Compares the client object and not the mailbox: another client for the same server and
        // address does not get these reads. A failed sign-in has no client to compare.
        if (!result || result->get() != &client) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return std::move(slot->reads);
}

std::optional<url::Url> webmail_settings_url() {
    const auto settings = config::Settings::load();
    if (settings.webmail.empty()) return std::nullopt;
    auto base = jmap::normalize_server(settings.webmail);
    if (!base) return std::nullopt;
    return url::parse("webmail/settings", &*base);
}

SignIn::SignIn(SignInMode mode, const i18n::Texts& table, Context<SignIn>& cx) : texts(&table) {
    const auto settings = config::Settings::load();
    std::string server = settings.server;
    std::string email = settings.email;
    if (mode.kind == SignInMode::Kind::AddAccount || mode.kind == SignInMode::Kind::Refused) {
        server = mode.server;
        email = mode.email;
    }

    server_input = kit::make_text_input(cx, texts->server_placeholder, server);
    email_input = kit::make_text_input(cx, texts->email_placeholder, email);
    password_input = cx.make<kit::TextInput>([](Context<kit::TextInput>& icx) {
        kit::TextInput input(icx);
        input.set_masked(true, icx);
        return input;
    });

    auto on_enter = [](SignIn& view, const kit::InputEvent& event, Context<SignIn>& vcx) {
        if (event.kind == kit::InputEvent::Kind::submitted) view.submit(vcx);
    };
    server_events = cx.subscribe<kit::InputEvent>(server_input, on_enter);
    email_events = cx.subscribe<kit::InputEvent>(email_input, on_enter);
    password_events = cx.subscribe<kit::InputEvent>(password_input, on_enter);

    // The focus goes to the first gap in the order server, e-mail, password. With a saved server
    // and no address it is the e-mail field; with both saved it is the password, which starts
    // empty.
    const auto& focused = server.empty() ? server_input : email.empty() ? email_input : password_input;
    cx.focus(focused.read().focus_handle());

    keep_signed_in = settings.keep_signed_in;
    cancellable = mode.kind == SignInMode::Kind::AddAccount;

    // A refused mailbox opens with its error and without a lookup, so this form does not try a
    // stored password again by itself.
    if (mode.kind == SignInMode::Kind::Refused) {
        show_refusal();
    } else if (mode.kind == SignInMode::Kind::StartUp && settings.keep_signed_in && !server.empty() && !email.empty()) {
        load_saved_password(std::move(server), std::move(email), cx);
        cx.notify();
    }
}

// Sets the error and the link together; the link stays empty without a usable WebMail address, and
// then no button is drawn. It does not notify: finish_sign_in does that afterwards, and in the
// constructor the first drawing is still to come.
void SignIn::show_refusal() {
    error = std::string(texts->error_unauthorized_two_step);
    webmail_settings_link = webmail_settings_url();
}

void SignIn::load_saved_password(std::string server, std::string email, Context<SignIn>& cx) {
    auto early = take_early_sign_in(server, email);
    if (early) early_sign_in = std::move(early->sign_in);
    auto future = early ? std::move(*early->password)
                        : run_blocking([server, email] { return jobs::read_saved_password_job(server, email); });
    task = await_then(
        std::move(future), cx.window_handle(), cx,
        [server, email](SignIn& view, std::optional<std::string> password, kit::Window&, Context<SignIn>& vcx) {
            if (!password) return view.clear_task(vcx);
            // The sign-in starts in a deferred step, after this callback has returned. Until then
            // the lookup's task stays set, so the form does not turn idle, and accept a typed
            // attempt, between the two stages.
            vcx.defer([credentials = SignInCredentials{server, email, std::move(*password)}](
                          SignIn& deferred, Context<SignIn>& dcx) mutable {
                deferred.sign_in_with(std::move(credentials), dcx);
            });
        },
        [](SignIn& view, Context<SignIn>& vcx) { view.clear_task(vcx); });
}

void SignIn::submit(Context<SignIn>& cx) {
    if (busy()) return;
    SignInCredentials credentials{
        std::string(unicode::trim(server_input.read().text())),
        std::string(unicode::trim(email_input.read().text())),
        password_input.read().text(),
    };
    // Tests the values after trimming: a server of three blanks counts as missing, while a
    // password of three blanks counts as filled in.
    if (credentials.server.empty() || credentials.email.empty() || credentials.password.empty()) {
        error = std::string(texts->fill_in_all);
        return cx.notify();
    }
    // The normalised address serves this check alone, which saves a background job for an unusable
    // one. The trimmed text itself goes on to the job and into the settings.
    if (auto server = jmap::normalize_server(credentials.server); !server) {
        error = std::string(texts->error_message(server.error()));
        return cx.notify();
    }
    start_sign_in(std::move(credentials), false, cx);
}

void SignIn::start_sign_in(SignInCredentials credentials, bool automatic, Context<SignIn>& cx) {
    error.reset();
    webmail_settings_link.reset();
    // The automatic attempt is the one begun at start with the same stored password.
    auto early = std::exchange(early_sign_in, std::nullopt);
    // A typed attempt loses the early result as well, because the exchange has already cleared the
    // member; its password may differ from the one just typed.
    auto future =
        automatic && early
            ? std::move(*early)
            : run_blocking([server = credentials.server, email = credentials.email, password = credentials.password] {
                  return jobs::sign_in_job(server, email, password);
              });
    const bool keep = keep_signed_in;
    // Both callbacks build their outcome here. The closure holds its own copies, since the
    // parameters are gone by the time a result arrives.
    auto outcome_of = [credentials, keep, automatic](jobs::SignInResult result) {
        return SignInOutcome{credentials, std::move(result), keep, automatic};
    };
    task = await_then(
        std::move(future), cx.window_handle(), cx,
        [outcome_of](SignIn& view, jobs::SignInResult result, kit::Window&, Context<SignIn>& vcx) {
            view.finish_sign_in(outcome_of(std::move(result)), vcx);
        },
        // No value came (the job's thread could not start, or it failed): the attempt ends
        // like one whose server could not be reached, so the form never stays busy.
        [outcome_of](SignIn& view, Context<SignIn>& vcx) {
            view.finish_sign_in(outcome_of(std::unexpected(jmap::JmapError::unavailable("no sign-in result"))), vcx);
        });
    cx.notify();
}

void SignIn::finish_sign_in(SignInOutcome outcome, Context<SignIn>& cx) {
    task.reset();
    const auto& credentials = outcome.credentials;
    if (!outcome.result) {
        const auto& failure = outcome.result.error();
        // Unauthorized is a verdict on the credentials; another failure says nothing about them.
        // So an automatic attempt that cannot reach the server puts the stored password into the
        // field, ready for another press of the button, while a refused one has it removed from
        // the store.
        if (failure.kind() == jmap::JmapError::Kind::Unauthorized) {
            show_refusal();
            if (outcome.automatic)
                spawn_detached([server = credentials.server, email = credentials.email] {
                    jobs::forget_password_job(server, email);
                });
        } else {
            error = std::string(texts->error_message(failure));
            if (outcome.automatic) set_input_text_later(password_input, credentials.password);
        }
        return cx.notify();
    }

    // Read before record_sign_in changes the settings: the store job below needs the former
    // server, address and account list next to the new ones.
    const auto previous = config::Settings::load();
    config::Settings::record_sign_in(credentials.server, credentials.email, outcome.keep_signed_in);
    if (!outcome.automatic) {
        // The job owns copies of what it needs, since the view may be gone once the event below is
        // handled. An automatic attempt skips it, its password having come out of the store.
        spawn_detached([record = jobs::StorePassword{previous.server, previous.email, previous.accounts,
                                                     credentials.server, credentials.email, credentials.password,
                                                     outcome.keep_signed_in}] { jobs::store_password_job(record); });
    }
    // Emitted after the settings are recorded, because a workspace made in reply loads them in its
    // constructor. The client is moved out, so the result must not be read after this.
    cx.emit(SignInEvent{std::move(*outcome.result)});
    cx.notify();
}

void SignIn::sign_in_with(SignInCredentials credentials, Context<SignIn>& cx) {
    task.reset();
    start_sign_in(std::move(credentials), true, cx);
}

void SignIn::clear_task(Context<SignIn>& cx) {
    task.reset();
    cx.notify();
}

void SignIn::set_keep_signed_in(bool keep, Context<SignIn>& cx) {
    keep_signed_in = keep;
    cx.notify();
}

void SignIn::set_cancellable(bool value, Context<SignIn>& cx) {
    if (cancellable == value) return;
    cancellable = value;
    cx.notify();
}

void SignIn::cancel(Context<SignIn>& cx) { cx.emit(SignInEvent{}); }

Element SignIn::render(kit::Window&, Context<SignIn>& cx) {
    const kit::Theme& theme = cx.theme();
    // Read once for the frame, so that inputs, tick box, label and sign-in button agree. The
    // Cancel button does not depend on it and stays usable during an attempt.
    const bool is_busy = busy();

    auto card = kit::div()
                    .id("sign-in-card")
                    .flex_col()
                    .w_px(380)
                    .p_rem(2)
                    .gap_rem(1.25)
                    .border_px(1)
                    .border_color(theme.border)
                    .rounded_px(12)
                    .bg(theme.surface);
    card.child(logo_mark(theme, 36).id("logo-mark"));
    // Nested columns take the card's width, so that their texts wrap inside it.
    card.child(
        kit::div()
            .flex_col()
            .min_w_0()
            .gap_rem(0.25)
            .child(
                kit::text(texts->sign_in_title).id("sign-in-title").text_size_px(1.25f * kit::rem_px).font_semibold())
            .child(kit::text(texts->sign_in_hint).text_sm().text_color(theme.muted_text)));
    card.child(
        labelled_field(texts->server_label, kit::text_input(server_input).id("server").disabled(is_busy), theme));
    card.child(labelled_field(texts->email_label, kit::text_input(email_input).id("email").disabled(is_busy), theme));
    card.child(
        labelled_field(texts->password_label, kit::text_input(password_input).id("password").disabled(is_busy), theme));
    card.child(muted_note(texts->password_hint, theme).id("password-hint"));

    auto toggle_keep =
        cx.listener([](SignIn& view, const bool& on, Context<SignIn>& vcx) { view.set_keep_signed_in(on, vcx); });
    auto keep_row = kit::div().flex_row().items_center().gap_rem(0.5).child(
        kit::checkbox("keep-signed-in", keep_signed_in).disabled(is_busy).on_toggle(toggle_keep));
    auto label = kit::text(texts->keep_signed_in_label).id("keep-signed-in-label").text_sm();
    // While busy the label gets no click handler, to match the disabled box beside it; a click on
    // the words would otherwise still flip the choice.
    if (!is_busy) {
        label.cursor_pointer().on_click(cx.listener([](SignIn& view, const kit::Click&, Context<SignIn>& vcx) {
            view.set_keep_signed_in(!view.keep_signed_in, vcx);
        }));
    }
    keep_row.child(std::move(label));
    card.child(kit::div()
                   .flex_col()
                   .min_w_0()
                   .gap_rem(0.25)
                   .child(std::move(keep_row))
                   .child(muted_note(texts->keep_signed_in_hint, theme).id("keep-signed-in-note")));

    if (error) card.child(kit::text(*error).id("sign-in-error").text_sm().text_color(theme.danger));
    if (webmail_settings_link) {
        card.child(kit::button("open-webmail-settings", texts->open_webmail_settings)
                       .variant(kit::ButtonVariant::flat)
                       .self_start()
                       .on_click([link = webmail_settings_link->href()](const kit::Click&, kit::Window&) {
                           desktop::open_url(link);
                       }));
    }
    card.child(
        kit::button("sign-in", is_busy ? texts->signing_in : texts->sign_in_button)
            .w_full()
            .variant(kit::ButtonVariant::suggested)
            .disabled(is_busy)
            .on_click(cx.listener([](SignIn& view, const kit::Click&, Context<SignIn>& vcx) { view.submit(vcx); })));
    if (cancellable) {
        card.child(kit::button("sign-in-cancel", texts->cancel)
                       .w_full()
                       .on_click(cx.listener(
                           [](SignIn& view, const kit::Click&, Context<SignIn>& vcx) { view.cancel(vcx); })));
    }

    return kit::div()
        .id("sign-in-view")
        .size_full()
        .flex_col()
        .items_center()
        .justify_center()
        .bg(theme.background)
        .child(std::move(card));
}

}  // namespace velmor::ui
