// Mail put away for later over the fake JMAP and WebMail servers: when snoozing is allowed,
// the presets and typed times at the moment of the click (a manual clock in a zone with a
// daylight-saving change), snoozes, reminders and their cancelling, the later pane's lists,
// calling off a scheduled send, send results with the undo-send countdown, the split switch
// and blocking a sender.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/fake_webmail.h"
#include "support/printers.h"
#include "support/ui/mounted_workspace.h"
#include "ui/actions.h"
#include "ui/workspace/block_sender.h"
#include "ui/workspace/inbox_splits.h"
#include "ui/workspace/list_loading.h"
#include "ui/workspace/reading.h"
#include "ui/workspace/rules_pane.h"
#include "ui/workspace/scheduled_sends.h"
#include "ui/workspace/snoozes.h"
#include "ui/workspace/undo_send.h"
#include "when.h"

namespace velmor::ui::workspace {
namespace {

namespace bj = boost::json;
namespace kt = kit::test;
using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

// One address plays several parts: the WebMail account, the session's user name and the sender of
// a2, so tests about the user's own messages depend on these staying equal.
constexpr std::string_view me = "me@example.test";

// Builds the instant from UTC fields with no zone involved, so expected values stay fixed
// whichever zone a test puts in force.
when::Instant utc(int y, unsigned mo, unsigned d, int h, int mi) {
    return when::Instant{date::sys_days{date::year{y} / mo / d}.time_since_epoch() + std::chrono::hours{h} +
                         std::chrono::minutes{mi}};
}

// The message starts out read, through `$seen`. `received` is UTC text in the server's form, and
// the Inbox order the tests expect comes from it.
test::FakeEmail mail(std::string id, std::string thread, std::set<std::string> boxes, std::string from,
                     std::string subject, std::string received) {
    test::FakeEmail e;
    e.id = std::move(id);
    e.thread_id = std::move(thread);
    e.mailbox_ids = std::move(boxes);
    e.keywords = {"$seen"};
    e.from_email = std::move(from);
    e.subject = std::move(subject);
    e.received_at = std::move(received);
    return e;
}

// The client-side counterpart of `mail`, for putting a conversation on screen without fetching it.
// It sets no sent time, which the reminder test relies on. The received time goes through the
// local zone, so a ZoneOverride has to be in force before this is called.
model::MailMessage message(std::string id, std::string thread, std::string from, std::string subject,
                           when::Instant received) {
    model::MailMessage m;
    m.summary.id = std::move(id);
    m.summary.thread_id = std::move(thread);
    m.summary.from = {{.email = std::move(from), .name = {}}};
    m.summary.subject = std::move(subject);
    m.summary.received_at = when::LocalDateTime::local(received);
    return m;
}

std::string member(const bj::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string("<none>");
}

// Two servers stand behind these tests: `server` answers for mail and scheduled sends, `fake` for
// snoozes, reminders and sender rules. A test changes one without the other to see how the
// workspace handles half of its data.
class Later : public test::MountedWorkspace {
protected:
    // Nothing is mounted here: tests first add snoozes, submissions, rules or a zone and then call
    // `start`. T1 is newer than T2 and so heads the list, and both of its messages are in the
    // Inbox, which lets a snooze from there carry two ids.
    void SetUp() override {
        server.add_mailboxes({{"inbox", "Inbox", "inbox"},
                              {"drafts", "Drafts", "drafts"},
                              {"sent", "Sent", "sent"},
                              {"work", "Work", ""}});
        server.add_email(mail("a1", "T1", {"inbox"}, "ann@example.com", "Plans", "2025-01-06T10:00:00Z"));
        server.add_email(mail("a2", "T1", {"inbox", "sent"}, std::string(me), "", "2025-01-06T11:00:00Z"));
        server.add_email(mail("b1", "T2", {"inbox"}, "bob@example.com", "Other", "2025-01-05T10:00:00Z"));
        fake.add_account(std::string(me), {.password = "pw"});
    }
    // Mounts the workspace and then signs it in by hand. `texts` keeps the address of `language`,
    // so pass an object that outlives the test, such as the i18n constants. With `connected` false
    // no WebMail client is set, while mail still works.
    void start(const i18n::Texts& language = i18n::english_texts, bool connected = true) {
        texts = &language;
        mount();
        settle();
        act([&](Workspace& w, auto&) {
            w.client->session_username = me;
            if (connected)
                w.webmail.client = std::make_shared<const dovrel::WebmailClient>(dovrel::WebmailClient{
                    fake.base(), fake.open_session(std::string(me)), "mbx-1", {}, dovrel::signin_agent()});
        });
    }
    // Shows T1 (Ann's message, then the user's own reply with no subject) as the open conversation.
    void show_t1() {
        // The conversation is put straight into the state, so no load has to finish first. The
        // reply's sender is in upper case on purpose: finding the user's own message and skipping
        // it when blocking must both ignore case.
        act([&](Workspace& w, auto& cx) {
            w.reading.open_thread = "T1";
            w.reading.conversation =
                jmap::LoadedThread{"T1",
                                   {message("a1", "T1", "ann@example.com", "Plans", utc(2025, 1, 6, 10, 0)),
                                    message("a2", "T1", "ME@example.test", "", utc(2025, 1, 6, 11, 0))},
                                   0};
            cx.notify();
        });
    }
    // Sets the popup directly and so goes past the check that `toggle_snooze_picker` makes. Tests
    // of that check call the toggle instead.
    void open_popup(ReaderPopup popup) {
        act([&](Workspace& w, auto& cx) {
            w.popups.open = popup;
            cx.notify();
        });
    }
    // Runs the work the click queued, so changes made at once can be checked on return. What
    // depends on a server's answer still has to be awaited with `run_until` or `await_toasts`.
    bool click(std::string_view id) {
        const bool done = kt::click(*window, id);
        kit.run_until_idle();
        return done;
    }
    void type_time(std::string text) { kit::set_input_text(state().later.remind_at_input, std::move(text)); }
    // `count` is the total shown since the window was mounted, not the number of new ones: a
    // second wait in the same test asks for 2, or for the earlier count plus one.
    void await_toasts(std::size_t count) {
        run_until([&] { return window->toasts().size() >= count; });
    }
    // Parses the recorded requests anew at each call, oldest first, so `back()` is the latest
    // snooze or reminder. Both kinds are posted to the same path and differ in their `kind`.
    std::vector<bj::object> snooze_posts() const {
        std::vector<bj::object> out;
        for (const auto& r : fake.requests("POST", "snoozes")) out.push_back(json::parse(r.body)->as_object());
        return out;
    }
    const kit::Element& tree() const { return window->tree(); }

