// The composer in the workspace's reading pane over the fake server, on a manual clock: how it
// opens, when it counts as untouched, when it saves to Drafts, and how Close, Discard and the
// move into a window of its own keep or delete the stored copy.
#include "ui/composer/composer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ctime>
#include <future>
#include <ranges>
#include <regex>

#include "platform/json.h"
#include "platform/log.h"
#include "support/ui/fake_web_view.h"
#include "ui/actions.h"
#include "support/ui/mounted_workspace.h"
#include "support/fake_sending.h"
#include "support/request_gate.h"
#include "support/ui/composer_controls.h"
#include "support/fake_webmail.h"
#include "ui/jobs/drafts.h"
#include "ui/kit/files.h"
#include "when.h"

namespace velmor::ui::composer {
namespace {

namespace bj = boost::json;
namespace kt = kit::test;
using namespace std::chrono_literals;
using Cx = kit::Context<Composer>;

// A batch is an array of calls, each of them [name, arguments, id], and only the first call is
// looked at. An Email/set that merely updates or destroys has no "create" key and so does not
// match. An empty batch would throw from at(0).
bool creates_draft(const bj::array& calls) {
    const auto& first = calls.at(0).as_array();
    return first.at(0).as_string() == "Email/set" && first.at(1).as_object().contains("create");
}

// Matches a request that opens with Identity/get. A gate on it stops a save before anything is
// stored, where a gate on creates_draft stops it while it stores.
bool gets_identities(const bj::array& calls) { return calls.at(0).at(0).as_string() == "Identity/get"; }

using test::Gate;

// One recipient with an address and no display name, so the To field shows the bare address.
compose::ComposeDraft draft_to(std::string email) {
    compose::ComposeDraft d;
    d.to = {{std::move(email), std::nullopt}};
    return d;
}

// Base of the fixtures below. The composer is opened through the workspace and reached through its
// state, so what the workspace does on close, send or pop-out is tested along with it. Time passes
// by kit.advance, the loop turns by kit.run_until_idle, and background jobs are awaited by
// polling; a test usually needs them in that order: type, advance, then wait.
class ComposerTest : public test::MountedWorkspace {
protected:
    // The folders and the identity have to be on the server before the workspace mounts and loads
    // them. The settle lets that loading end, so its requests do not mix with those of the test.
    void SetUp() override {
        test::add_mail_folders(server);
        server.add_identity({"I1", "Me", "me@example.test", "", ""});
        mount();
        settle();
    }
    // Scripts often capture locals of the test body by reference, and these are gone by the time
    // this runs, so the script is taken out before the remaining jobs are waited for.
    void TearDown() override {
        server.set_script(nullptr);
        wait_for_jobs();
    }

    // Opens in the reading pane, in place of the composer that is there. The lambda moves from the
    // parameter it holds by reference, so it counts on act running it before this returns. Pass
    // reopened as true for a message that comes back from an undone send.
    void open(compose::ComposeDraft draft = {}, bool reopened = false) {
        act([&](ui::Workspace& w, auto& cx) { w.open_composer(std::move(draft), cx, reopened); });
    }
    // Dereferences the holder without a check, so it may be called only while a composer is open.
    // After a close, a discard or a finished send, test state().windows.composer instead. After
    // another open() it reads the new composer, so do not keep the reference across one.
    const Composer& composer() const { return state().windows.composer->view.read(); }
    // Runs f as an update of the composer in its window, then drains the loop so that whatever f
    // posted or notified has taken effect before the next expectation. If f closes the composer,
    // composer() may not be read afterwards.
    template <class F>
    void in_composer(F f) {
        state().windows.composer->view.update_in(window.get(), [&](Composer& c, Cx& cx) { f(c, cx); });
        kit.run_until_idle();
    }
    // The text becomes the whole body; it is not added to what is there. Typing "first" and then
    // "first and second" leaves only the latter. The editor must be on show, which it is not
    // during the preview.
    void type_body(std::string_view text) {
        ASSERT_TRUE(kt::type(*window, "composer-body", text));
        kit.run_until_idle();
    }
    // Every background job, the detached saves and discards too, has ended.
    void wait_for_jobs() {
        // The loop is turned inside the poll because turning it is what starts the jobs: a count
        // taken before that could be zero although work is waiting. Both counts are needed, as a
        // save that outlives its composer is counted by draft_saves.
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return ui::jobs_in_flight() == 0 && jobs::draft_saves().count() == 0;
        });
    }
    std::vector<test::FakeEmail> drafts() const { return server.emails_in("drafts"); }
    // The email's remaining properties as JSON text. Tests search it for a phrase, so they do not
    // depend on where in the email the subject or the body is put.
    static std::string content(const test::FakeEmail& email) { return json::write(email.extra); }
    // Counts over every request the server has recorded in the test, not just those since the last
    // call; each matching batch adds one.
    std::size_t draft_creates() const {
        std::size_t n = 0;
        for (const auto& calls : server.api_calls()) n += creates_draft(calls);
        return n;
    }
    // Turns the loop (which starts the jobs) until the gate holds a request.
    void wait_arrived(const Gate& gate) {
        // Advancing the clock makes a save due, but its request leaves only after the loop has
        // turned, hence the turn before each look at the gate. Once this returns, the request is
        // held and the test can act in the middle of it.
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return gate.arrived();
        });
    }
    void run_until_saved() {
        // The composer is checked first, since composer() may not be read without one. A status
        // that is already Saved ends the wait at once, so a test that waits for a second save must
        // first see the status leave Saved.
        run_until([&] { return state().windows.composer && composer().save_status == SaveStatus::Saved; });
    }
};

TEST_F(ComposerTest, OpensWithTheFocusWhereTheUserWritesNext) {
    // With a recipient given, the body is what is left to write and gets the focus; without one,
    // as in the second half, the To field gets it.
    open(draft_to("ann@example.test"));
    EXPECT_GT(composer().body_editor.read().state()->focus_requests, 0u);
    EXPECT_EQ(composer().to_input.read().state()->focus_requests, 0u);
    EXPECT_EQ(composer().to_input.read().text(), "ann@example.test");
    EXPECT_EQ(composer().to_input.read().state()->placeholder, "Separate addresses with commas");
    EXPECT_EQ(composer().body_editor.read().state()->placeholder, "Message");
    // The new composer brings new inputs, whose focus requests are counted from zero. That is why
    // the body's count is 0 here although the composer before it had asked for that focus.
    open();
    EXPECT_GT(composer().to_input.read().state()->focus_requests, 0u);
    EXPECT_EQ(composer().body_editor.read().state()->focus_requests, 0u);
}

// The typed time's example is one the field takes, also when the panel opens days after the
// composer did.
TEST_F(ComposerTest, TheTypedTimesExampleLiesAhead) {
    open(draft_to("ann@example.test"));
    // A lambda, so that each use reads the placeholder as it stands then; the test expects it to
    // be good both at opening and after the panel is opened.
    const auto example = [&] { return composer().later_input.read().state()->placeholder; };
    EXPECT_TRUE(when::parse_later_time(example())) << example();
    // Moves when::now() three days on until the end of the test. An example worked out once at
    // opening may lie in the past by then, so opening the panel has to leave a fresh one in the
    // field.
    when::NowOverride days_on(when::now() + std::chrono::hours(24 * 3));
    in_composer([](Composer& c, Cx& cx) { c.toggle_later(cx); });
    EXPECT_TRUE(when::parse_later_time(example())) << example();
}

TEST_F(ComposerTest, TheReceiptSettingAsksOnlyForNewMessages) {
    const compose::ComposeMode reply{compose::ComposeMode::Reply{"E1"}};
    // A draft that asks for a receipt keeps asking, whatever the setting. The setting adds the
    // request only to a new message that is not reopened: the same setting gives true in the first
    // row, false for the reply in the third and false for the reopened message in the fourth.
    struct Case {
        compose::ComposeMode mode;
        bool asked_by_draft, setting, reopened, expected;
    } cases[] = {
        {{}, false, true, false, true}, {{}, false, false, false, false},  {reply, false, true, false, false},
        {{}, false, true, true, false}, {reply, true, false, false, true},
    };
    for (const auto& c : cases) {
        // Changed before open(), because the expectation is read right after the composer has
        // opened.
        act([&](ui::Workspace& w, auto&) { w.settings.read_receipt_request = c.setting; });
        compose::ComposeDraft d;
        d.mode = c.mode;
        d.request_receipt = c.asked_by_draft;
        open(d, c.reopened);
        EXPECT_EQ(composer().request_receipt, c.expected)
            << c.asked_by_draft << c.setting << c.reopened << c.mode.kind.index();
    }
}

TEST_F(ComposerTest, UntouchedMeansNothingBeyondWhatItOpenedWith) {
    // A forward starts with a subject, a quote and an attachment of its own, so "untouched" cannot
    // mean "empty" here: it has to be judged against what the composer was opened with.
    compose::ComposeDraft forward;
    forward.mode = {compose::ComposeMode::Forward{"E1"}};
    forward.subject = "Fwd: plans";
    forward.quote = compose::QuotedOriginal{"---------- Forwarded message ----------", "the plans", true};
    forward.attachments = {{"B1", "plan.pdf", "application/pdf", std::nullopt, 10}};
    struct Case {
        const char* change;
        std::function<void(Composer&, Cx&)> apply;
        bool pristine;
    } cases[] = {
        {"nothing", [](Composer&, Cx&) {}, true},
        {"typed and deleted",
         [](Composer& c, Cx&) {
             // Two edits that end on the opening subject. The composer is untouched again, though
             // both edits were counted, as the end of the test shows.
             for (const char* text : {"Fwd: plansx", "Fwd: plans"})
                 c.subject_input.update([&](kit::TextInput& i, auto& icx) { i.edited(text, icx); });
         },
         true},
        {"subject changed",
         [](Composer& c, Cx&) { c.subject_input.update([](kit::TextInput& i, auto& icx) { i.edited("Fwd:", icx); }); },
         false},
        {"quote removed", [](Composer& c, Cx&) { c.quote.reset(); }, false},
        {"attachment removed", [](Composer& c, Cx&) { c.attachments.clear(); }, false},
        {"a file was picked", [](Composer& c, Cx&) { c.next_attachment_id = 1; }, false},
        {"sending", [](Composer& c, Cx&) { c.send_task.emplace(); }, false},
        {"shared link", [](Composer& c, Cx&) { c.shared_links.push_back({.ready = dovrel::SharedFile{}}); }, false},
    };
    for (const auto& c : cases) {
        open(forward);
        // The changes are made on the composer's fields directly where no control is needed, so
        // each row varies one thing that is_pristine looks at.
        in_composer(c.apply);
        EXPECT_EQ(composer().is_pristine(), c.pristine) << c.change;
    }
    // The last case pushed a link straight into the vector, which counts nothing and still made
    // the composer touched. So the counter and is_pristine are separate: one counts edits, the
    // other judges what the composer holds.
    EXPECT_EQ(composer().change_count, 0u);
    open(forward);
    // Row 1 is "typed and deleted": adding the x is one change and taking it away another, which
    // makes 2 while the text is as it was.
    in_composer(cases[1].apply);
    EXPECT_EQ(composer().change_count, 2u) << "changing back still counts";
    // Nothing is changed after this open; the reopened flag alone keeps the message from counting
    // as untouched, so closing it will store it.
    open(forward, true);
    EXPECT_FALSE(composer().is_pristine()) << "a message back from undo is never untouched";
}

TEST_F(ComposerTest, TheDraftReadsTheFieldsLenientlyAndTakesFinishedUploadsOnly) {
    compose::ComposeDraft d;
    d.attachments = {{"B1", "done.pdf", "application/pdf", std::nullopt, 10}};
    open(d);
    // The second slot has no ready attachment, which is what marks an upload as still running. The
    // draft has to leave it out and keep done.pdf.
    in_composer([](Composer& c, Cx&) {
        c.attachments.push_back({.local_id = 1, .name = "big.iso"});
        c.next_attachment_id = 2;
        for (auto [input, text] : {std::pair{&c.to_input, "ann@example.test, not an address; Bo <bo@example.test>"},
                                   {&c.subject_input, "  Plans  "},
                                   {&c.body_editor, "\n Body \n\n"}})
            input->update([text](kit::TextInput& i, auto& icx) { i.edited(text, icx); });
    });
    const auto draft = composer().to_draft();
    // The To text has three pieces, parted by a comma and a semicolon. "not an address" is dropped
    // without an error, and of Bo's piece the address is checked. Sending is strict about the same
    // text and refuses it with a notice.
    ASSERT_EQ(draft.to.size(), 2u);
    EXPECT_EQ(draft.to[0].email, "ann@example.test");
    EXPECT_EQ(draft.to[1].email, "bo@example.test");
    EXPECT_EQ(draft.subject, "Plans");
    // The subject loses the blanks around it, but the body is kept to the letter, with its leading
    // blank and its empty lines.
    EXPECT_EQ(draft.body, "\n Body \n\n");
    ASSERT_EQ(draft.attachments.size(), 1u);
    EXPECT_EQ(draft.attachments[0].name, "done.pdf");
}

