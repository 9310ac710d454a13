// The web reader inside a headless workspace over the fake server and the fake WebMail: an
// opened conversation becomes a page of the reader's view, its bodies arrive once the page is
// ready (WebMail's renderings when connected, at most three asked at a time), the images of
// one message load on request, and the native view shows only while the reader does.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "mail_web.h"
#include "support/downloads.h"
#include "support/fake_webmail.h"
#include "support/ui/mounted_workspace.h"
#include "platform/json.h"
#include "ui/workspace/reading_view.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;
namespace kt = kit::test;

const std::string origin(mail_web::reader_origin);

std::string set_body_of(const std::string& id) { return "window.__setBody && window.__setBody(\"" + id + "\""; }

test::FakeEmail html_mail(std::string id, int minute, std::string html) {
    test::FakeEmail e;
    e.id = std::move(id);
    e.thread_id = "T";
    e.mailbox_ids = {"inbox"};
    e.keywords = {"$seen"};
    e.received_at = fmt::format("2025-01-01T10:{:02}:00Z", minute);
    e.subject = "Plans";
    const bj::array text{bj::object{{"partId", "1"}, {"blobId", "P1" + e.id}, {"type", "text/plain"}}};
    const bj::array rich{bj::object{{"partId", "2"}, {"blobId", "P2" + e.id}, {"type", "text/html"}}};
    e.extra = {{"textBody", text},
               {"htmlBody", rich},
               {"attachments", bj::array{}},
               {"bodyValues", bj::object{{"1", bj::object{{"value", "text of " + e.id}, {"isTruncated", false}}},
                                         {"2", bj::object{{"value", html}, {"isTruncated", false}}}}}};
    return e;
}

class WebReaderInWorkspace : public test::MountedWorkspace {
protected:
    void SetUp() override {
        test::FakeMailbox inbox;
        inbox.id = "inbox", inbox.name = "Inbox", inbox.role = "inbox";
        server.add_mailbox(inbox);
    }
    void add_messages(int count, const std::string& html = "<p>hello</p>") {
        for (int i = 0; i < count; ++i) server.add_email(html_mail(fmt::format("m{}", i), i, html));
    }
    void connect_webmail() {
        webmail.add_account("me@example.com", {.password = "pw"});
        act([&](Workspace& w, auto&) {
            w.webmail.client = std::make_shared<const dovrel::WebmailClient>(dovrel::WebmailClient{
                webmail.base(), webmail.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()});
        });
    }
    void open() {
        act([](Workspace& w, auto& cx) { w.open_conversation("T", cx); });
        settle();
    }
    kt::FakeWebView* view() { return kt::fake_web_view(*window, "reader-web-view"); }
    void post(const std::string& message) {
        view()->post_message(message);
        loop.drain();
        kit.run_until_idle();
    }
    // The body scripts the page ran, by message id, in order.
    std::vector<std::string> bodies_set() {
        std::vector<std::string> ids;
        for (const auto& script : view()->scripts())
            for (const auto& m : state().reading.conversation->messages)
                if (script.starts_with(set_body_of(m.id()))) ids.push_back(m.id());
        return ids;
    }
    test::FakeWebmail webmail;
};