    test::FakeWebmail fake;
};

// ---- Snooze and reminders ----

TEST_F(Later, SnoozingIsAllowedByTheListedFolder) {
    start();
    show_t1();
    // Each case becomes the sole folder in the list, so the answer can depend on nothing but its
    // role, name and parent.
    struct Case {
        const char* name;
        model::FolderRole role;
        std::optional<std::string> parent;
        std::string folder_name;
        bool allowed;
    };
    using R = model::FolderRole;
    // Besides the roles that refuse, a custom folder is refused when it is named exactly "Snoozed"
    // and has no parent. Giving it a parent or writing it in lower case makes it an ordinary
    // folder again, as the last two cases show.
    const Case cases[] = {
        {"inbox", R::Inbox, {}, "Inbox", true},
        {"archive", R::Archive, {}, "Archive", true},
        {"custom", R::Custom, {}, "Work", true},
        {"drafts", R::Drafts, {}, "Drafts", false},
        {"sent", R::Sent, {}, "Sent", false},
        {"junk", R::Junk, {}, "Junk", false},
        {"trash", R::Trash, {}, "Trash", false},
        {"top Snoozed", R::Custom, {}, "Snoozed", false},
        {"nested Snoozed", R::Custom, "p", "Snoozed", true},
        {"lower case", R::Custom, {}, "snoozed", true},
    };
    for (const auto& c : cases) {
        act([&](Workspace& w, auto&) {
            w.folders.list = {{.id = "f", .name = c.folder_name, .parent_id = c.parent, .role = c.role}};
            w.list.current_folder = "f";
        });
        EXPECT_EQ(can_snooze(state()), c.allowed) << c.name;
    }
    // The list still holds the last case's folder, which allows snoozing, so the refusal comes
    // from the id not being found.
    act([](Workspace& w, auto&) { w.list.current_folder = "missing"; });
    EXPECT_FALSE(can_snooze(state())) << "a folder missing from the list";
    // Back to the folder that was just allowed: the search text is then the one thing that can
    // turn the answer to false.
    act([](Workspace& w, auto&) {
        w.list.current_folder = "f";
        w.list.search = "plans";
    });
    EXPECT_FALSE(can_snooze(state())) << "during a search";
    // A reminder needs only WebMail and an own message: the search does not stop it.
    ASSERT_TRUE(last_own_message(state()));
    EXPECT_EQ(last_own_message(state())->id(), "a2");
}

// Presets come in two sorts. Some add a fixed number of hours, others name a wall-clock time in
// the user's zone, and a daylight-saving change between click and due time tells them apart.
TEST_F(Later, PresetsTakeTheTimeOfTheClickInTheUsersZone) {
    const auto berlin = when::Zone::named("Europe/Berlin");
    ASSERT_TRUE(berlin);
    // In force before the mount and before `show_t1`, so that times turned into local ones there
    // use Berlin as well.
    when::ZoneOverride zone(*berlin);
    start();
    show_t1();
    // 00:30 on the Sunday clocks go forward: tomorrow 8:00 is summer time, two hours from UTC.
    const auto click_time = utc(2026, 3, 28, 23, 30);
    // `until` is the exact instant the request must carry. Monday 8:00 in Berlin is 06:00 UTC in
    // summer time; the winter offset would give 07:00. The reminders are plain hours: three
    // calendar days over the change would be 71 hours, not 72, and seven would be 167, not 168.
    struct Case {
        ReaderPopup popup;
        std::string pick;
        when::Instant until;
    } cases[] = {
        {ReaderPopup::Snooze, "pick-0", click_time + 3h},
        {ReaderPopup::Snooze, "pick-1", utc(2026, 3, 30, 6, 0)},
        {ReaderPopup::Snooze, "pick-2", utc(2026, 3, 30, 6, 0)},
        {ReaderPopup::Remind, "pick-0", click_time + 72h},
        {ReaderPopup::Remind, "pick-1", click_time + 168h},
    };
    // The popup opens well before the click; only the click's moment counts.
    when::NowOverride opened(click_time - 5h);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        open_popup(cases[i].popup);
        // Takes over from `opened` for the click alone and ends with the loop's turn. At the
        // opening it was still Saturday 19:30 in Berlin, so a "tomorrow" worked out then would be
        // Sunday, 06:00 UTC on the 29th, a day before the expected value.
        when::NowOverride clicked(click_time);
        ASSERT_TRUE(click(cases[i].pick)) << i;
        EXPECT_EQ(state().popups.open, ReaderPopup::None);
        // This waits for the request to reach the server, not for its answer. `settle` lets the
        // answer be applied, and the count is then checked again to catch a second post from the
        // same click.
        run_until([&] { return snooze_posts().size() == i + 1; });
        settle();
        const auto posts = snooze_posts();
        ASSERT_EQ(posts.size(), i + 1);
        EXPECT_EQ(member(posts.back(), "until"), when::utc_text(cases[i].until)) << i;
        // The server tells a snooze from a reminder by this word; a reminder is called "followup"
        // on the wire.
        EXPECT_EQ(member(posts.back(), "kind"), cases[i].popup == ReaderPopup::Snooze ? "snooze" : "followup") << i;
        act([&](Workspace& w, auto& cx) {  // the snooze took the row away; bring it back
            workspace::load_list(w, cx);
        });
        settle();
        // The open conversation is restored too, so the next case starts from the same state as
        // the first.
        show_t1();
    }
}

// Follows one snooze from the click to the request body, the toast and the list without the
// conversation.
TEST_F(Later, ASnoozeCarriesTheFoldersMessagesAndLeavesTheList) {
    start();
    show_t1();
    open_popup(ReaderPopup::Snooze);
    when::NowOverride now(utc(2026, 11, 9, 8, 0));
    ASSERT_TRUE(click("pick-0"));
    // The toast comes with the answer to the request; `settle` then lets the remaining work finish
    // before the list is checked.
    await_toasts(1);
    settle();
    const auto posts = snooze_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(member(posts[0], "threadId"), "T1");
    // Both messages of T1 are in the Inbox, so both ids go along. A reminder on the same
    // conversation carries a2 alone.
    EXPECT_EQ(posts[0].at("emailIds"), bj::value(bj::array{"a1", "a2"}));
    EXPECT_EQ(member(posts[0], "folder"), "inbox");
    // The newest message has no subject: the one before it names the conversation.
    EXPECT_EQ(member(posts[0], "subject"), "Plans");
    // Checks that the key is absent altogether: a sent time goes with reminders, not with snoozes.
    EXPECT_FALSE(posts[0].contains("sentAt"));
    // Three hours after 8:00 UTC. Converting it to local time here as well keeps the expected text
    // right in whatever zone the machine runs.
    const auto until = when::LocalDateTime::local(utc(2026, 11, 9, 11, 0));
    EXPECT_EQ(toasts(), Ids{"Snoozed until " + when::full_date_time(until, true)});
    // T1 was the newest row, so T2 in first place shows that it has left.
    EXPECT_EQ(state().list.rows.front().thread_id, "T2");
}

TEST_F(Later, AReminderFollowsTheOwnMessageAndSaysWhenInBothLanguages) {
    // The second turn mounts a fresh workspace, whose toasts start from none, over the same fake
    // server, which still holds the first turn's request. That is why the toasts are compared
    // whole but the posts through `back()`.
    for (const auto* language : {&i18n::english_texts, &i18n::chinese_texts}) {
        SCOPED_TRACE(language == &i18n::english_texts ? "English" : "Chinese");
        start(*language);
        show_t1();
        open_popup(ReaderPopup::Remind);
        when::NowOverride now(utc(2026, 11, 9, 8, 0));
        ASSERT_TRUE(click("pick-0"));
        await_toasts(1);
        const auto posts = snooze_posts();
        ASSERT_FALSE(posts.empty());
        // A reminder waits for a reply to what the user wrote, so it names the own message a2 and
        // leaves out Ann's a1.
        EXPECT_EQ(posts.back().at("emailIds"), bj::value(bj::array{"a2"}));
        EXPECT_EQ(member(posts.back(), "folder"), "");
        // No sent time: the received time stands in for it.
        EXPECT_EQ(member(posts.back(), "sentAt"), "2025-01-06T11:00:00Z");
        // Three days after the click, 72 hours in all. The flag picks the English or the Chinese
        // form of the date and must match the language of the sentence around it.
        const std::string time = when::full_date_time(utc(2026, 11, 12, 8, 0), language == &i18n::english_texts);
        EXPECT_EQ(toasts(), Ids{language == &i18n::english_texts ? "Reminder at " + time + " if nobody replies"
                                                                 : time + " 前无人回复时提醒"});
    }
}

TEST_F(Later, ATypedTimeIsReadInRangeAndRefusedOutsideIt) {
    // With the zone set to UTC, the typed wall-clock time and the time in the request are the same
    // digits.
    when::ZoneOverride zone(when::Zone::utc());
    when::NowOverride now(utc(2026, 11, 9, 8, 0));
    start();
    show_t1();
    open_popup(ReaderPopup::Snooze);
    // The first is the current moment itself, which does not count as ahead; the second lies 366
    // days on; the third is not a date in the accepted form.
    for (std::string refused : {"2026-11-09 08:00", "2027-11-10 08:00", "tomorrow"}) {
        type_time(refused);
        ASSERT_TRUE(click("pick-typed"));
        // A refusal leaves the popup open with the typed text in place, so the user can correct it
        // rather than type it again.
        EXPECT_EQ(state().popups.open, ReaderPopup::Snooze) << refused;
        EXPECT_EQ(state().later.remind_at_input.read().text(), refused);
        EXPECT_EQ(toasts().back(), std::string(texts->schedule_invalid));
    }
    // Enter in the input acts like the button; slashes and a T are read as the usual form.
    type_time("2026/11/09T08:01");
    // Sends the input's own submit event, as Enter would. The workspace hears it when the queued
    // work runs, hence `run_until_idle` before the popup is checked.
    state().later.remind_at_input.update(
        [](kit::TextInput& in, kit::Context<kit::TextInput>& icx) { in.submitted(icx); });
    kit.run_until_idle();
    EXPECT_EQ(state().popups.open, ReaderPopup::None);
    run_until([&] { return !snooze_posts().empty(); });
    settle();
    // One request in total: the accepted time posted once and the three refused ones posted
    // nothing. The accepted time is a single minute ahead, while the current minute was refused.
    ASSERT_EQ(snooze_posts().size(), 1u);
    EXPECT_EQ(member(snooze_posts()[0], "until"), "2026-11-09T08:01:00Z");
}

// The workspace lasts for days: each popup opened shows an example of a time still ahead.
TEST_F(Later, TheTypedTimesExampleLiesAheadEachTimeAPopupOpens) {
    start();
    show_t1();
    // Reads the placeholder anew at each call, so each check sees what the latest opening wrote.
    const auto example = [&] { return state().later.remind_at_input.read().state()->placeholder; };
    // The example must pass the same parser as typed text, which refuses times that are not ahead
    // of the current clock.
    EXPECT_TRUE(when::parse_later_time(example())) << example();
    when::NowOverride days_on(when::now() + std::chrono::hours(24 * 3));
    act([](Workspace& w, auto& cx) { workspace::toggle_snooze_picker(w, cx); });
    ASSERT_EQ(state().popups.open, ReaderPopup::Snooze);
    EXPECT_TRUE(when::parse_later_time(example())) << example();
    // `when::now()` already answers with the first override, so this lands six days after the
    // start, not three.
    when::NowOverride more_days_on(when::now() + std::chrono::hours(24 * 3));
    // Asking for the other popup while Snooze is open switches to it; a toggle closes a popup when
    // it is the one that is open.
    act([](Workspace& w, auto& cx) { workspace::toggle_popup(w, ReaderPopup::Remind, cx); });
    ASSERT_EQ(state().popups.open, ReaderPopup::Remind);
    EXPECT_TRUE(when::parse_later_time(example())) << example();
}

TEST_F(Later, TheSnoozeActionTogglesThePopupOnlyWhereSnoozingIsAllowed) {
    start();
    show_t1();
    act([](Workspace& w, auto& cx) { toggle_snooze_picker(w, cx); });
    EXPECT_EQ(state().popups.open, ReaderPopup::Snooze);
    act([](Workspace& w, auto& cx) { toggle_snooze_picker(w, cx); });
    EXPECT_EQ(state().popups.open, ReaderPopup::None);
    // The popup is closed at this point, so staying at None shows that the toggle refused to open
    // it during a search.
    act([](Workspace& w, auto& cx) {
        w.list.search = "x";
        toggle_snooze_picker(w, cx);
    });
    EXPECT_EQ(state().popups.open, ReaderPopup::None);
}

// ---- The later pane ----

dovrel::Snooze snooze_row(std::string id, dovrel::SnoozeKind kind, bool failed = false) {
    // T9 matches no conversation on the fake server, and the empty subject makes the pane fall
    // back to "(no subject)". The time is far ahead, so the row cannot fall due during a test.
    return {std::move(id), "T9", "", utc(2030, 1, 1, 9, 0), kind, failed};
}

TEST_F(Later, CancellingTakesTheRowAwayAtOnceSaysWhatCameBackAndReloads) {
    // Stored before the mount, so the pane's first load finds both rows: a snooze marked as failed
    // and a reminder.
    fake.add_snooze({{"id", "s1"}, {"kind", "snooze"}, {"until", "2030-01-01T09:00:00Z"}, {"failed", true}});
    fake.add_snooze({{"id", "r1"}, {"kind", "followup"}, {"until", "2030-01-02T09:00:00Z"}, {"subject", "Quote"}});
    start();
    act([](Workspace& w, auto& cx) { w.open_later_pane(cx); });
    settle();
    run_until([&] { return !state().later.loading; });
    ASSERT_EQ(state().later.snoozes.size(), 2u);
    // A failed snooze still brings its conversation back.
    ASSERT_TRUE(click("cancel-snooze-s1"));
    // Checked before the answer is awaited: the row goes at the click, not with the reload.
    EXPECT_FALSE(kt::find(tree(), "snooze-s1"));
    await_toasts(1);
    run_until([&] { return !state().later.loading; });
    EXPECT_EQ(toasts(), Ids{"Conversation brought back"});
    // This list comes from the reload, so it shows what the server still holds after the cancel.
    ASSERT_EQ(state().later.snoozes.size(), 1u);
    ASSERT_TRUE(click("cancel-snooze-r1"));
    await_toasts(2);
    run_until([&] { return !state().later.loading; });
    EXPECT_EQ(toasts().back(), "Reminder cancelled");
    // One load when the pane opened and one after each of the two cancels.
    EXPECT_EQ(fake.requests("GET", "snoozes").size(), 3u);
    EXPECT_TRUE(kt::contains_text(tree(), "Nothing is snoozed"));
}

TEST_F(Later, WithoutWebMailACancelDoesNothing) {
    start(i18n::english_texts, false);
    act([](Workspace& w, auto& cx) {
        // The row is put in by hand, because a load without WebMail would leave none. It has to
        // stay, since nothing was cancelled on the server.
        w.later.snoozes = {snooze_row("s1", dovrel::SnoozeKind::Snooze)};
        cancel_snooze_or_reminder(w, w.later.snoozes[0], cx);
    });
    EXPECT_EQ(state().later.snoozes.size(), 1u);
    EXPECT_TRUE(toasts().empty());
}

// Rows are matched by id alone: the two "a" rows differ in kind and both go. The scheduled sends
// follow the same rule, where the S1 rows differ in subject.
TEST(LaterRows, RemovingARowTakesEveryRowOfThatIdAndKeepsTheOrder) {
    std::vector<dovrel::Snooze> snoozes{snooze_row("a", dovrel::SnoozeKind::Snooze),
                                        snooze_row("b", dovrel::SnoozeKind::Snooze),
                                        snooze_row("a", dovrel::SnoozeKind::Followup)};
    remove_snooze_row(snoozes, "a");
    ASSERT_EQ(snoozes.size(), 1u);
    EXPECT_EQ(snoozes[0].id, "b");
    std::vector<model::ScheduledSend> sends{{"S1", {}, {}, "x", {}}, {"S2", {}, {}, "y", {}}, {"S1", {}, {}, "z", {}}};
    remove_scheduled_send_row(sends, "S1");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].id, "S2");
}

