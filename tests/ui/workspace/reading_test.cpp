// The reader of a headless workspace over the fake server: opening conversations of every
// size, the unread mark, paging earlier messages in, loading whole bodies, late results,
// failures in both languages, the Drafts road, and saved files.
#include "ui/workspace/reading.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/json.h"
#include "support/downloads.h"
#include "support/printers.h"
#include "support/ui/mounted_workspace.h"
#include "ui/kit/web_view.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;
using Ids = std::vector<std::string>;

// A message with a plain-text body; `minute` orders its thread.
test::FakeEmail mail(std::string id, std::string thread, int minute, std::set<std::string> keywords = {"$seen"},
                     bool cut = false) {
    // The minute becomes the timestamp by integer division: 1500 is 1500 / 1440 = 1 day on, hour
    // 1500 / 60 % 24 = 1 and minute 0, so 2025-01-02T01:00:00Z. Callers give a thread's messages
    // growing minutes, so that the index in the id follows the age.
    test::FakeEmail e;
    e.id = std::move(id);
    e.thread_id = std::move(thread);
    e.mailbox_ids = {"inbox"};
    e.keywords = std::move(keywords);
    e.received_at = fmt::format("2025-01-0{}T{:02}:{:02}:00Z", 1 + minute / 1440, minute / 60 % 24, minute % 60);
    e.subject = "Subject " + e.thread_id;
    // One text part stands as both textBody and htmlBody, so the message has no separate HTML
    // version. Its partId "1" is also the key in bodyValues; the two must stay equal or the body
    // would not be found. `cut` only sets isTruncated, while the value itself stays the same text.
    const bj::array part{bj::object{{"partId", "1"}, {"blobId", "P" + e.id}, {"type", "text/plain"}}};
    e.extra = {{"textBody", part},
               {"htmlBody", part},
               {"attachments", bj::array{}},
               {"bodyValues", bj::object{{"1", bj::object{{"value", "Body of " + e.id}, {"isTruncated", cut}}}}}};
    return e;
}

// The range is half open: numbered("L", 150, 250) gives the hundred ids L-150 to L-249, oldest
// first, the order in which loaded() is expected to list them.
Ids numbered(const std::string& thread, int from, int to) {
    Ids ids;
    for (int i = from; i < to; ++i) ids.push_back(fmt::format("{}-{}", thread, i));
    return ids;
}

// Tests put mail on the fake server, call start() to mount the workspace over it, then open() a
// thread and compare state() with what the server was asked. Request counts are taken as
// differences from a size noted just before the step, since mounting makes requests of its own.
class Reader : public test::MountedWorkspace {
protected:
    // Nothing is mounted here, so that a test can first add its threads, replace the web ports or
    // choose a language. The mailbox id "inbox" must stay the one mail() files its messages under.
    void SetUp() override {
        server.add_mailboxes({{"inbox", "Inbox", "inbox"}, {"drafts", "Drafts", "drafts"}});
        workspace::reading_platform().reveal = [this](std::filesystem::path p) { revealed.push_back(std::move(p)); };
    }
    // The hook captures this fixture and lives in state that outlasts it, so it is put back to the
    // default before the fixture goes; otherwise a later save would call into a destroyed object.
    void TearDown() override { workspace::reading_platform() = {}; }

