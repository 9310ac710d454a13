// The workspace without a display, over the fake JMAP server: construction, the folder list
// and the Inbox's first page, paging, merged refreshes, stale answers, the queries of the view
// switches, split counts and the error toasts.
#include "ui/workspace.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>

#include "config.h"
#include "support/printers.h"
#include "support/request_gate.h"
#include "support/ui/mounted_workspace.h"
#include "ui/workspace/list_loading.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using jmap::JmapError;
using workspace::webmail_error_text;

// Records the events a workspace emits.
struct EventLog {
    // The context goes unused; the parameter is there because the factory in open() builds the log
    // as EventLog(cx).
    explicit EventLog(kit::Context<EventLog>&) {}
    std::vector<WorkspaceEvent> events;
    // Counts over everything logged since open(), so a test that expects one sign-out also fails
    // on a repeated one.
    std::size_t count_of_sign_outs() const {
        return static_cast<std::size_t>(std::ranges::count_if(
            events, [](const WorkspaceEvent& e) { return std::holds_alternative<WorkspaceEvent::SignOut>(e.kind); }));
    }
};

// Minutes are counted from 10:00, so 90 gives 11:30. The padded fields make the strings sort in
// time order; values from 0 to 839 stay within the day.
std::string at_minute(int minute) { return fmt::format("2025-01-06T{:02}:{:02}:00Z", 10 + minute / 60, minute % 60); }

// Sets no keywords, and the tests rely on such a mail being unread: the sixty in the Inbox make
// the first UnreadCount event carry 60.
test::FakeEmail email(std::string id, std::string thread, std::string folder, int minute, std::string subject) {
    test::FakeEmail mail;
    mail.id = std::move(id);
    mail.thread_id = std::move(thread);
    mail.mailbox_ids = {std::move(folder)};
    mail.received_at = at_minute(minute);
    mail.subject = std::move(subject);
    return mail;
}

// Fixture whose SetUp only fills the fake server. The workspace is built when a test calls open()
// or open_loaded(), so settings and server scripts that must affect the start can be put in place
// before that call.
class WorkspaceView : public test::MountedWorkspace {
protected:
    void SetUp() override {
        server.add_mailboxes({{"inbox", "Inbox", "inbox"},
                              {"archive", "Archive", "archive"},
                              {"trash", "Trash", "trash"},
                              {"projects", "Projects", ""}});
        // 60 conversations in the Inbox, the newest first in the list: m59 … m0.
        for (int i = 0; i < 60; ++i)
            server.add_email(
                email(fmt::format("m{}", i), fmt::format("t{}", i), "inbox", i, fmt::format("Subject {}", i)));
        // The only mail outside the Inbox, so a list holding just ta1 proves that the Archive's
        // answer was the one shown.
        server.add_email(email("a1", "ta1", "archive", 1, "Archived"));
    }

    // Mounts first, because the log subscribes to the mounted workspace. It can be called again
    // within one test to build a workspace from changed settings; the log and its subscription are
    // then replaced.
    void open() {
        mount();
        log = kit.make<EventLog>([](kit::Context<EventLog>& cx) { return EventLog(cx); });
        log.update([&](EventLog&, kit::Context<EventLog>& cx) {
            subscription = cx.subscribe<WorkspaceEvent>(
                ws, [](EventLog& l, const WorkspaceEvent& e, kit::Context<EventLog>&) { l.events.push_back(e); });
        });
    }
    // Open, and wait for the folder list and the Inbox's first page.
    void open_loaded() {
        open();
        // The split counts start only after the first page, so waiting for the list alone would
        // let their requests run into the test and disturb its checks on tasks and request counts.
        run_until(
            [&] { return state().list.list_loaded() && !state().list.list_task() && !state().list.split_counts_task; });
    }

