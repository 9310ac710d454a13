// The composer against the real Cyrus peer: a message typed into the workspace's composer is
// autosaved, and a termination signal that arrives while the save runs quits only once the
// draft is in Drafts.
#include <glib-unix.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <thread>

#include "jmap.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/json.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#include "support/ui/cyrus_workspace.h"
#include "support/wait.h"
#include "ui/actions.h"
#include "ui/jobs.h"
#include "ui/jobs/drafts.h"
#include "ui/main_window.h"
#include "ui/workspace.h"
#include "when.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

class CyrusComposer : public test::CyrusWorkspaceTest {
protected:
    using CyrusWorkspaceTest::CyrusWorkspaceTest;
    void TearDown() override {
        if (client && !made.empty()) (void)jmap::destroy_emails(*client, made);
    }
    // The bodies of the Drafts messages that hold `token`, their ids kept for clean-up.
    std::vector<std::string> drafts_holding(const std::string& token) {
        auto query =
            jmap::send_one(*client, bj::array{"Email/query",
                                              bj::object{{"accountId", client->account_id},
                                                         {"filter", bj::object{{"inMailbox", roles.at("drafts")}}}},
                                              "0"});
        if (!query) return ADD_FAILURE() << query.error().display(), std::vector<std::string>{};
        auto got = jmap::send_one(*client, bj::array{"Email/get",
                                                     bj::object{{"accountId", client->account_id},
                                                                {"ids", query->at("ids")},
                                                                {"properties", bj::array{"bodyValues", "keywords"}},
                                                                {"fetchTextBodyValues", true}},
                                                     "1"});
        if (!got) return ADD_FAILURE() << got.error().display(), std::vector<std::string>{};
        std::vector<std::string> bodies;
        for (const auto& email : got->at("list").as_array()) {
            for (const auto& [part, value] : email.at("bodyValues").as_object()) {
                const std::string body(value.at("value").as_string());
                if (body.find(token) == std::string::npos) continue;
                made.emplace_back(email.at("id").as_string());
                EXPECT_TRUE(email.at("keywords").as_object().contains("$draft"));
                bodies.push_back(body);
            }
        }
        return bodies;
    }

    // The workspace in a headless window, once it knows its folders.
    void mount() {
        mount_workspace();
        run_until_polled([&] {
            return state().folder_with_role(model::FolderRole::Drafts) &&
                   state().folder_with_role(model::FolderRole::Sent) && jobs_in_flight() == 0;
        });
    }

    // A message to Bob (or `to`), sent at once, with `body` typed and autosaved; its composer's
    // key.
    std::string write_to_bob(const std::string& subject, std::string_view body, std::string to = "bob@example.test") {
        compose::ComposeDraft draft;
        draft.to = {{std::move(to), std::nullopt}};
        draft.subject = subject;
        ws.update_in(window.get(), [&](Workspace& w, auto& cx) {
            w.settings.undo_seconds = 0;
            w.open_composer(std::move(draft), cx);
        });
        kit.run_until_idle();
        EXPECT_TRUE(kit::test::type(*window, "composer-body", body));
        kit.advance(4s);
        run_until_polled(
            [&] { return ws.read().windows.composer->view.read().save_status == composer::SaveStatus::Saved; });
        return ws.read().windows.composer->view.read().draft_slot->key;
    }

    // The inline composer into a window, whose ticker then runs once.
    void pop_out_and_tick() {
        ws.update_in(window.get(), [](Workspace& w, auto&) {
            w.windows.composer->view.update([](composer::Composer& c, auto& cx) { c.pop_out(cx); });
        });
        run_until_polled([&] { return !ws.read().windows.composer_windows.empty() && jobs_in_flight() == 0; });
        kit.advance(4s);
        run_until_polled([&] { return jobs_in_flight() == 0; });
    }
    // What the quit saves of the open composers, once stored.
    void save_as_at_quit() {
        ws.update_in(window.get(), [](Workspace& w, auto& cx) { w.save_open_drafts(cx); });
        EXPECT_TRUE(jobs::wait_for_draft_saves());
    }

    std::vector<std::string> made;
};