    // A thread "{thread}-0" (oldest) … "{thread}-{count-1}", newest first in the list.
    void add_thread(const std::string& thread, int count, int first_minute = 0) {
        // `first_minute` sets one thread apart from another: add_thread("B", 2, 100) dates B-0 at
        // 01:40 and B-1 at 01:41, later than three messages of a thread A that starts at minute 0.
        for (int i = 0; i < count; ++i)
            server.add_email(mail(fmt::format("{}-{}", thread, i), thread, first_minute + i));
    }
    // May be called again in one test, as the tests of both languages do. The mail on the server
    // and the `revealed` list carry over into the second round.
    void start(const i18n::Texts& language = i18n::english_texts) {
        texts = &language;
        mount();
        settle();
    }
    // Returns once the work has settled. Tests that look at the state between the click and the
    // answer call open_conversation themselves and settle later.
    void open(const std::string& thread) {
        act([&](Workspace& w, auto& cx) { w.open_conversation(thread, cx); });
        settle();
    }
    // Gives an empty list when no conversation is loaded, so a test that cares about the
    // difference also checks `conversation` itself.
    Ids loaded() const {
        Ids ids;
        if (state().reading.conversation)
            for (const auto& m : state().reading.conversation->messages) ids.push_back(m.id());
        return ids;
    }
    // The ids of each Email/get call since request `from`, and its body limit.
    std::vector<std::pair<Ids, std::uint64_t>> email_gets(std::size_t from) const {
        // `from` is a size of api_requests() used as an index into api_calls(), so this relies on
        // both holding one entry per request in the same order. One request can batch several
        // calls, hence the inner loop.
        std::vector<std::pair<Ids, std::uint64_t>> out;
        const auto calls = server.api_calls();
        for (std::size_t i = from; i < calls.size(); ++i)
            for (const auto& call : calls[i]) {
                const auto& c = call.as_array();
                // In JMAP a call is an array of name, arguments and call id. A get that takes its
                // ids from an earlier call in the same request carries "#ids" instead of "ids" and
                // is skipped here, which leaves the gets that name their messages outright.
                if (c[0].as_string() != "Email/get" || !c[1].as_object().contains("ids")) continue;
                // A call that sets no body limit is reported with 0.
                out.emplace_back(model::collect_json_strings(json::array_member(c[1], "ids")),
                                 json::unsigned_member(c[1], "maxBodyValueBytes").value_or(0));
            }
        return out;
    }
    // The thread must be in the list: the iterator is dereferenced without a check against the
    // end.
    const model::MessageSummary& row(const std::string& thread) const {
        return *std::ranges::find(state().list.rows, thread, &model::MessageSummary::thread_id);
    }

    // Paths in the order they were shown, filled by the hook from SetUp().
    std::vector<std::filesystem::path> revealed;
};

// The web reader shows the bodies themselves: its messages come without the text cards' markup.
TEST_F(Reader, OnlyTheTextCardsGetTheDisplayMarkupOfTheMessages) {
    add_thread("W", 2);
    start();
    open("W");
    // Guards the premise: without a web reader the conversation would be read for the cards, and
    // the empty markup below would be the wrong expectation.
    ASSERT_TRUE(state().reading.web_reader);
    ASSERT_EQ(loaded(), numbered("W", 0, 2));
    for (const auto& m : state().reading.conversation->messages) EXPECT_TRUE(m.markdown.view().empty()) << m.id();
}

// When the engine then cannot make the view, the conversation is read again for the cards.
TEST_F(Reader, AConversationReadForAWebViewTheEngineCouldNotMakeIsReadAgainForTheCards) {
    add_thread("W", 2);
    // The factory reports an error instead of a port, which sends the reader down the road to the
    // native cards. It is replaced before start(), so no view can have been made with the working
    // one.
    kit::set_headless_web_ports(
        [](kit::Window&, std::shared_ptr<const kit::WebViewSettings>)
            -> std::expected<std::unique_ptr<kit::WebViewPort>, std::string> { return std::unexpected("no engine"); });
    start();
    const auto before = server.api_requests().size();
    open("W");
    EXPECT_TRUE(state().reading.web_reader_failed);
    // Two requests are the usual cost of an open, one for the messages and one for the open
    // bodies; the third is the second reading, this time with the cards' markup.
    EXPECT_EQ(server.api_requests().size() - before, 3u)
        << "read for the web view (with the bodies it shows open), then again for the cards";
    // W-1 is the newest message and so the one shown open; its card has a body in the window's own
    // tree, which a web view would not put there.
    EXPECT_EQ(kit::test::text(window->tree(), "body-W-1"), "Body of W-1");
}

// One request for the messages, one more for the bodies shown open.
TEST_F(Reader, AConversationOfUpToAHundredOpensInOneRequestAndOneForItsOpenBodies) {
    for (int count : {1, 10, 100}) add_thread(fmt::format("N{}", count), count, count * 200);
    start();
    for (int count : {1, 10, 100}) {
        const std::string thread = fmt::format("N{}", count);
        const auto before = server.api_requests().size();
        open(thread);
        EXPECT_EQ(server.api_requests().size() - before, 2u) << thread;
        // All messages are read, so just the newest is shown open and the body request names it
        // alone: N10-9 for the thread of ten. It is the last get of the open, hence back().
        EXPECT_EQ(email_gets(before).back(),
                  std::pair(Ids{thread + "-" + std::to_string(count - 1)}, jmap::open_body_limit));
        EXPECT_EQ(loaded(), numbered(thread, 0, count));
        EXPECT_EQ(state().reading.conversation->earlier, 0u);
        EXPECT_EQ(state().reading.expanded,
                  (std::unordered_set<std::string>{thread + "-" + std::to_string(count - 1)}));
        // There is an entry for each loaded message, not just for the newest one that the body
        // request named.
        EXPECT_EQ(state().reading.body_texts.size(), std::size_t(count));
        EXPECT_FALSE(state().reading.conversation_loading);
    }
    // Opened again while loaded: nothing is asked, but an open pane gives way to the reader.
    const auto before = server.api_requests().size();
    // N100 is still the loaded conversation from the last round of the loop. The pane is set by
    // hand, to show that the early way out for a loaded thread still switches back to the reader.
    act([](Workspace& w, auto&) { w.reading.pane = ReaderPane::Settings; });
    open("N100");
    EXPECT_EQ(server.api_requests().size(), before);
    EXPECT_EQ(state().reading.pane, ReaderPane::Reader);
}