    // Drains the kit's pending work before each check, so the predicate sees state that finished
    // jobs have already updated. It suits conditions outside the workspace too, such as the
    // server's request count or the client's refusal flag.
    template <class Pred>
    void poll_until(Pred done) {
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return done();
        });
    }

    // The condition already holds while no task has started, so call this after the action that
    // starts one. It covers reloads and further pages, but not the split counts.
    void wait_list() {
        run_until([&] { return !state().list.list_task() && !state().list.more_task; });
    }

    // Keeps list order and any duplicates, so comparing its size with that of a set built from it
    // reveals a conversation listed twice.
    std::vector<std::string> thread_ids() const {
        std::vector<std::string> ids;
        for (const auto& row : state().list.rows) ids.push_back(row.thread_id);
        return ids;
    }

    kit::Entity<EventLog> log;
    kit::Subscription subscription;
};

TEST_F(WorkspaceView, LoadsTheFoldersOpensTheInboxAndShowsItsFirstPage) {
    open();
    EXPECT_TRUE(state().list.list_loading);
    EXPECT_TRUE(state().list.rows.empty());
    run_until([&] { return state().list.list_loaded() && !state().list.list_task(); });

    ASSERT_EQ(state().folders.list.size(), 4u);
    EXPECT_EQ(state().list.current_folder, "inbox");
    EXPECT_FALSE(state().list.list_loading);
    // A page holds 50 conversations, so t59 to t10 are loaded and ten of the sixty remain; that is
    // why the total says 60 and more is set.
    EXPECT_EQ(state().list.rows.size(), 50u);
    EXPECT_EQ(state().list.rows.front().thread_id, "t59") << "newest first";
    EXPECT_EQ(state().list.total, 60u);
    EXPECT_TRUE(state().list.more);
    EXPECT_EQ(state().list.loaded_split(), "all");
    ASSERT_FALSE(log.read().events.empty());
    // The count covers the whole folder and not just the loaded rows: 60, although only 50 are in
    // the list.
    EXPECT_EQ(log.read().events.front(), (WorkspaceEvent{WorkspaceEvent::UnreadCount{60}}));

    window->render();
    EXPECT_TRUE(kt::find(*window, "conversations"));
    EXPECT_TRUE(kt::find(*window, "folder-0"));
}

// The first page goes out alone: the split counts and the new-mail check wait until it is in
// (here, without a window surface, at once after it), then run and show.
TEST_F(WorkspaceView, TheStartsOtherQueriesWaitForTheFirstPage) {
    // Holds back only the first page's request, recognised by its three calls and by a leading
    // Email/query whose call id is q. Another request that matched this would be held as well, so
    // the predicate has to follow changes in how the page is asked for.
    test::Gate page([](const boost::json::array& calls) {
        return calls.size() == 3 && calls.at(0).at(0).as_string() == "Email/query" &&
               calls.at(0).at(2).as_string() == "q";
    });
    // The script must be in place before open(), which sends the request the gate has to catch.
    server.set_script(page.script());
    open();
    run_until_polled([&] { return page.arrived(); });
    // The baseline is taken once the page request has reached the server, so it includes that
    // request and whatever came before it.
    const std::size_t asked = server.api_requests().size();
    // What went out beside the page before had time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Runs work that became ready during the sleep; a query it started too early would leave its
    // mark in the checks below.
    kit.run_until_idle();
    EXPECT_EQ(server.api_requests().size(), asked);
    EXPECT_FALSE(state().list.split_counts_task);
    page.open();
    run_until([&] { return state().list.list_loaded() && !state().list.split_counts_task; });
    // The absence of a counts task does not prove that counts have arrived, since it is also
    // absent before they start; filled counts do.
    run_until_polled([&] { return !state().list.split_counts.empty(); });
    EXPECT_EQ(state().list.rows.size(), 50u);
    EXPECT_GE(server.api_requests().size(), asked + 2) << "the split counts and the new-mail check";
    settle();
}

TEST_F(WorkspaceView, LoadMoreAppendsTheNextPageFromTheLoadedCount) {
    open_loaded();
    // With 50 rows loaded the next page starts at position 50 and brings the last ten, t9 to t0.
    act([](Workspace& w, auto& cx) { workspace::load_more(w, cx); });
    EXPECT_TRUE(state().list.more_task);
    wait_list();
    EXPECT_EQ(state().list.rows.size(), 60u);
    EXPECT_FALSE(state().list.more);
    const auto ids = thread_ids();
    // Sixty distinct ids in sixty rows show that the two pages neither overlap nor leave a gap.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 60u);
    EXPECT_EQ(ids.back(), "t0");
    // Nothing more to load: no job starts.
    act([](Workspace& w, auto& cx) { workspace::load_more(w, cx); });
    EXPECT_FALSE(state().list.more_task);
}