TEST_F(CyrusComposer, AnAutosaveRunningAtSigtermReachesDrafts) {
    const std::string token = "typed-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    mount();
    ws.update_in(window.get(), [](Workspace& w, auto& cx) { w.open_composer({}, cx); });
    kit.run_until_idle();
    ASSERT_TRUE(kit::test::type(*window, "composer-body", "Hello from the test " + token));

    // The program's termination path: the signal quits the app, whose quit hook waits for the
    // running draft saves.
    kit.app.on_quit(quit_hook);
    GSource* on_term = g_unix_signal_source_new(SIGTERM);
    g_source_set_callback(
        on_term, [](gpointer app) { return static_cast<kit::App*>(app)->quit(), G_SOURCE_REMOVE; }, &kit.app, nullptr);
    g_source_attach(on_term, loop.context());

    kit.advance(4s);
    ASSERT_EQ(ws.read().windows.composer->view.read().save_status, composer::SaveStatus::Saving);
    loop.drain();  // the save's job starts
    ASSERT_EQ(std::raise(SIGTERM), 0);
    loop.run_until([&] { return kit.app.quitting(); });
    g_source_destroy(on_term);
    g_source_unref(on_term);

    EXPECT_EQ(jobs::draft_saves().count(), 0u) << "quitting waited for the save";
    const auto bodies = drafts_holding(token);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("Hello from the test " + token), std::string::npos);
}

// The newest Emails of the mailbox with exactly this subject, with their bodies and keywords.
std::vector<bj::object> with_subject(jmap::JmapClient& client, const std::string& mailbox, const std::string& subject) {
    bj::object query{{"accountId", client.account_id},
                     {"filter", bj::object{{"inMailbox", mailbox}}},
                     {"sort", bj::array{bj::object{{"property", "receivedAt"}, {"isAscending", false}}}},
                     {"limit", 50}};
    auto found = jmap::send_one(client, bj::array{"Email/query", query, "q"});
    if (!found) return {};
    auto got = jmap::send_one(
        client, bj::array{"Email/get",
                          bj::object{{"accountId", client.account_id},
                                     {"ids", found->at("ids")},
                                     {"properties",
                                      bj::array{"id", "subject", "keywords", "textBody", "htmlBody", "bodyValues"}},
                                     {"fetchAllBodyValues", true}},
                          "g"});
    if (!got) return {};
    std::vector<bj::object> emails;
    for (const auto& email : got->at("list").as_array())
        if (email.at("subject").is_string() && email.at("subject").as_string() == subject)
            emails.push_back(email.as_object());
    return emails;
}

std::optional<bj::object> find_by_subject(jmap::JmapClient& client, const std::string& mailbox,
                                          const std::string& subject) {
    auto emails = with_subject(client, mailbox, subject);
    if (emails.empty()) return std::nullopt;
    return std::move(emails.front());
}

// The Email with this subject once it is in the mailbox, looked for up to `wait`.
std::optional<bj::object> wait_for_subject(jmap::JmapClient& client, const std::string& mailbox,
                                           const std::string& subject, std::chrono::seconds wait) {
    std::optional<bj::object> found;
    test::wait_until([&] { return (found = find_by_subject(client, mailbox, subject)).has_value(); }, wait, 250ms);
    return found;
}

std::string body_of(const bj::object& email, const char* kind) {
    const auto& parts = email.at(kind).as_array();
    if (parts.empty()) return {};
    const auto& part = parts.at(0).as_object();
    return std::string(email.at("bodyValues").at(part.at("partId").as_string()).at("value").as_string());
}

