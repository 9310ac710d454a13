// The live thread against the real Cyrus peer, whose event source answers 204 (its Debian
// build has no push): each attempt is refused as no event stream and the thread backs off.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/cyrus.h"
#include "support/printers.h"
#include "ui/workspace/live.h"

namespace velmor::ui::workspace {
namespace {

using namespace std::chrono_literals;

using CyrusLiveEvents = test::CyrusTest;

TEST_F(CyrusLiveEvents, NoPushMeansDisconnectedAndALongerWaitEachTime) {
    auto client = try_sign_in("alice@example.test", "alice-pass");
    ASSERT_TRUE(client) << client.error().display();

    EXPECT_EQ(jmap::listen_events(**client, channel::unbounded<jmap::LiveEvent>().first).error(),
              jmap::JmapError::unavailable("no event stream"));

    log::Capture capture;
    auto [sender, receiver] = channel::unbounded<jmap::LiveEvent>();
    std::vector<std::chrono::seconds> waits;
    run_live_events([&] { return jmap::listen_events(**client, sender); }, sender,
                    [&](std::chrono::seconds wait) {
                        waits.push_back(wait);
                        return waits.size() == 3;  // the workspace closes during the third wait
                    });
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{5s, 10s, 20s}));
    std::size_t disconnected = 0;
    while (auto event = receiver.try_receive()) {
        EXPECT_EQ(event->kind, jmap::LiveEvent::Kind::Disconnected);
        ++disconnected;
    }
    EXPECT_EQ(disconnected, 3u);
    EXPECT_EQ(capture.messages(log::Level::info).size(), 3u);
    EXPECT_EQ(capture.messages(log::Level::info).front(), "event stream: server unavailable: no event stream");
    EXPECT_FALSE((*client)->is_unauthorized());
}

}  // namespace
}  // namespace velmor::ui::workspace