TEST_F(WorkspaceView, ARefreshMergesTheNewFirstPageWithoutDuplicates) {
    open_loaded();
    act([](Workspace& w, auto& cx) { workspace::load_more(w, cx); });
    wait_list();
    // Minute 90 is later than minute 59 of the newest mail already there, so this conversation
    // belongs at the top.
    server.add_email(email("new", "tnew", "inbox", 90, "New"));
    act([](Workspace& w, auto& cx) { workspace::reload_list(w, cx); });
    wait_list();
    const auto ids = thread_ids();
    // The new first page is tnew and t59 to t11. The loaded t10 to t0 are older than its last row
    // and are kept, which gives 50 + 11 = 61.
    ASSERT_EQ(ids.size(), 61u) << "the rows of the second page stay";
    EXPECT_EQ(ids.front(), "tnew");
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 61u);
    EXPECT_EQ(state().list.total, 61u);
    // Each query that carries a position overwrites the one before, so the value left is that of
    // the latest request. If none carried one, the optional stays empty and the comparison fails.
    std::optional<boost::json::value> position;
    for (const auto& calls : server.api_calls()) {
        const auto& first = calls.at(0).as_array();
        if (first.at(0) == "Email/query" && first.at(1).as_object().contains("position"))
            position = first.at(1).as_object().at("position");
    }
    EXPECT_EQ(position, boost::json::value(0)) << "a reload asks for the first page only";
}

TEST_F(WorkspaceView, AnAnswerAfterAFolderSwitchIsDropped) {
    open_loaded();
    // Both switches happen in one update, so the Inbox's answer cannot be applied between them and
    // has to be discarded when it comes in after the Archive was chosen.
    act([](Workspace& w, auto& cx) {
        w.open_folder("inbox", cx);
        w.open_folder("archive", cx);
    });
    wait_list();
    EXPECT_EQ(thread_ids(), std::vector<std::string>{"ta1"});
    EXPECT_EQ(state().list.current_folder, "archive");
}

TEST_F(WorkspaceView, AReloadWaitsForChangesInFlightAndAStaleAnswerIsAskedAgain) {
    open_loaded();
    // Held in an optional so that the test can release it midway. While a change is held, a reload
    // is only noted as pending and no list task starts, because an answer fetched now could miss
    // the change.
    auto hold = std::make_optional(state().list.changes_in_flight.hold());
    act([](Workspace& w, auto& cx) { workspace::reload_list(w, cx); });
    EXPECT_TRUE(state().list.reload_pending());
    EXPECT_FALSE(state().list.list_task());
    hold.reset();
    EXPECT_EQ(state().list.changes_in_flight.count(), 0u);

    // An answer asked under an older generation is dropped and the page asked again.
    act([](Workspace& w, auto& cx) {
        // An empty page without more would clear the list if it were merged, so 50 rows afterwards
        // prove it was dropped. The current generation plus one simply never matches the current
        // one.
        jmap::FolderPage page{.total = 1, .items = {}, .more = false};
        workspace::apply_list_reloaded(w, page, w.list.list_generation() + 1, *cx.window(), cx);
    });
    EXPECT_EQ(state().list.rows.size(), 50u) << "the stale page changed nothing";
    EXPECT_TRUE(state().list.list_task()) << "asked again";
    wait_list();
    EXPECT_EQ(state().list.rows.size(), 50u);
}