// The state is written directly and no load runs, so the expected lines depend on the drawing
// alone.
TEST_F(Later, ThePaneDrawsBothListsAndTheirEmptyAndLoadingLines) {
    start();
    const auto at = when::full_date_time(utc(2030, 1, 1, 9, 0), true);
    act([&](Workspace& w, auto& cx) {
        w.reading.pane = ReaderPane::Later;
        w.later.loading = true;
        w.later.snoozes.clear();
        cx.notify();
    });
    auto lines = kt::texts(kt::get(tree(), "later-scroll"));
    // One loading line stands under the first heading, and the second heading has nothing below
    // it: "Nothing is snoozed" must not show before the lists are known.
    EXPECT_EQ(lines, (Ids{"Scheduled", "Loading…", "Snoozed and reminders"}));
    act([&](Workspace& w, auto& cx) {
        w.later.loading = false;
        // S1 has neither subject nor recipients, so its line starts with the time and has no
        // separating dot. S2 has both, which shows the full form.
        w.later.scheduled = {{"S1", "E1", utc(2030, 1, 1, 9, 0), "", {}},
                             {"S2", "E2", utc(2030, 1, 1, 9, 0), "Hi", {{.email = "ann@example.com", .name = "Ann"}}}};
        w.later.snoozes = {snooze_row("r1", dovrel::SnoozeKind::Followup, true)};
        cx.notify();
    });
    EXPECT_EQ(kt::texts(kt::get(tree(), "scheduled-S1")), (Ids{"(no subject)", "Scheduled for " + at}));
    EXPECT_EQ(kt::texts(kt::get(tree(), "scheduled-S2")),
              (Ids{"Hi", "Ann <ann@example.com> \u00b7 Scheduled for " + at}));
    // A failed row keeps its usual time line and gets the failure as a third line below it.
    EXPECT_EQ(kt::texts(kt::get(tree(), "snooze-r1")),
              (Ids{"(no subject)", "Reminder at " + at + " if nobody replies", std::string(texts->bring_back_failed)}));
    EXPECT_TRUE(kt::find(tree(), "call-off-S1"));
    EXPECT_EQ(kt::texts(kt::get(tree(), "cancel-snooze-r1")), Ids{"Cancel reminder"});
}