TEST_F(WebReaderInWorkspace, AnOpenedConversationIsAPageOfTheReaderShownOnlyWhileTheReaderIs) {
    add_messages(2);
    test::FakeEmail other = html_mail("u0", 9, "<p>other</p>");
    other.thread_id = "U";
    server.add_email(other);
    mount();
    settle();
    EXPECT_FALSE(state().reading.web_reader) << "the reader is made with the first conversation";
    act([](Workspace& w, auto& cx) { w.open_conversation("T", cx); });
    ASSERT_TRUE(state().reading.web_reader) << "made at the click, beside the fetch";
    EXPECT_FALSE(state().reading.conversation);
    EXPECT_FALSE(state().reading.web_reader->visible());
    settle();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->navigations(), (std::vector<std::string>{origin + "/page/0", origin + "/page/1"}));
    const auto page = view()->request(origin + "/page/1").answer();
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("m0"), std::string::npos);
    EXPECT_NE(page->body.find("m1"), std::string::npos);
    // Shown with its conversation, so that the engine lays the page out at the reader's size, but
    // unseen and out of reach until the page is ready: drawn once, with its page, not blank first.
    auto seen_and_reached = [&] {
        const kit::Element* shown = kt::find(window->tree(), "reader-web-view");
        if (!shown) return std::pair(-1.0f, false);
        return std::pair(shown->style().opacity, !(shown->extras() && shown->extras()->disabled));
    };
    EXPECT_TRUE(state().reading.web_reader->visible());
    EXPECT_EQ(seen_and_reached(), std::pair(0.0f, false));
    post(R"({"t":"ready","page":1})");
    EXPECT_TRUE(state().reading.web_reader->visible());
    EXPECT_EQ(seen_and_reached(), std::pair(1.0f, true));

    act([](Workspace& w, auto& cx) {
        w.reading.pane = ReaderPane::Settings;
        cx.notify();
    });
    EXPECT_FALSE(state().reading.web_reader->visible());
    act([](Workspace& w, auto& cx) {
        w.reading.pane = ReaderPane::Reader;
        cx.notify();
    });
    EXPECT_TRUE(state().reading.web_reader->visible());
    act([](Workspace& w, auto& cx) { w.set_visible(false, cx); });
    EXPECT_FALSE(state().reading.web_reader->visible());
    EXPECT_EQ(state().reading.web_reader->shared()->part_cache_epoch, 1u);
    act([](Workspace& w, auto& cx) { w.set_visible(true, cx); });
    act([](Workspace& w, auto& cx) { w.close_reader(cx); });
    EXPECT_FALSE(state().reading.web_reader->visible());
    EXPECT_EQ(state().reading.web_reader->shared()->part_cache_epoch, 2u);

    // The next conversation's page replaces the one shown, which stays until the engine draws it.
    act([](Workspace& w, auto& cx) { w.open_conversation("U", cx); });
    settle();
    EXPECT_EQ(view()->navigations().back(), origin + "/page/2");
    EXPECT_TRUE(state().reading.web_reader->visible());
}

// While the next conversation loads, the reader shown stays in place until the new page is
// ready, so the pane changes once; a load that takes too long shows the waiting pane instead.
TEST_F(WebReaderInWorkspace, TheReaderShownStaysUntilTheNextConversationsPageIsReady) {
    add_messages(2);
    test::FakeEmail other = html_mail("u0", 9, "<p>other</p>");
    other.thread_id = "U";
    other.subject = "Other plans";
    server.add_email(other);
    mount();
    settle();
    open();
    // While the reader is kept its tree names no web view: the page's messages go to it directly.
    kt::FakeWebView* page_view = view();
    ASSERT_NE(page_view, nullptr);
    auto ready = [&](int page) {
        page_view->post_message(fmt::format(R"({{"t":"ready","page":{}}})", page));
        loop.drain();
        kit.run_until_idle();
    };
    ready(1);
    auto kept = [&] {
        const kit::Element* reader = kt::find(window->tree(), "reader");
        return reader && reader->extras() && reader->extras()->keep_shown;
    };
    ASSERT_EQ(kt::text(window->tree(), "reader-title"), "Plans");
    EXPECT_FALSE(kept());

    act([](Workspace& w, auto& cx) { w.open_conversation("U", cx); });
    EXPECT_TRUE(kept());
    EXPECT_TRUE(state().reading.web_reader->visible()) << "the page shown stays on screen";
    settle();
    ASSERT_TRUE(state().reading.conversation);
    EXPECT_TRUE(kept()) << "the new page is not ready yet";
    ready(2);
    EXPECT_FALSE(kept());
    EXPECT_EQ(kt::text(window->tree(), "reader-title"), "Other plans");

    act([](Workspace& w, auto& cx) { w.open_conversation("T", cx); });
    EXPECT_TRUE(kept());
    kit.advance(workspace::keep_shown_limit);
    EXPECT_FALSE(kept());
    EXPECT_TRUE(kt::find(window->tree(), "reader-empty")) << kt::dump(window->tree());
    settle();
    ready(3);
    EXPECT_EQ(kt::text(window->tree(), "reader-title"), "Plans");
}

