// The update state and the start-up check on a fake timer; the feed is a fake.
#include "ui/workspace/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>

#include "config.h"
#include "platform/dirs.h"
#include "support/fake_jmap.h"
#include "support/temp_dir.h"
#include "support/ui/kit_testing.h"
#include "support/ui/main_loop.h"
#include "ui/workspace.h"

namespace velmor::ui::workspace {
namespace {

using namespace std::chrono_literals;
using update::Manifest;
using update::UpdateError;

// A manifest with one Linux package at an https address, a file the update can download; a test
// further down shows an http address being passed over.
Manifest release(std::string version) {
    return {std::move(version),
            {{"linux", "universal", "deb", "velmor-mail.deb", "https://downloads.example/v.deb", std::string(64, 'a'),
              10}}};
}

// The failure used for a check of the feed. It carries an error and no manifest, so it must not be
// dereferenced.
const FeedResult failed = std::unexpected(UpdateError::Io);

TEST(UpdateState, OfferAppliesEachCheckResult) {
    // One check's result and the state expected after it.
    struct Step {
        FeedResult result;
        std::optional<std::string> offered;  // the version on offer afterwards
        bool newest;
    };
    // One state through a run of checks: each row starts from the state the last one left.
    const std::vector<Step> steps{
        {failed, std::nullopt, false},  // a failure before any good check: defaults
        {release("0.11.1"), std::nullopt, true},  // the running version
        {release("0.12.0"), "0.12.0", false},  // newer: offered
        {failed, "0.12.0", false},  // a failure keeps the offer
        {release("0.12.1-rc.1"), "0.12.1-rc.1", false},  // another newer one replaces it
        {release("0.11.0"), std::nullopt, true},  // older: the offer goes
        {release("0.13.0"), "0.13.0", false},
        {release("V1.0.0"), std::nullopt, true},  // a version that does not parse is never newer
    };
    // download_started is set before the first check, so a check that reset it would be caught at
    // whichever step did so.
    UpdateState state;
    state.download_started = true;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The running version stays 0.11.1 throughout. For example, 0.12.0 is offered, the failure
        // after it changes nothing, and 0.11.0 then clears the offer and sets newest.
        state.offer(steps[i].result, "0.11.1");
        EXPECT_EQ(state.available ? std::optional(state.available->version) : std::nullopt, steps[i].offered) << i;
        EXPECT_EQ(state.newest, steps[i].newest) << i;
        // After a failure the offer is that of an earlier step and the result holds no manifest,
        // so the two are compared only when the check succeeded.
        if (state.available && steps[i].result) {
            EXPECT_EQ(*state.available, *steps[i].result) << i;
        }
        EXPECT_TRUE(state.download_started) << "never touched by a check, step " << i;
    }
}

// The feed as a fake that counts its fetches and answers what it is told.
struct FakeFeed {
    // Atomic, because the fetch runs on a worker while the test reads the count.
    std::shared_ptr<std::atomic<int>> fetches = std::make_shared<std::atomic<int>>(0);
    // Not guarded, so a test changes it only while no check is running.
    std::shared_ptr<FeedResult> answer = std::make_shared<FeedResult>(release("0.12.0"));
    // The function holds its own copies of the two pointers. It sees a later change to the answer,
    // and a fetch that is still running when the fixture goes away does not touch freed memory.
    std::function<FeedResult()> fetch() const {
        return [fetches = fetches, answer = answer] {
            // Counted before the answer is returned, so a test can see the fetch before its result
            // has come back.
            ++*fetches;
            return *answer;
        };
    }
};

class LaunchCheck : public ::testing::Test {
protected:
    test::MainLoop loop;  // where the workers' results come back
    // Declared after the loop and therefore destroyed before it.
    kit::test::TestApp kit;
    FakeFeed feed;
    // The fake goes in before a test starts a check, so the real feed is not asked.
    void SetUp() override { kit.app.global<UpdateWork>().fetch_feed = feed.fetch(); }
};

TEST_F(LaunchCheck, TwoWorkspacesMakeOneFetchTenSecondsAfterTheFirst) {
    start_launch_update_check(kit.app);
    kit.advance(4s);
    start_launch_update_check(kit.app);  // the second mailbox's workspace
    // 4 s and 6 s less 1 ms make 9.999 s since the first start, just short of the delay.
    kit.advance(6s - 1ms);
    // Delivers whatever a worker may have sent, so that the zero below does not merely mean the
    // result is still on its way.
    loop.drain();
    EXPECT_EQ(*feed.fetches, 0);
    EXPECT_EQ(find_update_state(kit.app), nullptr);

    // Completes the 10 s from the first start. Had the second start set the timer again, the check
    // would come only at 14 s.
    kit.advance(1ms);
    loop.run_until([&] { return find_update_state(kit.app) != nullptr; });
    EXPECT_EQ(*feed.fetches, 1);
    ASSERT_TRUE(find_update_state(kit.app)->available);
    EXPECT_EQ(find_update_state(kit.app)->available->version, "0.12.0");

    // Goes far past the 14 s at which a timer of the second workspace would fire; the start after
    // it must not bring another check either.
    kit.advance(1h);
    start_launch_update_check(kit.app);
    kit.advance(1h);
    loop.drain();
    EXPECT_EQ(*feed.fetches, 1) << "once per application";
}

TEST_F(LaunchCheck, AFailedCheckLeavesTheDefaultsAndRendersTheWindowsAgain) {
    *feed.answer = failed;
    auto window = kit.app.open_window({});
    // Lets the new window's first render finish, so the render found scheduled at the end comes
    // from the check.
    kit.run_until_idle();
    start_launch_update_check(kit.app);
    kit.advance(launch_check_delay);
    // The state does not exist until a check has ended, and a failed one creates it too, so its
    // presence is the sign to wait for.
    loop.run_until([&] { return find_update_state(kit.app) != nullptr; });
    const UpdateState& state = *find_update_state(kit.app);
    EXPECT_FALSE(state.available);
    EXPECT_FALSE(state.newest);
    EXPECT_TRUE(window->render_scheduled());
    EXPECT_TRUE(window->toasts().empty()) << "the start-up check shows nothing";
}

// One mailbox's workspace in a window, with the feed, the download and the page opener faked.
class WorkspaceUpdates : public ::testing::Test {
protected:
    test::MainLoop loop;
    kit::test::TestApp kit;
    FakeFeed feed;
    test::TempDir temp;
    // Stands before the workspace so that the settings are read from the temporary directory, and
    // after temp so that it is gone before the directory is.
    dirs::Override folders{temp / "roaming", temp / "local"};  // the settings file starts absent
    test::FakeJmapServer server;
    std::shared_ptr<kit::Window> window = kit.app.open_window({});
    kit::Entity<Workspace> ws;
    std::vector<std::string> opened_pages;
    std::shared_ptr<std::atomic<int>> downloads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<DownloadResult> download_result = std::make_shared<DownloadResult>(update::InstallOutcome::Opened);
    // A latch at zero lets the fake download through at once; a test that needs to hold it puts in
    // a latch of 1.
    std::shared_ptr<std::latch> download_may_end = std::make_shared<std::latch>(0);