TEST_F(Reader, UnreadMailIsOpenAndMarkedReadAndTheRowLosesItsMarkAtOnce) {
    for (int i = 0; i < 10; ++i) {
        // U-9 is the newest and would be open anyway; U-2 and U-5 are open purely because they are
        // unread.
        const bool unread = i == 2 || i == 5 || i == 9;
        server.add_email(
            mail(fmt::format("U-{}", i), "U", i, unread ? std::set<std::string>{} : std::set<std::string>{"$seen"}));
    }
    start();
    ASSERT_TRUE(row("U").unread);
    act([](Workspace& w, auto& cx) { w.open_conversation("U", cx); });
    // Stops as soon as the conversation is in, where open() would settle everything. The row has
    // to have lost its mark by this point, without waiting for the rest of the work.
    run_until([&] { return state().reading.conversation.has_value(); });
    EXPECT_FALSE(row("U").unread);
    EXPECT_EQ(state().reading.expanded, (std::unordered_set<std::string>{"U-2", "U-5", "U-9"}));
    settle();

    Ids seen_set;
    // The ids are gathered over all requests, since it does not matter here whether the marks are
    // sent in one Email/set or in several; sorting them afterwards makes the comparison
    // independent of the order. An id marked twice would show up twice and fail.
    for (const auto& calls : server.api_calls())
        for (const auto& call : calls)
            if (call.as_array()[0].as_string() == "Email/set")
                for (const auto& [id, patch] : call.as_array()[1].as_object().at("update").as_object())
                    seen_set.emplace_back(id);
    std::ranges::sort(seen_set);
    EXPECT_EQ(seen_set, (Ids{"U-2", "U-5", "U-9"}));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(server.email(fmt::format("U-{}", i))->keywords.contains("$seen"));
    // The cards still show which messages came in unread.
    EXPECT_TRUE(state().reading.conversation->messages[2].summary.unread);
    // Checked again after settling: the server's answer must not bring the row's mark back, even
    // though the message summaries keep theirs.
    EXPECT_FALSE(row("U").unread);
}

TEST_F(Reader, ALongThreadPagesInAHundredAtATime) {
    // With 250 messages the open takes the newest hundred, L-150 to L-249, and counts the other
    // 150 as earlier.
    add_thread("L", 250);
    start();
    open("L");
    EXPECT_EQ(loaded(), numbered("L", 150, 250));
    EXPECT_EQ(state().reading.conversation->earlier, 150u);
    // The limit grows by a hundred per step and the newest messages up to it are shown: 200
    // reaches back to L-50 and leaves 50. The next step makes it 300 although just 50 were left,
    // so it may exceed the thread's size.
    for (auto [first, earlier, limit] : {std::tuple{50, 50u, 200u}, {0, 0u, 300u}}) {
        act([](Workspace& w, auto& cx) { w.load_earlier_messages(cx); });
        settle();
        EXPECT_EQ(loaded(), numbered("L", first, 250));
        EXPECT_EQ(state().reading.conversation->earlier, earlier);
        EXPECT_EQ(state().reading.message_limit, limit);
    }
    EXPECT_EQ(state().reading.body_texts.size(), 250u);
}