TEST_F(ComposerTest, AutosaveComesBetweenThreeAndFourSecondsAfterTheLastKey) {
    open();
    // The first key comes at 0.5 s. Six more follow 0.9 s apart, so the last one is at 0.5 + 6 ×
    // 0.9 = 5.9 s after opening.
    kit.advance(500ms);
    type_body("H");
    // The typing lasts 5.4 s, longer than the longest wait for a save, but no pause reaches 3 s. A
    // delay counted from the first key instead of the last would save in here.
    for (int i = 0; i < 6; ++i) {
        kit.advance(900ms);
        type_body("Hello" + std::string(i + 1, '!'));
    }
    EXPECT_EQ(composer().save_status, SaveStatus::None) << "typing on never saves";
    // 2.9 s after the last key is just short of the 3 s limit; one more second makes 3.9 s, just
    // inside 4 s. The two steps bracket the moment without fixing it to an exact tick.
    kit.advance(2900ms);
    EXPECT_FALSE(composer().save_task) << "2.9 s after the last key";
    kit.advance(1000ms);
    EXPECT_TRUE(composer().save_task) << "within 4 s of the last key";
    EXPECT_EQ(composer().save_status, SaveStatus::Saving);
    run_until_saved();
    const auto stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(composer().draft_id, stored[0].id);
    EXPECT_NE(content(stored[0]).find("Hello"), std::string::npos);
    // Equal counts mean that the stored copy holds every edit made so far.
    EXPECT_EQ(composer().saved_change_count, composer().change_count);
}

TEST_F(ComposerTest, AutosaveLeavesAloneWhatMustNotBeSaved) {
    // Each row is one reason not to save. The rows with type set also get text, so that only the
    // named reason can hold the save back; the untouched message must stay without text.
    struct Case {
        const char* what;
        std::function<void(Composer&, Cx&)> apply;
        bool type;
    } cases[] = {
        {"an untouched new message", [](Composer&, Cx&) {}, false},
        {"no Drafts folder", [](Composer& c, Cx&) { c.context.drafts_folder_id.reset(); }, true},
        {"a running send", [](Composer& c, Cx&) { c.send_task.emplace(); }, true},
        {"an upload running", [](Composer& c, Cx&) { c.attachments.push_back({.local_id = 1, .name = "a.bin"}); },
         true},
    };
    for (const auto& c : cases) {
        open();
        in_composer(c.apply);
        if (c.type) type_body("words");
        // Well past the 4 s within which a save would have begun.
        kit.advance(10s);
        EXPECT_FALSE(composer().save_task) << c.what;
    }
    // Opening the next case replaces the composer of the one before, and that can store a message
    // too, so the requests are counted only after all jobs have ended. The upload case stands last
    // because a composer with a running upload is not replaced.
    wait_for_jobs();
    EXPECT_EQ(draft_creates(), 0u);
}

TEST_F(ComposerTest, AnOpenedDraftSavesAnyEditInPlaceOfTheStoredCopy) {
    test::FakeEmail stored;
    stored.id = "D1", stored.mailbox_ids = {"drafts"}, stored.keywords = {"$draft"};
    server.add_email(stored);
    compose::ComposeDraft opened;
    // The draft is opened with the id of the copy on the server, which is what makes the save
    // replace that copy rather than add a second one.
    opened.body = "as stored";
    opened.draft_id = "D1";
    open(opened);
    type_body("as stored!");
    // The text is back to what was stored, so the composer counts as untouched, yet two edits were
    // made since the last save. For an opened draft the edits decide, and the autosave still
    // comes.
    type_body("as stored");
    EXPECT_TRUE(composer().is_pristine());
    kit.advance(4s);
    run_until_saved();
    const auto now_stored = drafts();
    ASSERT_EQ(now_stored.size(), 1u);
    // The content of a JMAP email cannot be changed in place: a save creates a new email and
    // removes the old one. The composer therefore has to take over the new id, or its next save
    // and its discard would aim at an email that is gone.
    EXPECT_NE(now_stored[0].id, "D1") << "the old copy is replaced";
    EXPECT_EQ(composer().draft_id, now_stored[0].id);
}

// "Saved to Drafts" is shown only while the server's copy holds what the composer shows.
TEST_F(ComposerTest, EditsDuringASaveAreSavedByALaterTick) {
    // Holds the creating request at the server, so that the second edit surely falls between the
    // start of the save and its answer.
    Gate gate(creates_draft);
    server.set_script(gate.script());
    open();
    type_body("first");
    kit.advance(4s);
    wait_arrived(gate);
    type_body("first and second");
    gate.open();
    // Waits for the task to end and not for Saved, since the status goes back to None when there
    // are newer edits and run_until_saved would wait for the next save.
    run_until([&] { return !composer().save_task; });
    // saved_change_count tells how many edits the finished save had in it. The edit made while the
    // gate was shut is not among them, so the number stays behind and a later tick sees that there
    // is more to save.
    EXPECT_LT(composer().saved_change_count, composer().change_count);
    EXPECT_EQ(composer().save_status, SaveStatus::None) << "the stored copy is behind what is shown";
    kit.advance(4s);
    EXPECT_TRUE(composer().save_task);
    run_until_saved();
    const auto stored = drafts();
    ASSERT_EQ(stored.size(), 1u) << "the newer copy replaces the older";
    EXPECT_NE(content(stored[0]).find("first and second"), std::string::npos);
    EXPECT_EQ(composer().saved_change_count, composer().change_count);

    // A single edit is enough to take "Saved" away at once, without waiting for the next save to
    // begin.
    type_body("first and second and third");
    EXPECT_EQ(composer().save_status, SaveStatus::None) << "typing after the save is not saved yet";
}

TEST_F(ComposerTest, AFailedAutosaveShowsNotSavedAndTriesAgain) {
    // Atomic because the script answers requests made by background jobs. The exchange gives 0
    // only the first time, so just the first creation is refused; nullopt leaves every other
    // request to the fake server's own answer.
    std::atomic<int> refused{0};
    server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
        if (!creates_draft(calls) || refused.exchange(1) != 0) return std::nullopt;
        return json::parse(R"([["Email/set",{"notCreated":{"d":{"type":"overQuota"}}},"s"]])")->as_array();
    });
    open();
    type_body("text");
    kit.advance(4s);
    run_until([&] { return composer().save_status == SaveStatus::NotSaved; });
    // The waiting starts again at the failure: 2 s after it nothing runs, and by 4 s the second
    // try has begun. The user does not have to type for that.
    kit.advance(2s);
    EXPECT_FALSE(composer().save_task) << "not before 3 s";
    kit.advance(2s);
    run_until_saved();
    EXPECT_EQ(drafts().size(), 1u);
}

TEST_F(ComposerTest, DiscardAsksFirstOnlyWhenACopyMayBeStored) {
    open();
    // One press is enough here: nothing was written and nothing is stored, so there is nothing to
    // lose.
    in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
    EXPECT_FALSE(state().windows.composer) << "an untouched new message goes at once";

    test::FakeEmail stored;
    stored.id = "D1", stored.mailbox_ids = {"drafts"}, stored.keywords = {"$draft"};
    server.add_email(stored);
    compose::ComposeDraft saved;
    saved.draft_id = "D1";
    // Untouched as well, but it carries the id of a stored copy. That alone makes Discard ask,
    // because going on would delete the copy.
    open(saved);
    in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
    EXPECT_TRUE(composer().confirm_discard);
    in_composer([](Composer& c, Cx& cx) { c.cancel_discard(cx); });
    EXPECT_FALSE(composer().confirm_discard);
    // After the cancel the next press must ask again. If the cancel left the question half
    // answered, this press would already discard, and the check after it would fail.
    in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
    ASSERT_TRUE(state().windows.composer);
    in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
    EXPECT_FALSE(state().windows.composer);
    // The composer goes at once, while the copy is deleted by a background job, so the folder is
    // read only after that has ended.
    wait_for_jobs();
    EXPECT_TRUE(drafts().empty());
}

// Discard while the first save of a new message runs, with the save reaching the slot first
// (held at the server while it stores) or last (held while it fetches the identities).
TEST_F(ComposerTest, DiscardDuringTheFirstSaveLeavesNoCopyInEitherOrder) {
    for (bool save_first : {true, false}) {
        SCOPED_TRACE(save_first ? "save first" : "discard first");
        // The gate decides who comes first. Held at its creating request, the save already has the
        // slot; held while it fetches the identities, it has not reached the slot yet and the
        // discard can overtake it.
        Gate gate(save_first ? creates_draft : gets_identities);
        server.set_script(gate.script());
        {
            // A cached list would let the save skip Identity/get, and the gate waiting for that
            // request would never see one. The cache is shared with background jobs, so it is
            // emptied under its mutex.
            std::lock_guard lock(client->identity_mutex);
            client->identity_cache.list.reset();
        }
        open();
        type_body("gone soon");
        kit.advance(4s);
        wait_arrived(gate);
        // The composer is gone after the second press, so the slot is kept here. It is shared by
        // the composer, its saves and its discard, and is where they agree on whether a copy may
        // still be stored.
        const auto slot = composer().draft_slot;
        in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
        EXPECT_TRUE(composer().confirm_discard) << "a save runs: the first press asks";
        in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
        EXPECT_FALSE(state().windows.composer);
        if (!save_first) {
            // Makes sure that the discard has closed the slot before the save is let go. Without
            // this wait the freed save could still get there first, and the run would repeat the
            // other order. The flag is read under the slot's mutex, as jobs write it.
            loop.run_until_polled([&] {
                std::lock_guard lock(slot->mutex);
                return slot->closed;
            });
        }
        gate.open();
        wait_for_jobs();
        EXPECT_TRUE(drafts().empty());
        // Taken out while the gate still exists, since the script came from it and the next round
        // makes a gate of its own.
        server.set_script(nullptr);
    }
}

TEST_F(ComposerTest, ClosingSavesWhatWasTypedWhileAFileStillUploads) {
    open(draft_to("ann@example.test"));
    type_body("Keep this");
    // A slot without a ready attachment keeps the autosave from running. Closing cannot wait for
    // that: it stores the text at once and leaves the unfinished file out.
    in_composer([](Composer& c, Cx&) {
        c.attachments.push_back({.local_id = 1, .name = "slow.iso"});
        c.next_attachment_id = 2;
    });
    in_composer([](Composer& c, Cx& cx) { c.close(cx); });
    EXPECT_FALSE(state().windows.composer);
    wait_for_jobs();
    const auto stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(content(stored[0]).find("Keep this"), std::string::npos);
    EXPECT_EQ(content(stored[0]).find("slow.iso"), std::string::npos);
}

TEST_F(ComposerTest, AMessageBackFromAnUndoneSendIsSavedWhenClosedUntouched) {
    auto undone = draft_to("ann@example.test");
    undone.body = "Sent too soon";
    // The flag says the message is back from an undone send. Nothing is typed afterwards, so
    // closing would store nothing if it went by the edits alone.
    open(undone, true);
    in_composer([](Composer& c, Cx& cx) { c.close(cx); });
    wait_for_jobs();
    const auto stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(content(stored[0]).find("Sent too soon"), std::string::npos);
}

TEST_F(ComposerTest, QuittingStoresWhatTheInlineComposerHolds) {
    open(draft_to("ann@example.test"));
    type_body("Typed just before quitting");
    // Runs what the window does when it closes. The clock has not moved since the typing, so no
    // autosave is due, and the stored copy can only come from these hooks.
    window->run_closing_hooks();
    wait_for_jobs();
    const auto stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(content(stored[0]).find("Typed just before quitting"), std::string::npos);
}

