// The update state and the start-up check on a fake timer; the feed is a fake.
#include "ui/workspace/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/ui/kit_testing.h"
#include "support/ui/main_loop.h"

namespace velmor::ui::workspace {
namespace {

using namespace std::chrono_literals;
using update::Manifest;
using update::UpdateError;

Manifest release(std::string version) {
    return {std::move(version), {{"linux", "universal", "deb", "velmor-mail.deb", "https://downloads.example/v.deb",
                                  std::string(64, 'a'), 10}}};
}

const FeedResult failed = std::unexpected(UpdateError::Io);

TEST(UpdateState, OfferAppliesEachCheckResult) {
    struct Step {
        FeedResult result;
        std::optional<std::string> offered;  // the version on offer afterwards
        bool newest;
    };
    // One state through a run of checks: each row starts from the state the last one left.
    const std::vector<Step> steps{
        {failed, std::nullopt, false},             // a failure before any good check: defaults
        {release("0.11.1"), std::nullopt, true},   // the running version
        {release("0.12.0"), "0.12.0", false},      // newer: offered
        {failed, "0.12.0", false},                 // a failure keeps the offer
        {release("0.12.1-rc.1"), "0.12.1-rc.1", false},  // another newer one replaces it
        {release("0.11.0"), std::nullopt, true},   // older: the offer goes
        {release("0.13.0"), "0.13.0", false},
        {release("V1.0.0"), std::nullopt, true},   // a version that does not parse is never newer
    };
    UpdateState state;
    state.download_started = true;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        state.offer(steps[i].result, "0.11.1");
        EXPECT_EQ(state.available ? std::optional(state.available->version) : std::nullopt, steps[i].offered) << i;
        EXPECT_EQ(state.newest, steps[i].newest) << i;
        if (state.available && steps[i].result) {
            EXPECT_EQ(*state.available, *steps[i].result) << i;
        }
        EXPECT_TRUE(state.download_started) << "never touched by a check, step " << i;
    }
}

// The feed as a fake that counts its fetches and answers what it is told.
struct FakeFeed {
    std::shared_ptr<std::atomic<int>> fetches = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<FeedResult> answer = std::make_shared<FeedResult>(release("0.12.0"));
    std::function<FeedResult()> fetch() const {
        return [fetches = fetches, answer = answer] {
            ++*fetches;
            return *answer;
        };
    }
};

class LaunchCheck : public ::testing::Test {
protected:
    test::MainLoop loop;  // where the workers' results come back
    kit::test::TestApp kit;
    FakeFeed feed;
    void SetUp() override { kit.app.global<UpdateWork>().fetch_feed = feed.fetch(); }
};

TEST_F(LaunchCheck, TwoWorkspacesMakeOneFetchTenSecondsAfterTheFirst) {
    start_launch_update_check(kit.app);
    kit.advance(4s);
    start_launch_update_check(kit.app);  // the second mailbox's workspace
    kit.advance(6s - 1ms);
    loop.drain();
    EXPECT_EQ(*feed.fetches, 0);
    EXPECT_EQ(find_update_state(kit.app), nullptr);

    kit.advance(1ms);
    loop.run_until([&] { return find_update_state(kit.app) != nullptr; });
    EXPECT_EQ(*feed.fetches, 1);
    ASSERT_TRUE(find_update_state(kit.app)->available);
    EXPECT_EQ(find_update_state(kit.app)->available->version, "0.12.0");

    kit.advance(1h);
    start_launch_update_check(kit.app);
    kit.advance(1h);
    loop.drain();
    EXPECT_EQ(*feed.fetches, 1) << "once per application";
}

TEST_F(LaunchCheck, AFailedCheckLeavesTheDefaultsAndRendersTheWindowsAgain) {
    *feed.answer = failed;
    auto window = kit.app.open_window({});
    kit.run_until_idle();
    start_launch_update_check(kit.app);
    kit.advance(launch_check_delay);
    loop.run_until([&] { return find_update_state(kit.app) != nullptr; });
    const UpdateState& state = *find_update_state(kit.app);
    EXPECT_FALSE(state.available);
    EXPECT_FALSE(state.newest);
    EXPECT_TRUE(window->render_scheduled());
    EXPECT_TRUE(window->toasts().empty()) << "the start-up check shows nothing";
}


}  // namespace
}  // namespace velmor::ui::workspace