TEST_F(CyrusComposer, ASentMessageArrivesAsHtmlAndTextAndAReplyMarksItsOriginal) {
    const std::string subject =
        "Composed " + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    mount();
    auto send = [&](compose::ComposeDraft draft) {
        ws.update_in(window.get(), [&](Workspace& w, auto& cx) {
            w.settings.undo_seconds = 0;  // sent at once, not held for the undo delay
            w.open_composer(std::move(draft), cx);
        });
        kit.run_until_idle();
        ws.read().windows.composer->view.update_in(window.get(),
                                                   [](composer::Composer& c, auto& cx) { c.send_now(cx); });
        run_until_polled([&] { return !ws.read().windows.composer && jobs_in_flight() == 0; });
    };
    compose::ComposeDraft draft;
    draft.to = {{"bob@example.test", std::nullopt}};
    draft.subject = subject;
    draft.body = "Hello **Bob**.";
    send(draft);

    auto bob = sign_in("bob@example.test", "bob-pass");
    ASSERT_TRUE(bob);
    auto arrived = wait_for_subject(*bob, test::mailbox_roles(*bob)["inbox"], subject, 20s);
    ASSERT_TRUE(arrived) << "the message reached Bob's Inbox";
    EXPECT_NE(body_of(*arrived, "htmlBody").find("<strong>Bob</strong>"), std::string::npos)
        << body_of(*arrived, "htmlBody");
    EXPECT_NE(body_of(*arrived, "textBody").find("Hello"), std::string::npos);
    EXPECT_EQ(body_of(*arrived, "textBody").find("<strong>"), std::string::npos);

    auto original = find_by_subject(*client, roles.at("sent"), subject);
    ASSERT_TRUE(original);
    const std::string original_id(original->at("id").as_string());
    made.push_back(original_id);
    compose::ComposeDraft reply;
    reply.mode = {compose::ComposeMode::Reply{original_id}};
    reply.to = {{"bob@example.test", std::nullopt}};
    reply.subject = "Re: " + subject;
    reply.body = "Following up.";
    send(reply);
    // The mark is set by a detached job after the send: wait for it.
    auto answered = [&] {
        auto got = jmap::send_one(*client, bj::array{"Email/get",
                                                     bj::object{{"accountId", client->account_id},
                                                                {"ids", bj::array{original_id}},
                                                                {"properties", bj::array{"keywords"}}},
                                                     "k"});
        return got && got->at("list").at(0).at("keywords").as_object().contains("$answered");
    };
    EXPECT_TRUE(test::wait_until(answered)) << "the reply marked its original";
}

std::string unique_subject(std::string_view stem) {
    return std::string(stem) + " " + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
}

// One composer opened on the draft, prepared by `prepare` once it is mounted, and sent with
// `timing` once its uploads are done.
class CyrusComposerSends : public CyrusComposer {
protected:
    template <class Prepare>
    void send(compose::ComposeDraft draft, jmap::SendTiming timing, Prepare prepare) {
        ws.update_in(window.get(), [&](Workspace& w, auto& cx) { w.open_composer(std::move(draft), cx); });
        kit.run_until_idle();
        ws.read().windows.composer->view.update_in(window.get(),
                                                   [&](composer::Composer& c, auto& cx) { prepare(c, cx); });
        run_until_polled([&] { return !ws.read().windows.composer->view.read().uploading() && jobs_in_flight() == 0; });
        ASSERT_FALSE(ws.read().windows.composer->view.read().notice) << *ws.read().windows.composer->view.read().notice;
        ws.read().windows.composer->view.update_in(window.get(),
                                                   [&](composer::Composer& c, auto& cx) { c.send(timing, cx); });
        run_until_polled([&] { return !ws.read().windows.composer && jobs_in_flight() == 0; });
    }
    test::TempDir files;
};

