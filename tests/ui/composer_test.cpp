// The composer in the workspace's reading pane over the fake server, on a manual clock: how it
// opens, when it counts as untouched, when it saves to Drafts, and how Close, Discard and the
// move into a window of its own keep or delete the stored copy.
#include "ui/composer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>

#include "platform/json.h"
#include "platform/log.h"
#include "support/ui/mounted_workspace.h"
#include "ui/jobs/drafts.h"

namespace velmor::ui::composer {
namespace {

namespace bj = boost::json;
namespace kt = kit::test;
using namespace std::chrono_literals;
using Cx = kit::Context<Composer>;

bool creates_draft(const bj::array& calls) {
    const auto& first = calls.at(0).as_array();
    return first.at(0).as_string() == "Email/set" && first.at(1).as_object().contains("create");
}

bool gets_identities(const bj::array& calls) { return calls.at(0).at(0).as_string() == "Identity/get"; }

// Holds the first server request that `matches` until `open`, so a test can act while it waits.
// The server's script shares the gate's state, so a late request never reaches a gone gate.
class Gate {
public:
    explicit Gate(std::function<bool(const bj::array&)> matches) : state_(std::make_shared<State>()) {
        state_->matches = std::move(matches);
    }
    ~Gate() { open(); }
    test::FakeJmapServer::Script script() const {
        return [state = state_](const bj::array& calls) -> std::optional<bj::array> {
            if (state->matches(calls) && !state->entered.exchange(true)) {
                state->arrived.set_value();
                state->released.wait();
            }
            return std::nullopt;
        };
    }
    bool arrived() const { return state_->arrived_future.wait_for(0s) == std::future_status::ready; }
    void open() const {
        if (!state_->opened.exchange(true)) state_->release.set_value();
    }

private:
    struct State {
        std::function<bool(const bj::array&)> matches;
        std::atomic<bool> entered{false}, opened{false};
        std::promise<void> arrived, release;
        std::future<void> arrived_future = arrived.get_future();
        std::shared_future<void> released = release.get_future().share();
    };
    std::shared_ptr<State> state_;
};

compose::ComposeDraft draft_to(std::string email) {
    compose::ComposeDraft d;
    d.to = {{std::move(email), std::nullopt}};
    return d;
}

class ComposerTest : public test::MountedWorkspace {
protected:
    void SetUp() override {
        for (auto [id, role] : {std::pair{"inbox", "inbox"}, {"drafts", "drafts"}, {"sent", "sent"}}) {
            test::FakeMailbox box;
            box.id = id, box.name = id, box.role = role;
            server.add_mailbox(box);
        }
        server.add_identity({"I1", "Me", "me@example.test", "", ""});
        mount();
        settle();
    }
    void TearDown() override {
        server.set_script(nullptr);
        wait_for_jobs();
    }

    void open(compose::ComposeDraft draft = {}, bool reopened = false) {
        act([&](ui::Workspace& w, auto& cx) { w.open_composer(std::move(draft), cx, reopened); });
    }
    const Composer& composer() const { return state().composer->view.read(); }
    template <class F>
    void in_composer(F f) {
        state().composer->view.update_in(window.get(), [&](Composer& c, Cx& cx) { f(c, cx); });
        kit.run_until_idle();
    }
    void type_body(std::string_view text) {
        ASSERT_TRUE(kt::type(*window, "composer-body", text));
        kit.run_until_idle();
    }
    // Every background job, the detached saves and discards too, has ended.
    void wait_for_jobs() {
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return ui::jobs_in_flight() == 0 && jobs::draft_saves().count() == 0;
        });
    }
    std::vector<test::FakeEmail> drafts() const { return server.emails_in("drafts"); }
    static std::string content(const test::FakeEmail& email) { return json::write(email.extra); }
    std::size_t draft_creates() const {
        std::size_t n = 0;
        for (const auto& calls : server.api_calls()) n += creates_draft(calls);
        return n;
    }
    // Turns the loop (which starts the jobs) until the gate holds a request.
    void wait_arrived(const Gate& gate) {
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return gate.arrived();
        });
    }
    void run_until_saved() {
        run_until([&] { return state().composer && composer().save_status == SaveStatus::Saved; });
    }
};