TEST_F(Later, WithoutWebMailThePaneSaysSoAndTheLoadEmptiesTheSnoozes) {
    // Scheduled sends live on the mail server, so this one must be listed even though WebMail is
    // missing.
    server.add_submission({"S1", "a2", "2030-01-01T00:00:00Z", "pending"});
    start(i18n::chinese_texts, false);
    act([](Workspace& w, auto& cx) {
        w.later.snoozes = {snooze_row("s1", dovrel::SnoozeKind::Snooze)};
        w.open_later_pane(cx);
    });
    // The flag is up as soon as the pane is asked for, before an answer could arrive, so waiting
    // for it to fall covers the whole load.
    EXPECT_TRUE(state().later.loading);
    run_until([&] { return !state().later.loading; });
    ASSERT_EQ(state().later.scheduled.size(), 1u);
    EXPECT_TRUE(state().later.snoozes.empty());
    EXPECT_TRUE(toasts().empty());
    // The notice takes the place of the empty-list line: without WebMail the pane cannot know that
    // nothing is snoozed.
    EXPECT_TRUE(kt::contains_text(tree(), std::string(texts->webmail_needed_for_snooze)));
    EXPECT_FALSE(kt::contains_text(tree(), std::string(texts->nothing_snoozed)));
    const auto at = when::full_date_time(when::LocalDateTime::local(utc(2030, 1, 1, 0, 0)), false);
    EXPECT_TRUE(kt::contains_text(tree(), "将于 " + at + " 发出"));
}