TEST_F(CyrusComposerSends, AnAttachmentAndAnInlinePictureArriveWithTheirParts) {
    const std::string subject = unique_subject("Pictured");
    mount();
    test::write_all(files / "plan.txt", "the plan");
    test::write_all(files / "dot.png", test::pixel_png());
    compose::ComposeDraft draft;
    draft.to = {{"bob@example.test", std::nullopt}};
    draft.subject = subject;
    draft.body = "See the dot:";
    std::string cid;
    send(draft, {jmap::SendTiming::Now{}}, [&](composer::Composer& c, auto& cx) {
        c.attach_picked_files({files / "plan.txt"}, cx);
        c.insert_pictures({files / "dot.png"}, cx);
    });

    auto bob = sign_in("bob@example.test", "bob-pass");
    ASSERT_TRUE(bob);
    const auto inbox = test::mailbox_roles(*bob)["inbox"];
    ASSERT_TRUE(wait_for_subject(*bob, inbox, subject, 20s)) << "the message reached Bob's Inbox";
    auto arrived = find_by_subject(*bob, inbox, subject);
    auto got =
        jmap::send_one(*bob, bj::array{"Email/get",
                                       bj::object{{"accountId", bob->account_id},
                                                  {"ids", bj::array{arrived->at("id")}},
                                                  {"properties", bj::array{"attachments", "htmlBody", "bodyValues"}},
                                                  {"fetchHTMLBodyValues", true}},
                                       "a"});
    ASSERT_TRUE(got) << got.error().display();
    const auto& email = got->at("list").at(0).as_object();
    std::optional<std::string> plan_type, picture_cid, picture_disposition;
    for (const auto& part : email.at("attachments").as_array()) {
        const auto& p = part.as_object();
        if (p.at("name") == "plan.txt") plan_type = std::string(p.at("type").as_string());
        if (p.at("name") == "dot.png" && p.at("cid").is_string()) {
            picture_cid = std::string(p.at("cid").as_string());
            if (p.at("disposition").is_string()) picture_disposition = std::string(p.at("disposition").as_string());
        }
    }
    EXPECT_EQ(plan_type, "text/plain");
    ASSERT_TRUE(picture_cid) << json::write(email.at("attachments"));
    EXPECT_TRUE(picture_cid->starts_with("img1.")) << *picture_cid;
    EXPECT_TRUE(picture_cid->ends_with("@velmor-mail")) << *picture_cid;
    EXPECT_EQ(picture_disposition, "inline");
    const std::string html = body_of(email, "htmlBody");
    EXPECT_NE(html.find("src=\"cid:" + *picture_cid + "\""), std::string::npos) << html;
}

TEST_F(CyrusComposerSends, ASendHeld30SecondsWaitsOnTheServerAndArrivesAfter) {
    const std::string subject = unique_subject("Held");
    mount();
    compose::ComposeDraft draft;
    draft.to = {{"bob@example.test", std::nullopt}};
    draft.subject = subject;
    draft.body = "Later.";
    const auto started = std::chrono::steady_clock::now();
    const auto at = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() + 30s);
    send(draft, {jmap::SendTiming::HoldUntil{at}}, [](composer::Composer&, auto&) {});

    auto pending = jmap::send_one(*client, bj::array{"EmailSubmission/query",
                                                     bj::object{{"accountId", client->account_id},
                                                                {"filter", bj::object{{"undoStatus", "pending"}}}},
                                                     "q"});
    ASSERT_TRUE(pending) << pending.error().display();
    auto held = jmap::send_one(*client, bj::array{"EmailSubmission/get",
                                                  bj::object{{"accountId", client->account_id},
                                                             {"ids", pending->at("ids")},
                                                             {"properties", bj::array{"sendAt", "undoStatus"}}},
                                                  "g"});
    ASSERT_TRUE(held) << held.error().display();
    const std::string send_at = when::utc_text(at);
    bool holds = false;
    for (const auto& submission : held->at("list").as_array())
        holds = holds || submission.at("sendAt") == bj::value(send_at);
    EXPECT_TRUE(holds) << "the server holds the submission until " << send_at << ": " << json::write(*held);

    auto bob = sign_in("bob@example.test", "bob-pass");
    ASSERT_TRUE(bob);
    const auto inbox = test::mailbox_roles(*bob)["inbox"];
    // Absence is watched on the wall clock up to shortly before the hold ends: a stretched wait
    // (the sanitizer build's) would run past the time and find the message rightly delivered.
    bool early = false;
    while (!early && std::chrono::system_clock::now() < at - 3s) {
        early = find_by_subject(*bob, inbox, subject).has_value();
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_FALSE(early) << "delivered before " << send_at;
    ASSERT_TRUE(wait_for_subject(*bob, inbox, subject, 45s)) << "delivered after its time";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 29s);
}

// The ids of the mailbox's Emails saved under the composer key `key`.
std::set<std::string> saved_under(jmap::JmapClient& client, const std::string& mailbox, const std::string& key) {
    auto found = jmap::send_one(client, bj::array{"Email/query",
                                                  bj::object{{"accountId", client.account_id},
                                                             {"filter", bj::object{{"inMailbox", mailbox}}},
                                                             {"limit", 500}},
                                                  "q"});
    if (!found) return ADD_FAILURE() << found.error().display(), std::set<std::string>{};
    auto got =
        jmap::send_one(client, bj::array{"Email/get",
                                         bj::object{{"accountId", client.account_id},
                                                    {"ids", found->at("ids")},
                                                    {"properties", bj::array{"id", "header:X-Dovrel-Draft:asText"}}},
                                         "g"});
    if (!got) return ADD_FAILURE() << got.error().display(), std::set<std::string>{};
    std::set<std::string> ids;
    for (const auto& email : got->at("list").as_array()) {
        const auto& marker = email.at("header:X-Dovrel-Draft:asText");
        if (marker.is_string() && std::string_view(marker.as_string()).find("k=" + key) != std::string_view::npos)
            ids.emplace(email.at("id").as_string());
    }
    return ids;
}

