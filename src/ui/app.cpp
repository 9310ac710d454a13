/*
 * Runs the main window: it holds the open mailboxes, decides whose workspace is drawn and puts the
 * sign-in view in its place when needed. Clients arrive from the sign-in view or from the
 * background sign-ins at start; add_account gives a new mailbox a workspace and subscribes to its
 * events, which come back through route_workspace_event. The vector accounts, the index active and
 * the optional sign_in are the shared state, and apply_active_account brings visibility, account
 * lists and title in line with them. Requests from outside pass through RequestLoop to
 * handle_request, and a mailto link waits in pending_mailto until a workspace can take it.
 */
#include "ui/app.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "mailto.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "ui/jobs.h"
#include "ui/jobs/accounts.h"
#include "ui/kit/native.h"

namespace velmor::ui {

using kit::Context;

// The requests of the request channel, handled one at a time on the interface thread in the
// order they were sent. A sender on another thread wakes the loop through the main context.
class RequestLoop : public std::enable_shared_from_this<RequestLoop> {
public:
    using Handle = std::function<bool(const std::string&)>;  // false: the view is gone

    RequestLoop(RequestReceiver receiver, Handle handle) : receiver_(std::move(receiver)), handle_(std::move(handle)) {}

    // Kept apart from the constructor because weak_from_this() yields a usable pointer only once a
    // shared_ptr owns the loop. Both posted callbacks hold the loop weakly, so one that runs after
    // the app is gone does nothing.
    void start() {
        receiver_.on_arrival([weak = weak_from_this(), context = detail::MainContextRef()] {
            detail::post(context.get(), [weak] {
                if (auto loop = weak.lock()) loop->drain();
            });
        });
        // Requests sent before the loop started (the start-up mailto link) are taken on a later turn.
        detail::post(detail::MainContextRef().get(), [weak = weak_from_this()] {
            if (auto loop = weak.lock()) loop->drain();
        });
    }

private:
    // Empties the channel in one go, so one turn may serve several arrivals; the turns posted for
    // the others then find nothing and return. Once the handler answers false, ended_ stays set
    // and later turns take no more requests.
    void drain() {
        while (!ended_) {
            auto request = receiver_.try_receive();
            if (!request) return;
            if (!handle_(*request)) ended_ = true;
        }
    }