// Messages that join the open conversation go into the page already shown, each before the
// message it precedes (the newest last), through the page's own script: no new page is loaded,
// so the page keeps its open articles and its scroll position.
TEST_F(WebReaderInWorkspace, MessagesThatJoinTheConversationAreAddedToThePageShown) {
    for (auto [id, minute] : {std::pair{"m0", 0}, {"m2", 2}, {"m4", 4}})
        server.add_email(html_mail(id, minute, "<p>hi</p>"));
    mount();
    settle();
    open();
    post(R"({"t":"ready","page":1})");
    const auto navigations = view()->navigations();
    server.add_email(html_mail("reply", 6, "<p>my reply</p>"));
    server.add_email(html_mail("mid", 3, "<p>late arrival</p>"));
    act([](Workspace& w, auto& cx) { w.refresh(cx); });
    settle();

    EXPECT_EQ(view()->navigations(), navigations) << "the page is not rebuilt";
    std::vector<std::pair<std::string, std::string>> added;  // article id, the script's end
    for (const auto& script : view()->scripts()) {
        if (!script.starts_with("window.__addArticle && window.__addArticle(\"<article data-id=\\\"")) continue;
        const auto id_start = script.find("data-id=\\\"") + 10;
        added.emplace_back(script.substr(id_start, script.find('\\', id_start) - id_start),
                           script.substr(script.rfind(", ")));
    }
    EXPECT_EQ(added, (std::vector<std::pair<std::string, std::string>>{{"mid", ", \"m4\")"}, {"reply", ", null)"}}));
    EXPECT_NE(view()->scripts().back().find("my reply"), std::string::npos);
    ASSERT_EQ(state().reading.conversation->messages.size(), 5u);
    EXPECT_TRUE(state().reading.expanded.contains("reply"));
    EXPECT_FALSE(state().reading.expanded.contains("mid")) << "read mail that is not the newest joins closed";
}

// Printing is the web view's: without the web reader it is refused with a toast, with it the
// More menu offers it and the view prints; a print that fails says so with the same toast.
TEST_F(WebReaderInWorkspace, PrintAsksTheWebViewAndIsRefusedWithoutIt) {
    add_messages(1);
    mount();
    settle();
    act([](Workspace& w, auto& cx) { workspace::print_message(w, cx); });
    ASSERT_FALSE(window->toasts().empty());
    EXPECT_EQ(window->toasts().back().text, i18n::pane_texts(*texts).print_unavailable);

    open();
    ASSERT_TRUE(kt::click(*window, "reader-more"));
    kit.run_until_idle();
    ASSERT_TRUE(kt::click(*window, "more-print"));
    kit.run_until_idle();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->calls().back(), "print");
    view()->finish_print({});
    EXPECT_EQ(window->toasts().size(), 1u) << "a finished print says nothing";

    ASSERT_TRUE(kt::click(*window, "reader-more"));
    kit.run_until_idle();
    ASSERT_TRUE(kt::click(*window, "more-print"));
    kit.run_until_idle();
    view()->finish_print(std::unexpected(std::string("no printer")));
    ASSERT_EQ(window->toasts().size(), 2u);
    EXPECT_EQ(window->toasts().back().text, i18n::pane_texts(*texts).print_unavailable);
}