TEST_F(ComposerTest, OpeningAnotherComposerSavesTheOneItReplaces) {
    open();
    type_body("first message");
    // The clock stands still here too, so the save is caused by the replacement. The second
    // composer is untouched and is not stored, which leaves exactly one draft.
    open(draft_to("bo@example.test"));
    wait_for_jobs();
    const auto stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(content(stored[0]).find("first message"), std::string::npos);
}

TEST_F(ComposerTest, ARefusedSaveLogsOneWarningWithoutTheContent) {
    // The refusal repeats the user's words in its description, as a server may. The log must
    // therefore carry the kind of the failure and not the server's text.
    server.set_script([](const bj::array& calls) -> std::optional<bj::array> {
        if (!creates_draft(calls)) return std::nullopt;
        return json::parse(R"([["Email/set",{"notCreated":{"d":{"type":"overQuota",)"
                           R"("description":"Secret plans for ann@example.test"}}},"s"]])")
            ->as_array();
    });
    open(draft_to("ann@example.test"));
    ASSERT_TRUE(kt::type(*window, "composer-subject", "Secret plans"));
    type_body("private words");
    // Capturing starts after the typing, so the one warning expected is that of the save made on
    // closing.
    log::Capture capture;
    in_composer([](Composer& c, Cx& cx) { c.close(cx); });
    wait_for_jobs();
    EXPECT_EQ(capture.messages(log::Level::warn), std::vector<std::string>{"a draft save failed: refused"});
    // Records of every level are searched, not only the warning, for words from the subject, the
    // body and the address.
    for (const auto& record : capture.records())
        for (const char* secret : {"Secret", "private", "ann@"})
            EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
}

TEST_F(ComposerTest, AnAutosaveShowsInTheDraftsList) {
    // The folder is opened before the draft exists, so its list is already loaded as empty. The
    // row can then appear only if the save brings the list up to date.
    act([](ui::Workspace& w, auto& cx) { w.open_folder("drafts", cx); });
    settle();
    ASSERT_TRUE(state().list.rows.empty());
    open();
    type_body("listed soon");
    kit.advance(4s);
    run_until_saved();
    // A separate wait, because the list may follow later than the status in the composer.
    run_until([&] { return state().list.rows.size() == 1; });
    EXPECT_EQ(state().list.rows[0].id, composer().draft_id);
}

// What reached the composer's holder, and what was under way at that moment.
struct EventLog {
    std::vector<std::string> events;
    std::size_t saves_running_at_pop_out = 0;
    std::optional<ComposerEvent::PopOut> popped;
    // Kept in the log it fills, so the listening belongs to the log and not to the function that
    // set it up.
    kit::Subscription subscription;
};

TEST_F(ComposerTest, PopOutSavesFirstAndTheWindowSharesTheStoredCopy) {
    // The gate keeps the save from finishing, so that it can still be counted as running when
    // PopOut arrives.
    Gate gate(creates_draft);
    server.set_script(gate.script());
    open(draft_to("ann@example.test"));
    type_body("typed inline");
    // Subscribes before pop_out is called, since the event comes during that call and the inline
    // composer is gone after it.
    auto log = kit.make<EventLog>([&](kit::Context<EventLog>& cx) {
        EventLog l;
        l.subscription = cx.subscribe<ComposerEvent>(
            state().windows.composer->view, [](EventLog& l, const ComposerEvent& event, auto&) {
                if (auto* pop = std::get_if<ComposerEvent::PopOut>(&event.kind)) {
                    l.events.push_back("PopOut");
                    // Read inside the handler, at the very moment of the event. Read after pop_out
                    // it would not tell whether the save was started before or after the event.
                    l.saves_running_at_pop_out = jobs::draft_saves().count();
                    l.popped = *pop;
                }
            });
        return l;
    });
    in_composer([](Composer& c, Cx& cx) { c.pop_out(cx); });
    ASSERT_EQ(log.read().events, std::vector<std::string>{"PopOut"});
    EXPECT_EQ(log.read().saves_running_at_pop_out, 1u) << "the save was under way before PopOut";
    EXPECT_FALSE(state().windows.composer);
    wait_arrived(gate);
    gate.open();
    wait_for_jobs();
    auto stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(content(stored[0]).find("typed inline"), std::string::npos);

    // The window's composer, on the same slot: its save replaces the copy, its discard deletes it.
    const auto popped = *log.read().popped;
    auto own = kit.app.open_window({});
    kit::Entity<Composer> windowed;
    {
        // Makes the new window the current one while the composer and its inputs are built; the
        // braces end that before the window gets its root.
        kit::App::WindowScope scope(kit.app, own.get());
        windowed = kit.make<Composer>([&](Cx& cx) {
            return Composer(client, *texts, popped.draft, state().composer_context(true), false, cx, popped.slot);
        });
    }
    own->set_root(windowed);
    kit.run_until_idle();
    EXPECT_EQ(windowed.read().draft_slot, popped.slot);
    ASSERT_TRUE(kt::type(*own, "composer-body", "typed inline, then in the window"));
    kit.advance(4s);
    run_until([&] { return windowed.read().save_status == SaveStatus::Saved; });
    // Still one draft: the save from the window replaced the copy stored from the pane. With a
    // slot of its own, the window would have left both.
    stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(content(stored[0]).find("then in the window"), std::string::npos);
    // A copy is stored, so the first press asks and the second one discards.
    for (int press = 0; press < 2; ++press) windowed.update_in(own.get(), [](Composer& c, Cx& cx) { c.discard(cx); });
    wait_for_jobs();
    EXPECT_TRUE(drafts().empty());
}

// ---- Sending ----