TEST_F(WorkspaceView, EachViewBuildsItsQuery) {
    // Set before the workspace is built so that it starts on the primary split; otherwise the
    // Inbox query would have no split filter to compare.
    config::Settings::update([](config::Settings& s) { s.split = "primary"; });
    open_loaded();
    // The fake account has no junk folder, so Trash is the only folder to leave out.
    const std::vector<std::string> junk_and_trash{"trash"};
    // Writes the fields directly and builds the query without loading anything. Changes stay in
    // the workspace from one case to the next, so the order matters: the searches below run with
    // starred_view still set, which gives the check on search.starred its meaning.
    auto query = [&](auto change) {
        ListQuery built;
        act([&](Workspace& w, auto&) {
            change(w);
            built = workspace::build_list_query(w);
        });
        return built;
    };
    auto inbox = query([](Workspace&) {});
    EXPECT_EQ(inbox.folder, "inbox");
    EXPECT_EQ(inbox.leave_out, junk_and_trash);
    EXPECT_EQ(inbox.split_filter, splits::Split::primary().filter());

    auto projects = query([](Workspace& w) { w.list.current_folder = "projects"; });
    EXPECT_EQ(projects.folder, "projects");
    EXPECT_FALSE(projects.split_filter) << "splits belong to the Inbox";

    auto starred = query([](Workspace& w) {
        w.list.current_folder.reset();
        w.list.starred_view = true;
    });
    EXPECT_TRUE(starred.starred);
    EXPECT_FALSE(starred.folder);
    EXPECT_EQ(starred.leave_out, junk_and_trash);

    auto search = query([](Workspace& w) { w.list.search = "invoice"; });
    EXPECT_EQ(search.search, "invoice");
    EXPECT_FALSE(search.folder);
    EXPECT_FALSE(search.starred) << "a search replaces the starred query but keeps the view";
    EXPECT_EQ(search.leave_out, junk_and_trash);

    auto in_trash = query([](Workspace& w) { w.list.search = "in:trash invoice"; });
    EXPECT_EQ(in_trash.folder, "trash");
    EXPECT_TRUE(in_trash.leave_out.empty()) << "a named folder is reached even when it is Trash";

    // A folder name that matches nothing sets no folder, and the usual exclusion of Trash applies
    // again.
    auto in_nothing = query([](Workspace& w) { w.list.search = "in:nowhere invoice"; });
    EXPECT_FALSE(in_nothing.folder);
    EXPECT_EQ(in_nothing.leave_out, junk_and_trash);
}

TEST_F(WorkspaceView, SwitchingViewsLoadsTheListAgain) {
    open_loaded();
    // The old view's rows are cleared at once, before the new answer, so they never appear under
    // the Starred view.
    act([](Workspace& w, auto& cx) { w.show_starred(cx); });
    EXPECT_TRUE(state().list.starred_view);
    EXPECT_FALSE(state().list.current_folder);
    EXPECT_TRUE(state().list.rows.empty());
    EXPECT_FALSE(state().list.split_counts_task) << "the Starred view counts no splits";
    wait_list();

    act([](Workspace& w, auto& cx) { w.set_search("Subject 7", cx); });
    EXPECT_EQ(state().list.search, "Subject 7");
    EXPECT_TRUE(state().list.starred_view) << "a search keeps the view it came from";
    wait_list();
    act([](Workspace& w, auto& cx) { w.set_search("Subject 7", cx); });
    EXPECT_FALSE(state().list.list_task()) << "the same search again does nothing";

    // An empty search text resets the optional instead of storing an empty string, and the list
    // returns to the view the search began in, here Starred.
    act([](Workspace& w, auto& cx) { w.set_search("", cx); });
    EXPECT_FALSE(state().list.search);
    EXPECT_TRUE(state().list.starred_view);
    wait_list();

    act([](Workspace& w, auto& cx) { w.open_inbox(cx); });
    EXPECT_EQ(state().list.current_folder, "inbox");
    EXPECT_FALSE(state().list.starred_view);
    EXPECT_TRUE(state().list.split_counts_task);
    run_until([&] { return !state().list.split_counts_task && !state().list.list_task(); });
    EXPECT_EQ(state().list.rows.size(), 50u);
}

