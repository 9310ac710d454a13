// The composer in the workspace's reading pane over the fake server, on a manual clock: how it
// opens, when it counts as untouched, when it saves to Drafts, and how Close, Discard and the
// move into a window of its own keep or delete the stored copy.
#include "ui/composer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ctime>
#include <future>
#include <ranges>

#include "platform/json.h"
#include "platform/log.h"
#include "support/ui/fake_web_view.h"
#include "ui/actions.h"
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

// ---- Sending ----

bool is_send(const bj::array& calls) {
    return calls.size() == 2 && calls.at(1).at(0).as_string() == "EmailSubmission/set";
}

// The fake has no submissions: a send is answered here, sent (held when the request asks) or
// refused with `refusal`.
test::FakeJmapServer::Script answer_sends(std::string refusal = {}) {
    return [refusal](const bj::array& calls) -> std::optional<bj::array> {
        if (!is_send(calls)) return std::nullopt;
        const std::string submission = refusal.empty() ? R"({"created":{"send":{"id":"S1"}}})"
                                                       : R"({"notCreated":{"send":{"type":")" + refusal + R"("}}})";
        return json::parse(R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",)" +
                           submission + R"(,"s"]])")
            ->as_array();
    };
}

// "YYYY-MM-DD HH:MM" in local time, `ahead` from now.
std::string local_time_text(std::chrono::seconds ahead) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

class ComposerSendTest : public ComposerTest {
protected:
    std::vector<ComposerEvent::Sent> sent_events;

    void open_to(std::string to, compose::ComposeDraft d = {}) {
        open(std::move(d));
        set_field(&Composer::to_input, std::move(to));
        auto events = kit.make<EventLog>([&](kit::Context<EventLog>& cx) {
            EventLog l;
            l.subscription = cx.subscribe<ComposerEvent>(
                state().composer->view, [this](EventLog&, const ComposerEvent& event, auto&) {
                    if (auto* sent = std::get_if<ComposerEvent::Sent>(&event.kind)) sent_events.push_back(*sent);
                });
            return l;
        });
        logs.push_back(std::move(events));
    }
    void set_field(kit::Entity<kit::TextInput> Composer::*field, std::string text) {
        in_composer(
            [&](Composer& c, Cx&) { (c.*field).update([&](kit::TextInput& i, auto& icx) { i.edited(text, icx); }); });
    }
    void send_now() {
        in_composer([](Composer& c, Cx& cx) { c.send_now(cx); });
    }
    std::size_t sends() const {
        std::size_t n = 0;
        for (const auto& calls : server.api_calls()) n += is_send(calls);
        return n;
    }
    bj::object last_submission() const {
        for (const auto& calls : std::views::reverse(server.api_calls()))
            if (is_send(calls)) return calls.at(1).at(1).at("create").at("send").as_object();
        return {};
    }

private:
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
             c.shared_links.push_back({.ready = dovrel::SharedFile{}});
             c.context.sent_folder_id.reset();
         },
         "Sharing a file as a link needs WebMail connected in Settings.", "以链接分享文件需要先在设置中连接 WebMail。"},
        {"no Sent folder", "ann@example.test", "", [](Composer& c) { c.context.sent_folder_id.reset(); },
         "There is no Sent folder, so the message cannot be sent.", "找不到「已发送」文件夹，无法发送。"},
    };
    server.set_script(answer_sends());
    for (const auto& c : cases) {
        for (const i18n::Texts* table : {&i18n::english_texts, &i18n::chinese_texts}) {
            open_to(c.to);
            set_field(&Composer::bcc_input, c.bcc);
            type_body("Body");
            in_composer([&](Composer& composer, Cx&) {
                composer.texts = table;
                c.setup(composer);
            });
            const auto before = composer().to_draft();
            send_now();
            EXPECT_EQ(composer().notice, table == &i18n::english_texts ? c.english : c.chinese) << c.what;
            EXPECT_FALSE(composer().sending()) << c.what;
            EXPECT_EQ(composer().to_draft(), before) << c.what;
        }
    }
    wait_for_jobs();
    EXPECT_EQ(sends(), 0u);
}

TEST_F(ComposerSendTest, SendStartsOnceAndNotWhileAnythingUploads) {
    server.set_script(answer_sends());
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
    send_now();
    run_until([&] { return !sent_events.empty(); });
    wait_for_jobs();
    EXPECT_EQ(sends(), 1u);
    EXPECT_FALSE(state().composer) << "the workspace drops a composer that sent";
}