// "YYYY-MM-DD HH:MM" in local time, `ahead` from now.
std::string local_time_text(std::chrono::seconds ahead) {
    // Uses the system clock, not the test's manual one. The seconds are cut off, so the text lies
    // up to a minute earlier than asked: at 10:00:45, 30 s ahead gives "10:01", which is 15 s
    // away, and at 10:00:10 it gives "10:00", already past.
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

// Adds what a test of sending needs. The workspace drops a composer once it has sent, so the
// result is checked on the collected Sent events and on the server's requests instead of on the
// composer.
class ComposerSendTest : public ComposerTest {
protected:
    std::vector<ComposerEvent::Sent> sent_events;

    void open_to(std::string to, compose::ComposeDraft d = {}) {
        open(std::move(d));
        // The address is entered as an edit after opening, not given with the draft. A composer
        // from here therefore starts with one counted change, which later tests reckon with.
        set_field(&Composer::to_input, std::move(to));
        auto events = kit.make<EventLog>([&](kit::Context<EventLog>& cx) {
            EventLog l;
            // The subscription is to the composer just opened, so each open_to makes a new one.
            // The events of all of them go into the same vector, which grows over the whole test.
            l.subscription = cx.subscribe<ComposerEvent>(
                state().windows.composer->view, [this](EventLog&, const ComposerEvent& event, auto&) {
                    if (auto* sent = std::get_if<ComposerEvent::Sent>(&event.kind)) sent_events.push_back(*sent);
                });
            return l;
        });
        logs.push_back(std::move(events));
    }
    void set_field(kit::Entity<kit::TextInput> Composer::*field, std::string text) {
        // The member pointer names the input, so that one helper serves To, Bcc, the subject and
        // the typed time. The text goes through edited(), as typing would, and counts as a change.
        in_composer(
            [&](Composer& c, Cx&) { (c.*field).update([&](kit::TextInput& i, auto& icx) { i.edited(text, icx); }); });
    }
    void send_now() {
        in_composer([](Composer& c, Cx& cx) { c.send_now(cx); });
    }
    std::size_t sends() const { return test::count_sends(server); }
    bj::object last_submission() const {
        // Searches backwards for the latest send and returns the submission it creates, found in
        // the second call of the batch. With no send it returns an empty object, for which
        // contains() is false, so wait for a send before relying on that answer.
        for (const auto& calls : std::views::reverse(server.api_calls()))
            if (test::is_send(calls)) return calls.at(1).at(1).at("create").at("send").as_object();
        return {};
    }

private:
    // Holds the logs, and with them their subscriptions, after open_to has returned; otherwise a
    // Sent that comes later would reach nobody.
    std::vector<kit::Entity<EventLog>> logs;
};

TEST_F(ComposerSendTest, RefusalsSayWhyAndLeaveTheComposerAsItWas) {
    struct Case {
        const char* what;
        std::string to, bcc;
        std::function<void(Composer&)> setup;
        const char* english;
        const char* chinese;
    } cases[] = {
        {"a piece that is not an address", "ann@example.test, not an address", "", [](Composer&) {},
         "\u201cnot an address\u201d is not an email address.", "\u300cnot an address\u300d不是有效的邮箱地址。"},
        {"a bad Bcc", "", "bo@", [](Composer&) {}, "\u201cbo@\u201d is not an email address.",
         "\u300cbo@\u300d不是有效的邮箱地址。"},
        {"no recipient", " ", "", [](Composer&) {}, "Add at least one recipient.", "请至少填写一个收件人。"},
        {"shared links without WebMail, before the Sent folder is looked at", "ann@example.test", "",
         [](Composer& c) {
             // Two faults at once, no WebMail and no Sent folder. Only the first check that fails
             // speaks, so the expected text fixes the order of the checks.
             c.shared_links.push_back({.ready = dovrel::SharedFile{}});
             c.context.sent_folder_id.reset();
         },
         "Sharing a file as a link needs WebMail connected in Settings.", "以链接分享文件需要先在设置中连接 WebMail。"},
        {"no Sent folder", "ann@example.test", "", [](Composer& c) { c.context.sent_folder_id.reset(); },
         "There is no Sent folder, so the message cannot be sent.", "找不到「已发送」文件夹，无法发送。"},
    };
    server.set_script(test::answer_sends());
    for (const auto& c : cases) {
        for (const i18n::Texts* table : {&i18n::english_texts, &i18n::chinese_texts}) {
            open_to(c.to);
            set_field(&Composer::bcc_input, c.bcc);
            type_body("Body");
            // Texts and context are changed after opening, since a composer gets both from the
            // workspace when it opens. Every case runs once with each language.
            in_composer([&](Composer& composer, Cx&) {
                composer.texts = table;
                c.setup(composer);
            });
            // Taken after the setup, so the comparison shows what the refused send did and not
            // what the test itself changed.
            const auto before = composer().to_draft();
            send_now();
            EXPECT_EQ(composer().notice, table == &i18n::english_texts ? c.english : c.chinese) << c.what;
            EXPECT_FALSE(composer().sending()) << c.what;
            EXPECT_EQ(composer().to_draft(), before) << c.what;
        }
    }
    // The refusals are visible at once, but a send started by mistake would run in the background;
    // the count means something only after the jobs are done.
    wait_for_jobs();
    EXPECT_EQ(sends(), 0u);
}

TEST_F(ComposerSendTest, SendStartsOnceAndNotWhileAnythingUploads) {
    server.set_script(test::answer_sends());
    // The null member pointer only marks the second round, where the running upload is a shared
    // link instead of an attachment. The two have different slot types, so one pointer cannot name
    // both.
    for (auto upload : {&Composer::attachments, static_cast<std::vector<AttachmentSlot> Composer::*>(nullptr)}) {
        open_to("ann@example.test");
        in_composer([&](Composer& c, Cx&) {
            if (upload) (c.*upload).push_back({.local_id = 1, .name = "big.iso"});
            else c.shared_links.push_back({.local_id = 1, .name = "huge.iso"});
        });
        send_now();
        EXPECT_FALSE(composer().sending());
        EXPECT_FALSE(composer().notice) << "refused without a word";
        // An uploading composer is never replaced: the upload ends before the next opens.
        in_composer([](Composer& c, Cx&) {
            c.attachments.clear();
            c.shared_links.clear();
        });
    }
    open_to("ann@example.test");
    send_now();
    EXPECT_TRUE(composer().sending());
    // Pressed again while the first send runs. The one request counted at the end shows that the
    // second press started nothing.
    send_now();
    run_until([&] { return !sent_events.empty(); });
    wait_for_jobs();
    EXPECT_EQ(sends(), 1u);
    EXPECT_FALSE(state().windows.composer) << "the workspace drops a composer that sent";
}

TEST_F(ComposerSendTest, TheUndoDelayHoldsTheSendAndOnlyBccIsEnough) {
    server.set_script(test::answer_sends());
    // Without a delay the message goes out at once; with 10 s it is sent to the server straight
    // away too, but with the order to hold it that long.
    for (std::uint32_t undo : {0u, 10u}) {
        act([&](ui::Workspace& w, auto&) { w.settings.undo_seconds = undo; });
        open_to("");
        set_field(&Composer::bcc_input, "hidden@example.test");
        send_now();
        // The events add up over both rounds, so the first round waits for one and the second for
        // two.
        run_until([&] { return sent_events.size() == (undo ? 2u : 1u); });
        const auto& event = sent_events.back();
        EXPECT_EQ(event.timing, undo ? jmap::SendTiming{jmap::SendTiming::HoldFor{10}} : jmap::SendTiming{}) << undo;
        EXPECT_EQ(event.outcome.email_id, "E1");
        ASSERT_EQ(event.draft.bcc.size(), 1u);
        EXPECT_EQ(event.draft.bcc[0].email, "hidden@example.test");
        const auto submission = last_submission();
        // Only a delayed send needs an envelope of its own. Without one the submission leaves it
        // to the server to take the addresses from the message.
        EXPECT_EQ(submission.contains("envelope"), undo != 0) << "the hold goes in the envelope's parameters";
    }
}

// The server holds the message from when the request came: the countdown counts from the
// Send, so an answer that took 7 s leaves 3 s of a 10 s delay.
TEST_F(ComposerSendTest, TheUndoCountdownCountsFromTheSendNotFromItsAnswer) {
    Gate gate(test::is_send);
    // The gate's script is called just to block until the gate opens, and its answer is thrown
    // away. The answer to the send comes from answer_sends, so the request is both delayed and
    // confirmed.
    server.set_script([held = gate.script(), answer = test::answer_sends()](const bj::array& calls) {
        (void)held(calls);
        return answer(calls);
    });
    act([](ui::Workspace& w, auto&) { w.settings.undo_seconds = 10; });
    open_to("ann@example.test");
    send_now();
    wait_arrived(gate);
    // The seven seconds pass between the request's arrival and its answer, so a countdown started
    // by the answer would show 10 s here.
    kit.advance(7s);
    gate.open();
    run_until([&] { return !sent_events.empty() && state().undos.send.held(); });
    EXPECT_EQ(kt::text(window->tree(), "undo-text"), "Sending in 3 s");
    // 7 + 3 = 10 s since the Send: the delay is over and the undo must go, as the message can no
    // longer be called back.
    kit.advance(3s);
    kit.run_until_idle();
    EXPECT_FALSE(state().undos.send.held());
}

TEST_F(ComposerSendTest, TheTypedTimeMustLieBetweenAMinuteAndAYearAhead) {
    using std::chrono::hours, std::chrono::seconds;
    server.set_script(test::answer_sends());
    // Nothing typed, less than a minute ahead and more than a year ahead are refused; two hours
    // ahead is accepted. The accepted time stands last, so the send it starts is the one awaited
    // after the loop.
    for (auto [typed, ok] : {std::pair{std::string(), false},
                             {local_time_text(seconds(30)), false},
                             {local_time_text(hours(24 * 400)), false},
                             {local_time_text(hours(2)), true}}) {
        open_to("ann@example.test");
        set_field(&Composer::later_input, typed);
        in_composer([](Composer& c, Cx& cx) { c.send_at_typed_time(cx); });
        EXPECT_EQ(composer().sending(), ok) << typed;
        EXPECT_EQ(composer().notice.has_value(), !ok) << typed;
        if (!ok) {
            EXPECT_EQ(composer().notice,
                      "Enter a time at least a minute from now and within a year, such as 2026-11-09 08:00.");
        }
    }
    run_until([&] { return !sent_events.empty(); });
    // A typed time is passed on as a moment to hold until, where the undo delay is a length of
    // time to hold for.
    EXPECT_TRUE(std::holds_alternative<jmap::SendTiming::HoldUntil>(sent_events[0].timing.kind));
}

TEST_F(ComposerSendTest, AReplyMarksItsOriginalAnsweredAndAForwardForwarded) {
    server.set_script(test::answer_sends());
    struct Case {
        // The id stands both in the mode and on the email added to the server: the mode is how the
        // send knows which email to mark.
        std::string original_id;
        compose::ComposeMode mode;
        const char* keyword;
    } cases[] = {{"O1", {compose::ComposeMode::Reply{"O1"}}, "$answered"},
                 {"O2", {compose::ComposeMode::Forward{"O2"}}, "$forwarded"}};
    for (const auto& c : cases) {
        test::FakeEmail original;
        original.id = c.original_id, original.mailbox_ids = {"inbox"};
        server.add_email(original);
        compose::ComposeDraft d;
        d.mode = c.mode;
        open_to("ann@example.test", d);
        send_now();
        // The composer goes first and the keyword may follow from a job, so both are waited for
        // before the email is read.
        run_until([&] { return !state().windows.composer; });
        wait_for_jobs();
        EXPECT_TRUE(server.email(original.id)->keywords.contains(c.keyword)) << c.keyword;
    }
}

TEST_F(ComposerSendTest, AFailedSendKeepsEverythingAndKnowsTheCopySavedMeanwhile) {
    // The server refuses the submission itself, so it is certain that nothing went out and the
    // composer may offer to send again.
    server.set_script(test::answer_sends("forbiddenToSend"));
    open_to("ann@example.test");
    type_body("kept");
    // Puts the id into the slot alone, as a save would that finished without the composer having
    // heard of it. After the failed send the composer must have taken the id over from there.
    in_composer([](Composer& c, Cx&) { c.draft_slot->draft_id = "D9"; });
    send_now();
    run_until([&] { return !composer().sending(); });
    EXPECT_EQ(composer().notice, "The message was not sent. You can edit it and send it again.");
    EXPECT_EQ(composer().draft_id, "D9") << "the copy an autosave stored before the send took the slot";
    EXPECT_EQ(composer().body_editor.read().text(), "kept");
    EXPECT_TRUE(sent_events.empty());
    in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
    EXPECT_TRUE(composer().confirm_discard) << "a stored copy: Discard asks first";
}

// A send whose submission's fate the server did not tell: Sent is asked at once, and again 5 s
// later while it gives no answer. Found there: as after a confirmed send, unless the message was
// changed since, when the composer and its draft stay and the notice says it went without that.
TEST_F(ComposerSendTest, AnUncertainSendFoundInSentEndsAsASendUnlessChangedSince) {
    // The same course twice. The only difference is whether the body is edited between the
    // uncertain answer and the look that finds the message.
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed since" : "unchanged");
        // Emptied because both rounds count these events: one is expected in the first round and
        // none in the second.
        sent_events.clear();
        std::string message_id;
        std::atomic<bool> first_look_fails{true};
        server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
            // The answer says that the email was created but tells nothing of the submission,
            // neither created nor refused. That is what leaves the fate of the send open.
            if (test::is_send(calls)) {
                message_id = calls.at(0).at(1).at("create").at("draft").at("messageId").at(0).as_string();
                return json::parse(R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],)"
                                   R"(["EmailSubmission/set",{},"s"]])")
                    ->as_array();
            }
            // Recognises the look into Sent by its shape: four calls, the first of them with a
            // sort. Every other request gets the fake server's own answer.
            const bool looks = calls.size() == 4 && calls.at(0).at(1).as_object().contains("sort");
            if (!looks) return std::nullopt;
            // The first look, made right after the send, fails; the second is answered. Thus the
            // message is found only after the 5 s wait, which gives the test time to edit in
            // between.
            if (first_look_fails.exchange(false))
                return json::parse(R"([["error",{"type":"serverFail"},"q"]])")->as_array();
            // Finds an email in Sent with the Message-ID read from the send request. That ID ties
            // the look to this message; the second query and get of the batch find nothing.
            return json::parse(R"([["Email/query",{},"q"],["Email/get",{"list":[{"id":"E1","mailboxIds":{"sent":true},)"
                               R"("messageId":[")" +
                               message_id + R"("]}]},"g"],["Email/query",{},"q-2"],["Email/get",{"list":[]},"g-2"]])")
                ->as_array();
        });
        open_to("ann@example.test");
        type_body("was it sent?");
        // Stores a draft before sending, so that the test can tell whether it is deleted
        // afterwards or stays.
        kit.advance(4s);
        run_until_saved();
        ASSERT_EQ(drafts().size(), 1u);
        send_now();
        // Waits until the first look has ended as well, not only the send, because the 5 s are
        // counted from a look that gave no answer.
        run_until(
            [&] { return !composer().sending() && composer().uncertain_send && !composer().uncertain_send->look; });
        EXPECT_EQ(composer().notice, std::string(i18n::english_texts.error_outcome_unknown));
        EXPECT_FALSE(message_id.empty()) << "the send gave its message a Message-ID";
        if (changed) type_body("was it sent? Yes");
        // 4 s are short of the wait and 2 s more make 6 s, past it. The second look is thus known
        // to come between the two steps.
        kit.advance(4s);
        EXPECT_TRUE(composer().uncertain_send) << "not asked again before 5 s";
        kit.advance(2s);
        if (!changed) {
            run_until([&] { return !state().windows.composer; });
            wait_for_jobs();
            ASSERT_EQ(sent_events.size(), 1u);
            EXPECT_EQ(sent_events[0].outcome.email_id, "E1");
            EXPECT_TRUE(drafts().empty()) << "the draft goes as after a confirmed send";
            continue;
        }
        run_until([&] { return !composer().uncertain_send; });
        wait_for_jobs();
        // The message did go out, so a plain failure notice would invite sending it twice; but
        // closing the composer as after a send would lose the later edit. Hence the notice, no
        // Sent event and a composer that stays.
        EXPECT_EQ(composer().notice, "The message was sent. What was changed here since is not in it.");
        EXPECT_TRUE(sent_events.empty());
        ASSERT_EQ(drafts().size(), 1u) << "what was typed since stays in Drafts";
        EXPECT_NE(content(drafts()[0]).find("Yes"), std::string::npos);
    }
}

TEST(SendErrorTexts, EveryErrorOfASendReadsInBothLanguages) {
    using jmap::JmapError;
    // Needs neither window nor server: the tables turn an error into a text by themselves.
    // "tooManyRecipients" has no sentence of its own and gets the general one, the same as a
    // refused send elsewhere in these tests.
    struct Case {
        JmapError error;
        const char* english;
        const char* chinese;
    } cases[] = {
        {JmapError::not_sent("dailyLimit"), "The daily sending limit has been reached. The message was not sent.",
         "已达到今天的发信上限，邮件没有发出。"},
        {JmapError::not_sent("scheduleUnsupported"),
         "The mail server does not hold messages for later. The message was not sent.",
         "邮件服务器不支持定时发送，邮件没有发出。"},
        {JmapError::not_sent("scheduleTooFar"),
         "The mail server will not hold a message that long. Pick an earlier time.",
         "邮件服务器不能保管这么久，请选择更近的时间。"},
        {JmapError::not_sent("tooManyRecipients"), "The message was not sent. You can edit it and send it again.",
         "邮件没有发出，可以修改后再次发送。"},
        {JmapError::outcome_unknown(),
         "It is not certain whether the message was sent. Check Sent before sending it again.",
         "无法确定邮件是否已经发出。再次发送之前，请先查看「已发送」。"},
        {JmapError::missing("identity"), "This mailbox has no sending identity.", "这个邮箱没有可用的发件身份。"},
        {JmapError::missing("sent"), "There is no Sent folder, so the message cannot be sent.",
         "找不到「已发送」文件夹，无法发送。"},
        {JmapError::unavailable({}), "The mail server cannot be reached right now. Try again later.",
         "暂时无法连接邮件服务器，请稍后再试。"},
    };
    // Both languages are checked from the same row, and the English text names the row when either
    // of them fails.
    for (const auto& c : cases) {
        EXPECT_EQ(i18n::english_texts.error_message(c.error), c.english) << c.english;
        EXPECT_EQ(i18n::chinese_texts.error_message(c.error), c.chinese) << c.english;
    }
    EXPECT_EQ(i18n::english_texts.sending, "Sending…");
    EXPECT_EQ(i18n::chinese_texts.sending, "正在发送…");
}

// ---- Layout and controls ----

