// The new-mail check of a workspace over the fake JMAP server, with a hand-set wall clock and
// the notifications recorded: the mark, the first check, the texts, the window in front, and
// one check at a time.
#include <gtest/gtest.h>

#include "support/printers.h"
#include "support/ui/mounted_workspace.h"
#include "ui/workspace/live.h"

namespace velmor::ui {
namespace {

using workspace::NewMailNote;

// The parse result is dereferenced unchecked, so each literal passed here must be valid RFC 3339.
when::Instant at(std::string_view text) { return *when::parse_rfc3339(text); }

// A sender is added when an address or a name is given. With an empty address and no name `from`
// stays empty, which is how the tests below build mail without a sender.
model::MessageSummary summary(std::string email, std::optional<std::string> name, std::string subject,
                              std::string preview = "") {
    model::MessageSummary message;
    if (!email.empty() || name) message.from.push_back({std::move(email), std::move(name)});
    message.subject = std::move(subject);
    message.preview = std::move(preview);
    return message;
}

TEST(NextCheckTime, TakesTheNewestArrivalAndAfterAFirstCheckNoLessThanFiveMinutesAgo) {
    const auto now = at("2025-01-06T12:00:00Z");
    const auto day_ago = at("2025-01-05T12:00:00Z");
    struct Case {
        when::Instant since;
        std::optional<when::Instant> newest;
        bool first;
        when::Instant mark;
    };
    // A first check takes the later of the newest arrival and five minutes before `now`: 09:00
    // gives 11:55, while 11:58:00.5 wins and keeps its fraction. Later checks take the later of
    // the old mark and the newest arrival, so an arrival at 10:00 does not pull a mark of 11:00
    // back.
    const std::vector<Case> cases{
        {day_ago, at("2025-01-06T09:00:00Z"), true, at("2025-01-06T11:55:00Z")},
        {day_ago, at("2025-01-06T11:58:00.5Z"), true, at("2025-01-06T11:58:00.5Z")},
        {day_ago, std::nullopt, true, at("2025-01-06T11:55:00Z")},
        {at("2025-01-06T11:00:00Z"), at("2025-01-06T11:30:00Z"), false, at("2025-01-06T11:30:00Z")},
        {at("2025-01-06T11:00:00Z"), at("2025-01-06T10:00:00Z"), false, at("2025-01-06T11:00:00Z")},
        {at("2025-01-06T11:00:00Z"), std::nullopt, false, at("2025-01-06T11:00:00Z")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workspace::next_check_time(c.since, c.newest, c.first, now), c.mark) << when::utc_text(c.mark);
}

TEST(NewMailNotes, UpToThreeEachOldestFirstElseOneSummary) {
    const auto& en = i18n::english_texts;
    // The messages come newest first and the notes go out oldest first, so "First" leads the
    // expected list. A missing name falls back to the address, and an empty preview adds no second
    // line to the body.
    const std::vector<model::MessageSummary> two{summary("b@example.test", "Bea", "Second", "Hi there"),
                                                 summary("a@example.test", std::nullopt, "First")};
    EXPECT_EQ(workspace::new_mail_notes(en, two),
              (std::vector<NewMailNote>{{"New mail from a@example.test", "First"},
                                        {"New mail from Bea", "Second\nHi there"}}));

    // The list holds five messages, one past any that could be told singly by an off-by-one of the
    // limit of three. The summary counts all five, but its body names the first three senders it
    // finds: the message without a sender is passed over, Ann is repeated, and Dan no longer fits.
    const std::vector<model::MessageSummary> four{
        summary("a@example.test", "Ann", "1"), summary("", std::nullopt, "2"), summary("a@example.test", "Ann", "3"),
        summary("c@example.test", std::nullopt, "4"), summary("d@example.test", "Dan", "5")};
    EXPECT_EQ(workspace::new_mail_notes(en, four),
              (std::vector<NewMailNote>{{"5 new messages", "Ann, Ann, c@example.test"}}));

    const std::vector<model::MessageSummary> anonymous{summary("", std::nullopt, "")};
    EXPECT_EQ(workspace::new_mail_notes(en, anonymous),
              (std::vector<NewMailNote>{{"New mail from (unknown sender)", "(no subject)"}}));

    // The placeholders and the count follow the text table passed in, so the same messages give
    // Chinese notes without any language being switched.
    const auto& zh = i18n::chinese_texts;
    EXPECT_EQ(workspace::new_mail_notes(zh, anonymous),
              (std::vector<NewMailNote>{{"（未知发件人） 发来新邮件", "（无主题）"}}));
    EXPECT_EQ(workspace::new_mail_notes(zh, four)[0].title, "5 封新邮件");
}

TEST(NewMailNotes, ServerTextsLoseTheirControlCharactersButKeepLineFeedsAndMarkup) {
    // Control characters are dropped, not replaced by a space: "Pay\rnow" becomes "Paynow" and the
    // tab in "line\ttwo" vanishes. Losing the escape character leaves its printable tail "[31m",
    // and \x7f is kept. Markup passes through unchanged at this stage.
    const std::vector<model::MessageSummary> hostile{
        summary("x@example.test", "Eve\x1b[31m\x07", "Pay\rnow\x01 <b>&</b>", "line one\nline\ttwo\x7f")};
    EXPECT_EQ(workspace::new_mail_notes(i18n::english_texts, hostile),
              (std::vector<NewMailNote>{{"New mail from Eve[31m", "Paynow <b>&</b>\nline one\nlinetwo\x7f"}}));
}

// Thread and sender derive from the id, so "m2" lies in its own thread "tm2" and comes from
// "Sender m2", the name the expected notes use.
test::FakeEmail unread(std::string id, std::string received_at, std::string subject) {
    test::FakeEmail mail;
    mail.id = id;
    mail.thread_id = "t" + id;
    mail.mailbox_ids = {"inbox"};
    mail.received_at = std::move(received_at);
    mail.subject = std::move(subject);
    mail.from_name = "Sender " + id;
    return mail;
}

class NewMailCheck : public test::MountedWorkspace {
protected:
    void SetUp() override {
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
        server.add_email(unread("old", "2025-01-05T08:00:00Z", "Too old"));
        server.add_email(unread("m1", "2025-01-06T09:00:00Z", "Yesterday's news"));
        mount();
        ws.update([&](Workspace& w, auto&) {
            // The clock reads the fixture's `now` at each call, so a test moves time by assigning
            // that field.
            w.live.utc_clock = [this] { return now; };
            w.live.notify = [this](std::string title, std::string body) {
                notes.push_back({std::move(title), std::move(body)});
            };
        });
        // The first check must be over before a test adds mail: it only sets the mark, so mail it
        // found would never be told.
        run_until([&] { return state().live.new_mail_since.has_value(); });
        settle();
    }
    void check() {
        act([](Workspace& w, auto& cx) { w.check_new_mail(cx); });
        // The task is cleared after a failed check too, so this wait also ends when the server
        // answers with an error.
        run_until([&] { return !state().live.new_mail_task; });
    }

    // The checks' queries: only they ask for mail received after a time.
    std::size_t new_mail_queries() const {
        std::size_t count = 0;
        // An entry counts once, however often the key occurs in it. Tests compare with a count
        // taken beforehand, as the fixture's first check may have added its own.
        for (const auto& calls : server.api_calls())
            if (boost::json::serialize(calls).find("\"after\"") != std::string::npos) ++count;
        return count;
    }

    when::Instant now = at("2025-01-06T12:00:00Z");
    std::vector<NewMailNote> notes;
};

TEST_F(NewMailCheck, TheFirstCheckOnlySetsTheMarkAndLaterOnesNotifyOnce) {
    EXPECT_TRUE(notes.empty()) << "the first check never notifies";
    // The newest stored mail is from 09:00, so the limit of five minutes before noon decides the
    // mark.
    EXPECT_EQ(state().live.new_mail_since, at("2025-01-06T11:55:00Z"));

    server.add_email(unread("m2", "2025-01-06T11:57:00Z", "Lunch?"));
    server.add_email(unread("m3", "2025-01-06T11:59:00Z", "Re: Lunch?"));
    now = at("2025-01-06T12:01:00Z");
    check();
    EXPECT_EQ(notes, (std::vector<NewMailNote>{{"New mail from Sender m2", "Lunch?"},
                                               {"New mail from Sender m3", "Re: Lunch?"}}));
    // The mark follows the newest arrival, 11:59, and not the clock, which stands at 12:01.
    EXPECT_EQ(state().live.new_mail_since, at("2025-01-06T11:59:00Z"));

    // JMAP's "after" filter includes the given instant, and m3 arrived exactly at the mark, so
    // equal times must not count as new.
    check();
    EXPECT_EQ(notes.size(), 2u) << "mail already told is not told again";
}

TEST_F(NewMailCheck, NothingIsShownWhileTheMainWindowIsInFrontButTheMarkMoves) {
    window->set_active(true);
    server.add_email(unread("m2", "2025-01-06T11:58:00Z", "Seen in the list"));
    check();
    EXPECT_TRUE(notes.empty());
    // The mark has passed the mail shown in the list, so it is not told later when the window is
    // no longer in front.
    EXPECT_EQ(state().live.new_mail_since, at("2025-01-06T11:58:00Z"));
}

TEST_F(NewMailCheck, AFailedCheckKeepsTheMarkForTheNext) {
    const auto mark = state().live.new_mail_since;
    // The queued error meets the next check. Mail of 11:58 is added only afterwards, and the
    // second check finds it because the mark still stands at 11:55.
    server.queue_api_answer(test::Answer::text(500, "down"));
    check();
    EXPECT_EQ(state().live.new_mail_since, mark);
    server.add_email(unread("m2", "2025-01-06T11:58:00Z", "After the gap"));
    check();
    EXPECT_EQ(notes, (std::vector<NewMailNote>{{"New mail from Sender m2", "After the gap"}}));
}

TEST_F(NewMailCheck, RequestsDuringACheckRunOneMoreCheckAfterIt) {
    const auto before = new_mail_queries();
    // All three requests are made within one update, so the first check is still running when the
    // others arrive. They share a single flag.
    act([](Workspace& w, auto& cx) {
        w.check_new_mail(cx);
        w.check_new_mail(cx);
        w.check_new_mail(cx);
    });
    EXPECT_TRUE(state().live.new_mail_recheck);
    run_until([&] { return !state().live.new_mail_task && !state().live.new_mail_recheck; });
    run_until([&] { return !state().live.new_mail_task; });
    // Two queries, not three: the running check and one follow-up for both later requests.
    EXPECT_EQ(new_mail_queries(), before + 2);
}

TEST_F(NewMailCheck, SwitchedOffItAsksNothing) {
    const auto before = new_mail_queries();
    // The setting changes in the same update as the request, so the check must read it when
    // called. No task may start, and no query may reach the server.
    act([](Workspace& w, auto& cx) {
        w.settings.notify_new_mail = false;
        w.check_new_mail(cx);
    });
    EXPECT_FALSE(state().live.new_mail_task);
    EXPECT_EQ(new_mail_queries(), before);
}

}  // namespace
}  // namespace velmor::ui