// A message that joins the open conversation (a sent reply, new mail a refresh brings) is
// fetched alone and added to the cards as they stand: the open ones stay open, the scroll stays.
TEST_F(Reader, AMessageThatJoinsTheOpenConversationIsAddedToTheCardsShown) {
    add_thread("J", 4);
    add_thread("K", 1, 100);
    start();
    // Sends the reader to the native cards before the open, because the count label and the card
    // of J-4 are looked up in the window's tree below.
    act([](Workspace& w, auto&) { w.reading.web_reader_failed = true; });
    open("J");
    act([](Workspace& w, auto& cx) {
        // J-1 stands for a card the reader opened by hand, next to J-3, which the open itself
        // showed as the newest. Reading the whole conversation again would lose the first.
        w.reading.expanded.insert("J-1");
        w.reading.scroll.set_offset(40);
        cx.notify();
    });
    ASSERT_EQ(kit::test::text(window->tree(), "message-count"), "4 messages");
    const auto before = server.api_requests().size();
    server.add_email(mail("J-4", "J", 4, {}));
    act([](Workspace& w, auto& cx) { w.refresh(cx); });
    settle();

    EXPECT_EQ(loaded(), numbered("J", 0, 5));
    EXPECT_EQ(state().reading.conversation->earlier, 0u);
    // One get, naming J-4 alone: the four messages already shown are not fetched again.
    EXPECT_EQ(email_gets(before), (std::vector<std::pair<Ids, std::uint64_t>>{{{"J-4"}, jmap::open_body_limit}}));
    EXPECT_EQ(state().reading.expanded, (std::unordered_set<std::string>{"J-1", "J-3", "J-4"}));
    EXPECT_EQ(state().reading.scroll.offset(), 40.0f) << "the scroll position stays";
    EXPECT_EQ(kit::test::text(window->tree(), "message-count"), "5 messages");
    EXPECT_TRUE(kit::test::find(window->tree(), "card-J-4"));
    EXPECT_TRUE(server.email("J-4")->keywords.contains("$seen")) << "new mail read in the reader is marked read";

    // Once in, further refreshes ask for nothing more; another thread's mail joins nothing.
    server.add_email(mail("K-1", "K", 101));
    const auto after = server.api_requests().size();
    act([](Workspace& w, auto& cx) { w.refresh(cx); });
    settle();
    // The refresh may still make requests for the list; what must not occur is a get that names
    // messages.
    EXPECT_TRUE(email_gets(after).empty());
    EXPECT_EQ(loaded(), numbered("J", 0, 5));

    // A reply still being written (a draft of the thread) joins once it is sent, not before.
    auto draft = mail("J-5", "J", 5, {"$draft", "$seen"});
    // mail() files everything under the inbox, so a draft needs both the $draft keyword and this
    // change of mailbox.
    draft.mailbox_ids = {"drafts"};
    server.add_email(draft);
    act([](Workspace& w, auto& cx) { w.refresh(cx); });
    settle();
    EXPECT_EQ(loaded(), numbered("J", 0, 5));
    EXPECT_EQ(state().reading.conversation->earlier, 0u) << "the draft is no earlier message";
}

TEST_F(Reader, LoadAllOfItFetchesOnlyTheCutBodiesAgain) {
    // W-1 and W-3 come back marked as cut, the other three whole. All are read, so only W-4 is
    // open after the start.
    for (int i = 0; i < 5; ++i) server.add_email(mail(fmt::format("W-{}", i), "W", i, {"$seen"}, i == 1 || i == 3));
    start();
    open("W");
    // The read messages' bodies, held at the open, come once the page is ready.
    kit::test::FakeWebView* view = kit::test::fake_web_view(*window, "reader-web-view");
    ASSERT_NE(view, nullptr);
    // The doubled braces are fmt's escape, giving {"t":"ready","page":N}. The page number is taken
    // from the reader itself, so that the message speaks for the page now shown.
    view->post_message(fmt::format(R"({{"t":"ready","page":{}}})", state().reading.web_reader->page()));
    loop.drain();
    kit.run_until_idle();
    // The ready message has been handled by now, so moving the kit's clock by the delay releases
    // the held bodies; settle() then lets their fetch finish.
    kit.advance(workspace::held_bodies_delay);
    settle();
    // Opened by hand, so that the check below can tell cards that were kept from cards opened
    // afresh.
    act([](Workspace& w, auto&) { w.reading.expanded.insert("W-0"); });
    ASSERT_EQ(workspace::collect_truncated_message_ids(state().reading.conversation->messages), (Ids{"W-1", "W-3"}));
    // Noted after the held bodies have come, so that their requests do not count as part of the
    // reload.
    const auto before = server.api_requests().size();
    act([](Workspace& w, auto& cx) { w.load_whole_message(cx); });
    settle();
    // Each cut body is asked for in a call of its own, under the larger limit.
    const std::vector<std::pair<Ids, std::uint64_t>> expected{{{"W-1"}, workspace::whole_body_limit},
                                                              {{"W-3"}, workspace::whole_body_limit}};
    EXPECT_EQ(email_gets(before), expected);
    EXPECT_EQ(loaded(), numbered("W", 0, 5));
    EXPECT_EQ(state().reading.expanded, (std::unordered_set<std::string>{"W-0", "W-4"}));
    EXPECT_EQ(state().reading.body_limit, workspace::whole_body_limit);
    // Just the body limit has gone up; the number of messages shown is a separate limit and keeps
    // its first value.
    EXPECT_EQ(state().reading.message_limit, jmap::thread_window);
}