class ComposerViewTest : public ComposerSendTest {
protected:
    // The formatting keys and Ctrl+Enter act through the application's key bindings, so tests that
    // press keys need them bound first.
    void SetUp() override {
        ComposerSendTest::SetUp();
        kit.app.bind_keys(ui::default_key_bindings());
    }
    // Dereferences the found element, so the composer must be on show. The tree is looked up
    // afresh on each call, as every draw may replace it.
    const kit::Element& tree() const { return *kt::find(*window, "composer"); }
    bool present(std::string_view id) const { return kt::find(*window, id) != nullptr; }
    // An element that is not there gives false as well. Expecting false therefore does not show
    // that the control exists; use present() for that.
    bool disabled(std::string_view id) const {
        const auto* el = kt::find(*window, id);
        return el && el->extras() && el->extras()->disabled;
    }
    // A composer that shows every optional part: two identities, a quote, an attachment, a
    // shared link, WebMail, the send-later panel.
    void open_full() {
        // The second identity goes to the server and into the workspace, which loaded its list on
        // mounting. Its name is only blanks, to see how the From menu shows such an identity.
        server.add_identity({"I2", "  ", "other@example.test", "", ""});
        act([](ui::Workspace& w, auto&) {
            w.identities.push_back({"I2", "  ", "other@example.test", "", ""});
            // Having a client at all is what makes the WebMail controls appear; the tests that
            // really share files connect one with a session.
            w.webmail.client =
                std::make_shared<dovrel::WebmailClient>(dovrel::WebmailClient{{}, "", "", {}, dovrel::signin_agent()});
        });
        compose::ComposeDraft d;
        d.mode = {compose::ComposeMode::Reply{"O1"}};
        // Ten lines and the heading make eleven, more than the preview shows, so the button for
        // the whole quote is there too.
        d.quote = compose::QuotedOriginal{"On Monday Ann wrote:", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", false};
        d.attachments = {{"B1", "plan.pdf", "application/pdf", std::nullopt, 2048}};
        d.shared_links = {{"F1", "t", "https://files.example.test/F1", "film.mkv", 4096, {}}};
        open_to("ann@example.test", d);
        in_composer([](Composer& c, Cx& cx) { c.toggle_later(cx); });
    }
};

// The quote's box holds a whole number of its lines; what it leaves out is one click away.
TEST_F(ComposerViewTest, TheQuotedOriginalShowsWholeLinesAndAllOfItOnAClick) {
    open_full();
    // Reads the height anew each time, because the click and the direct changes below alter it.
    const auto box_height = [&] { return kt::get(tree(), "quote-preview").style().height; };
    const kit::Length line = kt::get(tree(), "quote-preview").children().front().style().height;
    ASSERT_EQ(line.unit, kit::Unit::px);
    // Five times the height of one line, whatever that is: a box of any other height would cut a
    // line in half. The limit of 110 px keeps the quote from crowding out the editor.
    EXPECT_EQ(box_height(), kit::Length::px(5 * line.value));
    EXPECT_LE(5 * line.value, 110);
    ASSERT_TRUE(kt::click(*window, "quote-show-all"));
    kit.run_until_idle();
    EXPECT_EQ(kt::text(tree(), "quote-preview"), "On Monday Ann wrote:\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    EXPECT_EQ(box_height(), kit::Length{}) << "shown whole, the form scrolls";
    EXPECT_FALSE(present("quote-show-all"));
    const char* long_line = "a line of more than forty bytes, which may not fit";
    // The heading counts as a line: with four lines below it the five fit and no button is needed,
    // with five they do not. The long line would fit by number, but it may wrap, so the button is
    // offered.
    for (const auto& [text, more] : {std::pair{"1\n2\n3\n4", false}, {"1\n2\n3\n4\n5", true}, {long_line, true}}) {
        // The fields are written directly, so notify is needed to have the composer drawn again;
        // quote_shown is put back so that each text starts folded.
        in_composer([&](Composer& c, Cx& cx) {
            c.quote = compose::QuotedOriginal{"On Monday Ann wrote:", text, false};
            c.quote_shown = false;
            cx.notify();
        });
        EXPECT_EQ(present("quote-show-all"), more) << text;
    }
}

TEST_F(ComposerViewTest, EveryControlIsThereWhenItsPartIs) {
    open_full();
    for (const char* id : test::composer_controls) EXPECT_TRUE(present(id)) << id;
    for (const char* id : test::formatting_controls) EXPECT_TRUE(present(id)) << id;
    for (const char* id : {"from", "remove-link-0", "links-notify", "share-link"}) EXPECT_TRUE(present(id)) << id;
    EXPECT_EQ(kt::text(tree(), "from"), "Me <me@example.test>");
    EXPECT_EQ(kt::text(tree(), "request-receipt"), "Request a read receipt") << "the box's own text: a click ticks it";
    const auto& rows = kt::get(tree(), "quote-preview").children();
    ASSERT_EQ(rows.size(), 9u) << "eight lines";
    EXPECT_EQ(kt::text(rows.front()), "On Monday Ann wrote:");
    EXPECT_EQ(kt::text(rows.back()), "8");
    EXPECT_TRUE(kt::contains_text(tree(), "2 KB")) << kt::dump(tree());
    EXPECT_EQ(kt::find(tree(), "bold")->extras()->tooltip, "Bold (Ctrl+B)");
    EXPECT_EQ(kt::find(tree(), "quote")->extras()->tooltip, "Quote");

    // Choosing from the menu is played by calling the item's on_select, as the menu would. The
    // test then reads the address, which is what identifies the chosen identity.
    ASSERT_TRUE(kt::click(*window, "from"));
    const auto* menu = window->open_menu_value();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items.size(), 2u);
    EXPECT_EQ(menu->items[1].label, "other@example.test") << "a blank name shows the address alone";
    menu->items[1].on_select(*window);
    kit.run_until_idle();
    EXPECT_EQ(composer().from_address, "other@example.test");

    // The preview takes the place of the editor, so the formatting buttons have nothing to act on.
    // The preview button itself must stay usable, being the way back.
    ASSERT_TRUE(kt::click(*window, "preview"));
    kit.run_until_idle();
    EXPECT_TRUE(present("composer-preview"));
    EXPECT_TRUE(present("composer-preview-html"));
    EXPECT_FALSE(present("composer-body"));
    EXPECT_TRUE(disabled("bold")) << "no formatting over the preview";
    EXPECT_FALSE(disabled("preview"));

    // The id alone is enough to make Discard ask, no email with it is needed. While the question
    // is open, Close and the pop-out make way for it.
    in_composer([](Composer& c, Cx&) { c.draft_id = "D1"; });
    ASSERT_TRUE(kt::click(*window, "discard"));
    kit.run_until_idle();
    EXPECT_TRUE(present("discard-cancel")) << "a stored copy: Discard asks first";
    EXPECT_FALSE(present("close"));
    EXPECT_FALSE(present("pop-out"));
}

TEST_F(ComposerViewTest, APlainOneIdentityComposerWithoutDraftsShowsOnlyWhatApplies) {
    open_to("ann@example.test");
    // Without a Drafts folder there is nowhere to store a closed message, so Close is not offered.
    // The context is changed by hand, hence the notify.
    in_composer([](Composer& c, Cx& cx) {
        c.context.drafts_folder_id.reset();
        cx.notify();
    });
    EXPECT_FALSE(present("from")) << "one identity";
    EXPECT_FALSE(present("close")) << "no Drafts folder";
    EXPECT_FALSE(present("share-link")) << "no WebMail";
    EXPECT_FALSE(present("links-notify"));
    EXPECT_FALSE(present("later-typed"));
    ASSERT_TRUE(kt::click(*window, "format-plain"));
    kit.run_until_idle();
    EXPECT_TRUE(composer().plain_text);
    EXPECT_EQ(composer().change_count, 2u) << "the To field and the mode";
    for (const char* id : test::formatting_controls) EXPECT_FALSE(present(id)) << id;
    EXPECT_FALSE(present("syntax-hint"));
    ASSERT_TRUE(kt::type(*window, "composer-body", "plain words"));
    // There is a selection and the editor has the focus, so the key would have worked in a
    // formatted message. Only the plain-text mode keeps the asterisks out.
    ASSERT_TRUE(kt::select(*window, "composer-body", {0, 5}));
    window->focus(composer().body_editor.read().focus_handle());
    ASSERT_TRUE(kt::keys(*window, "ctrl-b"));
    kit.run_until_idle();
    EXPECT_EQ(composer().body_editor.read().text(), "plain words") << "no formatting in plain text";
    const auto changes = composer().change_count;
    // Choosing the mode that is already on must not count, or the click would take "Saved" away
    // and cause a needless save.
    ASSERT_TRUE(kt::click(*window, "format-plain"));
    EXPECT_EQ(composer().change_count, changes) << "choosing it again changes nothing";
}

TEST_F(ComposerViewTest, FormattingKeysEditTheSelectionInCharacters) {
    open_to("ann@example.test");
    ASSERT_TRUE(kt::type(*window, "composer-body", "né word"));
    // Offsets are in characters: in "né word" the word is 3 to 7, though é takes two bytes in
    // UTF-8 and the byte offsets would be 4 to 8. Counted in bytes, the asterisks would land in
    // the wrong place.
    ASSERT_TRUE(kt::select(*window, "composer-body", {3, 7}));
    window->focus(composer().body_editor.read().focus_handle());
    ASSERT_TRUE(kt::keys(*window, "ctrl-b"));
    kit.run_until_idle();
    EXPECT_EQ(composer().body_editor.read().text(), "né **word**");
    EXPECT_EQ(composer().body_editor.read().selection(), (kit::TextSelection{5, 9}));
    ASSERT_TRUE(kt::keys(*window, "ctrl-i"));
    kit.run_until_idle();
    EXPECT_EQ(composer().body_editor.read().text(), "né **_word_**");
    ASSERT_TRUE(kt::select(*window, "composer-body", {0, 2}));
    ASSERT_TRUE(kt::keys(*window, "ctrl-k"));
    kit.run_until_idle();
    EXPECT_EQ(composer().body_editor.read().text(), "[né](https://) **_word_**");
    EXPECT_EQ(composer().body_editor.read().selection(), (kit::TextSelection{5, 13})) << "the address stub";
}

TEST_F(ComposerViewTest, CtrlEnterInAFieldSendsAndEnterInTheTypedTimeSchedules) {
    server.set_script(test::answer_sends());
    open_to("ann@example.test");
    // Enter without Ctrl in the subject does nothing to the message; the third argument of the
    // next call stands for Ctrl.
    ASSERT_TRUE(kt::submit(*window, "composer-subject"));
    kit.run_until_idle();
    EXPECT_FALSE(composer().sending()) << "plain Enter does not send";
    ASSERT_TRUE(kt::submit(*window, "composer-subject", true));
    kit.run_until_idle();
    EXPECT_TRUE(composer().sending());
    EXPECT_EQ(kt::text(tree(), "send"), "Sending\u2026");
    EXPECT_TRUE(disabled("send"));
    EXPECT_TRUE(disabled("bold"));
    EXPECT_TRUE(disabled("composer-body"));
    // The key still gets through to the send command while a send runs, so it is the command that
    // must refuse. The single request counted below shows that it does.
    window->focus(composer().subject_input.read().focus_handle());
    ASSERT_TRUE(kt::keys(*window, "ctrl-enter")) << "reaches the send, which refuses a second one";
    run_until([&] { return !state().windows.composer; });
    wait_for_jobs();
    EXPECT_EQ(sends(), 1u);

    open_to("ann@example.test");
    in_composer([](Composer& c, Cx& cx) { c.toggle_later(cx); });
    // "soon" is not a time the field takes, so Enter is refused with a notice. That the notice
    // appears at all shows that Enter did try to schedule.
    ASSERT_TRUE(kt::type(*window, "later-input", "soon"));
    ASSERT_TRUE(kt::submit(*window, "later-input"));
    kit.run_until_idle();
    EXPECT_EQ(composer().notice,
              "Enter a time at least a minute from now and within a year, such as 2026-11-09 08:00.");
    EXPECT_TRUE(present("composer-notice"));
}

TEST_F(ComposerViewTest, SendingWaitsForEveryUploadButAttachingDoesNot) {
    for (bool link : {false, true}) {
        open_to("ann@example.test");
        in_composer([&](Composer& c, Cx& cx) {
            // The link's slot carries its size and a progress counter shared with the upload: 512
            // of 2048 bytes are the 25% shown. An attachment has no such counter here, so its chip
            // says only that it is uploading.
            if (link)
                c.shared_links.push_back({.local_id = 1,
                                          .name = "big.iso",
                                          .size = 2048,
                                          .sent = std::make_shared<std::atomic<std::uint64_t>>(512)});
            else c.attachments.push_back({.local_id = 1, .name = "big.iso"});
            c.toggle_later(cx);
        });
        EXPECT_TRUE(disabled("send")) << link;
        EXPECT_TRUE(disabled("send-later")) << link;
        // Another file may be added while one uploads, as each has its own slot. Sending and
        // moving to a window need the finished files and have to wait.
        EXPECT_FALSE(disabled("attach")) << link;
        EXPECT_FALSE(disabled("later-monday")) << "only a send disables the presets";
        EXPECT_TRUE(disabled("pop-out"));
        if (link) EXPECT_TRUE(kt::contains_text(tree(), "2 KB \u00b7 Uploading 25%")) << kt::dump(tree());
        else EXPECT_TRUE(kt::contains_text(tree(), "Uploading\u2026"));
    }
}

TEST_F(ComposerViewTest, ThePreviewServesTheRenderedBodyWithoutScripts) {
    open_to("ann@example.test");
    ASSERT_TRUE(kt::type(*window, "composer-body", "**loud** <script>x()</script>"));
    ASSERT_TRUE(kt::click(*window, "preview"));
    kit.run_until_idle();
    // The fake view shows nothing itself but records the navigations, so the page is fetched by
    // asking for the last address the composer went to.
    auto* web = kit::test::fake_web_view(*window, "composer-preview-html");
    ASSERT_TRUE(web);
    const auto& settings = composer().preview_view->settings();
    // Scripts are switched off in the view and the script tag is also absent from the page, two
    // separate guards that are checked one by one.
    EXPECT_FALSE(settings.javascript);
    ASSERT_FALSE(web->navigations().empty());
    auto answer = web->request(web->navigations().back());
    ASSERT_TRUE(answer.answered());
    const std::string page = answer.answer()->body;
    EXPECT_NE(page.find("<strong"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
    // A link clicked in the preview must not lead the view away from the message.
    EXPECT_FALSE(web->try_navigation("https://example.test/", kit::NavigationKind::link));
    ASSERT_TRUE(composer().preview_cache);
    ASSERT_TRUE(kt::click(*window, "preview"));
    kit.run_until_idle();
    EXPECT_FALSE(composer().preview_cache) << "turning it off empties the cache";
    EXPECT_TRUE(present("composer-body"));
}

// ---- Attachments, inline pictures and shared links ----

using Paths = std::vector<std::filesystem::path>;

// Answers each pick with the next prepared answer, on a later turn of the loop.
class StubPicker final : public kit::FilePicker {
public:
    // Taken from the front, one for each pick. When none is left the answer is an empty choice, as
    // if the user had picked nothing.
    std::vector<kit::PickedFiles> answers;
    std::size_t asked = 0;
    void pick(kit::Window& window, const kit::FilePickRequest& request,
              std::function<void(kit::PickedFiles)> done) override {
        ++asked;
        // These two are checked on every pick, whichever control asked: several files may be
        // chosen, and the composer sets no title.
        EXPECT_TRUE(request.multiple);
        EXPECT_TRUE(request.title.empty());
        kit::PickedFiles answer = answers.empty() ? kit::PickedFiles(Paths{}) : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        // Posted and not called from within pick, as a real dialog answers only after pick has
        // returned. That leaves a gap in which a test can change the composer while the picker is
        // open.
        window.app().executor().post([done = std::move(done), answer = std::move(answer)] { done(answer); });
    }
};

class ComposerFilesTest : public ComposerViewTest {
protected:
    void SetUp() override {
        ComposerViewTest::SetUp();
        // Set after the base fixture has mounted the window and before any test presses a control
        // that asks for files.
        kit::set_file_picker(kit.app, picker);
    }
    // Writes the file into the test's own folder; a repeated name writes the same path again. The
    // default content is ten bytes, which the size checks rely on.
    std::filesystem::path file(std::string name, std::string bytes = "0123456789") {
        auto path = temp / name;
        test::write_all(path, bytes);
        return path;
    }
    // Uses the finished attachment's name when there is one and the slot's own while it uploads,
    // so the same comparison works before and after.
    std::vector<std::string> slot_names() const {
        std::vector<std::string> names;
        for (const auto& slot : composer().attachments) names.push_back(slot.ready ? slot.ready->name : slot.name);
        return names;
    }
    void run_until_uploaded() {
        // Uploading slots and running jobs are both waited for, so that whatever a finished upload
        // starts or reports is over as well.
        run_until([&] { return !composer().uploading() && ui::jobs_in_flight() == 0; });
    }
    std::shared_ptr<StubPicker> picker = std::make_shared<StubPicker>();
};

TEST_F(ComposerFilesTest, PickedFilesUploadIntoSlotsThatKeepTheirPlaces) {
    open_to("ann@example.test");
    picker->answers = {Paths{file("b.pdf"), file("a.png"), file("b.pdf")}};
    ASSERT_TRUE(kt::click(*window, "attach"));
    kit.run_until_idle();
    ASSERT_EQ(composer().attachments.size(), 3u);
    // The ids are given in the order of the picking and later lead each result back to its slot,
    // whichever upload ends first.
    for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(composer().attachments[i].local_id, i) << "consecutive ids";
    EXPECT_EQ(slot_names(), (std::vector<std::string>{"b.pdf", "a.png", "b.pdf"})) << "nothing merged";
    EXPECT_TRUE(kt::contains_text(tree(), "Uploading\u2026"));
    EXPECT_TRUE(disabled("remove-attachment-0")) << "an uploading slot cannot be removed from its chip";
    // Counted after the slots were added, so the three further changes are those of the finished
    // uploads. They have to count, since a stored draft without the files is then out of date.
    const auto changes = composer().change_count;
    run_until_uploaded();
    ASSERT_EQ(slot_names(), (std::vector<std::string>{"b.pdf", "a.png", "b.pdf"}));
    const auto& png = *composer().attachments[1].ready;
    // The content is just ten digits, so the type can only have come from the file's name.
    EXPECT_EQ(png.type, "image/png");
    EXPECT_EQ(png.size, 10u);
    EXPECT_FALSE(png.cid);
    EXPECT_EQ(server.blob(png.blob_id), "0123456789");
    EXPECT_EQ(composer().change_count, changes + 3) << "each finished upload counts";

    ASSERT_TRUE(kt::click(*window, "remove-attachment-1"));
    kit.run_until_idle();
    EXPECT_EQ(slot_names(), (std::vector<std::string>{"b.pdf", "b.pdf"}));
    // Two slots are left, with indexes 0 and 1, so 2 is the first one outside.
    in_composer([](Composer& c, Cx& cx) { c.remove_attachment(2, cx); });
    EXPECT_EQ(composer().attachments.size(), 2u) << "an index at the end does nothing";
}

TEST_F(ComposerFilesTest, ResultsFindTheirSlotByIdAndRemovedSlotsShowNothingLater) {
    open_to("ann@example.test");
    // Four running uploads made by hand, each named after its id. No job stands behind them, so
    // the test alone decides in which order the results come.
    in_composer([](Composer& c, Cx&) {
        for (std::uint64_t id : {0, 1, 2, 3}) c.attachments.push_back({.local_id = id, .name = std::to_string(id)});
        c.next_attachment_id = 4;
    });
    auto ready = [](std::string blob) -> jobs::AttachmentResult {
        return compose::DraftAttachment{std::move(blob), "f", "application/octet-stream", std::nullopt, 1};
    };
    // Dropping index 1 leaves ids 0, 2 and 3. The result for 3 fills its slot, the one for 1 finds
    // none, and the one for 0 fills the first, which is then removed. The late failure for 0 finds
    // no slot either. What remains is 2, still uploading, and 3 with B3.
    in_composer([&](Composer& c, Cx& cx) {
        c.remove_attachment(1, cx);  // still uploading: only dropped
        c.apply_attachment_upload(3, ready("B3"), cx);
        c.apply_attachment_upload(1, ready("B1"), cx);
        c.apply_attachment_upload(0, ready("B0"), cx);
        c.remove_attachment(0, cx);
        c.apply_attachment_upload(0, std::unexpected(jmap::JmapError::unavailable({})), cx);
    });
    ASSERT_EQ(composer().attachments.size(), 2u);
    EXPECT_EQ(composer().attachments[0].name, "2");
    EXPECT_TRUE(composer().attachments[0].uploading());
    EXPECT_EQ(composer().attachments[1].ready->blob_id, "B3");
    EXPECT_FALSE(composer().notice) << "results of removed slots show nothing";
    const auto changes = composer().change_count;
    in_composer([](Composer& c, Cx& cx) {
        // This failure belongs to a slot that is still there, so the slot goes and the notice
        // appears, unlike for the removed ones above.
        c.apply_attachment_upload(2, std::unexpected(jmap::JmapError::unavailable("down")), cx);
    });
    EXPECT_EQ(composer().attachments.size(), 1u);
    EXPECT_EQ(composer().notice, i18n::english_texts.error_unavailable);
    EXPECT_EQ(composer().change_count, changes) << "a failure counts no change";
}

TEST_F(ComposerFilesTest, TheServerLimitIsExactAndUnreadableFilesSaySo) {
    open_to("ann@example.test");
    // With the limit at ten bytes, exact.bin has exactly that many and must pass, while over.bin
    // has one more. A limit compared the wrong way round would refuse the first.
    client->max_upload_size = 10;
    const auto exact = file("exact.bin", std::string(10, 'x'));
    const auto over = file("over.bin", std::string(11, 'x'));
    const auto gone = file("gone.bin");
    in_composer([&](Composer& c, Cx& cx) { c.attach_picked_files({over}, cx); });
    run_until_uploaded();
    EXPECT_TRUE(composer().attachments.empty());
    EXPECT_EQ(composer().notice, "The attachment is larger than the server allows.");
    // The size is checked before the upload, so the server sees no request at all for the file
    // that is too large.
    EXPECT_TRUE(server.blob_requests().empty()) << "nothing is sent for a file over the limit";

    in_composer([&](Composer& c, Cx& cx) { c.attach_picked_files({exact, gone}, cx); });
    std::filesystem::remove(gone);
    run_until_uploaded();
    ASSERT_EQ(slot_names(), std::vector<std::string>{"exact.bin"});
    EXPECT_EQ(composer().attachments[0].ready->size, 10u);
    EXPECT_EQ(composer().notice, "The file could not be read or saved.");
    // The single request is that of exact.bin: the one too large was never sent, and the one that
    // could not be read had nothing to send.
    EXPECT_EQ(server.blob_requests().size(), 1u);
}

TEST_F(ComposerFilesTest, DropsAttachPlainFilesOnlyAndNeverAsPictures) {
    open_to("ann@example.test");
    const auto folder = temp / "folder";
    std::filesystem::create_directory(folder);
    const auto link = temp / "link.png";
    std::filesystem::create_symlink(file("target.png"), link);
    // Of the five, only the two plain files may come in. The folder, the link, even though it
    // points to a real picture, and the path that does not exist are passed over without a slot.
    const Paths dropped{folder, file("photo.png"), link, temp / "missing.txt", file("notes.txt")};
    ASSERT_TRUE(kt::drop_files(*window, "composer-body", dropped));
    kit.run_until_idle();
    EXPECT_EQ(slot_names(), (std::vector<std::string>{"photo.png", "notes.txt"}));
    run_until_uploaded();
    EXPECT_FALSE(composer().attachments[0].ready->cid) << "a dropped picture is an ordinary attachment";
    EXPECT_EQ(composer().body_editor.read().text(), "");

    in_composer([](Composer& c, Cx&) { c.send_task.emplace(); });
    // Dropped on the title this time: the composer as a whole takes files, not only its body. The
    // running send is what makes it refuse.
    ASSERT_TRUE(kt::drop_files(*window, "composer-title", {file("late.txt")}));
    EXPECT_EQ(composer().attachments.size(), 2u) << "nothing while sending";
    in_composer([](Composer& c, Cx&) { c.send_task.reset(); });
}

TEST_F(ComposerFilesTest, PicturesGoInTheTextAtTheCursorWithTheirContentIds) {
    open_to("ann@example.test");
    type_body("Hello there");
    // Characters 5 to 11 are " there" with the blank before it, so after the replacement the body
    // starts with "Hello" and a line break.
    ASSERT_TRUE(kt::select(*window, "composer-body", {5, 11}));
    picker->answers = {Paths{file("Photo.PNG"), file("c.pdf"), file("x[1].png")}};
    ASSERT_TRUE(kt::click(*window, "picture"));
    // The picker's answer is still waiting in the loop at this point, so it arrives while the
    // preview covers the editor.
    in_composer([](Composer& c, Cx& cx) {
        c.toggle_preview(cx);  // turned on while the picker is open
    });
    kit.run_until_idle();
    EXPECT_FALSE(composer().preview) << "inserting a picture goes back to the editor";
    const auto& slots = composer().attachments;
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0].local_id, 0u);
    run_until_uploaded();
    const auto cid0 = slots[0].ready->cid.value_or("");
    const auto cid2 = slots[2].ready->cid.value_or("");
    // The number after "img" is the slot's id: 0 for the first picture and 2 for the third, since
    // c.pdf took 1. The hexadecimal part makes it differ between messages.
    EXPECT_TRUE(std::regex_match(cid0, std::regex("img0\\.[0-9a-f]+@velmor-mail"))) << cid0;
    EXPECT_TRUE(std::regex_match(cid2, std::regex("img2\\.[0-9a-f]+@velmor-mail"))) << cid2;
    EXPECT_FALSE(slots[1].ready->cid) << "c.pdf is an ordinary attachment";
    // Each reference is Markdown for a picture with its content id as address. The brackets of
    // "x[1].png" are left out of the label, where they could end it too early. The pdf gets no
    // reference.
    EXPECT_EQ(composer().body_editor.read().text(),
              "Hello\n![Photo.PNG](cid:" + cid0 + ")\n\n![x1.png](cid:" + cid2 + ")\n")
        << "the selection replaced, each reference on a line of its own";

    // The reference moved by the user still goes with its attachment; a deleted one leaves
    // the text alone.
    in_composer([&](Composer& c, Cx&) {
        // The label was changed and the line moved, so only the content id still links the
        // reference to its slot. Removing the slot takes out exactly "![moved](cid:…)" and leaves
        // " top" with its blank.
        c.body_editor.update([&](kit::TextInput& i, auto& icx) {
            i.edited("![moved](cid:" + cid2 + ") top\nHello\n![Photo.PNG](cid:" + cid0 + ")\n", icx);
        });
    });
    in_composer([](Composer& c, Cx& cx) { c.remove_attachment(2, cx); });
    EXPECT_EQ(composer().body_editor.read().text(), " top\nHello\n![Photo.PNG](cid:" + cid0 + ")\n");
    // All references are gone from the text now. Removing the attachment then finds nothing to
    // take out and must not touch the words.
    in_composer([&](Composer& c, Cx&) {
        c.body_editor.update([](kit::TextInput& i, auto& icx) { i.edited("all new", icx); });
    });
    in_composer([](Composer& c, Cx& cx) { c.remove_attachment(0, cx); });
    EXPECT_EQ(composer().body_editor.read().text(), "all new");
}

TEST_F(ComposerFilesTest, AnUploadingPictureKeepsItsReferenceAndPlainTextPicksNone) {
    open_to("ann@example.test");
    // The slot is removed in the same update that inserts the pictures, so its upload cannot have
    // ended. Removal in that state leaves the reference in the body, unlike the removal of a
    // finished picture.
    in_composer([&](Composer& c, Cx& cx) {
        c.insert_pictures({file("a.jpeg"), file("b.webp")}, cx);
        c.remove_attachment(0, cx);
    });
    const std::string body = composer().body_editor.read().text();
    EXPECT_NE(body.find("![a.jpeg](cid:img0."), std::string::npos) << body;
    EXPECT_NE(body.find("![b.webp](cid:img1."), std::string::npos) << body;
    run_until_uploaded();

    // The pictures above were handed over directly, without the picker, so a count of 0 shows that
    // this call did not ask either.
    in_composer([](Composer& c, Cx& cx) {
        c.choose_plain_text(true, cx);
        c.pick_pictures(cx);
    });
    EXPECT_EQ(picker->asked, 0u) << "no picker in plain text";
}

class ComposerLinksTest : public ComposerFilesTest {
protected:
    void SetUp() override {
        ComposerFilesTest::SetUp();
        // The account has to be there before connect_webmail opens a session for it.
        webmail.add_account("me@example.test", {.password = "pw"});
    }
    // Gives the workspace a client with a real session at the fake WebMail. Call it before opening
    // the composer that is to use it.
    void connect_webmail() {
        auto client = std::make_shared<dovrel::WebmailClient>(dovrel::WebmailClient{
            webmail.base(), webmail.open_session("me@example.test"), "mbx-1", {}, dovrel::signin_agent()});
        act([&](ui::Workspace& w, auto&) { w.webmail.client = client; });
    }
    void run_until_shared() {
        run_until([&] { return !composer().uploading() && ui::jobs_in_flight() == 0; });
    }
    std::size_t deletes(const std::string& id) const { return webmail.requests("DELETE", "large-files/" + id).size(); }
    // A file is withdrawn in the background, possibly after its composer has gone, so the request
    // at the server is the sign to wait for.
    void wait_deleted(const std::string& id) {
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return deletes(id) > 0;
        });
    }
    // A slot that counts as uploaded without any upload having run; the fake WebMail does not know
    // its file.
    static SharedLinkSlot ready_link(std::string id) {
        return {.ready = dovrel::SharedFile{std::move(id), "t", "https://files.example.test/x", "x.bin", 10, {}}};
    }
    test::FakeWebmail webmail;
};

