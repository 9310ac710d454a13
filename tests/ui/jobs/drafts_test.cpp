// The composer's draft and send jobs: draft saves are waited for at quit (a hanging one up to a
// limit), a send hands the original's mark and the draft's removal to a job of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <latch>
#include <thread>

#include "platform/json.h"
#include "platform/log.h"
#include "support/fake_jmap.h"
#include "support/fake_sending.h"
#include "ui/jobs/drafts.h"

namespace velmor::ui::jobs {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

// Tells a request that creates a draft from other requests, so a script can hold up just that one.
// The "create" member is tested before it is read, because at() throws when the member is missing.
bool creates_draft(const bj::array& calls) {
    return calls.at(0).at(0).as_string() == "Email/set" && calls.at(0).at(1).as_object().contains("create") &&
           calls.at(0).at(1).at("create").as_object().contains("d");
}

compose::ComposeDraft draft(compose::ComposeMode mode = {compose::ComposeMode::New{}}) {
    compose::ComposeDraft d;
    d.plain_text = true;
    d.body = "text";
    d.mode = std::move(mode);
    return d;
}

class DraftJobs : public ::testing::Test {
protected:
    test::FakeJmapServer server;
    // Built from the server, so it has to be declared after it.
    std::shared_ptr<jmap::JmapClient> client = test::client_for(server);
    std::shared_ptr<composer_send::DraftSlot> slot = std::make_shared<composer_send::DraftSlot>();

    void SetUp() override { server.add_identity({"I1", "Me", "me@example.test", "", ""}); }
    // An untouched draft in Drafts that the slot names.
    void add_saved_draft(std::string id) {
        test::FakeEmail saved;
        saved.id = id;
        saved.mailbox_ids = {"drafts"};
        saved.keywords = {"$draft"};
        server.add_email(saved);
        // The id is moved only here, after the saved message has taken its copy.
        slot->draft_id = std::move(id);
    }
};

TEST_F(DraftJobs, QuitWaitsForEveryDraftSave) {
    // The first latch tells the test that the save has reached the server, the second holds back
    // the answer. Between the two the save is certain to be running, without any sleeping.
    std::latch arrived(1), go(1);
    server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
        if (creates_draft(calls)) arrived.count_down(), go.wait();
        // No answer from the script leaves the request to the fake server's usual handling, so the
        // held save still succeeds.
        return std::nullopt;
    });
    save_draft_detached_job(client, slot, draft(), "drafts", slot->draw_generation());
    arrived.wait();
    // Counted while the save waits inside the server, so it cannot have finished yet.
    EXPECT_EQ(draft_saves().count(), 1u);
    go.count_down();
    EXPECT_TRUE(wait_for_draft_saves());
    EXPECT_TRUE(slot->draft_id);

    // The autosave's work holds its ticket until it is dropped, run or not.
    server.set_script(nullptr);
    auto autosave = save_draft_job(slot, draft(), "drafts", slot->draw_generation());
    EXPECT_EQ(draft_saves().count(), 1u);
    // The outer value says that the job succeeded, the inner one is the id of the saved draft,
    // which the slot must hold as well.
    auto saved = autosave(*client);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(slot->draft_id, **saved);
    autosave = nullptr;
    EXPECT_EQ(draft_saves().count(), 0u);
}

TEST_F(DraftJobs, ASentReplyMarksItsOriginalAndRemovesItsDraft) {
    test::FakeEmail original;
    original.id = "orig";
    original.mailbox_ids = {"inbox"};
    server.add_email(original);
    add_saved_draft("D1");
    server.set_script(test::answer_sends());
    // The folder counts are read again only once the draft is gone.
    std::latch removed(1);
    // Set before the latch is counted down and read after the wait, so the test sees the value
    // from the moment of the callback.
    std::atomic<bool> gone_when_told = false;
    auto send = send_job(client, slot, draft({compose::ComposeMode::Reply{"orig"}}), std::nullopt,
                         jmap::SendTiming{jmap::SendTiming::HoldFor{10}}, "drafts", "sent", [&] {
                             gone_when_told = !server.email("D1");
                             removed.count_down();
                         });
    auto sent = send(*client);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->outcome, (jmap::SendOutcome{"E1", "S1"}));
    // The send returns before its follow-up work is done, hence the wait. The mark on the original
    // is checked right after it, so it must be set by the time the callback runs.
    removed.wait();
    EXPECT_TRUE(server.email("orig")->keywords.contains("$answered"));
    EXPECT_TRUE(gone_when_told);
}