    RequestReceiver receiver_;
    Handle handle_;
    bool ended_ = false;
};

// The size is tested first: "mailto" with its 6 bytes fails, while "MAILTO:" with 7 passes even
// though no address follows.
bool is_mailto_request(std::string_view request) {
    return request.size() >= 7 && unicode::equal_ignoring_ascii_case(request.substr(0, 7), "mailto:");
}

std::vector<config::SavedAccount> other_saved_accounts(const std::vector<config::SavedAccount>& saved,
                                                       std::string_view server, std::string_view email) {
    std::vector<config::SavedAccount> out;
    for (const auto& account : saved)
        if (!account.matches(server, email)) out.push_back(account);
    return out;
}

namespace {

// Brings a client's address to the form kept in AccountEntry::server: "host//" becomes "host", and
// a text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Where a mailbox sits in the remembered list; none sorts after every index.
std::size_t saved_position(const std::vector<config::SavedAccount>& saved, std::string_view server,
                           std::string_view email) {
    for (std::size_t i = 0; i < saved.size(); ++i)
        if (saved[i].matches(server, email)) return i;
    // The largest std::size_t: in add_account no position is greater than it, so a mailbox that is
    // not remembered goes to the end.
    return static_cast<std::size_t>(-1);
}

}  // namespace

MailApp::MailApp(const i18n::Texts& table, RequestReceiver requests, Context<MailApp>& cx)
    : texts(&table), window_(cx.window_handle()) {
    // The theme follows the window's appearance through the kit, which watches the system's.
    request_task_ = std::make_shared<RequestLoop>(
        std::move(requests), [self = cx.weak_entity(), window = window_](const std::string& request) {
            // The window is held weakly and checked for each request; the false returned here is
            // what ends the RequestLoop.
            auto open = window.lock();
            if (!open || !open->is_open()) return false;
            return self.update_in(open.get(),
                                  [&](MailApp& app, Context<MailApp>& acx) { app.handle_request(request, acx); });
        });
    request_task_->start();

    const auto settings = config::Settings::load();
    saved_accounts = config::Settings::known_accounts(settings);
    auto current = std::ranges::find_if(saved_accounts, [&](const config::SavedAccount& account) {
        return account.matches(settings.server, settings.email);
    });
    // Moves the current mailbox to the front and keeps the order of the others: with the third of
    // [A, B, C] current, the list becomes [C, A, B]. add_account places workspaces by this order,
    // whichever sign-in finishes first.
    if (current != saved_accounts.end()) std::rotate(saved_accounts.begin(), current, current + 1);
    unread_badge = settings.unread_badge;

    show_sign_in(SignInMode::start_up(), cx);
    // A busy view means that a sign-in is already running by itself; only then is drawing put off.
    // A view waiting for input is drawn at once.
    if (sign_in->view.read().busy()) leave_sign_in_unshown(cx);
    if (settings.keep_signed_in) start_saved_sign_ins(cx);
}

// Sets two triggers for the same end, the time limit and the view no longer being busy. Whichever
// fires first calls show_unshown_sign_in. It needs sign_in to be filled, so it comes after
// show_sign_in.
void MailApp::leave_sign_in_unshown(Context<MailApp>& cx) {
    sign_in->unshown =
        cx.timer(sign_in_unshown_limit, [](MailApp& app, Context<MailApp>& acx) { app.show_unshown_sign_in(acx); });
    sign_in->busy_watch = cx.observe(sign_in->view, [](MailApp& app, Context<MailApp>& acx) {
        if (app.sign_in && !app.sign_in->view.read().busy()) app.show_unshown_sign_in(acx);
    });
}

void MailApp::show_unshown_sign_in(Context<MailApp>& cx) {
    // The second trigger, or one that comes after the sign-in has closed, finds nothing to do
    // here.
    if (!sign_in || !sign_in->unshown) return;
    // render tests this optional, so clearing it is what lets the sign-in view be drawn.
    sign_in->unshown.reset();
    sign_in->busy_watch.reset();
    cx.notify();
}

// Signs in the remembered mailboxes except the current one, which is left to the sign-in view
// opened by the constructor. Each runs on its own, so one that yields no client does not hold up
// the rest.
void MailApp::start_saved_sign_ins(Context<MailApp>& cx) {
    const auto settings = config::Settings::load();
    for (auto& account :
         other_saved_accounts(config::Settings::known_accounts(settings), settings.server, settings.email)) {
        auto future = run_blocking(
            [server = account.server, email = account.email] { return jobs::sign_in_saved_job(server, email); });
        await_then(std::move(future), window_, cx,
                   [](MailApp& app, std::shared_ptr<jmap::JmapClient> client, kit::Window&, Context<MailApp>& acx) {
                       // Added without activation: a mailbox that arrives while the sign-in view
                       // is up stays behind it, and one that arrives beside an open mailbox does
                       // not take its place.
                       if (client) app.add_account(std::move(client), false, acx);
                   })
            .detach();
    }
}

kit::Element MailApp::render(kit::Window&, Context<MailApp>& cx) {
    auto root = kit::div().id("mail-app").size_full();
    if (sign_in && sign_in->unshown) {
        root.bg(cx.theme().background);
    } else if (sign_in) {
        root.child(kit::view(sign_in->view));
    } else if (!accounts.empty()) {
        // Relies on active being a valid index whenever accounts is not empty; each place that
        // inserts or erases an entry adjusts it.
        root.child(kit::view(accounts[active].workspace));
    }
    return root;
}

// Opens a workspace for the client, or reuses the one already open for the same server and
// address. The new entry goes to its place in the remembered order, so the list does not depend on
// which sign-in answers first.
void MailApp::add_account(std::shared_ptr<jmap::JmapClient> client, bool activate, Context<MailApp>& cx) {
    const std::string server = without_trailing_slashes(client->server_url.href());
    const std::string email = client->login_email;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        if (!config::SavedAccount{accounts[i].server, accounts[i].email}.matches(server, email)) continue;
        if (activate) {
            active = i;
            apply_active_account(true, cx);
            deliver_pending_mailto(cx);
        }
        return;  // the open workspace stays; the new client is dropped
    }