TEST_F(Later, EachHalfOfTheListsIsAppliedOnItsOwn) {
    fake.add_snooze({{"id", "s1"}, {"kind", "snooze"}, {"until", "2030-01-01T09:00:00Z"}});
    start();
    // A row from an earlier load. It exists on neither server, so finding it later proves that the
    // failed half left its list alone.
    act([](Workspace& w, auto&) { w.later.scheduled = {{"S0", {}, {}, "kept", {}}}; });
    // Fails the query for scheduled sends and nothing else; `nullopt` hands other calls to the
    // fake's normal handling. The error repeats the call's own id, its third element, so that the
    // client can match it to its request.
    server.set_script([](const bj::array& calls) -> std::optional<bj::array> {
        for (const auto& call : calls)
            if (call.as_array()[0] == "EmailSubmission/query")
                return bj::array{bj::array{"error", bj::object{{"type", "serverFail"}}, call.as_array()[2]}};
        return std::nullopt;
    });
    act([](Workspace& w, auto& cx) { w.open_later_pane(cx); });
    run_until([&] { return !state().later.loading; });
    server.set_script(nullptr);
    ASSERT_EQ(state().later.scheduled.size(), 1u);
    EXPECT_EQ(state().later.scheduled[0].subject, "kept");
    ASSERT_EQ(state().later.snoozes.size(), 1u);
    // One toast for the half that failed; the half that loaded is applied without a word.
    EXPECT_EQ(toasts().size(), 1u);
}