bool submits(const test::RecordedRequest& r) { return r.body.find("\"EmailSubmission/set\"") != std::string::npos; }
// The composer's look in Sent after a send whose answer was lost.
bool looks_in_sent(const test::RecordedRequest& r) {
    return r.body.find(R"("properties":["id","messageId","mailboxIds","keywords"])") != std::string::npos;
}

// What the user does after a send whose answer was lost: goes on in the composer, or pops it
// out into a window first.
class CyrusComposerAfterAnUncertainSend : public CyrusComposer, public ::testing::WithParamInterface<bool> {
protected:
    CyrusComposerAfterAnUncertainSend() { through_fault_proxy = true; }
    bool pop_out() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Composers, CyrusComposerAfterAnUncertainSend, ::testing::Values(false, true),
                         [](const auto& popped) { return popped.param ? "PoppedOut" : "Inline"; });

// Ctrl+Q one moment after Send, with the submission's answer held at the proxy. The quit waits
// for the send; what the server holds once it has finished is what the next start finds: the
// message in Sent once, or kept in Drafts, never neither, and nothing else in Drafts.
class CyrusComposerQuitsWhileSending : public CyrusComposer, public ::testing::WithParamInterface<bool> {
protected:
    CyrusComposerQuitsWhileSending() { through_fault_proxy = true; }
    bool answer_comes() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Answers, CyrusComposerQuitsWhileSending, ::testing::Values(true, false),
                         [](const auto& answer) { return answer.param ? "ComesDuringTheQuit" : "NeverComes"; });

TEST_P(CyrusComposerQuitsWhileSending, TheMessageIsInSentOnceOrInDraftsAfterTheQuit) {
    // The held answer ends the send at the request's own time limit, shortened here.
    std::optional<http::ShortenTimeOuts> short_limits;
    if (!answer_comes()) short_limits.emplace(20);
    const std::string subject = unique_subject("Quit while sending");
    mount();
    bind_default_keys(kit.app);
    kit.app.on_action<mail::Quit>([this](kit::Window*) { kit.app.quit(); });
    kit.app.on_quit(quit_hook);
    const std::string key = write_to_bob(subject, "Sent as the program quits.");
    ASSERT_EQ(with_subject(*client, roles.at("drafts"), subject).size(), 1u) << "autosaved before the send";

    auto holds = [this](const test::RecordedRequest& r) {
        const bool submits = r.body.find("\"EmailSubmission/set\"") != std::string::npos;
        // The removal of the autosaved draft once the message has gone.
        const bool removes = answer_comes() && r.body.find("\"destroy\"") != std::string::npos;
        return submits || removes ? test::Fault::HoldAnswer : test::Fault::Pass;
    };
    proxy->set_rule(holds);
    ASSERT_TRUE(kit::test::keys(*window, "ctrl-enter"));
    kit.run_until_idle();
    ASSERT_TRUE(ws.read().windows.composer->view.read().sending())
        << ws.read().windows.composer->view.read().notice.value_or("");
    run_until_polled([&] { return proxy->wait_for_held(1, 0ms); });  // the submission reached the server
    std::atomic<bool> looked{false};
    std::jthread server([this, &looked] {
        if (!answer_comes()) return;
        // The quit has begun once it has queued the save behind the send.
        test::wait_until([] { return jobs::draft_saves().count() > 0; }, 10s, 10ms);
        proxy->release_held();
        // The removal is answered once nothing but it is left running (the save behind the send
        // has followed the send, which has ended), or once the test has looked at the mailbox:
        // a quit that does not wait for the removal has ended by then.
        if (!proxy->wait_for_held(2)) return proxy->release_held();
        test::wait_until(
            [&] { return looked || (jobs::draft_saves().count() == 0 && jobs::running_sends().count() == 1); }, 20s,
            10ms);
        proxy->release_held();
    });
    ASSERT_TRUE(kit::test::keys(*window, "ctrl-q"));
    EXPECT_TRUE(kit.app.quitting());
    EXPECT_EQ(jobs::running_sends().count(), 0u) << "the quit waited for the send";
    EXPECT_EQ(jobs::draft_saves().count(), 0u) << "the quit waited for the saves";

    // The next start.
    const auto drafts = with_subject(*client, roles.at("drafts"), subject);
    const auto sent = with_subject(*client, roles.at("sent"), subject);
    looked = true;
    server.join();
    proxy->set_rule({});
    for (const auto* copies : {&drafts, &sent})
        for (const auto& email : *copies) made.emplace_back(email.at("id").as_string());
    EXPECT_LE(sent.size(), 1u);
    EXPECT_LE(drafts.size(), 1u);
    EXPECT_GE(sent.size() + drafts.size(), 1u) << "the message was lost";
    if (answer_comes()) {
        EXPECT_TRUE(drafts.empty()) << "the sent message left its draft behind";
    } else {
        EXPECT_EQ(drafts.size(), 1u) << "a send that did not finish keeps the message in Drafts";
    }
    for (const auto& email : drafts)
        EXPECT_NE(body_of(email, "textBody").find("Sent as the program quits."), std::string::npos);
    for (const auto& id : saved_under(*client, roles.at("drafts"), key)) {
        if (std::ranges::find(made, id) != made.end()) continue;
        made.push_back(id);
        ADD_FAILURE() << "a draft the user did not write: " << id;
    }

    auto bob = sign_in("bob@example.test", "bob-pass");
    ASSERT_TRUE(bob);
    if (!sent.empty()) {
        EXPECT_TRUE(wait_for_subject(*bob, test::mailbox_roles(*bob)["inbox"], subject, 20s));
    }
    EXPECT_LE(test::sink_messages_holding(subject), 1u);
}

