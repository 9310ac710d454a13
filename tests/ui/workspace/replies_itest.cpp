// A reply typed and sent from the keyboard in a workspace signed in to the real Cyrus peer: it
// goes out in the same thread as the message it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "jmap.h"
#include "support/cyrus.h"
#include "support/ui/kit_testing.h"
#include "support/ui/main_loop.h"
#include "support/wait.h"
#include "ui/actions.h"
#include "ui/jobs.h"
#include "ui/workspace.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;
namespace kt = kit::test;

class CyrusReply : public test::SignedInCyrusTest {
protected:
    void TearDown() override {
        if (client && !made.empty()) (void)jmap::destroy_emails(*client, made);
    }
    // Bob's message to alice, received into her Inbox; its Email id.
    std::string receive(const std::string& subject, const std::string& message_id) {
        const auto file = temp / "received.eml";
        std::ofstream(file) << "From: Bob Stone <bob@example.test>\r\nTo: alice@example.test\r\nSubject: " << subject
                            << "\r\nDate: Mon, 09 Mar 2026 09:15:00 +0000\r\nMessage-ID: " << message_id
                            << "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                               "Can you look at the figures?\r\n";
        auto id = test::import_message(*client, file, roles.at("inbox"));
        if (!id) return ADD_FAILURE() << id.error().display(), std::string();
        made.push_back(*id);
        return *id;
    }
    // These Emails: id, threadId, subject and inReplyTo.
    std::vector<bj::object> emails(const bj::value& ids) {
        auto got = jmap::send_one(
            *client, bj::array{"Email/get",
                               bj::object{{"accountId", client->account_id},
                                          {"ids", ids},
                                          {"properties", bj::array{"id", "threadId", "subject", "inReplyTo"}}},
                               "g"});
        if (!got) return ADD_FAILURE() << got.error().display(), std::vector<bj::object>{};
        std::vector<bj::object> out;
        for (const auto& email : got->at("list").as_array()) out.push_back(email.as_object());
        return out;
    }
    // The Emails of the mailbox with exactly this subject. The index that subject filters read
    // trails new mail (the peer's rolling indexer, further behind on a loaded machine), so an
    // empty answer is asked again for a while.
    std::vector<bj::object> with_subject(const std::string& mailbox, const std::string& subject) {
        std::vector<bj::object> out;
        test::wait_until(
            [&] {
                auto found = jmap::send_one(
                    *client, bj::array{"Email/query",
                                       bj::object{{"accountId", client->account_id},
                                                  {"filter", bj::object{{"inMailbox", mailbox}, {"subject", subject}}}},
                                       "q"});
                if (!found) return ADD_FAILURE() << found.error().display(), true;
                for (auto& email : emails(found->at("ids")))
                    if (email.at("subject").is_string() && email.at("subject").as_string() == subject)
                        out.push_back(std::move(email));
                return !out.empty();
            },
            std::chrono::seconds(30), std::chrono::milliseconds(250));
        return out;
    }
    void settle_until(const std::function<bool()>& done) {
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return done() && jobs_in_flight() == 0;
        });
    }

    test::MainLoop loop;
    kt::TestApp kit;
    std::vector<std::string> made;
    std::shared_ptr<kit::Window> window;
    kit::Entity<Workspace> ws;
};

TEST_F(CyrusReply, AReplyTypedAndSentFromTheKeyboardJoinsTheThread) {
    if (IsSkipped()) return;
    const std::string stamp = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    const std::string subject = "Figures " + stamp;
    const std::string original_id = receive(subject, "<figures." + stamp + "@example.test>");
    ASSERT_FALSE(original_id.empty());

    bind_default_keys(kit.app);
    window = kit.app.open_window({});
    {
        kit::App::WindowScope scope(kit.app, window.get());
        ws = kit.make<Workspace>(
            [&](kit::Context<Workspace>& cx) { return Workspace(client, i18n::english_texts, cx); });
    }
    window->set_root(ws);
    std::optional<std::size_t> row;
    settle_until([&] {
        row.reset();
        for (std::size_t i = 0; i < ws.read().list.rows.size(); ++i)
            if (ws.read().list.rows[i].id == original_id) row = i;
        return ws.read().list.list_loaded() && ws.read().folder_with_role(model::FolderRole::Sent) && row;
    });
    ws.update_in(window.get(), [&](Workspace& w, auto& cx) {
        w.settings.undo_seconds = 0;  // sent at once, not held for the undo delay
        workspace::open_list_item(w, *row, cx);
    });
    settle_until([&] { return ws.read().reading.conversation.has_value(); });

    // The list has the keys: "r" answers; the body is typed; Ctrl+Enter sends.
    window->focus(ws.read().focus_handle);
    ASSERT_TRUE(kt::keys(*window, "r"));
    kit.run_until_idle();
    ASSERT_TRUE(ws.read().windows.composer);
    ASSERT_TRUE(kt::type(*window, "composer-body", "The figures look right to me."));
    window->focus(ws.read().windows.composer->view.read().body_editor.read().focus_handle());
    ASSERT_TRUE(kt::keys(*window, "ctrl-enter"));
    settle_until([&] { return !ws.read().windows.composer.has_value(); });

    const auto sent = with_subject(roles.at("sent"), "Re: " + subject);
    ASSERT_EQ(sent.size(), 1u);
    made.emplace_back(sent[0].at("id").as_string());
    const auto original = emails(bj::array{original_id});
    ASSERT_EQ(original.size(), 1u);
    EXPECT_EQ(sent[0].at("threadId"), original[0].at("threadId")) << "the reply is in the original's thread";
    EXPECT_EQ(sent[0].at("inReplyTo"), (bj::array{"figures." + stamp + "@example.test"}));
}

}  // namespace
}  // namespace velmor::ui