TEST_F(ComposerTest, OpensWithTheFocusWhereTheUserWritesNext) {
    open(draft_to("ann@example.test"));
    EXPECT_GT(composer().body_editor.read().state()->focus_requests, 0u);
    EXPECT_EQ(composer().to_input.read().state()->focus_requests, 0u);
    EXPECT_EQ(composer().to_input.read().text(), "ann@example.test");
    EXPECT_EQ(composer().to_input.read().state()->placeholder, "Separate addresses with commas");
    EXPECT_EQ(composer().body_editor.read().state()->placeholder, "Message");
    open();
    EXPECT_GT(composer().to_input.read().state()->focus_requests, 0u);
    EXPECT_EQ(composer().body_editor.read().state()->focus_requests, 0u);
}

TEST_F(ComposerTest, TheReceiptSettingAsksOnlyForNewMessages) {
    const compose::ComposeMode reply{compose::ComposeMode::Reply{"E1"}};
    struct Case {
        compose::ComposeMode mode;
        bool asked_by_draft, setting, reopened, expected;
    } cases[] = {
        {{}, false, true, false, true}, {{}, false, false, false, false},  {reply, false, true, false, false},
        {{}, false, true, true, false}, {reply, true, false, false, true},
    };
    for (const auto& c : cases) {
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
        in_composer(c.apply);
        EXPECT_EQ(composer().is_pristine(), c.pristine) << c.change;
    }
    EXPECT_EQ(composer().change_count, 0u);
    open(forward);
    in_composer(cases[1].apply);
    EXPECT_EQ(composer().change_count, 2u) << "changing back still counts";
    open(forward, true);
    EXPECT_FALSE(composer().is_pristine()) << "a message back from undo is never untouched";
}

TEST_F(ComposerTest, TheDraftReadsTheFieldsLenientlyAndTakesFinishedUploadsOnly) {
    compose::ComposeDraft d;
    d.attachments = {{"B1", "done.pdf", "application/pdf", std::nullopt, 10}};
    open(d);
    in_composer([](Composer& c, Cx&) {
        c.attachments.push_back({.local_id = 1, .name = "big.iso"});
        c.next_attachment_id = 2;
        for (auto [input, text] : {std::pair{&c.to_input, "ann@example.test, not an address; Bo <bo@example.test>"},
                                   {&c.subject_input, "  Plans  "},
                                   {&c.body_editor, "\n Body \n\n"}})
            input->update([text](kit::TextInput& i, auto& icx) { i.edited(text, icx); });
    });
    const auto draft = composer().to_draft();
    ASSERT_EQ(draft.to.size(), 2u);
    EXPECT_EQ(draft.to[0].email, "ann@example.test");
    EXPECT_EQ(draft.to[1].email, "bo@example.test");
    EXPECT_EQ(draft.subject, "Plans");
    EXPECT_EQ(draft.body, "\n Body \n\n");
    ASSERT_EQ(draft.attachments.size(), 1u);
    EXPECT_EQ(draft.attachments[0].name, "done.pdf");
}

TEST_F(ComposerTest, AutosaveComesBetweenThreeAndFourSecondsAfterTheLastKey) {
    open();
    kit.advance(500ms);
    type_body("H");
    for (int i = 0; i < 6; ++i) {
        kit.advance(900ms);
        type_body("Hello" + std::string(i + 1, '!'));
    }
    EXPECT_EQ(composer().save_status, SaveStatus::None) << "typing on never saves";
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
    EXPECT_EQ(composer().saved_change_count, composer().change_count);
}

TEST_F(ComposerTest, AutosaveLeavesAloneWhatMustNotBeSaved) {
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
        kit.advance(10s);
        EXPECT_FALSE(composer().save_task) << c.what;
    }
    wait_for_jobs();
    EXPECT_EQ(draft_creates(), 0u);
}