// ---- Calling off scheduled sends ----

TEST_F(Later, ACallOffNamesDraftsOnlyWhenTheMessageGotThere) {
    // The cases run in order on one mounted workspace and one message, a2, so each starts from
    // what the one before left behind. The first letter of the name makes the submission id: S-i,
    // S-n and S-a, which must stay distinct.
    struct Case {
        const char* name;
        bool drafts_folder;
        std::string status;
        kit::Toast::Kind kind;
        std::string text;
    } cases[] = {
        {"into Drafts", true, "pending", kit::Toast::Kind::success, "Called off. The message is in Drafts."},
        {"no Drafts folder", false, "pending", kit::Toast::Kind::warning,
         std::string(i18n::called_off_left_in_place(i18n::english_texts))},
        {"already released", true, "final", kit::Toast::Kind::error, "The message has already been sent."},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.add_submission({std::string("S-") + c.name[0], "a2", "2030-01-01T00:00:00Z", c.status});
        const std::size_t before = window->toasts().size();
        act([&](Workspace& w, auto& cx) {
            // Takes the folder out of the workspace's own list while the server keeps it. The
            // call-off itself still succeeds, but there is no known Drafts to move the message to,
            // hence a warning and not an error.
            if (!c.drafts_folder)
                std::erase_if(w.folders.list, [](const model::Folder& f) { return f.id == "drafts"; });
            w.reading.pane = ReaderPane::Later;
            w.later.scheduled = {{std::string("S-") + c.name[0], "a2", {}, "", {}}};
            cx.notify();
        });
        ASSERT_TRUE(click(std::string("call-off-S-") + c.name[0]));
        // The row goes at the click, even in the case where the server then answers that the
        // message has left.
        EXPECT_TRUE(state().later.scheduled.empty());
        await_toasts(before + 1);
        EXPECT_EQ(window->toasts().back().kind, c.kind);
        EXPECT_EQ(window->toasts().back().text, c.text);
        EXPECT_TRUE(state().later.loading) << "the lists reload after every answer";
        run_until([&] { return !state().later.loading; });
        // The reload agrees: neither a cancelled submission nor a final one is listed as
        // scheduled.
        EXPECT_TRUE(state().later.scheduled.empty());
        settle();
    }
    // The first case moved a2 out of the Inbox and Sent into Drafts; the other two left it where
    // it was.
    EXPECT_EQ(server.email("a2")->mailbox_ids, std::set<std::string>{"drafts"});
}

TEST(CallOffTexts, TheLeftInPlaceWarningInBothLanguages) {
    EXPECT_EQ(i18n::called_off_left_in_place(i18n::english_texts),
              "Called off. The message could not be put back into Drafts and stays where it was.");
    EXPECT_EQ(i18n::called_off_left_in_place(i18n::chinese_texts), "已取消发送。邮件未能放回草稿箱，仍在原处。");
}

// ---- Send results and the undo-send record ----

// A send answered at `now`, its request sent `answered_after` before.
composer::ComposerEvent::Sent sent_with(jmap::SendTiming timing, std::optional<std::string> submission,
                                        MonotonicInstant now, std::chrono::nanoseconds answered_after = {}) {
    // The hold is counted from `requested_at`, so `answered_after` eats into the time left to
    // undo. A missing submission id stands for a send the server gave no handle to call off.
    composer::ComposerEvent::Sent sent;
    sent.requested_at = now - answered_after;
    sent.outcome.email_id = "E1";
    sent.outcome.submission_id = std::move(submission);
    sent.timing = timing;
    sent.draft.subject = "Held";
    return sent;
}

// The wait is what remains beyond the last whole second: 9.4 s left waits 0.4 s, so the text
// changes on the second. Exactly 10 s waits a full second, not zero, or the countdown would spin
// without moving. At or past the end the wait is zero.
TEST(UndoSendCountdown, TheNextTickLandsOnTheNextWholeSecond) {
    const MonotonicInstant now{};
    EXPECT_EQ(next_countdown_wait(now + 9400ms, now), 400ms);
    EXPECT_EQ(next_countdown_wait(now + 10s, now), 1s);
    EXPECT_EQ(next_countdown_wait(now + 1ns, now), 1ns);
    EXPECT_EQ(next_countdown_wait(now, now), 0ns);
    EXPECT_EQ(next_countdown_wait(now - 1s, now), 0ns);
}

TEST_F(Later, AHeldSendCountsDownOnTheMonotonicClockAndEndsWithMessageSent) {
    start();
    const std::size_t before = window->toasts().size();
    act([](Workspace& w, auto& cx) {
        apply_sent(w, sent_with({jmap::SendTiming::HoldFor{10}}, "SUB1", cx.executor().now()), cx);
    });
    // The held send keeps the submission id, needed to call it off, together with the draft. No
    // toast is due yet, as the countdown text stands in for it.
    ASSERT_TRUE(state().undos.send.held());
    EXPECT_EQ(state().undos.send->submission_id, "SUB1");
    EXPECT_EQ(state().undos.send->draft.subject, "Held");
    EXPECT_EQ(window->toasts().size(), before);
    Ids counts;
    // The text is read before the clock moves, so the ten readings run from 10 down to 1. The last
    // advance then reaches the end of the hold, where the record goes and the toast appears.
    for (int i = 0; i < 10; ++i) {
        counts.push_back(kt::text(tree(), "undo-text"));
        kit.advance(1s);
        kit.run_until_idle();
    }
    EXPECT_EQ(counts.front(), "Sending in 10 s");
    EXPECT_EQ(counts.back(), "Sending in 1 s");
    EXPECT_FALSE(state().undos.send.held());
    EXPECT_EQ(window->toasts().back().text, "Message sent");
    settle();
}