// Every read change in the Inbox, a toggle or the open of an unread conversation, changes its
// count and the counts of its splits together.
TEST_F(WorkspaceView, AReadChangeInTheInboxCountsTheSplitsAgain) {
    open_loaded();
    // No recount can produce 999, as the whole account holds 61 mails, so any real result differs
    // from this map.
    const std::unordered_map<std::string, std::uint64_t> stale{{"newsletters", 999}};
    using Change = void (*)(Workspace&, kit::Context<Workspace>&);
    // The steps run in this order on one workspace: the second reuses the tick set by the first,
    // and the third clears it before opening row 5.
    const std::pair<const char*, Change> changes[] = {
        {"unread",
         [](Workspace& w, kit::Context<Workspace>& cx) {
             w.list.ticked = {"t3"};
             workspace::toggle_read_ticked(w, false, cx);
         }},
        {"read", [](Workspace& w, kit::Context<Workspace>& cx) { workspace::toggle_read_ticked(w, true, cx); }},
        {"opened unread",
         [](Workspace& w, kit::Context<Workspace>& cx) {
             w.list.ticked.clear();
             workspace::open_list_item(w, 5, cx);
         }},
    };
    for (const auto& [what, change] : changes) {
        act([&](Workspace& w, auto& cx) {
            // Put back before every change, so each one must trigger a recount of its own and
            // cannot pass on the result of the previous one.
            w.list.split_counts = stale;
            change(w, cx);
        });
        poll_until([&] {
            return jobs_in_flight() == 0 && !state().list.split_counts_task && !state().reading.conversation_loading;
        });
        EXPECT_NE(state().list.split_counts, stale) << what;
    }
    // Row 5 is t54, as the list starts at t59.
    EXPECT_FALSE(state().list.rows[5].unread) << "the open marked it read";
}

TEST_F(WorkspaceView, EnterInTheSearchBoxSearchesTheTrimmedTextAndEmptyingItEndsTheSearch) {
    open_loaded();
    auto input = state().list.search_input;
    input.update([](kit::TextInput& in, auto& cx) { in.edited("  Subject 3 ", cx); });
    kit.run_until_idle();
    EXPECT_FALSE(state().list.search) << "typing does nothing until Enter";
    input.update([](kit::TextInput& in, auto& cx) { in.submitted(cx); });
    kit.run_until_idle();
    EXPECT_EQ(state().list.search, "Subject 3");
    // Emptying the box is enough to end the search; unlike starting one, it needs no submit.
    input.update([](kit::TextInput& in, auto& cx) { in.edited("", cx); });
    kit.run_until_idle();
    EXPECT_FALSE(state().list.search);
    EXPECT_EQ(state().list.current_folder, "inbox");
}

TEST_F(WorkspaceView, EveryMailErrorKindHasItsToastText) {
    open_loaded();
    const auto& t = i18n::english_texts;
    // Most refusals and missing folders share the general text. The exceptions are tooLate, which
    // means the mail has already gone out, and a missing sent folder or identity, which have texts
    // of their own.
    const std::vector<std::pair<JmapError, std::string_view>> cases{
        {JmapError::invalid_server(), t.error_invalid_server},    {JmapError::unavailable("x"), t.error_unavailable},
        {JmapError::refused("tooLate"), t.already_sent},          {JmapError::refused("forbidden"), t.error_refused},
        {JmapError::not_sent("dailyLimit"), t.error_daily_limit}, {JmapError::missing("archive"), t.error_refused},
        {JmapError::missing("trash"), t.error_refused},           {JmapError::missing("folder"), t.error_refused},
        {JmapError::missing("sent"), t.error_no_sent_folder},     {JmapError::missing("identity"), t.error_no_identity},
        {JmapError::outcome_unknown(), t.error_outcome_unknown},  {JmapError::unauthorized(), t.error_unauthorized},
    };
    for (const auto& [error, text] : cases) {
        act([&](Workspace& w, auto& cx) { w.notify_mail_error(error, *window, cx); });
        // Must stop the test when it fails, since back() on an empty list is undefined. Toasts
        // pile up over the loop, so the newest one belongs to the current case.
        ASSERT_FALSE(window->toasts().empty());
        EXPECT_EQ(window->toasts().back().text, text) << error.display();
        EXPECT_EQ(window->toasts().back().kind, kit::Toast::Kind::error);
    }
    EXPECT_EQ(log.read().count_of_sign_outs(), 0u) << "a refusal without the client's flag signs nothing out";
}