    // Server, user name and address are copied out before the client is moved into the workspace
    // below.
    AccountEntry entry{server, client->session_username, email, {}, 0, {}};
    {
        kit::App::WindowScope scope(cx.app(), window_.lock().get());
        entry.workspace =
            cx.make<Workspace>([&](Context<Workspace>& wcx) { return Workspace(std::move(client), *texts, wcx); });
    }
    entry.subscription = cx.subscribe<WorkspaceEvent>(
        entry.workspace,
        [id = entry.workspace.entity_id()](MailApp& app, const WorkspaceEvent& event, Context<MailApp>& acx) {
            // Carries the entity id and not the index, because the index changes as other
            // mailboxes are inserted or removed.
            app.route_workspace_event(id, event, acx);
        });

    // Finds the first open mailbox that is remembered later than this one. With the order [A, B,
    // C] and A and C open, B gets index 1, before C.
    const std::size_t position = saved_position(saved_accounts, server, email);
    auto at = std::ranges::find_if(accounts, [&](const AccountEntry& open) {
        return saved_position(saved_accounts, open.server, open.email) > position;
    });
    const auto index = static_cast<std::size_t>(at - accounts.begin());
    const bool was_empty = accounts.empty();
    accounts.insert(at, std::move(entry));
    // Keeps active on the same mailbox after the insertion: with [A, C] and C active at 1,
    // inserting B at 1 moves active to 2.
    if (!was_empty && active >= index) ++active;

    // Without activate, a mailbox comes forward only if it is the first one and no sign-in view is
    // in the way.
    const bool becomes_active = activate || (was_empty && !sign_in_shown());
    if (becomes_active) active = index;
    // With a mailbox open there is now something to return to, so the sign-in view may be
    // cancelled.
    if (sign_in) sign_in->view.update([](SignIn& view, Context<SignIn>& scx) { view.set_cancellable(true, scx); });
    apply_active_account(becomes_active, cx);
    if (becomes_active) deliver_pending_mailto(cx);
}

// Visits each workspace, so at most one is left visible, and none while the sign-in view is up.
// Call it after active, accounts or sign_in has changed; refresh also lets the shown workspace run
// a refresh it had put off.
void MailApp::apply_active_account(bool refresh, Context<MailApp>& cx) {
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const bool shown = i == active && !sign_in_shown();
        accounts[i].workspace.update([&](Workspace& ws, Context<Workspace>& wcx) {
            ws.set_visible(shown, wcx);
            if (shown && refresh) ws.run_pending_refresh(wcx);
        });
    }
    share_accounts(cx);
    update_title(cx);
    cx.notify();
}

// Gives each workspace the same rows together with its own index i, which is how its account
// switcher knows which row is its own. Call it again whenever an entry, an index or an unread
// count changes.
void MailApp::share_accounts(Context<MailApp>&) {
    std::vector<AccountRow> rows;
    rows.reserve(accounts.size());
    for (const auto& entry : accounts) rows.push_back({entry.user_name, entry.unread});
    for (std::size_t i = 0; i < accounts.size(); ++i)
        accounts[i].workspace.update([&](Workspace& ws, Context<Workspace>& wcx) { ws.set_accounts(rows, i, wcx); });
}

// Adds up the unread counts of the open mailboxes: 2 and 3 give the app name followed by " (5)",
// and a sum of 0 gives the name alone. The window is touched only when the text differs from the
// last one.
void MailApp::update_title(Context<MailApp>&) {
    std::uint64_t unread = 0;
    for (const auto& entry : accounts) unread += entry.unread;
    std::string title(texts->app_name);
    if (unread > 0) title += " (" + std::to_string(unread) + ")";
    if (title == last_title) return;
    if (auto window = window_.lock()) window->set_title(title);
    last_title = std::move(title);
}