// The hold is counted from the request: an answer that came late leaves less to take back,
// and one that came after the hold leaves nothing.
TEST_F(Later, ALateAnswerShortensTheCountdownToTheServersHold) {
    start();
    // With a hold of 10 s, an answer 7 s late leaves 3 s. At exactly 10 s nothing is left, the
    // same as at 25 s. An empty text marks the cases where no countdown may show.
    for (auto [late, shown] : {std::pair{7s, "Sending in 3 s"}, {10s, ""}, {25s, ""}}) {
        const std::size_t toasts_before = window->toasts().size();
        act([late](Workspace& w, auto& cx) {
            apply_sent(w, sent_with({jmap::SendTiming::HoldFor{10}}, "SUB1", cx.executor().now(), late), cx);
        });
        EXPECT_EQ(state().undos.send.held(), *shown != 0) << late.count();
        if (*shown) {
            EXPECT_EQ(kt::text(tree(), "undo-text"), shown);
            kit.advance(3s);
            kit.run_until_idle();
            EXPECT_FALSE(state().undos.send.held()) << "the countdown ends with the hold";
        }
        // One toast per case, whether it came at once or after the countdown.
        ASSERT_EQ(window->toasts().size(), toasts_before + 1) << late.count();
        EXPECT_EQ(window->toasts().back().text, "Message sent");
    }
    settle();
}

// The first hold would end at 5 s. The second starts at 3 s and ends at 8 s, so the check at 6 s
// lies past the first end and inside the second hold. A timer left over from SUB1 would show up
// there as a toast or a lost record.
TEST_F(Later, ASecondHeldSendReplacesTheFirstWithoutAToast) {
    start();
    act([](Workspace& w, auto& cx) {
        apply_sent(w, sent_with({jmap::SendTiming::HoldFor{5}}, "SUB1", cx.executor().now()), cx);
    });
    kit.advance(3s);
    act([](Workspace& w, auto& cx) {
        apply_sent(w, sent_with({jmap::SendTiming::HoldFor{5}}, "SUB2", cx.executor().now()), cx);
    });
    const std::size_t before = window->toasts().size();
    kit.advance(3s);
    kit.run_until_idle();
    ASSERT_TRUE(state().undos.send.held());
    EXPECT_EQ(state().undos.send->submission_id, "SUB2");
    EXPECT_EQ(window->toasts().size(), before);
    // Brings the clock to 8 s, the end of the second hold, where a single toast is due for SUB2.
    kit.advance(2s);
    kit.run_until_idle();
    EXPECT_FALSE(state().undos.send.held());
    EXPECT_EQ(window->toasts().size(), before + 1);
    settle();
}

TEST_F(Later, SendsAtOnceAndForLaterAreAnnounced) {
    start();
    act([](Workspace& w, auto& cx) {
        // A hold was asked for, but without a submission id there is nothing to call off, so no
        // countdown starts and the message counts as sent.
        apply_sent(w, sent_with({jmap::SendTiming::HoldFor{5}}, std::nullopt, cx.executor().now()), cx);
    });
    EXPECT_FALSE(state().undos.send.held());
    EXPECT_EQ(toasts().back(), "Message sent");
    act([](Workspace& w, auto& cx) {
        apply_sent(w, sent_with({jmap::SendTiming::Now{}}, std::nullopt, cx.executor().now()), cx);
    });
    EXPECT_EQ(toasts().back(), "Message sent");
    const auto at = utc(2030, 1, 1, 9, 0);
    act([&](Workspace& w, auto& cx) {
        apply_sent(w, sent_with({jmap::SendTiming::HoldUntil{at}}, "S9", cx.executor().now()), cx);
    });
    EXPECT_EQ(toasts().back(), "Scheduled for " + when::full_date_time(when::LocalDateTime::local(at), true));
    EXPECT_FALSE(state().later.loading) << "no Later pane shows";
    // The same send with the pane open: the lists reload so that the new row can appear. `settle`
    // below lets that load finish before the test ends.
    act([&](Workspace& w, auto& cx) {
        w.reading.pane = ReaderPane::Later;
        apply_sent(w, sent_with({jmap::SendTiming::HoldUntil{at}}, "S9", cx.executor().now()), cx);
    });
    EXPECT_TRUE(state().later.loading);
    settle();
}

// ---- Inbox splits ----

TEST_F(Later, StepsGoThroughTheSplitsAndStopAtTheEnds) {
    start();
    act([](Workspace& w, auto& cx) {
        // Custom splits come after the built-in ones in the order given, and their keys are the id
        // with "c_" in front.
        w.set_custom_splits({splits::Split::custom("x1", "Team", {}), splits::Split::custom("x2", "Boss", {})}, cx);
    });
    settle();
    const auto key = [&] { return state().list.current_split().key(); };
    const auto generation = [&] { return state().list.list_generation(); };
    ASSERT_EQ(key(), "all");
    const auto before = generation();
    act([](Workspace& w, auto& cx) { step_split(w, -1, cx); });
    EXPECT_EQ(key(), "all");
    EXPECT_EQ(generation(), before) << "stepping back from Everything loads nothing";
    // Six steps for five splits: the last one is taken at the end of the row and must stay on
    // c_x2, not wrap round to "all".
    const Ids expected{"primary", "newsletters", "notifications", "c_x1", "c_x2", "c_x2"};
    for (const auto& next : expected) {
        act([](Workspace& w, auto& cx) { step_split(w, 1, cx); });
        EXPECT_EQ(key(), next);
        settle();
    }
    // The chosen split is written to the saved settings as well as to the copy in memory, so a
    // restart comes back to it.
    EXPECT_EQ(config::Settings::load().split, "c_x2");
    EXPECT_EQ(state().settings.split, "c_x2");
    act([](Workspace& w, auto& cx) { w.set_search("x", cx); });
    settle();
    act([](Workspace& w, auto& cx) { step_split(w, -1, cx); });
    // A step back that went through would have left "c_x1" here.
    EXPECT_EQ(state().list.active_split, "c_x2") << "no splits during a search";
}