TEST_F(DraftJobs, ADiscardTellsOnceItsDraftIsGone) {
    add_saved_draft("D1");
    std::latch removed(1);
    std::atomic<bool> gone_when_told = false;
    discard_draft_job(client, slot, "drafts", [&] {
        // The server is asked inside the callback: a check after the wait alone could not show
        // that the draft was gone when the caller was told.
        gone_when_told = !server.email("D1");
        removed.count_down();
    });
    removed.wait();
    EXPECT_TRUE(gone_when_told);
    EXPECT_TRUE(slot->closed);
}

// The save a quit queues behind a running send keeps the message only when it did not go.
TEST_F(DraftJobs, QuitWaitsForASendAndTheSaveBehindItKeepsWhatDidNotGo) {
    log::Capture capture;
    for (bool goes : {true, false}) {
        SCOPED_TRACE(goes ? "sent" : "refused");
        // A new slot for each round, so that a draft id or state from the first round cannot
        // decide the second.
        auto sending = std::make_shared<composer_send::DraftSlot>();
        std::latch arrived(1), go(1);
        server.set_script([&, sends = test::answer_sends(goes ? "" : "forbiddenToSend")](const bj::array& calls) {
            // Only the send is held. The draft save behind it passes this line and reaches the
            // server as soon as the job lets it.
            if (test::is_send(calls)) arrived.count_down(), go.wait();
            return sends(calls);
        });
        auto send = send_job(client, sending, draft(), std::nullopt, jmap::SendTiming{jmap::SendTiming::Now{}},
                             "drafts", "sent");
        std::thread worker([&] {
            EXPECT_EQ(send(*client).has_value(), goes);
            // Dropped as soon as it has run, so nothing the job holds can keep the wait for sends
            // below from ending.
            send = nullptr;
        });
        arrived.wait();
        EXPECT_EQ(running_sends().count(), 1u);
        // The send is held at the server, so the limit runs out and the wait reports false.
        EXPECT_FALSE(wait_for_sends(20ms));
        // Queued while the send's outcome is still open. With the send accepted the save must
        // leave no draft, with the send refused it must store one.
        save_draft_detached_job(client, sending, draft(), "drafts", sending->draw_generation());
        go.count_down();
        EXPECT_TRUE(wait_for_sends());
        EXPECT_TRUE(wait_for_draft_saves());
        // The thread uses this round's variables by reference, so it has to end before they do;
        // destroying a joinable thread would also end the program.
        worker.join();
        EXPECT_EQ(sending->draft_id.has_value(), !goes);
        if (sending->draft_id) {
            EXPECT_TRUE(server.email(*sending->draft_id));
        }
    }
}

TEST(DraftSaves, QuitWaitsForARunningSave) {
    std::latch started(1), go(1);
    std::atomic<bool> saved = false;
    // The comma runs the steps from left to right, so saved turns true only after the gate opens.
    // A wait that returned early would find it false.
    spawn_draft_save([&] { started.count_down(), go.wait(), saved = true; });
    started.wait();
    EXPECT_EQ(draft_saves().count(), 1u);
    std::thread user([&] { go.count_down(); });
    EXPECT_TRUE(wait_for_draft_saves());
    EXPECT_TRUE(saved);
    user.join();
}

TEST(DraftSaves, QuitAbandonsAHangingSaveAfterTheLimit) {
    log::Capture capture;
    std::latch go(1);
    spawn_draft_save([&] { go.wait(); });
    // Giving up does not stop the save: its thread still waits on the local latch. That is why the
    // gate is opened and the save waited for before the test returns.
    EXPECT_FALSE(wait_for_draft_saves(20ms));
    EXPECT_EQ(capture.messages(log::Level::warn),
              std::vector<std::string>{"quitting with 1 draft saves still running"});
    go.count_down();
    EXPECT_TRUE(wait_for_draft_saves());
}

TEST(DraftSaves, ASaveWhoseThreadCannotStartIsNotWaitedFor) {
    log::Capture capture;
    FailThreadStarts fail(EAGAIN);
    spawn_draft_save([] {});
    EXPECT_EQ(draft_saves().count(), 0u);
    // A limit of zero leaves no time to wait, so this holds only if the failed start gave back its
    // place in the count.
    EXPECT_TRUE(wait_for_draft_saves(0ms));
}

}  // namespace
}  // namespace velmor::ui::jobs