void MailApp::deliver_pending_mailto(Context<MailApp>&) {
    if (sign_in_shown() || accounts.empty() || !pending_mailto) return;
    auto draft = mailto::parse_mailto(*pending_mailto);
    // Cleared before the result is looked at, so a link that cannot be parsed is dropped and not
    // tried again at the next call.
    pending_mailto.reset();
    if (!draft) return;
    accounts[active].workspace.update(
        [&](Workspace& ws, Context<Workspace>& wcx) { ws.open_composer(std::move(*draft), wcx); });
}

void MailApp::hide_workspaces() {
    for (auto& entry : accounts)
        entry.workspace.update([](Workspace& ws, Context<Workspace>& wcx) { ws.set_visible(false, wcx); });
}

// Builds and subscribes the new view before it replaces sign_in, so an earlier view goes together
// with its subscription, timer and watch. The new one has no unshown timer and is therefore drawn
// at once, unless leave_sign_in_unshown follows.
void MailApp::show_sign_in(SignInMode mode, Context<MailApp>& cx) {
    ShownSignIn shown;
    {
        kit::App::WindowScope scope(cx.app(), window_.lock().get());
        shown.view = cx.make<SignIn>([&](Context<SignIn>& scx) { return SignIn(std::move(mode), *texts, scx); });
    }
    shown.subscription = cx.subscribe<SignInEvent>(
        shown.view,
        [](MailApp& app, const SignInEvent& event, Context<MailApp>& acx) { app.on_sign_in_event(event, acx); });
    hide_workspaces();
    if (!accounts.empty())
        shown.view.update([](SignIn& view, Context<SignIn>& scx) { view.set_cancellable(true, scx); });
    sign_in = std::move(shown);
    cx.notify();
}

void MailApp::on_sign_in_event(const SignInEvent& event, Context<MailApp>& cx) {
    if (event.client) {
        // sign_in is cleared first, because apply_active_account and deliver_pending_mailto both
        // test it and would otherwise keep the workspace hidden and the link waiting.
        sign_in.reset();
        add_account(event.client, true, cx);
    } else if (!accounts.empty()) {
        // An event without a client closes the view only if a mailbox is open behind it; with none
        // open, the view stays.
        sign_in.reset();
        apply_active_account(true, cx);
        deliver_pending_mailto(cx);
    }
    cx.notify();
}

void MailApp::present_window() const {
    auto window = window_.lock();
    if (!window) return;
    if (GtkWindow* native = kit::native_window(*window)) gtk_window_present(native);
}

void MailApp::handle_request(const std::string& request, Context<MailApp>& cx) {
    log::debug(app_log_target, "request: " + request);
    // Any request raises the window, also one that carries no link.
    present_window();
    if (!is_mailto_request(request)) return;
    if (accounts.empty() || sign_in_shown()) {
        // One link is kept at a time: a second one arriving before a workspace is on show replaces
        // the first.
        pending_mailto = request;
        return;
    }
    auto draft = mailto::parse_mailto(request);
    if (!draft) return;
    accounts[active].workspace.update(
        [&](Workspace& ws, Context<Workspace>& wcx) { ws.open_composer(std::move(*draft), wcx); });
    cx.notify();
}

void MailApp::route_workspace_event(std::uint64_t workspace_id, const WorkspaceEvent& event, Context<MailApp>& cx) {
    for (std::size_t i = 0; i < accounts.size(); ++i)
        if (accounts[i].workspace.entity_id() == workspace_id) return on_workspace_event(i, event, cx);
}