TEST_F(WorkspaceView, ARefusedLoginSignsOutOnceHoweverManyJobsFail) {
    open_loaded();
    // Raises the client's own refusal flag. Without it an unauthorized error only shows its toast,
    // as the test of the toast texts checks.
    client->unauthorized->refuse();
    for (int i = 0; i < 3; ++i)
        act([&](Workspace& w, auto& cx) { w.notify_mail_error(JmapError::unauthorized(), *window, cx); });
    // A lost event stream and the minute tick both look at the login too; neither may emit a
    // second sign-out once the workspace is signed out.
    act([](Workspace& w, auto& cx) {
        w.apply_live_event(jmap::LiveEvent{.kind = jmap::LiveEvent::Kind::Disconnected}, cx);
        w.apply_periodic_tick(cx);
    });
    EXPECT_EQ(log.read().count_of_sign_outs(), 1u);
    EXPECT_EQ(window->toasts().size(), 3u);
    EXPECT_TRUE(state().signed_out);
}

TEST_F(WorkspaceView, ALostEventStreamDrawsOnceHoweverOftenItRetries) {
    open_loaded();
    const jmap::LiveEvent lost{.kind = jmap::LiveEvent::Kind::Disconnected};
    act([&](Workspace& w, auto& cx) {
        // Connects first so that the loss after it is a real change of state; only the repeated
        // loss below has to leave the window alone.
        w.apply_live_event(jmap::LiveEvent{.kind = jmap::LiveEvent::Kind::Connected}, cx);
        w.apply_live_event(lost, cx);
    });
    EXPECT_FALSE(state().live.connected);
    ws.update_in(window.get(), [&](Workspace& w, auto& cx) { w.apply_live_event(lost, cx); });
    EXPECT_FALSE(window->render_scheduled()) << "nothing the window shows has changed";
}

// A background job's request refused once, as a proxy or a restarting server may do.
void refuse_one_request(jmap::JmapClient& client) {
    client.unauthorized->begin_request();
    client.unauthorized->refuse();
}

TEST_F(WorkspaceView, ARefusalThatPassesDoesNotSignOutAtTheMinuteTick) {
    open_loaded();
    refuse_one_request(*client);
    act([](Workspace& w, auto& cx) { w.apply_periodic_tick(cx); });
    // The fake server accepts the login, so the flag falls once a request made by the first tick
    // succeeds.
    poll_until([&] { return !client->is_unauthorized(); });
    // Counted after the refusal has passed, so the growth awaited below comes from the second tick
    // and shows that the periodic work goes on.
    const auto asked = server.api_requests().size();
    act([](Workspace& w, auto& cx) { w.apply_periodic_tick(cx); });
    poll_until([&] { return server.api_requests().size() > asked && !state().list.list_task(); });
    EXPECT_EQ(log.read().count_of_sign_outs(), 0u);
    EXPECT_FALSE(state().signed_out);
}

TEST_F(WorkspaceView, AServerThatKeepsRefusingSignsOutAtTheMinuteTick) {
    open_loaded();
    refuse_one_request(*client);
    // Several refusals are queued because one tick may send more than one request, and a normal
    // answer among them could let the refusal pass as in the test above.
    for (int i = 0; i < 12; ++i) server.queue_api_answer(test::Answer::text(401, "unauthorized"));
    act([](Workspace& w, auto& cx) { w.apply_periodic_tick(cx); });
    poll_until([&] { return state().signed_out; });
    EXPECT_EQ(log.read().count_of_sign_outs(), 1u);
}

TEST_F(WorkspaceView, ARefreshAnsweredWithAnotherMethodsResultsKeepsWhatItShowedAndSaysSo) {
    open_loaded();
    const auto folders = state().folders.list.size();
    const auto rows = thread_ids();
    server.set_script([](const boost::json::array& calls) {
        boost::json::array answers;
        // Keeps each call's id but answers with another method's name and a number where a list
        // belongs, so matching by id alone would accept a result that cannot be read.
        for (const auto& c : calls) answers.push_back(boost::json::array{"Email/get", {{"list", 5}}, c.as_array()[2]});
        return std::optional(answers);
    });
    act([](Workspace& w, auto& cx) { w.refresh(cx); });
    // More than one part of the refresh fails and reports it; waiting for a single toast could end
    // while another answer is still to be handled.
    poll_until([&] { return window->toasts().size() >= 2 && !state().list.list_task(); });
    EXPECT_EQ(window->toasts().back().kind, kit::Toast::Kind::error);
    EXPECT_EQ(state().folders.list.size(), folders);
    EXPECT_EQ(thread_ids(), rows);
}

