// The web reader over the real Cyrus peer and the fake WebMail: a conversation of HTML mail
// opened from the mailbox becomes the reader's page, and every body is replaced by WebMail's
// rendering with at most three renderings asked at a time.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "jmap.h"
#include "jmap/changes.h"
#include "platform/json.h"
#include "support/cyrus.h"
#include "support/fake_webmail.h"
#include "support/ui/kit_testing.h"
#include "support/ui/main_loop.h"
#include "ui/jobs.h"
#include "ui/workspace.h"
#include "when.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;

// Stores a chain of HTML replies on the mail server, opens it in a workspace whose rendering
// requests go to a local fake, and checks the scripts that reach the fake web view. The fixture
// makes the mail and destroys it again. The test waits at each stage until no background job is
// left, then posts the ready message itself, because the fake view runs no page that could send
// it. The thread has more than three messages, so that a fourth rendering asked at the same time
// could show.
constexpr int web_thread_length = 6;

class CyrusWebReader : public test::SignedInCyrusTest {
protected:
    // Runs after a failed assertion too, so whatever create_thread recorded by then is still
    // destroyed. The result is dropped: cleaning up does not decide the test.
    void TearDown() override {
        if (client && !created.empty()) (void)jmap::destroy_emails(*client, created);
    }

    // A conversation of HTML replies in the Archive, out of the way of the Inbox's listings.
    std::string create_thread() {
        // The clock reading keeps the message ids and the subject apart from those of earlier runs
        // on the same server.
        const std::string token = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
        const std::string folder = roles.contains("archive") ? roles.at("archive") : roles.at("inbox");
        bj::object creates;
        for (int i = 0; i < web_thread_length; ++i) {
            // The ages fall from 48 hours for message 0 to 43 for message 5, so arrival order
            // agrees with the reply chain. The text "own" tells these bodies from the fake's,
            // which say "rendered".
            bj::object email{
                {"mailboxIds", bj::object{{folder, true}}},
                {"keywords", bj::object{{"$seen", true}}},
                {"from", bj::array{bj::object{{"email", "carol@example.org"}}}},
                {"subject", "Rendered " + token},
                {"messageId", bj::array{fmt::format("web.{}.{}@example.org", token, i)}},
                {"receivedAt", when::utc_text(std::chrono::system_clock::now() - std::chrono::hours(48 - i))},
                {"bodyValues", bj::object{{"h", bj::object{{"value", fmt::format("<p>own {}</p>", i)}}}}},
                {"htmlBody", bj::array{bj::object{{"partId", "h"}, {"type", "text/html"}}}}};
            if (i > 0) {
                const std::string parent = fmt::format("web.{}.{}@example.org", token, i - 1);
                email["inReplyTo"] = bj::array{parent};
                email["references"] = bj::array{parent};
            }
            creates[fmt::format("c{}", i)] = std::move(email);
        }
        auto answer = jmap::send_one(
            *client,
            bj::array{"Email/set", bj::object{{"accountId", client->account_id}, {"create", std::move(creates)}}, "0"});
        const bj::object* made = answer ? json::object_member(*answer, "created") : nullptr;
        // ADD_FAILURE does not leave the function, so the comma returns an empty id once the
        // answer or the error has been reported.
        if (!made) return ADD_FAILURE() << (answer ? json::write(*answer) : answer.error().display()), std::string();
        std::string thread_id;
        for (const auto& [key, email] : *made) {
            created.emplace_back(email.at("id").as_string());
            thread_id = std::string(email.at("threadId").as_string());
        }
        return thread_id;
    }

    test::MainLoop loop;
    kit::test::TestApp kit;
    std::vector<std::string> created;
    test::FakeWebmail webmail;
};

TEST_F(CyrusWebReader, EveryBodyOfTheOpenedConversationIsWebMailsRenderingAtMostThreeAskedAtATime) {
    const std::string thread = create_thread();
    ASSERT_EQ(created.size(), std::size_t(web_thread_length));
    std::atomic<int> running{0}, most{0};
    webmail.server().on("GET", "/api/webmail/message", [&](const test::RecordedRequest& request) {
        const int now = ++running;
        int seen = most.load();
        // Raises the peak to this request's count. A failed exchange reloads seen, so with now 2
        // and a peak that another thread has just set to 3 the loop ends and 3 stays.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Holds the request open so that others overlap with it. Answered at once, they might run
        // one after another and the peak would stay below 3.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        --running;
        const std::string id = test::FakeWebmail::query_value(request, "id").value_or("");
        return test::Answer::json(bj::serialize(bj::object{{"htmlDocument", "<p>rendered " + id + "</p>"}}));
    });
    webmail.add_account("me@example.com", {.password = "pw"});

    auto window = kit.app.open_window({});
    kit::Entity<Workspace> ws;
    {
        kit::App::WindowScope scope(kit.app, window.get());
        ws = kit.make<Workspace>(
            [&](kit::Context<Workspace>& cx) { return Workspace(client, i18n::english_texts, cx); });
    }
    window->set_root(ws);
    auto act = [&](auto f) {
        ws.update_in(window.get(), [&](Workspace& w, kit::Context<Workspace>& cx) { f(w, cx); });
    };
    act([&](Workspace& w, auto&) {
        w.webmail.client = std::make_shared<const dovrel::WebmailClient>(dovrel::WebmailClient{
            webmail.base(), webmail.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()});
    });
    // The first folder list opens the Inbox, which closes the reader: open after it.
    loop.run_until_polled([&] {
        kit.run_until_idle();
        return ws.read().list.list_loaded() && jobs_in_flight() == 0;
    });
    act([&](Workspace& w, auto& cx) { w.open_conversation(thread, cx); });
    // The request count alone is not enough: the last answers may still be on their way until no
    // job is in flight.
    loop.run_until_polled([&] {
        kit.run_until_idle();
        return ws.read().reading.conversation &&
               webmail.requests("GET", "message").size() >= std::size_t(web_thread_length) && jobs_in_flight() == 0;
    });
    ASSERT_TRUE(ws.read().reading.conversation);
    ASSERT_TRUE(ws.read().reading.web_reader);
    auto* view = dynamic_cast<kit::test::FakeWebView*>(&ws.read().reading.web_reader->view()->port());
    ASSERT_NE(view, nullptr);
    // The doubled braces are literal ones, giving {"t":"ready","page":1} for page 1. The number
    // must be the current page's, as the reader ignores the ready of another.
    view->post_message(fmt::format(R"({{"t":"ready","page":{}}})", ws.read().reading.web_reader->page()));
    loop.run_until_polled([&] {
        kit.run_until_idle();
        return view->scripts().size() >= std::size_t(web_thread_length);
    });
    EXPECT_EQ(most.load(), 3);
    std::vector<std::string> rendered;
    // A script still carrying a message's own body fails here. Ids are gathered without removing
    // repeats, so a message rendered twice makes the list too long for the comparison below.
    for (const auto& script : view->scripts()) {
        EXPECT_NE(script.find("rendered "), std::string::npos) << script;
        for (const auto& id : created)
            if (script.find("rendered " + id) != std::string::npos) rendered.push_back(id);
    }
    std::ranges::sort(rendered);
    auto expected = created;
    std::ranges::sort(expected);
    EXPECT_EQ(rendered, expected);
    window->close();
}

}  // namespace
}  // namespace velmor::ui