// ---- Blocking a sender ----

TEST_F(Later, BlockingTakesTheNewestSenderThatIsNotTheMailbox) {
    start();
    show_t1();
    // The newest message is the user's own reply: Ann, who wrote before it, is blocked.
    EXPECT_EQ(sender_to_block(state()), "ann@example.com");
    // The More popup is open, as when the item is picked from it, and has to close with the
    // action.
    act([](Workspace& w, auto& cx) {
        w.popups.open = ReaderPopup::More;
        block_sender_from_reader(w, cx);
    });
    EXPECT_EQ(state().popups.open, ReaderPopup::None);
    await_toasts(1);
    EXPECT_EQ(toasts(), Ids{"Blocked ann@example.com"});
    // The answer to the block also fills the rules state, with no rules pane opened. The next test
    // builds on this.
    ASSERT_TRUE(state().rules.state);
    const auto adds = fake.requests("POST", "rules/senders");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].body, R"({"entry":"ann@example.com","list":"blocked"})");
    settle();
}

// Block sender keeps WebMail's whole rules state: the rules pane opened on it shows the
// auto-reply that runs, even when its own load fails, and a Save keeps that auto-reply on.
TEST_F(Later, TheRulesStateKeptByBlockingFillsTheAutoReplyForm) {
    // An auto-reply is already running on the server, while the sender lists and filters are
    // empty. Blocking changes the senders alone, so whatever the form shows later must come from
    // this state.
    fake.set_rules(bj::parse(R"({"supported":true,"version":"v1","timeZone":"UTC",
        "vacation":{"enabled":true,"subject":"Away","textBody":"Back soon","htmlBody":"","fromLocal":"","toLocal":"","days":5},
        "senders":{"blocked":[],"blockAction":"junk","allowed":[]},"filters":[]})"));
    start();
    show_t1();
    act([](Workspace& w, auto& cx) { block_sender_from_reader(w, cx); });
    await_toasts(1);
    settle();
    ASSERT_TRUE(state().rules.state);

    // Scripted after the block has been answered, so the failure hits the pane's own load and the
    // kept state is the form's one source.
    fake.script("GET", "rules", {test::Answer::json(R"({"error":"unavailable"})", 503)});
    act([](Workspace& w, auto& cx) { open_rules_pane(w, cx); });
    settle();
    const auto& pane = state().rules;
    EXPECT_TRUE(pane.auto_reply_on);
    EXPECT_EQ(pane.auto_reply_subject.read().text(), "Away");
    EXPECT_EQ(pane.auto_reply_body.read().text(), "Back soon");
    EXPECT_EQ(pane.auto_reply_days.read().text(), "5");

    act([](Workspace& w, auto& cx) { save_auto_reply(w, cx); });
    settle();
    const auto saves = fake.requests("PUT", "rules");
    ASSERT_EQ(saves.size(), 1u);
    // The saved value is built from the form, so a form that had started out empty would have
    // switched the running auto-reply off here.
    EXPECT_TRUE(json::parse(saves[0].body)->at("value").at("enabled").as_bool());
}

TEST_F(Later, NothingIsBlockedWhenEveryMessageIsTheUsersOwnOrWithoutWebMail) {
    start();
    act([](Workspace& w, auto& cx) {
        // A conversation with a single message, sent by the user, so the search for a sender to
        // block ends without a result. That is silent: no request and no toast.
        w.reading.conversation =
            jmap::LoadedThread{"T1", {message("a2", "T1", std::string(me), "", utc(2025, 1, 6, 11, 0))}, 0};
        block_sender_from_reader(w, cx);
    });
    settle();
    EXPECT_TRUE(fake.requests("POST", "rules/senders").empty());
    EXPECT_TRUE(toasts().empty());
    // The conversation still has no sender to block, yet this time a toast appears, so the missing
    // WebMail client is noticed before a sender is looked for.
    act([](Workspace& w, auto& cx) {
        w.webmail.client.reset();
        block_sender_from_reader(w, cx);
    });
    EXPECT_EQ(toasts(), Ids{std::string(texts->webmail_needed_for_snooze)});
    settle();
}

// Chinese puts the time before the rest of the reminder sentence, so each text is built whole per
// language. The blocked address keeps the capitals it came with.
TEST(LaterTexts, InlineTextsInBothLanguages) {
    EXPECT_EQ(i18n::snoozed_until_text(i18n::chinese_texts, "T"), "已推迟到 T");
    EXPECT_EQ(i18n::reminder_at_text(i18n::chinese_texts, "T"), "T 前无人回复时提醒");
    EXPECT_EQ(i18n::blocked_sender_text(i18n::chinese_texts, "Ann@X.org"), "已屏蔽 Ann@X.org");
    EXPECT_EQ(i18n::scheduled_for_text(i18n::english_texts, "T"), "Scheduled for T");
}

}  // namespace
}  // namespace velmor::ui::workspace