    // The fakes come first because building a workspace may already start the launch check.
    void SetUp() override {
        install_fakes();
        ws = make_workspace();
    }
    kit::Entity<Workspace> make_workspace() {
        return kit.make<Workspace>(
            [&](kit::Context<Workspace>& cx) { return Workspace(test::client_for(server), i18n::english_texts, cx); });
    }
    // Can be called again during a test. The download fake copies the pointers it is given here,
    // so a new gate in download_may_end has no effect until the fakes are installed once more.
    void install_fakes() {
        auto& work = kit.app.global<UpdateWork>();
        work.fetch_feed = feed.fetch();
        work.appimage = [] { return false; };
        // The comma operator records the page and then answers true.
        work.open_page = [this](std::string_view page) { return opened_pages.emplace_back(page), true; };
        work.download = [downloads = downloads, result = download_result,
                         gate = download_may_end](const update::ReleaseFile&) {
            ++*downloads;
            // Blocks the worker and not the test, which can press the button again in the
            // meantime.
            gate->wait();
            return *result;
        };
    }
    template <class F>
    void on_workspace(F f) {
        ws.update_in(window.get(), [&](Workspace& w, kit::Context<Workspace>& cx) { f(w, cx); });
    }
    // Starts the check by hand, as opposed to the one on the launch timer.
    void check() {
        on_workspace([&](Workspace& w, auto& cx) { workspace::check_for_updates(w.settings_pane, *window, cx); });
    }
    void press_update_now() {
        on_workspace([&](Workspace&, auto& cx) { workspace::start_update(*window, cx); });
    }
    bool checking() const { return ws.read().settings_pane.update_checking; }
    // Writes the offer straight into the state, without a check, so the number of fetches stays as
    // it was.
    void offer(std::string version) {
        write_update_state(kit.app, [&](UpdateState& s) { s.offer(release(std::move(version)), "0.11.1"); });
    }
    std::vector<std::pair<kit::Toast::Kind, std::string>> toasts() const {
        std::vector<std::pair<kit::Toast::Kind, std::string>> out;
        for (const auto& t : window->toasts()) out.emplace_back(t.kind, t.text);
        return out;
    }
    // Takes the first toast again and again, as each dismissal changes the list that a loop over
    // it would be walking.
    void clear_toasts() {
        while (!window->toasts().empty()) window->dismiss_toast(window->toasts().front().id);
    }
};

TEST_F(WorkspaceUpdates, ManualChecksShowTheirResultsAndTwoPressesMakeOneCheck) {
    using Kind = kit::Toast::Kind;
    struct Row {
        FeedResult answer;
        std::vector<std::pair<Kind, std::string>> toasts;
        std::optional<std::string> offered;
        bool newest;
    };
    const std::string failed_text = "Could not check for or download the update; try again later.";
    // The rows run in order on one state: the failure in the third keeps the 0.12.0 offered in the
    // second, and the fourth takes it away.
    const std::vector<Row> rows{
        {release("0.11.1"), {{Kind::success, "This is the newest version"}}, std::nullopt, true},
        {release("0.12.0"), {}, "0.12.0", false},  // the sidebar shows the offer
        {failed, {{Kind::error, failed_text}}, "0.12.0", false},  // a failure keeps the offer
        {release("0.11.1"), {{Kind::success, "This is the newest version"}}, std::nullopt, true},
        {release("not a version"), {{Kind::success, "This is the newest version"}}, std::nullopt, true},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        *feed.answer = rows[i].answer;
        const int before = *feed.fetches;
        check();
        // The second press comes while the first check is still running, as its result cannot
        // arrive before the loop runs.
        check();
        EXPECT_TRUE(checking()) << i;
        loop.run_until([&] { return !checking(); });
        // The fake clock is not moved in this test, so the start-up check of the workspace is
        // still waiting and adds no fetch.
        EXPECT_EQ(*feed.fetches, before + 1) << i;
        EXPECT_EQ(toasts(), rows[i].toasts) << i;
        // Looked up after the check, because the first one is what creates the state.
        const UpdateState& state = *find_update_state(kit.app);
        EXPECT_EQ(state.available ? std::optional(state.available->version) : std::nullopt, rows[i].offered) << i;
        EXPECT_EQ(state.newest, rows[i].newest) << i;
        clear_toasts();
    }
}

TEST_F(WorkspaceUpdates, TheResultOfAWorkspaceThatIsGoneIsDropped) {
    check();
    // Drops the workspace while its check is under way. The worker still finishes the fetch, but
    // the result has no workspace left to go to.
    ws = {};
    loop.run_until([&] { return *feed.fetches == 1; });
    // The count rises before the result is sent back, so the loop has to be drained before the
    // checks below mean anything.
    loop.drain();
    EXPECT_EQ(find_update_state(kit.app), nullptr);
    EXPECT_TRUE(window->toasts().empty());
}

TEST_F(WorkspaceUpdates, TheStartUpCheckFollowsTheSetting) {
    // SetUp's workspace was built with the setting on, its default; a second mailbox adds none.
    auto second = make_workspace();
    kit.advance(launch_check_delay);
    loop.run_until([&] { return find_update_state(kit.app) != nullptr; });
    // Two workspaces were built before the timer ran out, and the check was made once.
    EXPECT_EQ(*feed.fetches, 1);

    auto& work = kit.app.global<UpdateWork>();
    work.launch_check_started = false;  // as in a new process
    // Switches the setting off. It has to change in the workspace and in the saved file, since the
    // next workspace reads the file.
    on_workspace([&](Workspace& w, auto& cx) { workspace::toggle_check_updates(w, cx); });
    EXPECT_FALSE(ws.read().settings.check_updates);
    EXPECT_FALSE(config::Settings::load().check_updates);
    auto off = make_workspace();
    EXPECT_FALSE(work.launch_check_started) << "a workspace built with the setting off leaves it to a later one";

    on_workspace([&](Workspace& w, auto& cx) { workspace::toggle_check_updates(w, cx); });
    EXPECT_TRUE(config::Settings::load().check_updates);
    auto on = make_workspace();
    EXPECT_TRUE(work.launch_check_started);
}

TEST_F(WorkspaceUpdates, UpdateNowDoesNothingWithoutAnOfferAndOpensThePageWithoutAFile) {
    // Without an offer the press does nothing, and does not even create the update state.
    press_update_now();
    EXPECT_EQ(find_update_state(kit.app), nullptr);

    // Neither file will do: the first is for Windows, and the second is a Linux package at an http
    // address. The offer still stands, so the press opens the download page instead.
    write_update_state(kit.app, [](UpdateState& s) {
        s.offer(
            Manifest{
                "0.12.0",
                {{"windows", "x64", "exe", "v.exe", "https://downloads.example/v.exe", std::string(64, 'a'), 10},
                 {"linux", "universal", "deb", "v.deb", "http://downloads.example/v.deb", std::string(64, 'a'), 10}}},
            "0.11.1");
    });
    press_update_now();
    EXPECT_EQ(opened_pages, std::vector<std::string>{update::download_page_address()});
    // Must stay off when no download starts, or the button would remain disabled.
    EXPECT_FALSE(find_update_state(kit.app)->download_started);
    EXPECT_EQ(*downloads, 0);
}

TEST_F(WorkspaceUpdates, OneDownloadAtATimeAndEveryOutcomeItsToast) {
    using Kind = kit::Toast::Kind;
    using update::InstallOutcome;
    // One offer serves all the rows, since the end of a download does not withdraw it.
    offer("0.12.0");
    const std::vector<std::pair<DownloadResult, std::vector<std::pair<Kind, std::string>>>> rows{
        {InstallOutcome::Opened, {{Kind::info, "The installer is open: follow it to finish the update."}}},
        {InstallOutcome::Replaced, {{Kind::success, "Updated: the new version starts next time the app opens."}}},
        {std::unexpected(UpdateError::Mismatch),
         {{Kind::error, "The download does not match the release list and was thrown away."}}},
        {std::unexpected(UpdateError::Io),
         {{Kind::error, "Could not check for or download the update; try again later."}}},
        {std::unexpected(UpdateError::BadReleaseFile),
         {{Kind::error, "Could not check for or download the update; try again later."}}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        *download_result = rows[i].first;
        // A gate of 1 keeps the download from ending, so the second press surely falls within it.
        download_may_end = std::make_shared<std::latch>(1);
        install_fakes();  // the fake download waits on the new gate
        // Read afresh for each row, as the counter runs on through the whole test.
        const int before = *downloads;
        press_update_now();
        EXPECT_TRUE(find_update_state(kit.app)->download_started) << i;
        press_update_now();  // while it runs
        download_may_end->count_down();
        loop.run_until([&] { return !find_update_state(kit.app)->download_started; });
        // If the second press had started a download as well, its toast would arrive here and fail
        // the comparison.
        loop.drain();
        EXPECT_EQ(*downloads, before + 1) << i;
        EXPECT_EQ(toasts(), rows[i].second) << i;
        clear_toasts();
    }
    *download_result = InstallOutcome::Started;
    // The gate of the last row is already at zero, so this download ends at once. The outcome
    // Started makes the application quit, and the wait below ends only when it does.
    press_update_now();
    loop.run_until([&] { return kit.app.quitting(); });
}

}  // namespace
}  // namespace velmor::ui::workspace