TEST_F(ComposerTest, AnOpenedDraftSavesAnyEditInPlaceOfTheStoredCopy) {
    test::FakeEmail stored;
    stored.id = "D1", stored.mailbox_ids = {"drafts"}, stored.keywords = {"$draft"};
    server.add_email(stored);
    compose::ComposeDraft opened;
    opened.body = "as stored";
    opened.draft_id = "D1";
    open(opened);
    type_body("as stored!");
    type_body("as stored");
    EXPECT_TRUE(composer().is_pristine());
    kit.advance(4s);
    run_until_saved();
    const auto now_stored = drafts();
    ASSERT_EQ(now_stored.size(), 1u);
    EXPECT_NE(now_stored[0].id, "D1") << "the old copy is replaced";
    EXPECT_EQ(composer().draft_id, now_stored[0].id);
}

TEST_F(ComposerTest, EditsDuringASaveAreSavedByALaterTick) {
    Gate gate(creates_draft);
    server.set_script(gate.script());
    open();
    type_body("first");
    kit.advance(4s);
    wait_arrived(gate);
    type_body("first and second");
    gate.open();
    run_until_saved();
    EXPECT_LT(composer().saved_change_count, composer().change_count);
    kit.advance(4s);
    EXPECT_TRUE(composer().save_task);
    run_until([&] { return !composer().save_task; });
    const auto stored = drafts();
    ASSERT_EQ(stored.size(), 1u) << "the newer copy replaces the older";
    EXPECT_NE(content(stored[0]).find("first and second"), std::string::npos);
    EXPECT_EQ(composer().saved_change_count, composer().change_count);
}

TEST_F(ComposerTest, AFailedAutosaveShowsNotSavedAndTriesAgain) {
    std::atomic<int> refused{0};
    server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
        if (!creates_draft(calls) || refused.exchange(1) != 0) return std::nullopt;
        return json::parse(R"([["Email/set",{"notCreated":{"d":{"type":"overQuota"}}},"s"]])")->as_array();
    });
    open();
    type_body("text");
    kit.advance(4s);
    run_until([&] { return composer().save_status == SaveStatus::NotSaved; });
    kit.advance(2s);
    EXPECT_FALSE(composer().save_task) << "not before 3 s";
    kit.advance(2s);
    run_until_saved();
    EXPECT_EQ(drafts().size(), 1u);
}

TEST_F(ComposerTest, DiscardAsksFirstOnlyWhenACopyMayBeStored) {
    open();
    in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
    EXPECT_FALSE(state().composer) << "an untouched new message goes at once";

    test::FakeEmail stored;
    stored.id = "D1", stored.mailbox_ids = {"drafts"}, stored.keywords = {"$draft"};
    server.add_email(stored);
    compose::ComposeDraft saved;
    saved.draft_id = "D1";
    open(saved);
    in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
    EXPECT_TRUE(composer().confirm_discard);
    in_composer([](Composer& c, Cx& cx) { c.cancel_discard(cx); });
    EXPECT_FALSE(composer().confirm_discard);
    in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
    ASSERT_TRUE(state().composer);
    in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
    EXPECT_FALSE(state().composer);
    wait_for_jobs();
    EXPECT_TRUE(drafts().empty());
}

// Discard while the first save of a new message runs, with the save reaching the slot first
// (held at the server while it stores) or last (held while it fetches the identities).
TEST_F(ComposerTest, DiscardDuringTheFirstSaveLeavesNoCopyInEitherOrder) {
    for (bool save_first : {true, false}) {
        SCOPED_TRACE(save_first ? "save first" : "discard first");
        Gate gate(save_first ? creates_draft : gets_identities);
        server.set_script(gate.script());
        {
            std::lock_guard lock(client->identity_mutex);
            client->identity_cache.list.reset();
        }
        open();
        type_body("gone soon");
        kit.advance(4s);
        wait_arrived(gate);
        const auto slot = composer().draft_slot;
        in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
        EXPECT_TRUE(composer().confirm_discard) << "a save runs: the first press asks";
        in_composer([](Composer& c, Cx& cx) { c.discard(cx); });
        EXPECT_FALSE(state().composer);
        if (!save_first) {
            loop.run_until_polled([&] {
                std::lock_guard lock(slot->mutex);
                return slot->closed;
            });
        }
        gate.open();
        wait_for_jobs();
        EXPECT_TRUE(drafts().empty());
        server.set_script(nullptr);
    }
}