TEST_F(Reader, ALateResultIsNeverApplied) {
    add_thread("A", 3);
    add_thread("B", 2, 100);
    start();
    // Both steps share one act(), so no answer can come in between; settle() then gives the answer
    // for A its chance to arrive after the close.
    act([](Workspace& w, auto& cx) {
        w.open_conversation("A", cx);
        w.close_reader(cx);
        EXPECT_FALSE(w.reading.conversation_loading);
    });
    settle();
    EXPECT_FALSE(state().reading.conversation);
    // Closing drops the loading, not the choice: the thread stays selected although nothing is
    // shown for it.
    EXPECT_EQ(state().reading.open_thread, "A");

    // B is opened before A can be answered. Whatever still comes for A must neither replace B's
    // messages nor leave the loading flag set.
    act([](Workspace& w, auto& cx) {
        w.open_conversation("A", cx);
        w.open_conversation("B", cx);
    });
    settle();
    EXPECT_EQ(loaded(), (Ids{"B-0", "B-1"}));
    EXPECT_FALSE(state().reading.conversation_loading);
}

TEST_F(Reader, FailuresShowTheirTextInBothLanguagesAndKeepWhatARetryNeeds) {
    // A thread of 150 is larger than the first window of a hundred, which leaves a page of fifty
    // for load_earlier_messages() to fail on.
    add_thread("F", 150);
    for (const i18n::Texts* language : {&i18n::english_texts, &i18n::chinese_texts}) {
        SCOPED_TRACE(i18n::english(*language) ? "English" : "Chinese");
        start(*language);
        // No thread of this id was added, so the server itself refuses it. The id stays in
        // open_thread even so.
        open("gone");
        EXPECT_EQ(toasts().back(), language->error_refused);
        EXPECT_FALSE(state().reading.conversation);
        EXPECT_EQ(state().reading.open_thread, "gone");

        // The queued answer serves one request, so the first open fails and the one after it
        // succeeds. That second open also shows that a selected thread without a loaded
        // conversation is asked for again.
        server.queue_api_answer(test::Answer::text(503, "busy"));
        open("F");
        EXPECT_EQ(toasts().back(), language->error_unavailable);
        EXPECT_FALSE(state().reading.conversation);
        open("F");
        ASSERT_EQ(loaded().size(), 100u);

        server.queue_api_answer(test::Answer::text(503, "busy"));
        act([](Workspace& w, auto& cx) { w.load_earlier_messages(cx); });
        settle();
        EXPECT_EQ(toasts().back(), language->error_unavailable);
        // The limit must not keep the step of a failed page. Had it stayed at 200, the retry would
        // ask for 300 instead of the page that failed.
        EXPECT_EQ(state().reading.message_limit, jmap::thread_window);
        EXPECT_EQ(loaded().size(), 100u);
        act([](Workspace& w, auto& cx) { w.load_earlier_messages(cx); });
        settle();
        EXPECT_EQ(loaded().size(), 150u);
    }
}

