#include "ui/jobs.h"

#include "platform/log.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <latch>
#include <stdexcept>
#include <thread>

namespace velmor::ui {
namespace {

using namespace std::chrono_literals;

// A bare main context standing in for the interface thread's loop.
class MainLoop {
public:
    MainLoop() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~MainLoop() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // Turns the loop until `done` holds; fails the test after a generous bound.
    template <class Pred>
    void run_until(Pred done) {
        bool timed_out = false;
        GSource* watchdog = g_timeout_source_new_seconds(20);
        g_source_set_callback(
            watchdog, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &timed_out,
            nullptr);
        g_source_attach(watchdog, context_);
        while (!done() && !timed_out) g_main_context_iteration(context_, TRUE);
        g_source_destroy(watchdog);
        g_source_unref(watchdog);
        ASSERT_FALSE(timed_out);
    }
    // Runs what is ready now, without waiting.
    void drain() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }

private:
    GMainContext* context_;
};

std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Records the thread on which it is destroyed, and lets a test wait for that.
struct DropProbe {
    struct State {
        std::atomic<std::thread::id> thread{};
        std::latch dropped{1};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    DropProbe() = default;
    DropProbe(DropProbe&& other) noexcept : state(std::move(other.state)) {}
    DropProbe& operator=(DropProbe&&) = delete;
    ~DropProbe() {
        if (!state) return;
        state->thread = std::this_thread::get_id();
        state->dropped.count_down();
    }
};

// A tiny stand-in for the widget kit's views: an entity, its weak handle, its context, a window.
template <class V>
struct TestContext;

template <class V>
struct TestEntity {
    std::shared_ptr<V> view;
    explicit operator bool() const { return view != nullptr; }
    template <class F>
    void update(F&& f) const;
};

template <class V>
struct TestWeak {
    std::weak_ptr<V> view;
    TestEntity<V> upgrade() const { return {view.lock()}; }
};

template <class V>
struct TestContext {
    std::weak_ptr<V> view;
    int updates = 0;
    TestWeak<V> weak_entity() const { return {view}; }
};

template <class V>
template <class F>
void TestEntity<V>::update(F&& f) const {
    TestContext<V> cx{view};
    f(*view, cx);
}

struct TestWindow {
    std::shared_ptr<bool> open = std::make_shared<bool>(true);
    bool is_open() const { return *open; }
};

struct Client {
    std::string name = "mailbox";
};

struct ListView {
    std::vector<std::string> applied;
    std::thread::id applied_on;
    std::optional<Task> list_task;
    int released = 0;
};

TEST(RunBlocking, DeliversTheValueOnceFromABlockingThread) {
    MainLoop loop;
    auto first = run_blocking([] { return std::pair(thread_name(), std::this_thread::get_id()); });
    auto second = run_blocking([] { return std::string("second"); });
    std::vector<std::pair<std::string, std::thread::id>> got;
    std::vector<std::string> got_second;
    first.then([&](auto outcome) { got.push_back(*outcome); });
    second.then([&](auto outcome) { got_second.push_back(*outcome); });
    loop.run_until([&] { return got.size() == 1 && got_second.size() == 1; });
    loop.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "blocking");
    EXPECT_NE(got[0].second, std::this_thread::get_id());
    EXPECT_EQ(got_second, std::vector<std::string>{"second"});
}

TEST(RunBlocking, APanicIsLoggedOnTheWorkerAndGivesNoValue) {
    struct NotAnException {};
    MainLoop loop;
    log::Capture capture;
    std::vector<JobOutcome<int>> got;
    auto text = run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    auto odd = run_blocking([]() -> int { throw NotAnException{}; });
    text.then([&](auto outcome) { got.push_back(outcome); });
    odd.then([&](auto outcome) { got.push_back(outcome); });
    loop.run_until([&] { return got.size() == 2; });
    for (const auto& outcome : got) EXPECT_EQ(outcome, std::unexpected(JobLost::panicked));
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::string> messages{records[0].message, records[1].message};
    std::ranges::sort(messages);
    EXPECT_EQ(messages[0], "background job on thread 'blocking' failed: disk on fire");
    EXPECT_EQ(messages[1], "background job on thread 'blocking' failed: unknown exception");
    EXPECT_EQ(records[0].level, log::Level::error);
    EXPECT_EQ(records[0].target, "velmor_mail::ui");
}

TEST(RunBlocking, AThreadThatCannotStartDropsTheWorkHereAndLogsOnce) {
    MainLoop loop;
    log::Capture capture;
    DropProbe probe;
    auto dropped = probe.state;
    bool ran = false;
    std::optional<JobOutcome<int>> got;
    {
        FailThreadStarts fail(EAGAIN);
        auto future = run_blocking([&ran, probe = std::move(probe)] { return ran = true, 1; });
        EXPECT_EQ(dropped->thread.load(), std::this_thread::get_id());
        future.then([&](auto outcome) { got = outcome; });
        loop.run_until([&] { return got.has_value(); });
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(*got, std::unexpected(JobLost::not_started));
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, log::Level::error);
    EXPECT_EQ(capture.records()[0].target, "velmor_mail::ui");
    EXPECT_EQ(capture.records()[0].message, "could not start a thread: Resource temporarily unavailable");
}

TEST(RunBlocking, AFutureDroppedWhileTheWorkRunsLetsItFinishAndDropsTheValueOnTheWorker) {
    for (bool polled : {false, true}) {
        MainLoop loop;
        log::Capture capture;
        std::latch go(1);
        DropProbe probe;
        auto dropped = probe.state;
        std::atomic<std::thread::id> worker{};
        {
            auto future = run_blocking([&, probe = std::move(probe)]() mutable {
                go.wait();
                worker = std::this_thread::get_id();
                return std::move(probe);
            });
            if (polled) future.then([](auto) { ADD_FAILURE() << "a dropped future delivered"; });
        }
        go.count_down();
        dropped->dropped.wait();
        loop.drain();
        EXPECT_EQ(dropped->thread.load(), worker.load()) << "polled " << polled;
        EXPECT_TRUE(capture.records().empty());
    }
}

TEST(SpawnDetached, RunsOnItsOwnBlockingThreadFromAnyThread) {
    std::latch done(2);
    std::vector<std::string> names(2);
    spawn_detached([&] { names[0] = thread_name(), done.count_down(); });
    // A job started from a worker thread behaves alike.
    spawn_detached([&] { spawn_detached([&] { names[1] = thread_name(), done.count_down(); }); });
    done.wait();
    EXPECT_EQ(names, (std::vector<std::string>{"blocking", "blocking"}));
}

TEST(SpawnDetached, APanicEndsOnlyItsOwnJob) {
    log::Capture capture;
    std::latch next(1);
    DropProbe probe;
    auto dropped = probe.state;
    spawn_detached([probe = std::move(probe)] { throw std::logic_error("bad state"); });
    dropped->dropped.wait();
    spawn_detached([&] { next.count_down(); });
    next.wait();
    // The log line is written before the job's captures are dropped.
    EXPECT_EQ(capture.messages(log::Level::error),
              std::vector<std::string>{"background job on thread 'blocking' failed: bad state"});
}

TEST(SpawnDetached, AThreadThatCannotStartDropsTheJobOnTheCaller) {
    log::Capture capture;
    FailThreadStarts fail(EAGAIN);
    DropProbe probe;
    auto dropped = probe.state;
    bool ran = false;
    spawn_detached([&ran, probe = std::move(probe)] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(dropped->thread.load(), std::this_thread::get_id());
    EXPECT_EQ(capture.messages(log::Level::error),
              std::vector<std::string>{"could not start a thread: Resource temporarily unavailable"});
}

// A view with a mailbox client, in one window, as the views of the program have them.
struct ViewFixture : ::testing::Test {
    MainLoop loop;
    std::shared_ptr<ListView> view = std::make_shared<ListView>();
    TestContext<ListView> cx{view};
    TestWindow window;
    std::shared_ptr<Client> client = std::make_shared<Client>();

    static auto record(std::string tag) {
        return [tag](ListView& v, std::string value, TestWindow&, TestContext<ListView>&) {
            v.applied.push_back(tag + ":" + value);
            v.applied_on = std::this_thread::get_id();
        };
    }
    static auto name_of() {
        return [](Client& c) { return c.name; };
    }
};

TEST_F(ViewFixture, AppliesTheValueOnTheInterfaceThreadAfterALaterTurn) {
    std::thread::id worked_on;
    auto task = spawn_blocking_then(client, window, cx,
                                    [&](Client& c) { return worked_on = std::this_thread::get_id(), c.name; },
                                    record("list"));
    EXPECT_EQ(worked_on, std::thread::id()) << "the job starts on a later turn, not in the call";
    EXPECT_TRUE(task.running());
    loop.run_until([&] { return !view->applied.empty(); });
    EXPECT_EQ(view->applied, std::vector<std::string>{"list:mailbox"});
    EXPECT_EQ(view->applied_on, std::this_thread::get_id());
    EXPECT_NE(worked_on, std::this_thread::get_id());
    EXPECT_FALSE(task.running());
}

TEST_F(ViewFixture, AValueIsDroppedOnTheInterfaceThreadWhenTheViewOrItsWindowIsGone) {
    for (bool close_window : {true, false}) {
        auto target = std::make_shared<ListView>();
        TestContext<ListView> target_cx{target};
        TestWindow target_window;
        std::weak_ptr<ListView> watch = target;
        std::latch go(1);
        DropProbe probe;
        auto dropped = probe.state;
        bool worked = false;
        spawn_blocking_then(
            client, target_window, target_cx,
            [&, probe = std::move(probe)](Client&) mutable { return go.wait(), worked = true, std::move(probe); },
            [](ListView& v, DropProbe, TestWindow&, auto&) { v.applied.push_back("applied"); })
            .detach();
        loop.drain();  // the job is running
        if (close_window)
            *target_window.open = false;
        else
            target.reset();
        go.count_down();
        loop.run_until([&] { return dropped->thread.load() != std::thread::id(); });
        EXPECT_TRUE(worked);
        EXPECT_EQ(dropped->thread.load(), std::this_thread::get_id());
        if (auto alive = watch.lock()) {
            EXPECT_TRUE(alive->applied.empty());
        }
    }
}

TEST_F(ViewFixture, ADroppedHandleCancelsTheApplyAndBeforeTheFirstRunTheWork) {
    // Dropped before the first run: no thread starts, the work and the client reference go now.
    DropProbe early;
    auto early_dropped = early.state;
    bool worked = false;
    {
        auto task = spawn_blocking_then(
            client, window, cx, [&, early = std::move(early)](Client&) { return worked = true, std::string(); },
            record("early"));
        EXPECT_EQ(client.use_count(), 2);
    }
    EXPECT_EQ(client.use_count(), 1);
    EXPECT_EQ(early_dropped->thread.load(), std::this_thread::get_id());
    loop.drain();
    EXPECT_FALSE(worked);

    // Dropped while the job runs: the work finishes, its value is dropped on the worker.
    std::latch go(1);
    DropProbe late;
    auto late_dropped = late.state;
    {
        auto task = spawn_blocking_then(
            client, window, cx, [&, late = std::move(late)](Client&) mutable { return go.wait(), std::move(late); },
            [](ListView& v, DropProbe, TestWindow&, auto&) { v.applied.push_back("late"); });
        loop.drain();
    }
    go.count_down();
    late_dropped->dropped.wait();
    loop.drain();
    EXPECT_NE(late_dropped->thread.load(), std::this_thread::get_id());
    EXPECT_TRUE(view->applied.empty());
}

TEST_F(ViewFixture, AReplacedKeptTaskIsNeverApplied) {
    std::latch go_old(1), old_finished(1);
    view->list_task = spawn_blocking_then(
        client, window, cx, [&](Client&) { return go_old.wait(), old_finished.count_down(), std::string("old"); },
        record("list"));
    loop.drain();
    view->list_task = spawn_blocking_then(client, window, cx, name_of(), record("list"));
    loop.run_until([&] { return !view->applied.empty(); });
    go_old.count_down();
    old_finished.wait();
    loop.drain();
    EXPECT_EQ(view->applied, std::vector<std::string>{"list:mailbox"});
}

TEST_F(ViewFixture, AnApplyStepMayEmptyItsOwnFieldAndStartTheNextJob) {
    bool second_started_inside_apply = false;
    view->list_task = spawn_blocking_then(
        client, window, cx, name_of(),
        [&](ListView& v, std::string value, TestWindow& w, TestContext<ListView>& vcx) {
            v.list_task.reset();  // drops the handle of the very task that runs this step
            v.applied.push_back(value);
            v.list_task = spawn_blocking_then(client, w, vcx, name_of(), record("next"));
            second_started_inside_apply = !v.applied.empty() && v.applied.size() > 1;
        });
    loop.run_until([&] { return view->applied.size() == 2; });
    EXPECT_FALSE(second_started_inside_apply);
    EXPECT_EQ(view->applied, (std::vector<std::string>{"mailbox", "next:mailbox"}));
}

TEST_F(ViewFixture, TheWorkerKeepsTheClientAliveUntilTheWorkEnds) {
    std::weak_ptr<Client> watch = client;
    std::latch go(1);
    std::atomic<bool> alive_in_work = false;
    std::atomic<std::thread::id> released_on{};
    struct Mailbox : Client {
        std::atomic<std::thread::id>* released_on;
        ~Mailbox() { *released_on = std::this_thread::get_id(); }
    };
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->released_on = &released_on;
    watch = mailbox;
    auto task = spawn_blocking_then(
        std::shared_ptr<Mailbox>(mailbox), window, cx,
        [&](Mailbox& c) { return go.wait(), alive_in_work = !watch.expired(), c.name; }, record("list"));
    loop.drain();
    mailbox.reset();  // every view lets go of the client while the job runs
    go.count_down();
    loop.run_until([&] { return !view->applied.empty(); });
    EXPECT_TRUE(alive_in_work);
    EXPECT_TRUE(watch.expired());
    EXPECT_NE(released_on.load(), std::this_thread::get_id()) << "the last reference was the worker's";
}

TEST_F(ViewFixture, AJobWithoutAValueReleasesWhatTheViewHeldForIt) {
    struct Case {
        const char* name;
        bool fail_start;
    };
    for (auto [name, fail_start] : {Case{"panic", false}, Case{"thread start", true}}) {
        log::Capture capture;
        std::optional<FailThreadStarts> fail;
        if (fail_start) fail.emplace(EAGAIN);
        view->list_task = spawn_blocking_then(
            client, window, cx, [](Client&) -> std::string { throw std::runtime_error("boom"); }, record("list"),
            [](ListView& v, TestContext<ListView>&) {
                v.list_task.reset();
                ++v.released;
            });
        loop.run_until([&] { return !view->list_task; });
        EXPECT_EQ(view->released, 1) << name;
        EXPECT_TRUE(view->applied.empty()) << name;
        EXPECT_EQ(capture.messages(log::Level::error).size(), 1u) << name;
        view->released = 0;
    }
}

TEST_F(ViewFixture, AwaitThenAppliesAJobStartedEarlier) {
    auto task = await_then(run_blocking([] { return std::string("early"); }), window, cx, record("sign-in"));
    loop.run_until([&] { return !view->applied.empty(); });
    EXPECT_EQ(view->applied, std::vector<std::string>{"sign-in:early"});
}

TEST(SelectBlocking, YieldsEveryValueAsItArrivesAndSkipsLostJobs) {
    MainLoop loop;
    log::Capture capture;
    std::latch go_first(1);
    std::vector<JobFuture<int>> set;
    set.push_back(run_blocking([&] { return go_first.wait(), 1; }));
    set.push_back(run_blocking([]() -> int { throw std::runtime_error("no body"); }));
    set.push_back(run_blocking([] { return 3; }));
    std::vector<int> got;
    auto task = select_blocking(std::move(set), [&](int value) {
        got.push_back(value);
        if (value == 3) go_first.count_down();
    });
    loop.run_until([&] { return !task.running(); });
    EXPECT_EQ(got, (std::vector<int>{3, 1}));
}

TEST(SelectBlocking, ADroppedSelectionYieldsNothingMore) {
    MainLoop loop;
    std::latch go(1), finished(1);
    std::vector<JobFuture<int>> set;
    set.push_back(run_blocking([&] { return go.wait(), finished.count_down(), 1; }));
    std::vector<int> got;
    {
        auto task = select_blocking(std::move(set), [&](int value) { got.push_back(value); });
        loop.drain();
    }
    go.count_down();
    finished.wait();
    loop.drain();
    EXPECT_TRUE(got.empty());
}

TEST(DraftSaves, QuitWaitsForARunningSave) {
    std::latch started(1), go(1);
    std::atomic<bool> saved = false;
    spawn_draft_save([&] { started.count_down(), go.wait(), saved = true; });
    started.wait();
    EXPECT_EQ(draft_saves().count(), 1u);
    std::thread user([&] { go.count_down(); });
    EXPECT_TRUE(wait_for_draft_saves());
    EXPECT_TRUE(saved);
    user.join();
}

TEST(DraftSaves, QuitAbandonsAHangingSaveAfterTheLimit) {
    log::Capture capture;
    std::latch go(1);
    spawn_draft_save([&] { go.wait(); });
    EXPECT_FALSE(wait_for_draft_saves(20ms));
    EXPECT_EQ(capture.messages(log::Level::warn),
              std::vector<std::string>{"quitting with 1 draft saves still running"});
    go.count_down();
    EXPECT_TRUE(wait_for_draft_saves());
}

TEST(DraftSaves, ASaveWhoseThreadCannotStartIsNotWaitedFor) {
    log::Capture capture;
    FailThreadStarts fail(EAGAIN);
    spawn_draft_save([] {});
    EXPECT_EQ(draft_saves().count(), 0u);
    EXPECT_TRUE(wait_for_draft_saves(0ms));
}

}  // namespace
}  // namespace velmor::ui