TEST_F(WebReaderInWorkspace, LoadImagesDeliversThatMessagesBodyWithRemoteContentOnceThePageIsReady) {
    add_messages(3, R"(<p>news<img src="https://track.example/p.gif"></p>)");
    mount();
    settle();
    act([](Workspace& w, auto&) { w.settings.remote_images_ask = true; });
    open();
    ASSERT_NE(view(), nullptr);
    EXPECT_TRUE(view()->scripts().empty());
    post(R"({"t":"images","id":"m1"})");
    settle();
    EXPECT_TRUE(state().reading.images_allowed.contains("m1"));
    EXPECT_TRUE(view()->scripts().empty()) << "the body waits for the page";
    post(R"({"t":"ready","page":1})");
    EXPECT_EQ(bodies_set(), std::vector<std::string>{"m1"});
    EXPECT_NE(view()->scripts().back().find(origin + "/remote/m1?u="), std::string::npos);
    {
        std::lock_guard lock(state().reading.web_reader->shared()->mutex);
        EXPECT_EQ(state().reading.web_reader->shared()->remote_served, std::set<std::string>{"m1"});
    }
    // A ready of an older page, or an id that is not loaded, changes nothing more.
    post(R"({"t":"ready","page":0})");
    post(R"({"t":"images","id":"elsewhere"})");
    settle();
    EXPECT_EQ(bodies_set(), std::vector<std::string>{"m1"});
    EXPECT_TRUE(state().reading.images_allowed.contains("elsewhere"));
}

// The open brings only the open articles' bodies; a closed one's is fetched when the page asks
// for it, and the rest once the page is ready and its first frames have passed.
TEST_F(WebReaderInWorkspace, AClosedArticlesBodyIsFetchedWhenThePageAsksForItAndTheRestOnceThePageIsReady) {
    add_messages(4, "<p>hello</p>");
    mount();
    settle();
    open();
    ASSERT_NE(view(), nullptr);
    const auto page = view()->request(origin + "/page/1").answer();
    ASSERT_TRUE(page);
    std::size_t held = 0;
    for (auto at = page->body.find(" data-held>"); at != std::string::npos; at = page->body.find(" data-held>", at + 1))
        ++held;
    EXPECT_EQ(held, 3u) << "m0 to m2 are read and not the last";
    auto bodies_asked = [&](std::size_t from) {
        std::vector<std::vector<std::string>> asked;
        const auto calls = server.api_calls();
        for (std::size_t i = from; i < calls.size(); ++i)
            for (const auto& call : calls[i])
                if (call.as_array()[1].as_object().contains("fetchHTMLBodyValues"))
                    asked.push_back(model::collect_json_strings(json::array_member(call.as_array()[1], "ids")));
        return asked;
    };
    EXPECT_EQ(bodies_asked(0), (std::vector<std::vector<std::string>>{{"m3"}}));
    const auto opened = server.api_requests().size();

    post(R"({"t":"ready","page":1})");
    // A fetched body goes into the page alone: a render of the window would draw frames of its
    // own over the page's.
    const auto renders = window->renders();
    post(R"({"t":"body","id":"m0"})");
    post(R"({"t":"body","id":"elsewhere"})");
    EXPECT_TRUE(bodies_set().empty()) << "m0's body is on its way";
    settle();
    EXPECT_EQ(bodies_set(), std::vector<std::string>{"m0"});
    EXPECT_NE(view()->scripts().back().find("hello"), std::string::npos);
    EXPECT_EQ(bodies_asked(opened), (std::vector<std::vector<std::string>>{{"m0"}}));

    // The rest follows in the background, in the batch the open left out; nothing is set into
    // the page until its article opens.
    kit.advance(workspace::held_bodies_delay);
    settle();
    EXPECT_EQ(bodies_asked(opened), (std::vector<std::vector<std::string>>{{"m0"}, {"m0", "m1", "m2"}}));
    for (const auto& m : state().reading.conversation->messages) EXPECT_FALSE(m.body_held) << m.id();
    EXPECT_EQ(bodies_set(), std::vector<std::string>{"m0"});
    EXPECT_EQ(window->renders(), renders);
    const auto filled = server.api_requests().size();
    post(R"({"t":"body","id":"m1"})");
    EXPECT_EQ(bodies_set(), (std::vector<std::string>{"m0", "m1"}));
    EXPECT_EQ(server.api_requests().size(), filled);
}

// A held body that cannot be fetched is told; the article is answered by the background fetch.
TEST_F(WebReaderInWorkspace, AHeldBodyThatCannotBeFetchedIsToldAndComesWithTheRest) {
    add_messages(3, "<p>hello</p>");
    mount();
    settle();
    open();
    post(R"({"t":"ready","page":1})");
    server.queue_api_answer(test::Answer::text(503, "down"));
    post(R"({"t":"body","id":"m0"})");
    settle();
    EXPECT_EQ(window->toasts().size(), 1u);
    EXPECT_TRUE(bodies_set().empty());
    kit.advance(workspace::held_bodies_delay);
    settle();
    EXPECT_EQ(bodies_set(), std::vector<std::string>{"m0"});
}

TEST_F(WebReaderInWorkspace, WithWebMailEveryHtmlBodyIsReplacedByItsRenderingAtMostThreeAskedAtATime) {
    add_messages(6);
    std::atomic<int> running{0}, most{0};
    std::mutex order_mutex;
    std::vector<std::string> order;
    webmail.server().on("GET", "/api/webmail/message", [&](const test::RecordedRequest& request) {
        {
            std::lock_guard lock(order_mutex);
            order.push_back(test::FakeWebmail::query_value(request, "id").value_or(""));
        }
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const std::string id = test::FakeWebmail::query_value(request, "id").value_or("");
        --running;
        return test::Answer::json(bj::serialize(bj::object{{"htmlDocument", "<p>rendered " + id + "</p>"}}));
    });
    mount();
    settle();
    connect_webmail();
    open();
    run_until([&] { return webmail.requests("GET", "message").size() >= 6 && running == 0; });
    settle();
    EXPECT_EQ(most.load(), 3);
    std::vector<std::string> asked;
    for (const auto& r : webmail.requests("GET", "message"))
        asked.push_back(test::FakeWebmail::query_value(r, "id").value_or(""));
    EXPECT_EQ(asked.size(), 6u);
    {
        std::lock_guard lock(order_mutex);
        ASSERT_EQ(order.size(), 6u);
        // The open message and then the newest are asked first.
        EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 3), (std::set<std::string>{"m5", "m4", "m3"}));
    }
    post(R"({"t":"ready","page":1})");
    auto ids = bodies_set();
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5"}));
    for (const auto& script : view()->scripts()) EXPECT_NE(script.find("rendered"), std::string::npos);
}