// The composer keeps the message and says so; its later saves and its closing store that
// message once, and nothing blank.
TEST_P(CyrusComposerAfterAnUncertainSend, AnUncertainSendLeavesTheTypedMessageOnceInDraftsAndNoBlankOne) {
    const std::string subject = unique_subject("Uncertain");
    mount();
    bind_default_keys(kit.app);
    const std::string key = write_to_bob(subject, "Was it sent?");

    // The look in Sent that follows gets no answer either, so the composer stays in doubt.
    proxy->set_rule([](const test::RecordedRequest& r) {
        return submits(r) || looks_in_sent(r) ? test::Fault::DropAnswer : test::Fault::Pass;
    });
    ASSERT_TRUE(kit::test::keys(*window, "ctrl-enter"));
    run_until_polled([&] { return !ws.read().windows.composer->view.read().sending(); });
    EXPECT_EQ(ws.read().windows.composer->view.read().notice, std::string(i18n::english_texts.error_outcome_unknown));
    for (int tick = 0; tick < 3; ++tick) {
        kit.advance(4s);
        run_until_polled([&] { return !ws.read().windows.composer->view.read().save_task && jobs_in_flight() == 0; });
    }
    if (pop_out()) {
        pop_out_and_tick();
    }
    save_as_at_quit();

    const auto ids = saved_under(*client, roles.at("drafts"), key);
    const auto drafts = with_subject(*client, roles.at("drafts"), subject);
    for (const auto& id : ids) made.push_back(id);
    EXPECT_EQ(ids.size(), 1u) << "one copy under the composer's key";
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_NE(body_of(drafts[0], "textBody").find("Was it sent?"), std::string::npos);
    const auto sent = with_subject(*client, roles.at("sent"), subject);
    for (const auto& email : sent) made.emplace_back(email.at("id").as_string());
    EXPECT_LE(sent.size(), 1u);
    proxy->set_rule({});
}

// A message nobody touched stays so in the window it pops out into: no blank "(no subject)"
// draft is stored, by the window's ticks or at the quit.
TEST_F(CyrusComposer, AnUntouchedComposerPoppedOutStoresNoDraft) {
    mount();
    ws.update_in(window.get(), [&](Workspace& w, auto& cx) { w.open_composer({}, cx); });
    kit.run_until_idle();
    const std::string key = ws.read().windows.composer->view.read().draft_slot->key;
    pop_out_and_tick();
    save_as_at_quit();
    const auto ids = saved_under(*client, roles.at("drafts"), key);
    for (const auto& id : ids) made.push_back(id);
    EXPECT_TRUE(ids.empty()) << "a blank draft was stored";
}