TEST_F(WorkspaceView, WebmailErrorKindsHaveTheirTexts) {
    const auto& t = i18n::english_texts;
    using K = dovrel::WebmailError;
    // Literal texts here, unlike the toast cases that compare with the table's fields, so a change
    // of wording in the table fails the test.
    EXPECT_EQ(webmail_error_text(t, K::BadAddress), "Enter WebMail's HTTPS address.");
    EXPECT_EQ(webmail_error_text(t, K::SignInAppPassword), "Enter the mailbox's own password (not an app password).");
    EXPECT_EQ(webmail_error_text(t, K::SessionEnded), "The WebMail session has ended. Connect again in Settings.");
    EXPECT_EQ(webmail_error_text(t, K::Unreachable), "WebMail cannot be reached right now. Try again later.");
    EXPECT_EQ(webmail_error_text(t, static_cast<K>(11)), "Enter WebMail's HTTPS address.");
    open_loaded();
    act([&](Workspace& w, auto& cx) { w.notify_error(K::SessionEnded, *window, cx); });
    EXPECT_EQ(window->toasts().back().text, t.webmail_session_ended);
    EXPECT_FALSE(state().webmail.connecting) << "no client: nothing to reconnect";
}

TEST_F(WorkspaceView, ConstructionReadsTheSettings) {
    // Must come before open(), as the settings are read when the workspace is constructed.
    config::Settings::update([](config::Settings& s) {
        s.proxy = "socks5://127.0.0.1:7891";
        s.webmail = "not an address";
    });
    open();
    EXPECT_TRUE(state().settings_pane.proxy_manual);
    EXPECT_EQ(state().settings_pane.proxy_input.read().text(), "socks5://127.0.0.1:7891");
    // An address that cannot be used leads to a notice instead of a connection attempt, while the
    // saved text still shows in the input.
    EXPECT_EQ(state().webmail.notice, i18n::english_texts.webmail_address_needed);
    EXPECT_FALSE(state().webmail.connecting);
    EXPECT_EQ(state().webmail.address_input.read().text(), "not an address");
    EXPECT_EQ(state().list.search_input.read().state()->placeholder, i18n::english_texts.search_placeholder);
}

// The example WebMail address shows as the placeholder only, never as text to connect to.
TEST_F(WorkspaceView, WithoutSavedAddressesTheDefaultsShow) {
    // An empty value, the word direct and text that is no proxy address must all give the same
    // result: manual mode off and an empty input.
    for (std::string proxy : {"", "direct", "not a proxy"}) {
        config::Settings::update([&](config::Settings& s) { s.proxy = proxy; });
        open();
        EXPECT_FALSE(state().settings_pane.proxy_manual) << proxy;
        EXPECT_EQ(state().settings_pane.proxy_input.read().text(), "") << proxy;
        EXPECT_EQ(state().webmail.address_input.read().text(), "");
        EXPECT_EQ(state().webmail.address_input.read().state()->placeholder, workspace::default_webmail_address);
        EXPECT_FALSE(state().webmail.connecting);
        EXPECT_FALSE(state().webmail.notice);
    }
}

// ---- merge_page ----

model::MessageSummary row(std::string thread, int minute) {
    model::MessageSummary r;
    // Built before the next line moves thread away; in the other order the id would lose its
    // thread part.
    r.id = "m" + thread;
    r.thread_id = std::move(thread);
    r.received_at.instant = when::Instant(std::chrono::minutes(minute));
    return r;
}

// Builds rows newest first whose thread number is also their minute, so rows_from(201, 2) is t201,
// t200. An expected merge can therefore be worked out from the numbers alone.
std::vector<model::MessageSummary> rows_from(int newest, int count) {
    std::vector<model::MessageSummary> rows;
    for (int i = 0; i < count; ++i) rows.push_back(row("t" + std::to_string(newest - i), newest - i));
    return rows;
}