// A delivery lets go of what it holds once it stops: after 50 conversations and a sign-out,
// nothing holds WebMail's client (its session and connections) any more.
TEST_F(WebReaderInWorkspace, NoBodyDeliveryOutlivesItsWorkNorKeepsWebMailAfterSignOut) {
    constexpr int conversations = 50;
    for (int i = 0; i < conversations; ++i) {
        auto e = html_mail(fmt::format("c{}", i), i, "<p>x</p>");
        e.thread_id = fmt::format("T{}", i);
        server.add_email(e);
    }
    mount();
    settle();
    connect_webmail();
    std::weak_ptr<const dovrel::WebmailClient> client;
    act([&](Workspace& w, auto&) { client = w.webmail.client; });
    for (int i = 0; i < conversations; ++i) {
        act([i](Workspace& w, auto& cx) { w.open_conversation(fmt::format("T{}", i), cx); });
        settle();
    }
    run_until([&] { return webmail.requests("GET", "message").size() >= std::size_t{conversations}; });
    settle();
    act([](Workspace& w, auto& cx) { w.sign_out(cx); });
    settle();
    EXPECT_TRUE(client.expired()) << client.use_count() << " holders of WebMail's client are left";
}

TEST_F(WebReaderInWorkspace, SwitchingConversationsDropsTheBodiesOfTheOldOne) {
    add_messages(2);
    server.add_email([] {
        auto other = html_mail("u0", 30, "<p>other</p>");
        other.thread_id = "U";
        return other;
    }());
    std::atomic<bool> release{false};
    webmail.server().on("GET", "/api/webmail/message", [&](const test::RecordedRequest&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return test::Answer::json(R"({"htmlDocument":"<p>late</p>"})");
    });
    mount();
    settle();
    connect_webmail();
    act([](Workspace& w, auto& cx) { w.open_conversation("T", cx); });
    run_until([&] { return state().reading.conversation.has_value(); });
    act([](Workspace& w, auto& cx) { w.open_conversation("U", cx); });
    release = true;
    settle();
    // The old conversation's bodies may or may not have been asked for before it was left.
    run_until([&] {
        return std::ranges::any_of(webmail.requests("GET", "message"), [](const test::RecordedRequest& r) {
            return test::FakeWebmail::query_value(r, "id") == "u0";
        });
    });
    settle();
    post(R"({"t":"ready","page":2})");
    for (const auto& script : view()->scripts()) EXPECT_TRUE(script.starts_with(set_body_of("u0"))) << script;
    EXPECT_FALSE(view()->scripts().empty());
}