TEST_F(ComposerLinksTest, SharingNeedsWebMailAndAtMostTwentyLinks) {
    open_to("ann@example.test");
    EXPECT_FALSE(present("share-link"));
    in_composer([&](Composer& c, Cx& cx) { c.on_share_files_picked({file("a"), file("b"), file("c")}, cx); });
    EXPECT_TRUE(composer().shared_links.empty());
    EXPECT_EQ(composer().notice, "Sharing a file as a link needs WebMail connected in Settings.");

    connect_webmail();
    open_to("ann@example.test");
    in_composer([&](Composer& c, Cx& cx) {
        // Nineteen links leave room for one of the three picked files. The files are taken in
        // order, so "a" becomes the twentieth and the other two are refused with a notice.
        for (int i = 0; i < 19; ++i) c.shared_links.push_back(ready_link("kept" + std::to_string(i)));
        c.links_kept = true;  // nothing of these is withdrawn when the test lets them go
        c.on_share_files_picked({file("a"), file("b"), file("c")}, cx);
    });
    EXPECT_EQ(composer().shared_links.size(), 20u);
    EXPECT_EQ(composer().shared_links[19].name, "a");
    EXPECT_EQ(composer().notice, "A message carries at most 20 shared links.");
    in_composer([&](Composer& c, Cx& cx) {
        // Removing one makes 19, so one more fits. The root folder is an odd path on purpose: it
        // has no file name and is not a readable file.
        c.remove_shared_link(0, cx);
        c.on_share_files_picked({"/"}, cx);
    });
    EXPECT_FALSE(composer().notice) << "an accepted file clears the last refusal";
    EXPECT_EQ(composer().shared_links.back().name, "file") << "a path without a last component";
    EXPECT_EQ(composer().shared_links.back().size, 0u) << "metadata that cannot be read";
    // A size of 0 must not be divided by when the progress is worked out; it reads 0%.
    EXPECT_TRUE(kt::contains_text(tree(), "0 B \u00b7 Uploading 0%")) << kt::dump(tree());
    run_until_shared();
    EXPECT_EQ(composer().shared_links.size(), 19u);
    EXPECT_EQ(composer().notice, "The file could not be read, or it is empty.");
}