// A send whose answer was cut before its first byte, with its draft autosaved first: while the
// server does not answer, the composer says it is not certain; once it answers, Sent tells.
// Sent: the draft goes as after a confirmed send and the composer closes with "Message sent".
// Refused by the server (a recipient the relay turns away): the draft stays, and the copy made
// for the send goes, so Drafts holds the one draft; the composer says it was not sent.
class CyrusComposerFindsAnUncertainSend : public CyrusComposer, public ::testing::WithParamInterface<bool> {
protected:
    CyrusComposerFindsAnUncertainSend() { through_fault_proxy = true; }
    bool delivered() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Sends, CyrusComposerFindsAnUncertainSend, ::testing::Values(true, false),
                         [](const auto& sent) { return sent.param ? "Delivered" : "Refused"; });

TEST_P(CyrusComposerFindsAnUncertainSend, OnceTheServerAnswersSentTellsWhatBecameOfIt) {
    const std::string subject = unique_subject("In doubt");
    mount();
    bind_default_keys(kit.app);
    const std::string key =
        write_to_bob(subject, "Did it go?", delivered() ? "bob@example.test" : "reject-me@example.test");
    auto view = [&]() -> const composer::Composer& { return ws.read().windows.composer->view.read(); };

    std::atomic<bool> server_down{true};
    proxy->set_rule([&](const test::RecordedRequest& r) {
        if (submits(r)) return test::Fault::DropAnswer;
        return server_down && looks_in_sent(r) ? test::Fault::DropAnswer : test::Fault::Pass;
    });
    ASSERT_TRUE(kit::test::keys(*window, "ctrl-enter"));
    run_until_polled([&] { return !view().sending() && view().uncertain_send && !view().uncertain_send->look; });
    EXPECT_EQ(view().notice, std::string(i18n::english_texts.error_outcome_unknown));
    EXPECT_EQ(saved_under(*client, roles.at("drafts"), key).size(), 1u) << "the autosaved draft stays meanwhile";

    server_down = false;
    kit.advance(6s);
    if (delivered()) {
        run_until_polled([&] { return !ws.read().windows.composer && jobs_in_flight() == 0; });
        EXPECT_TRUE(test::wait_until([] { return jobs::running_sends().count() == 0; }));
        EXPECT_EQ(toasts().back(), "Message sent");
    } else {
        run_until_polled([&] { return !view().uncertain_send && jobs_in_flight() == 0; });
        EXPECT_EQ(view().notice, std::string(i18n::english_texts.error_not_sent));
    }
    proxy->set_rule({});

    const auto drafts = with_subject(*client, roles.at("drafts"), subject);
    const auto sent = with_subject(*client, roles.at("sent"), subject);
    for (const auto* copies : {&drafts, &sent})
        for (const auto& email : *copies) made.emplace_back(email.at("id").as_string());
    EXPECT_EQ(sent.size(), delivered() ? 1u : 0u);
    ASSERT_EQ(drafts.size(), delivered() ? 0u : 1u) << "Drafts / Sent: " << drafts.size() << " / " << sent.size();
    if (!delivered()) {
        EXPECT_EQ(saved_under(*client, roles.at("drafts"), key).size(), 1u) << "the one left is the user's draft";
        EXPECT_NE(body_of(drafts[0], "textBody").find("Did it go?"), std::string::npos);
    } else {
        auto bob = sign_in("bob@example.test", "bob-pass");
        ASSERT_TRUE(bob);
        EXPECT_TRUE(wait_for_subject(*bob, test::mailbox_roles(*bob)["inbox"], subject, 20s));
        EXPECT_EQ(test::sink_messages_holding(subject), 1u);
    }
}