TEST_F(ComposerSendTest, TheUndoDelayHoldsTheSendAndOnlyBccIsEnough) {
    server.set_script(answer_sends());
    for (std::uint32_t undo : {0u, 10u}) {
        act([&](ui::Workspace& w, auto&) { w.settings.undo_seconds = undo; });
        open_to("");
        set_field(&Composer::bcc_input, "hidden@example.test");
        send_now();
        run_until([&] { return sent_events.size() == (undo ? 2u : 1u); });
        const auto& event = sent_events.back();
        EXPECT_EQ(event.timing, undo ? jmap::SendTiming{jmap::SendTiming::HoldFor{10}} : jmap::SendTiming{}) << undo;
        EXPECT_EQ(event.outcome.email_id, "E1");
        ASSERT_EQ(event.draft.bcc.size(), 1u);
        EXPECT_EQ(event.draft.bcc[0].email, "hidden@example.test");
        const auto submission = last_submission();
        EXPECT_EQ(submission.contains("envelope"), undo != 0) << "the hold goes in the envelope's parameters";
    }
}

TEST_F(ComposerSendTest, TheTypedTimeMustLieBetweenAMinuteAndAYearAhead) {
    using std::chrono::hours, std::chrono::seconds;
    server.set_script(answer_sends());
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
    EXPECT_TRUE(std::holds_alternative<jmap::SendTiming::HoldUntil>(sent_events[0].timing.kind));
}

TEST_F(ComposerSendTest, AReplyMarksItsOriginalAnsweredAndAForwardForwarded) {
    server.set_script(answer_sends());
    struct Case {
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
        run_until([&] { return !state().composer; });
        wait_for_jobs();
        EXPECT_TRUE(server.email(original.id)->keywords.contains(c.keyword)) << c.keyword;
    }
}

