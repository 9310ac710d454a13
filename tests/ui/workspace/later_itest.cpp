// The later pane against the real Cyrus peer: a send held for an hour is listed, its call-off
// puts the message back into Drafts, and calling off a send the server has already released
// says so.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "jmap.h"
#include "jmap/changes.h"
#include "jmap/outgoing.h"
#include "jmap/scheduled.h"
#include "platform/json.h"
#include "support/printers.h"
#include "support/ui/cyrus_workspace.h"
#include "support/wait.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;
namespace kt = kit::test;
using namespace std::chrono_literals;

class CyrusLater : public test::CyrusWorkspaceTest {
protected:
    void TearDown() override {
        if (client && !created.empty()) (void)jmap::destroy_emails(*client, created);
    }

    // Sends a message to Bob, held until `until`; its submission id.
    std::string send(const std::string& subject, when::Instant until) {
        compose::ComposeDraft draft;
        draft.plain_text = true;
        draft.subject = subject + " " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        draft.body = "Hello Bob.";
        draft.to = {{"bob@example.test", "Bob"}};
        const model::Identity identity{"alice@example.test", "", "alice@example.test", "", ""};
        auto sent = jmap::send_message(*client, draft, roles.at("drafts"), roles.at("sent"), identity,
                                       jmap::SendTiming{jmap::SendTiming::HoldUntil{until}});
        if (!sent) {
            ADD_FAILURE() << sent.error().display();
            return {};
        }
        created.push_back(sent->email_id);
        return sent->submission_id.value_or("");
    }
    void mount() {
        mount_workspace();
        run_until([&] { return state().list.list_loaded() && !state().folders.list.empty(); });
    }
    bool listed(const std::string& submission) const {
        return std::ranges::find(state().later.scheduled, submission, &model::ScheduledSend::id) !=
               state().later.scheduled.end();
    }
    void await_toast(const std::string& text) {
        run_until(
            [&] { return std::ranges::any_of(window->toasts(), [&](const kit::Toast& t) { return t.text == text; }); });
    }
    void open_later_pane() {
        ws.update_in(window.get(), [](Workspace& w, kit::Context<Workspace>& cx) { w.open_later_pane(cx); });
        run_until([&] { return !state().later.loading; });
    }

    std::vector<std::string> created;
};

TEST_F(CyrusLater, AHeldSendIsListedAndCalledOffIntoDrafts) {
    const std::string submission = send("Held for the later pane", std::chrono::system_clock::now() + 1h);
    ASSERT_FALSE(submission.empty());
    mount();
    open_later_pane();
    ASSERT_TRUE(listed(submission));
    EXPECT_TRUE(kt::find(window->tree(), "scheduled-" + submission));

    ASSERT_TRUE(kt::click(*window, "call-off-" + submission));
    EXPECT_FALSE(listed(submission));
    await_toast("Called off. The message is in Drafts.");
    run_until([&] { return !state().later.loading; });
    EXPECT_FALSE(listed(submission)) << "the reload does not bring it back";

    auto got = jmap::send_one(*client, bj::array{"Email/get",
                                                 bj::object{{"accountId", client->account_id},
                                                            {"ids", bj::array{bj::string(created.front())}},
                                                            {"properties", bj::array{"mailboxIds", "keywords"}}},
                                                 "g"});
    ASSERT_TRUE(got) << got.error().display();
    const auto& email = got->at("list").at(0);
    EXPECT_EQ(json::write(email.at("mailboxIds")), json::write(bj::object{{roles.at("drafts"), true}}));
    EXPECT_TRUE(json::true_member(email.at("keywords"), "$draft"));
}

TEST_F(CyrusLater, CallingOffAReleasedSendSaysItIsSent) {
    // Its time leaves room for the pane to list it first, also on a loaded machine (8 s did not
    // at a load of three times the cores).
    const std::string submission = send("Released before its call-off", std::chrono::system_clock::now() + 20s);
    ASSERT_FALSE(submission.empty());
    mount();
    open_later_pane();
    ASSERT_TRUE(listed(submission));
    // The server releases it at its time; the pane still shows the row it loaded before.
    std::optional<std::string> error;
    const bool released = test::wait_until(
        [&] {
            auto pending = jmap::list_scheduled(*client, std::chrono::system_clock::now() - 1h);
            if (!pending) return error = pending.error().display(), true;
            return std::ranges::find(*pending, submission, &model::ScheduledSend::id) == pending->end();
        },
        90s, 500ms);
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(released) << "the server released the send at its time";
    ASSERT_TRUE(kt::click(*window, "call-off-" + submission));
    await_toast("The message has already been sent.");
    run_until([&] { return !state().later.loading; });
    EXPECT_FALSE(listed(submission));
}

}  // namespace
}  // namespace velmor::ui