// Copies a quit left while every save answer was lost, and copies a kill left during a stalled
// save, are found at the next sign-in: of each draft, the newest stays and the rest go. Bob's
// mailbox, whose Drafts no other workspace test signs in to: their sign-ins would take the
// copies before they are counted.
class CyrusComposerCopiesAtTheNextSignIn : public CyrusComposer {
protected:
    CyrusComposerCopiesAtTheNextSignIn() : CyrusComposer("bob@example.test", "bob-pass") { through_fault_proxy = true; }

    // What a quit leaves with every save answer lost: a copy from each try, the last with
    // "and the last"; the composer's key.
    std::string quit_with_save_answers_lost(const std::string& subject) {
        proxy->set_rule([](const test::RecordedRequest& r) {
            const bool saves = r.body.find("X-Dovrel-Draft:asText") != std::string::npos &&
                               r.body.find("\"create\"") != std::string::npos;
            return saves ? test::Fault::DropAnswer : test::Fault::Pass;
        });
        compose::ComposeDraft draft;
        draft.subject = subject;
        ws.update_in(window.get(), [&](Workspace& w, auto& cx) { w.open_composer(std::move(draft), cx); });
        kit.run_until_idle();
        const std::string key = ws.read().windows.composer->view.read().draft_slot->key;
        // Each text takes the body's place, so each copy holds one of them.
        for (const char* typed : {"one", "two", "three"}) {
            EXPECT_TRUE(kit::test::type(*window, "composer-body", typed));
            kit.advance(4s);
            run_until_polled(
                [&] { return !ws.read().windows.composer->view.read().save_task && jobs_in_flight() == 0; });
            EXPECT_EQ(ws.read().windows.composer->view.read().save_status, composer::SaveStatus::NotSaved);
        }
        EXPECT_TRUE(kit::test::type(*window, "composer-body", "and the last"));
        save_as_at_quit();
        proxy->set_rule({});
        return key;
    }
    // What a kill leaves: the copy saved before, and the copy of the save whose answer never
    // came, which would have removed the first; the key they were saved under.
    std::string kill_during_a_stalled_save(const std::string& subject) {
        auto identities = jmap::get_identities(*client);
        if (!identities || identities->empty()) return ADD_FAILURE() << "no identity", std::string();
        const std::string key = crypto::random_token();
        for (std::uint64_t generation : {1u, 2u}) {
            compose::ComposeDraft draft;
            draft.subject = subject;
            draft.body = "save " + std::to_string(generation);
            draft.save_key = key;
            draft.save_generation = generation;
            EXPECT_TRUE(jmap::save_draft(*client, draft, roles.at("drafts"), identities->front()));
        }
        return key;
    }
};

TEST_F(CyrusComposerCopiesAtTheNextSignIn, CopiesAQuitAndAKillLeftAreFoundAtTheNextSignIn) {
    const std::string quit_subject = unique_subject("Quit with saves lost");
    const std::string kill_subject = unique_subject("Killed while saving");
    mount();
    const std::string quit_key = quit_with_save_answers_lost(quit_subject);
    const std::string kill_key = kill_during_a_stalled_save(kill_subject);
    const auto quit_copies = saved_under(*client, roles.at("drafts"), quit_key);
    const auto kill_copies = saved_under(*client, roles.at("drafts"), kill_key);
    for (const auto* copies : {&quit_copies, &kill_copies}) made.insert(made.end(), copies->begin(), copies->end());
    ASSERT_GE(quit_copies.size(), 4u) << "each lost answer left a copy";
    ASSERT_EQ(kill_copies.size(), 2u);

    // The next start: a new workspace signed in, whose search for copies ends on its worker.
    auto next = sign_in("bob@example.test", "bob-pass");
    ASSERT_TRUE(next);
    client = next;
    mount();
    EXPECT_TRUE(test::wait_until([&] {
        return saved_under(*client, roles.at("drafts"), quit_key).size() == 1 &&
               saved_under(*client, roles.at("drafts"), kill_key).size() == 1;
    })) << "one copy of each draft";
    for (auto [subject, newest] : {std::pair{quit_subject, "and the last"}, {kill_subject, "save 2"}}) {
        const auto drafts = with_subject(*client, roles.at("drafts"), subject);
        ASSERT_EQ(drafts.size(), 1u) << subject;
        EXPECT_NE(body_of(drafts[0], "textBody").find(newest), std::string::npos) << "the newest copy stays";
    }
}

}  // namespace
}  // namespace velmor::ui