std::vector<std::string> threads(const std::vector<model::MessageSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.thread_id);
    return out;
}

TEST(MergePage, AnUnchangedFirstPageKeepsEveryRow) {
    // The rows are t200 to t81 and the page is t200 to t151. The head matches, so the 70 older
    // rows stay and the merge reports no change.
    auto rows = rows_from(200, 120);
    bool more = true;
    EXPECT_FALSE(workspace::merge_page(rows, more, rows_from(200, 50), true));
    EXPECT_EQ(rows.size(), 120u);
    EXPECT_TRUE(more);
}

TEST(MergePage, NewMailGoesOnTopAndRowsThatLeftTheHeadGo) {
    auto rows = rows_from(200, 120);
    bool more = true;
    // t201 arrived; t199 left the view: the page is t201, t200, t198 … t152.
    auto page = rows_from(201, 2);
    // These 48 rows are t198 to t151 and fill the page to 50. The missing t199 is newer than the
    // page's oldest row, so the merge can tell that it left the view and was not merely cut off.
    auto rest = rows_from(198, 48);
    page.insert(page.end(), rest.begin(), rest.end());
    EXPECT_TRUE(workspace::merge_page(rows, more, page, true));
    const auto ids = threads(rows);
    // The page's 50 rows plus the kept t150 to t81, which are 70, make 120 again.
    ASSERT_EQ(ids.size(), 120u);
    EXPECT_EQ(ids[0], "t201");
    EXPECT_EQ(ids[1], "t200");
    EXPECT_EQ(ids[2], "t198");
    EXPECT_EQ(std::ranges::count(ids, "t199"), 0);
    EXPECT_EQ(ids.back(), "t81") << "older rows of later pages stay";
    EXPECT_TRUE(more);
}

TEST(MergePage, AViewThatShrankBelowOnePageIsReplaced) {
    auto rows = rows_from(200, 120);
    bool more = true;
    // With more false the page is the entire view, so the loaded rows older than its last one go
    // as well instead of being kept as later pages.
    EXPECT_TRUE(workspace::merge_page(rows, more, rows_from(200, 10), false));
    EXPECT_EQ(rows.size(), 10u);
    EXPECT_FALSE(more);
    // The same short page again changes nothing.
    EXPECT_FALSE(workspace::merge_page(rows, more, rows_from(200, 10), false));
}

TEST(MergePage, AFullPageOverAsManyRowsSetsMore) {
    auto rows = rows_from(200, 50);
    bool more = false;
    // The rows are identical and only the flag changes, yet that counts as a change; the second
    // merge, with the flag already set, reports none.
    EXPECT_TRUE(workspace::merge_page(rows, more, rows_from(200, 50), true));
    EXPECT_TRUE(more);
    EXPECT_FALSE(workspace::merge_page(rows, more, rows_from(200, 50), true));
}

TEST(MergePage, NothingKeptTakesThePagesMoreFlag) {
    // Every loaded row is newer than the page's oldest and missing from it: all go.
    auto rows = rows_from(500, 5);
    // Starts false so that the true expected below can only come from the page. The loaded t500 to
    // t496 all go, and no older row is left whose own flag would still count.
    bool more = false;
    EXPECT_TRUE(workspace::merge_page(rows, more, rows_from(400, 50), true));
    EXPECT_EQ(rows.size(), 50u);
    EXPECT_TRUE(more);
}

TEST(ExtendNewListItems, SkipsConversationsAlreadyLoaded) {
    auto rows = rows_from(100, 3);
    // The last argument names the conversations already loaded: t98 is in it and is skipped, while
    // t97 and t96 are appended in page order.
    workspace::extend_new_list_items(rows, rows_from(98, 3), {"t100", "t99", "t98"});
    EXPECT_EQ(threads(rows), (std::vector<std::string>{"t100", "t99", "t98", "t97", "t96"}));
}

TEST(SplitClassifications, TheAllSplitHasNoCount) {
    const auto pairs = collect_split_classifications(splits::all_splits({}));
    // Without custom splits three remain to be counted; the positions checked below also fix their
    // order.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].key, "primary");
    EXPECT_EQ(pairs[2].key, "notifications");
}

}  // namespace
}  // namespace velmor::ui