TEST_F(ComposerSendTest, AFailedSendKeepsEverythingAndKnowsTheCopySavedMeanwhile) {
    server.set_script(answer_sends("forbiddenToSend"));
    open_to("ann@example.test");
    type_body("kept");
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

TEST(SendErrorTexts, EveryErrorOfASendReadsInBothLanguages) {
    using jmap::JmapError;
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
    void SetUp() override {
        ComposerSendTest::SetUp();
        kit.app.bind_keys(ui::default_key_bindings());
    }
    const kit::Element& tree() const { return *kt::find(*window, "composer"); }
    bool present(std::string_view id) const { return kt::find(*window, id) != nullptr; }
    bool disabled(std::string_view id) const {
        const auto* el = kt::find(*window, id);
        return el && el->extras() && el->extras()->disabled;
    }
    // A composer that shows every optional part: two identities, a quote, an attachment, a
    // shared link, WebMail, the send-later panel.
    void open_full() {
        server.add_identity({"I2", "  ", "other@example.test", "", ""});
        act([](ui::Workspace& w, auto&) {
            w.identities.push_back({"I2", "  ", "other@example.test", "", ""});
            w.webmail.client =
                std::make_shared<dovrel::WebmailClient>(dovrel::WebmailClient{{}, "", "", {}, dovrel::signin_agent()});
        });
        compose::ComposeDraft d;
        d.mode = {compose::ComposeMode::Reply{"O1"}};
        d.quote = compose::QuotedOriginal{"On Monday Ann wrote:", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", false};
        d.attachments = {{"B1", "plan.pdf", "application/pdf", std::nullopt, 2048}};
        d.shared_links = {{"F1", "t", "https://files.example.test/F1", "film.mkv", 4096, {}}};
        open_to("ann@example.test", d);
        in_composer([](Composer& c, Cx& cx) { c.toggle_later(cx); });
    }
};

TEST_F(ComposerViewTest, EveryControlIsThereWhenItsPartIs) {
    open_full();
    for (const char* id : {"composer",
                           "from",
                           "format-formatted",
                           "format-plain",
                           "bold",
                           "italic",
                           "link",
                           "bulleted",
                           "numbered",
                           "quote",
                           "picture",
                           "preview",
                           "remove-quote",
                           "quote-preview",
                           "remove-attachment-0",
                           "remove-link-0",
                           "request-receipt",
                           "links-notify",
                           "later-tomorrow-morning",
                           "later-tomorrow-afternoon",
                           "later-monday",
                           "later-typed",
                           "send",
                           "send-later",
                           "attach",
                           "share-link",
                           "pop-out",
                           "close",
                           "discard"})
        EXPECT_TRUE(present(id)) << id;
    EXPECT_EQ(kt::text(tree(), "from"), "Me <me@example.test>");
    EXPECT_EQ(kt::text(tree(), "quote-preview"), "On Monday Ann wrote:\n1\n2\n3\n4\n5\n6\n7\n8") << "eight lines";
    EXPECT_TRUE(kt::contains_text(tree(), "2 KB")) << kt::dump(tree());
    EXPECT_EQ(kt::find(tree(), "bold")->extras()->tooltip, "Bold (Ctrl+B)");
    EXPECT_EQ(kt::find(tree(), "quote")->extras()->tooltip, "Quote");

    ASSERT_TRUE(kt::click(*window, "from"));
    const auto* menu = window->open_menu_value();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items.size(), 2u);
    EXPECT_EQ(menu->items[1].label, "other@example.test") << "a blank name shows the address alone";
    menu->items[1].on_select(*window);
    kit.run_until_idle();
    EXPECT_EQ(composer().from_address, "other@example.test");

    ASSERT_TRUE(kt::click(*window, "preview"));
    kit.run_until_idle();
    EXPECT_TRUE(present("composer-preview"));
    EXPECT_TRUE(present("composer-preview-html"));
    EXPECT_FALSE(present("composer-body"));
    EXPECT_TRUE(disabled("bold")) << "no formatting over the preview";
    EXPECT_FALSE(disabled("preview"));

    in_composer([](Composer& c, Cx&) { c.draft_id = "D1"; });
    ASSERT_TRUE(kt::click(*window, "discard"));
    kit.run_until_idle();
    EXPECT_TRUE(present("discard-cancel")) << "a stored copy: Discard asks first";
    EXPECT_FALSE(present("close"));
    EXPECT_FALSE(present("pop-out"));
}

TEST_F(ComposerViewTest, APlainOneIdentityComposerWithoutDraftsShowsOnlyWhatApplies) {
    open_to("ann@example.test");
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
    for (const char* id :
         {"bold", "italic", "link", "bulleted", "numbered", "quote", "picture", "preview", "syntax-hint"})
        EXPECT_FALSE(present(id)) << id;
    ASSERT_TRUE(kt::type(*window, "composer-body", "plain words"));
    ASSERT_TRUE(kt::select(*window, "composer-body", {0, 5}));
    window->focus(composer().body_editor.read().focus_handle());
    ASSERT_TRUE(kt::keys(*window, "ctrl-b"));
    kit.run_until_idle();
    EXPECT_EQ(composer().body_editor.read().text(), "plain words") << "no formatting in plain text";
    const auto changes = composer().change_count;
    ASSERT_TRUE(kt::click(*window, "format-plain"));
    EXPECT_EQ(composer().change_count, changes) << "choosing it again changes nothing";
}

TEST_F(ComposerViewTest, FormattingKeysEditTheSelectionInCharacters) {
    open_to("ann@example.test");
    ASSERT_TRUE(kt::type(*window, "composer-body", "né word"));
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
    server.set_script(answer_sends());
    open_to("ann@example.test");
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
    window->focus(composer().subject_input.read().focus_handle());
    ASSERT_TRUE(kt::keys(*window, "ctrl-enter")) << "reaches the send, which refuses a second one";
    run_until([&] { return !state().composer; });
    wait_for_jobs();
    EXPECT_EQ(sends(), 1u);

    open_to("ann@example.test");
    in_composer([](Composer& c, Cx& cx) { c.toggle_later(cx); });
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
    auto* web = kit::test::fake_web_view(*window, "composer-preview-html");
    ASSERT_TRUE(web);
    const auto& settings = composer().preview_view->settings();
    EXPECT_FALSE(settings.javascript);
    ASSERT_FALSE(web->navigations().empty());
    auto answer = web->request(web->navigations().back());
    ASSERT_TRUE(answer.answered());
    const std::string page = answer.answer()->body;
    EXPECT_NE(page.find("<strong"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
    EXPECT_FALSE(web->try_navigation("https://example.test/", kit::NavigationKind::link));
    ASSERT_TRUE(composer().preview_cache);
    ASSERT_TRUE(kt::click(*window, "preview"));
    kit.run_until_idle();
    EXPECT_FALSE(composer().preview_cache) << "turning it off empties the cache";
    EXPECT_TRUE(present("composer-body"));
}

}  // namespace
}  // namespace velmor::ui::composer