TEST_F(Reader, InDraftsAClickOpensTheDraftInTheComposerEveryTime) {
    test::FakeEmail draft = mail("D-0", "D", 1, {"$draft", "$seen"});
    draft.mailbox_ids = {"drafts"};
    draft.subject = "Half written";
    server.add_email(draft);
    // Lies in the Drafts folder without the $draft keyword, which tells the two cases apart: the
    // folder alone does not make a message a draft.
    test::FakeEmail sent_away = mail("X-0", "X", 2, {"$seen"});
    sent_away.mailbox_ids = {"drafts"};
    server.add_email(sent_away);
    start();
    act([](Workspace& w, auto& cx) { w.open_folder("drafts", cx); });
    settle();
    for (int click = 0; click < 2; ++click) {
        act([](Workspace& w, auto& cx) {
            // The composer of the round before is dropped, so the second click has to open a new
            // one; a leftover would satisfy the check below.
            w.windows.composer.reset();
            w.open_conversation("D", cx);
        });
        settle();
        ASSERT_TRUE(state().windows.composer) << click;
        EXPECT_EQ(state().windows.composer->view.read().to_draft().subject, "Half written");
        EXPECT_FALSE(state().reading.conversation);
    }
    open("X");
    EXPECT_EQ(toasts().back(), i18n::english_texts.not_a_draft);

    // With a search the same conversation is read.
    act([](Workspace& w, auto& cx) {
        w.windows.composer.reset();
        // The folder is still Drafts. Typed search text alone turns the click from writing to
        // reading.
        w.list.search = "Half";
        w.open_conversation("D", cx);
    });
    settle();
    EXPECT_EQ(loaded(), (Ids{"D-0"}));
    EXPECT_FALSE(state().windows.composer);
}

TEST_F(Reader, TheSourceAppliesOnlyWhileItsPaneShowsItsMessage) {
    test::FakeEmail source = mail("R-0", "R", 1);
    // `extra` adds to the fields of the fake message; this blobId names the raw source, which is
    // stored on the server under the same id in the next lines.
    source.extra["blobId"] = "raw-R-0";
    server.add_email(source);
    server.add_blob("raw-R-0", "Subject: Subject R\r\n\r\nBody");
    add_thread("Q", 1, 10);
    start();
    open("R");
    act([](Workspace& w, auto& cx) { workspace::show_original(w, cx); });
    // The pane switches at once, before the source has been fetched.
    EXPECT_EQ(state().reading.pane, ReaderPane::Source);
    settle();
    ASSERT_TRUE(state().reading.source);
    EXPECT_EQ(*state().reading.source->raw, "Subject: Subject R\r\n\r\nBody");

    // Another conversation closes the pane; a source that arrives later closes it too.
    open("Q");
    EXPECT_EQ(state().reading.pane, ReaderPane::Reader);
    EXPECT_FALSE(state().reading.source);
    // The late failure is for R-0 while Q is open. The pane waits for a message no longer shown,
    // so it closes, and without a toast, since the failure concerns nothing on the screen.
    act([](Workspace& w, auto&) { w.reading.pane = ReaderPane::Source; });
    act([&](Workspace& w, auto& cx) {
        workspace::apply_loaded_source(w, std::unexpected(jmap::JmapError::unavailable("x")), "R-0", *window, cx);
    });
    EXPECT_EQ(state().reading.pane, ReaderPane::Reader);
    EXPECT_TRUE(toasts().empty());
    // The reverse case: the message is the open one, but the pane now shows something else. The
    // result must leave that pane alone.
    act([](Workspace& w, auto&) { w.reading.pane = ReaderPane::Settings; });
    act([&](Workspace& w, auto& cx) {
        workspace::apply_loaded_source(w, std::unexpected(jmap::JmapError::unavailable("x")), "Q-0", *window, cx);
    });
    EXPECT_EQ(state().reading.pane, ReaderPane::Settings);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Reader, SavedFilesAreToastedAndShownAndNeverOverwritten) {
    test::DownloadsFolder downloads;
    server.add_blob("B1", "%PDF");
    add_thread("S", 1);
    model::Attachment report;
    report.blob_id = "B1", report.name = "report.pdf", report.type = "application/pdf";
    for (const i18n::Texts* language : {&i18n::english_texts, &i18n::chinese_texts}) {
        start(*language);
        act([&](Workspace& w, auto& cx) { workspace::save_attachment(w, report, cx); });
        settle();
        run_until([&] { return !revealed.empty(); });
        const auto saved = revealed.back();
        const std::string shown = (i18n::english(*language) ? "Saved to " : "已保存到 ") + saved.string();
        EXPECT_EQ(toasts().back(), shown);
    }
    // `revealed` spans both rounds. The second save finds report.pdf already in the folder and
    // takes the name "report (1).pdf".
    EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{downloads.path() / "report.pdf",
                                                            downloads.path() / "report (1).pdf"}));

    // The failure is handed straight to the step that ends a save. The workspace is the one
    // mounted last, in Chinese, hence the language of the toast.
    act([&](Workspace& w, auto& cx) {
        workspace::apply_saved_file(w, std::unexpected(jmap::JmapError::missing("file")), *window, cx);
    });
    EXPECT_EQ(toasts().back(), i18n::chinese_texts.error_file);
}

}  // namespace
}  // namespace velmor::ui