TEST_F(ComposerLinksTest, AReadyLinkIsWithdrawnWhenRemovedOrLeftUnsentButNotOnceSent) {
    connect_webmail();
    open_to("ann@example.test");
    picker->answers = {Paths{file("film.mkv")}, Paths{file("song.ogg")}};
    ASSERT_TRUE(kt::click(*window, "share-link"));
    kit.run_until_idle();
    ASSERT_EQ(composer().shared_links.size(), 1u);
    // Taken after the slot was added, so the one further change is the finished upload.
    const auto changes = composer().change_count;
    run_until_shared();
    ASSERT_TRUE(composer().shared_links[0].ready);
    const std::string film = composer().shared_links[0].ready->id;
    EXPECT_EQ(webmail.shared_bytes(film), "0123456789");
    EXPECT_EQ(composer().change_count, changes + 1);
    EXPECT_TRUE(kt::contains_text(tree(), "available until ")) << kt::dump(tree());
    EXPECT_TRUE(present("links-notify"));
    ASSERT_TRUE(kt::click(*window, "remove-link-0"));
    wait_deleted(film);
    EXPECT_TRUE(composer().shared_links.empty());

    ASSERT_TRUE(kt::click(*window, "share-link"));
    kit.run_until_idle();
    run_until_shared();
    const std::string song = composer().shared_links.at(0).ready->id;
    // Goes with one press although an address was entered: the clock has not moved, so no copy is
    // stored or being stored. The link still has to be withdrawn, because nobody will receive it.
    in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
    EXPECT_FALSE(state().windows.composer) << "discarded";
    wait_deleted(song);

    open_to("ann@example.test");
    in_composer([&](Composer& c, Cx& cx) {
        c.shared_links = {ready_link("lf0000000000091"), ready_link("lf0000000000092")};
        // Says that the links are part of a message that went out. Neither removing one nor
        // discarding the composer may then delete the files, or the recipients' links would lead
        // nowhere.
        c.links_kept = true;
        c.remove_shared_link(0, cx);
        c.discard(cx);
    });
    // An absence can be checked only when all jobs are over; a withdrawal still on its way would
    // otherwise go unseen.
    wait_for_jobs();
    EXPECT_EQ(deletes("lf0000000000091") + deletes("lf0000000000092"), 0u) << "links that went out stay";
}

TEST_F(ComposerLinksTest, RemovingAnUploadStopsItAndOnlyRealFailuresSpeak) {
    connect_webmail();
    open_to("ann@example.test");
    // The id 7 differs from the slot's index 0, so a mix-up of the two would show. The flag in
    // cancel is what the upload looks at to learn that it should stop.
    in_composer([](Composer& c, Cx&) {
        c.shared_links.push_back({.local_id = 7,
                                  .name = "big.iso",
                                  .size = 100,
                                  .sent = std::make_shared<std::atomic<std::uint64_t>>(0),
                                  .cancel = std::make_shared<std::atomic<bool>>(false)});
    });
    // Keeps a share of the flag, as the slot that holds the other goes with the removal.
    const auto cancel = composer().shared_links[0].cancel;
    in_composer([](Composer& c, Cx& cx) { c.remove_shared_link(0, cx); });
    EXPECT_TRUE(cancel->load());
    auto stopped = dovrel::ShareError{dovrel::ShareError::Kind::Stopped};
    // The user stopped it, so an error notice would only confuse; the slot is already gone at this
    // point.
    in_composer([&](Composer& c, Cx& cx) { c.on_share_upload_done(std::unexpected(stopped), 7, cx); });
    EXPECT_FALSE(composer().notice) << "a stopped upload says nothing";
    // The upload finished before it saw the stop: its file is withdrawn.
    in_composer([&](Composer& c, Cx& cx) { c.on_share_upload_done(*ready_link("lf0000000000099").ready, 7, cx); });
    wait_deleted("lf0000000000099");
    EXPECT_FALSE(composer().notice);
    auto refused = dovrel::ShareError{dovrel::ShareError::Kind::Refused};
    // A refusal is worth telling even when no slot with the id is left, in contrast to
    // attachments, whose late failures stay silent.
    in_composer([&](Composer& c, Cx& cx) { c.on_share_upload_done(std::unexpected(refused), 7, cx); });
    EXPECT_EQ(composer().notice, "WebMail did not take the upload.") << "a failure speaks even without its slot";

    // WebMail's own limit of 4096 bytes is the "4 KB" in the notice. The file has 5000 bytes, and
    // the quota and daily limits are far larger, so only the size of the file can be the reason.
    webmail.set_share_limits(*json::parse(R"({"limits":{"available":true,"maxFileBytes":4096,)"
                                          R"("quotaBytes":1000000000000,"activeBytes":0,)"
                                          R"("dailyBytes":1000000000000,"todayBytes":0}})"));
    in_composer([&](Composer& c, Cx& cx) { c.on_share_files_picked({file("big.bin", std::string(5000, 'x'))}, cx); });
    run_until_shared();
    EXPECT_TRUE(composer().shared_links.empty());
    EXPECT_EQ(composer().notice, "The file is too large: a shared file may be up to 4 KB.");
    // The list is empty, so index 0 is already out of range; the call must simply do nothing.
    in_composer([](Composer& c, Cx& cx) { c.remove_shared_link(0, cx); });
}