// Closes the mailbox and also forgets it: it leaves the remembered list, the settings and, through
// the job, what is stored for it. The entry is moved out before the erase, since its server and
// address are still needed afterwards.
void MailApp::remove_account(std::size_t index, Context<MailApp>& cx) {
    AccountEntry removed = std::move(accounts[index]);
    accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(index));
    std::erase_if(saved_accounts,
                  [&](const config::SavedAccount& saved) { return saved.matches(removed.server, removed.email); });
    config::Settings::remove_account(removed.server, removed.email);
    spawn_detached([server = removed.server, email = removed.email] { jobs::forget_account_job(server, email); });
    if (!accounts.empty()) {
        // With [A, B, C] and C active at 2, removing A moves active to 1, still C. Removing the
        // active mailbox itself selects the one before it, or the new first one if it was at 0.
        if (active >= index && active > 0) --active;
        apply_active_account(true, cx);
    } else {
        active = 0;
        update_title(cx);
        show_sign_in(SignInMode::no_account(), cx);
    }
}

void MailApp::sign_out(std::size_t index, Context<MailApp>& cx) {
    // Read before the erase and the change of active below, after which index no longer names this
    // mailbox.
    const bool was_shown = index == active && !sign_in_shown();
    AccountEntry removed = std::move(accounts[index]);
    accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(index));
    removed.workspace.update([](Workspace& ws, Context<Workspace>& wcx) {
        ws.close_windows(wcx);
        ws.set_visible(false, wcx);
    });
    if (active >= index && active > 0) --active;
    if (!was_shown && (!accounts.empty() || sign_in_shown())) return apply_active_account(false, cx);
    spawn_detached([server = removed.server, email = removed.email] { jobs::forget_password_job(server, email); });
    show_sign_in(SignInMode::refused(removed.server, removed.email), cx);
}

void MailApp::on_workspace_event(std::size_t index, const WorkspaceEvent& event, Context<MailApp>& cx) {
    using E = WorkspaceEvent;
    if (std::holds_alternative<E::RemoveAccount>(event.kind)) {
        remove_account(index, cx);
    } else if (const auto* select = std::get_if<E::SelectAccount>(&event.kind)) {
        // The index comes from rows the workspace was given earlier, so it is checked against the
        // current list.
        if (select->index < accounts.size()) {
            active = static_cast<std::size_t>(select->index);
            apply_active_account(true, cx);
        }
    } else if (std::holds_alternative<E::AddAccount>(event.kind)) {
        show_sign_in(SignInMode::add_account("", ""), cx);
    } else if (const auto* unread = std::get_if<E::UnreadCount>(&event.kind)) {
        accounts[index].unread = unread->count;
        // The emitting workspace's own settings are compared with the value the app last passed
        // on, and a difference is handed to each open workspace.
        const bool badge = accounts[index].workspace.read().settings.unread_badge;
        if (badge != unread_badge) {
            unread_badge = badge;
            for (auto& entry : accounts)
                entry.workspace.update(
                    [&](Workspace& ws, Context<Workspace>& wcx) { ws.set_unread_badge(badge, wcx); });
        }
        update_title(cx);
        share_accounts(cx);
        // A new count changes only the title and the account rows, so the notify at the end is
        // skipped.
        return;
    } else if (const auto* offline = std::get_if<E::KeepOfflineChanged>(&event.kind)) {
        for (auto& entry : accounts) {
            entry.workspace.update([&](Workspace& ws, Context<Workspace>& wcx) {
                ws.offline_reading_switched(offline->value, wcx);
                if (!offline->value) spawn_detached([client = ws.client] { jobs::clear_offline_cache_job(client); });
            });
        }
        if (!offline->value) {
            // The loop above covers the open mailboxes; this job is given the remembered ones,
            // which need not be open.
            spawn_detached([known = config::Settings::known_accounts(config::Settings::load())] {
                jobs::forget_offline_caches_job(known);
            });
        }
    } else if (const auto* ask = std::get_if<E::RemoteImagesAskChanged>(&event.kind)) {
        for (auto& entry : accounts)
            entry.workspace.update(
                [&](Workspace& ws, Context<Workspace>& wcx) { ws.set_remote_images_ask(ask->value, wcx); });
    } else if (std::holds_alternative<E::SignOut>(event.kind)) {
        sign_out(index, cx);
    }
    cx.notify();
}

}  // namespace velmor::ui