TEST_F(ComposerTest, ClosingSavesWhatWasTypedWhileAFileStillUploads) {
    open(draft_to("ann@example.test"));
    type_body("Keep this");
    in_composer([](Composer& c, Cx&) {
        c.attachments.push_back({.local_id = 1, .name = "slow.iso"});
        c.next_attachment_id = 2;
    });
    in_composer([](Composer& c, Cx& cx) { c.close(cx); });
    EXPECT_FALSE(state().composer);
    wait_for_jobs();
    const auto stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(content(stored[0]).find("Keep this"), std::string::npos);
    EXPECT_EQ(content(stored[0]).find("slow.iso"), std::string::npos);
}

TEST_F(ComposerTest, OpeningAnotherComposerSavesTheOneItReplaces) {
    open();
    type_body("first message");
    open(draft_to("bo@example.test"));
    wait_for_jobs();
    const auto stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(content(stored[0]).find("first message"), std::string::npos);
}

TEST_F(ComposerTest, ARefusedSaveLogsOneWarningWithoutTheContent) {
    server.set_script([](const bj::array& calls) -> std::optional<bj::array> {
        if (!creates_draft(calls)) return std::nullopt;
        return json::parse(R"([["Email/set",{"notCreated":{"d":{"type":"overQuota",)"
                           R"("description":"Secret plans for ann@example.test"}}},"s"]])")
            ->as_array();
    });
    open(draft_to("ann@example.test"));
    ASSERT_TRUE(kt::type(*window, "composer-subject", "Secret plans"));
    type_body("private words");
    log::Capture capture;
    in_composer([](Composer& c, Cx& cx) { c.close(cx); });
    wait_for_jobs();
    EXPECT_EQ(capture.messages(log::Level::warn), std::vector<std::string>{"a draft save failed: refused"});
    for (const auto& record : capture.records())
        for (const char* secret : {"Secret", "private", "ann@"})
            EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
}

TEST_F(ComposerTest, AnAutosaveShowsInTheDraftsList) {
    act([](ui::Workspace& w, auto& cx) { w.open_folder("drafts", cx); });
    settle();
    ASSERT_TRUE(state().rows.empty());
    open();
    type_body("listed soon");
    kit.advance(4s);
    run_until_saved();
    run_until([&] { return state().rows.size() == 1; });
    EXPECT_EQ(state().rows[0].id, composer().draft_id);
}

// What reached the composer's holder, and what was under way at that moment.
struct EventLog {
    std::vector<std::string> events;
    std::size_t saves_running_at_pop_out = 0;
    std::optional<ComposerEvent::PopOut> popped;
    kit::Subscription subscription;
};

TEST_F(ComposerTest, PopOutSavesFirstAndTheWindowSharesTheStoredCopy) {
    Gate gate(creates_draft);
    server.set_script(gate.script());
    open(draft_to("ann@example.test"));
    type_body("typed inline");
    auto log = kit.make<EventLog>([&](kit::Context<EventLog>& cx) {
        EventLog l;
        l.subscription =
            cx.subscribe<ComposerEvent>(state().composer->view, [](EventLog& l, const ComposerEvent& event, auto&) {
                if (auto* pop = std::get_if<ComposerEvent::PopOut>(&event.kind)) {
                    l.events.push_back("PopOut");
                    l.saves_running_at_pop_out = jobs::draft_saves().count();
                    l.popped = *pop;
                }
            });
        return l;
    });
    in_composer([](Composer& c, Cx& cx) { c.pop_out(cx); });
    ASSERT_EQ(log.read().events, std::vector<std::string>{"PopOut"});
    EXPECT_EQ(log.read().saves_running_at_pop_out, 1u) << "the save was under way before PopOut";
    EXPECT_FALSE(state().composer);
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
    stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(content(stored[0]).find("then in the window"), std::string::npos);
    for (int press = 0; press < 2; ++press) windowed.update_in(own.get(), [](Composer& c, Cx& cx) { c.discard(cx); });
    wait_for_jobs();
    EXPECT_TRUE(drafts().empty());
}

}  // namespace
}  // namespace velmor::ui::composer