// ---- Recipient suggestions and the From identity ----

class ComposerPeopleTest : public ComposerLinksTest {
protected:
    void SetUp() override {
        ComposerLinksTest::SetUp();
        // The order is chosen on purpose: zebo stands first but matches "bo" only in the middle,
        // so a list that just kept this order would fail the ranking test.
        act([](ui::Workspace& w, auto&) {
            *w.correspondents = {{"zebo@example.test", std::nullopt},
                                 {"ann@example.test", std::string("Ann Lee")},
                                 {"bo@example.test", std::string("Bo")},
                                 {"rob@example.test", std::string("Rob Bowman")},
                                 {"dee@example.test", std::string("Dee, Jr.")}};
        });
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> emails;
        for (const auto& a : composer().suggestions) emails.push_back(a.email);
        return emails;
    }
    // Like type_body, sets the whole field. Suggestions are looked up for the last piece of it, so
    // tests repeat the addresses before it.
    void type_to(std::string_view text) {
        ASSERT_TRUE(kt::type(*window, "composer-to", text));
        kit.run_until_idle();
    }
    std::vector<test::RecordedRequest> lookups() const { return webmail.requests("GET", "recipients"); }
    // Waits for the jobs to end too, so that the answer has reached the suggestions and not only
    // the request the server.
    void wait_lookups(std::size_t n) {
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return lookups().size() >= n && ui::jobs_in_flight() == 0;
        });
    }
};

TEST_F(ComposerPeopleTest, LocalSuggestionsAndThePickThatCompletesTheField) {
    open();
    // Case does not matter. bo matches at the start of the address and Rob Bowman at the start of
    // a word of the name; zebo merely contains it and comes last.
    type_to("BO");
    EXPECT_EQ(rows(), (std::vector<std::string>{"bo@example.test", "rob@example.test", "zebo@example.test"}))
        << "prefix of the address or of a word of the name first, then contains";
    EXPECT_EQ(kt::text(tree(), "suggestion-1"), "Rob Bowman  <rob@example.test>");
    EXPECT_EQ(kt::text(tree(), "suggestion-2"), "zebo@example.test");
    EXPECT_EQ(kt::find(tree(), "suggestion-0")->style().background, kit::Theme::light().selection);

    // Enter belongs to the field it is pressed in: in Cc it must not pick from the popup that is
    // open for To.
    ASSERT_TRUE(kt::submit(*window, "composer-cc"));
    kit.run_until_idle();
    EXPECT_EQ(rows().size(), 3u) << "Enter in another field picks nothing";
    server.set_script(test::answer_sends());
    // Ctrl+Enter means send even with the popup open. The half-typed "BO" is then taken as it is
    // and refused as an address, which also leaves it in place for the next step.
    ASSERT_TRUE(kt::submit(*window, "composer-to", true));
    kit.run_until_idle();
    EXPECT_EQ(composer().to_input.read().text(), "BO") << "Ctrl+Enter sends and picks nothing";
    EXPECT_EQ(composer().notice, "\u201cBO\u201d is not an email address.");
    ASSERT_TRUE(kt::submit(*window, "composer-to"));
    kit.run_until_idle();
    // The pick replaces the typed piece and adds a comma and a blank, so the next address can
    // follow directly.
    EXPECT_EQ(composer().to_input.read().text(), "Bo <bo@example.test>, ");
    EXPECT_FALSE(present("suggestion-0")) << "a pick closes the popup";
    EXPECT_FALSE(composer().suggestion_field);

    // The piece to look up is "e", without the blanks before it. It occurs in the middle of every
    // address, so the matches keep the order of the list, and only bo is left out as already
    // entered.
    type_to("Bo <bo@example.test>,   e");
    EXPECT_EQ(rows(), (std::vector<std::string>{"zebo@example.test", "ann@example.test", "rob@example.test",
                                                "dee@example.test"}))
        << "an entered address is never offered";
    ASSERT_TRUE(kt::click(*window, "suggestion-3"));
    kit.run_until_idle();
    // The name has a comma in it and must be quoted, or the field would later be split inside the
    // name.
    EXPECT_EQ(composer().to_input.read().text(), "Bo <bo@example.test>, \"Dee, Jr.\" <dee@example.test>, ");

    // Each round first opens the popup with "an", so that there is something to close. A comma or
    // semicolon at the end finishes the address, and an empty field has nothing to look up.
    for (const char* hidden : {"ann@example.test,", "ann@example.test;  ", ""}) {
        type_to("an");
        ASSERT_FALSE(rows().empty());
        type_to(hidden);
        EXPECT_FALSE(composer().suggestion_field) << hidden;
    }
    type_to("\"Lee, ann");
    EXPECT_EQ(rows(), std::vector<std::string>{}) << "a comma in quotes starts no fragment: \"lee, ann\" matches none";
    type_to("x\uff0cann");
    EXPECT_TRUE(rows().empty()) << "nor does a full-width comma";
    type_to("x, ann");
    EXPECT_EQ(rows(), std::vector<std::string>{"ann@example.test"});
}

TEST_F(ComposerPeopleTest, TheDirectoryIsAskedOnce150msAfterABurstAndComesFirst) {
    connect_webmail();
    // The second entry differs from the local Ann only in case, to test that duplicates are found
    // regardless of it. The third comes from the contacts and so must not get the Directory tag.
    for (const char* entry : {R"({"address":"anna@corp.test","name":"Anna Dir","source":"directory"})",
                              R"({"address":"ANN@example.test","name":"Ann","source":"directory"})",
                              R"({"address":"annex@corp.test","source":"contacts"})"})
        webmail.add_directory_entry(*json::parse(entry));
    open();
    // Keys 100 ms apart keep putting the lookup off. The loop ends 100 ms after "ann", and the
    // next 49 ms bring it to 149, one short of the delay.
    for (const char* text : {"a", "an", "ann"}) {
        type_to(text);
        kit.advance(100ms);
    }
    kit.advance(49ms);
    // Lets any lookup that started too early reach the server, so that the empty list of requests
    // really proves there was none.
    wait_for_jobs();
    EXPECT_TRUE(lookups().empty()) << "149 ms after the last key";
    EXPECT_EQ(rows(), std::vector<std::string>{"ann@example.test"}) << "the local list at once";
    kit.advance(1ms);
    wait_lookups(1);
    ASSERT_EQ(lookups().size(), 1u) << "one lookup for the burst";
    EXPECT_EQ(test::FakeWebmail::query_value(lookups()[0], "q"), "ann");
    EXPECT_EQ(rows(), (std::vector<std::string>{"anna@corp.test", "ANN@example.test", "annex@corp.test"}))
        << "directory first, a local address already listed not again";
    EXPECT_EQ(kt::text(tree(), "suggestion-tag-0"), "Directory");
    EXPECT_TRUE(present("suggestion-tag-1"));
    EXPECT_FALSE(present("suggestion-tag-2")) << "not from the directory";

    // A new key brings back the local list at once; the directory's rows belonged to the text
    // before it.
    type_to("an");
    EXPECT_TRUE(present("suggestion-0"));
    EXPECT_FALSE(present("suggestion-tag-0")) << "the tags go with each key";
    // A stale or failed answer changes nothing.
    const auto before = composer().suggestions;
    // The first answer is for Cc while the popup belongs to To, the second is a failure. Either
    // would otherwise replace good suggestions by wrong ones or by none.
    in_composer([](Composer& c, Cx& cx) {
        c.apply_directory_results(std::vector<dovrel::Correspondent>{{"x@corp.test", std::nullopt, true}},
                                  RecipientField::Cc, cx);
        c.apply_directory_results(std::unexpected(dovrel::WebmailError{}), RecipientField::To, cx);
    });
    EXPECT_EQ(composer().suggestions, before);
    type_to("an,");
    kit.advance(500ms);
    wait_for_jobs();
    EXPECT_EQ(lookups().size(), 1u) << "a finished address cancels the pending lookup";
}

TEST_F(ComposerPeopleTest, APopupOutlivesItsFieldsFocusBy250ms) {
    open();
    type_to("ann");
    ASSERT_TRUE(kt::focus_editor(*window, "composer-to", true));
    // A click on a suggestion takes the focus from the field before it counts as a click. If the
    // popup went at once, there would be nothing left to click on, hence the delay, tested here
    // with 1 ms to spare.
    ASSERT_TRUE(kt::focus_editor(*window, "composer-to", false));
    kit.advance(249ms);
    EXPECT_TRUE(present("suggestion-0"));
    ASSERT_TRUE(kt::click(*window, "suggestion-0"));
    kit.run_until_idle();
    EXPECT_EQ(composer().to_input.read().text(), "Ann Lee <ann@example.test>, ");
    // The first request came when the composer opened without a recipient, the second from the
    // pick.
    EXPECT_EQ(composer().to_input.read().state()->focus_requests, 2u) << "the pick gives the field the focus";

    type_to("Ann Lee <ann@example.test>, b");
    ASSERT_TRUE(kt::focus_editor(*window, "composer-to", true));
    ASSERT_TRUE(kt::focus_editor(*window, "composer-to", false));
    // The same steps with the full 250 ms, at which the popup has to be gone.
    kit.advance(250ms);
    EXPECT_FALSE(present("suggestion-0"));
    ASSERT_TRUE(kt::focus_editor(*window, "composer-to", true));
    kit.run_until_idle();
    EXPECT_FALSE(present("suggestion-0")) << "gaining the focus opens nothing";
}

TEST_F(ComposerPeopleTest, ChoosingAnIdentitySwapsItsSignatureBlock) {
    // Set before the composers open. The second identity has no signature, so changes both to and
    // from an empty one can be tested.
    act([](ui::Workspace& w, auto&) {
        w.identities = {{"I1", "Me", "me@example.test", "Me\nSales", ""},
                        {"I2", "Other", "other@example.test", "", ""},
                        {"I3", "Third", "third@example.test", "Third", ""}};
    });
    // Only a block that matches the old signature exactly is replaced. In the first row it occurs
    // twice, and the last one goes while the text after the first stays. Without an old block
    // there is no place for a new one, so the third body is unchanged, and a signature the user
    // edited is left alone.
    struct Case {
        const char* what;
        std::string from, to, body, expected;
        bool plain;
    } cases[] = {
        {"to no signature", "me@example.test", "other@example.test",
         "Hi" + compose::signature_block("Me\nSales", false) + "\nPS" + compose::signature_block("Me\nSales", false),
         "Hi" + compose::signature_block("Me\nSales", false) + "\nPS", false},
        {"to another signature", "me@example.test", "third@example.test",
         "Hi" + compose::signature_block("Me\nSales", true), "Hi" + compose::signature_block("Third", true), true},
        {"from no signature", "other@example.test", "third@example.test", "Hi", "Hi", false},
        {"an edited block", "me@example.test", "third@example.test", "Hi\n\n-- \nMe, Sales", "Hi\n\n-- \nMe, Sales",
         false},
    };
    for (const auto& c : cases) {
        compose::ComposeDraft d;
        d.from_address = c.from;
        d.plain_text = c.plain;
        d.body = c.body;
        open(d, true);  // as written, without the new draft's own signature
        const auto changes = composer().change_count;
        in_composer([&](Composer& composer, Cx& cx) { composer.choose_identity(c.to, cx); });
        EXPECT_EQ(composer().body_editor.read().text(), c.expected) << c.what;
        EXPECT_EQ(composer().from_address, c.to);
        // The change counts even where the body stays the same, because the message now has
        // another sender and a stored copy would be out of date.
        EXPECT_GT(composer().change_count, changes) << c.what;
    }
}

}  // namespace
}  // namespace velmor::ui::composer