TEST_F(WebReaderInWorkspace, ALateResultThatNoLongerFitsTheUsersChoiceIsDroppedOrMadeAgainLocally) {
    add_messages(2, R"(<p>news<img src="https://track.example/p.gif"></p>)");
    mount();
    settle();
    open();
    post(R"({"t":"ready","page":1})");
    auto prepared = [](std::string id, std::string images) {
        return mail_web::PreparedBody{id, set_body_of(id) + ",\"webmail\")", std::move(images), images != "0"};
    };
    act([&](Workspace& w, auto&) {
        w.reading.images_allowed.insert("m0");
        workspace::apply_prepared_body(w, prepared("m0", "auto"), false);  // asked before the user allowed its images
        workspace::apply_prepared_body(w, prepared("m1", "1"), false);  // asked "1" for a message never allowed
        workspace::apply_prepared_body(w, prepared("gone", "auto"), false);
    });
    EXPECT_TRUE(view()->scripts().empty());
    act([&](Workspace& w, auto&) { workspace::apply_prepared_body(w, prepared("m0", "1"), false); });
    ASSERT_EQ(view()->scripts().size(), 1u);
    EXPECT_EQ(view()->scripts().back(), set_body_of("m0") + ",\"webmail\")");
    // Asked "auto" but the user now asks first: prepared again here, remote content held back.
    act([&](Workspace& w, auto&) {
        w.settings.remote_images_ask = true;
        workspace::apply_prepared_body(w, prepared("m1", "auto"), false);
    });
    ASSERT_EQ(view()->scripts().size(), 2u);
    EXPECT_TRUE(view()->scripts().back().starts_with(set_body_of("m1")));
    EXPECT_TRUE(view()->scripts().back().ends_with(", true, false, false)")) << "blocked, without remote content";
    std::lock_guard lock(state().reading.web_reader->shared()->mutex);
    EXPECT_EQ(state().reading.web_reader->shared()->remote_served, std::set<std::string>{"m0"});
}

TEST_F(WebReaderInWorkspace, UnreachableWebMailLeavesEveryBodyToTheMessagesOwnHtml) {
    add_messages(4, "<p>own html</p>");
    mount();
    settle();
    act([&](Workspace& w, auto&) {
        w.webmail.client = std::make_shared<const dovrel::WebmailClient>(
            dovrel::WebmailClient{*url::parse("http://127.0.0.1:9/"), "token", "mbx-1", {}, dovrel::signin_agent()});
    });
    open();
    post(R"({"t":"ready","page":1})");
    auto ids = bodies_set();
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"m0", "m1", "m2", "m3"}));
    for (const auto& script : view()->scripts()) EXPECT_NE(script.find("own html"), std::string::npos);
}

TEST_F(WebReaderInWorkspace, ADownloadFromThePageSavesThatAttachmentAndAFocusTakesTheWindowFocus) {
    test::DownloadsFolder downloads;
    std::vector<std::filesystem::path> revealed;
    workspace::reading_platform().reveal = [&](std::filesystem::path p) { revealed.push_back(std::move(p)); };
    server.add_blob("B1", "one");
    server.add_blob("B2", "two");
    auto e = html_mail("m0", 0, "<p>files</p>");
    e.extra["attachments"] = bj::array{
        bj::object{{"partId", "3"}, {"blobId", "B1"}, {"type", "text/plain"}, {"name", "one.txt"}, {"size", 3}},
        bj::object{{"partId", "4"}, {"blobId", "B2"}, {"type", "text/plain"}, {"name", "two.txt"}, {"size", 3}}};
    server.add_email(e);
    mount();
    settle();
    open();
    post(R"({"t":"download","id":"m0","index":2})");
    post(R"({"t":"download","id":"nowhere","index":0})");
    post(R"({"t":"download","id":"m0","index":1})");
    settle();
    run_until([&] { return !revealed.empty(); });
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{downloads.path() / "two.txt"});
    workspace::reading_platform() = {};

    act([](Workspace& w, auto& cx) { cx.focus(w.list.search_input.read().focus_handle()); });
    post(R"({"t":"focus"})");
    EXPECT_TRUE(window->is_focused(state().focus_handle));
}

}  // namespace
}  // namespace velmor::ui
