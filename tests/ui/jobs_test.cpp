#include "ui/jobs.h"

#include "platform/log.h"
#include "support/ui/kit_testing.h"
#include "support/ui/main_loop.h"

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

using test::MainLoop;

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

struct Client {
    std::string name = "mailbox";
};

struct ListView {
    std::vector<std::string> applied;
    std::thread::id applied_on;
    std::optional<kit::Task> list_task;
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

// Each step's later job waits on the shared value; a step that throws hands its throw on, and
// its own future gives no value.
TEST(RunBlockingShared, HandsTheValueOrTheThrowToTheNextJob) {
    MainLoop loop;
    log::Capture capture;
    auto [first, value] = run_blocking_shared([] { return 20; });
    auto [failing, failed] = run_blocking_shared([]() -> int { throw std::runtime_error("no keyring"); });
    auto next = run_blocking([value = value, failed = failed] {
        std::string thrown;
        try {
            failed.get();
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        return std::pair(value.get() + 1, thrown);
    });
    std::vector<JobOutcome<int>> steps;
    std::optional<std::pair<int, std::string>> got;
    first.then([&](auto outcome) { steps.push_back(outcome); });
    failing.then([&](auto outcome) { steps.push_back(outcome); });
    next.then([&](auto outcome) { got = *outcome; });
    loop.run_until([&] { return steps.size() == 2 && got; });
    EXPECT_EQ(std::ranges::count(steps, JobOutcome<int>(20)), 1);
    EXPECT_EQ(std::ranges::count(steps, JobOutcome<int>(std::unexpected(JobLost::panicked))), 1);
    EXPECT_EQ(got, std::pair(21, std::string("no keyring")));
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
    kit::test::TestApp kit;
    std::shared_ptr<kit::Window> window = kit.app.open_window({});
    std::optional<kit::Entity<ListView>> view = make_view();
    std::shared_ptr<Client> client = std::make_shared<Client>();

    kit::Entity<ListView> make_view() {
        return kit.make<ListView>([](kit::Context<ListView>&) { return ListView{}; });
    }
    // Runs `f(view, cx)` in an update of the view in its window, as a view method runs.
    template <class F>
    decltype(auto) in_view(F&& f) {
        return view->update_in(window.get(), std::forward<F>(f));
    }
    const ListView& state() const { return view->read(); }
    kit::WindowHandle handle() const { return kit::WindowHandle(window); }

    static auto record(std::string tag) {
        return [tag](ListView& v, std::string value, kit::Window&, kit::Context<ListView>&) {
            v.applied.push_back(tag + ":" + value);
            v.applied_on = std::this_thread::get_id();
        };
    }
    static auto name_of() {
        return [](Client& c) { return c.name; };
    }
};

TEST_F(ViewFixture, AppliesTheValueOnTheInterfaceThreadAfterALaterTurn) {
    std::atomic<std::thread::id> worked_on{};
    in_view([&](ListView& v, auto& cx) {
        v.list_task = spawn_blocking_then(
            client, handle(), cx, [&](Client& c) { return worked_on = std::this_thread::get_id(), c.name; },
            [](ListView& v, std::string value, kit::Window& w, kit::Context<ListView>& cx) {
                EXPECT_EQ(cx.window(), &w);
                v.applied.push_back(value);
                v.applied_on = std::this_thread::get_id();
            });
    });
    EXPECT_EQ(worked_on.load(), std::thread::id()) << "the job starts on a later turn, not in the call";
    EXPECT_TRUE(state().list_task->is_pending());
    loop.run_until([&] { return !state().applied.empty(); });
    EXPECT_EQ(state().applied, std::vector<std::string>{"mailbox"});
    EXPECT_EQ(state().applied_on, std::this_thread::get_id());
    EXPECT_NE(worked_on.load(), std::this_thread::get_id());
    EXPECT_FALSE(state().list_task->is_pending());
}

TEST_F(ViewFixture, AValueIsDroppedOnTheInterfaceThreadWhenTheViewOrItsWindowIsGone) {
    enum class Gone { window, view, application };
    for (Gone gone : {Gone::window, Gone::view, Gone::application}) {
        kit::test::TestApp app;
        auto target_window = app.app.open_window({});
        std::optional target = app.make<ListView>([](kit::Context<ListView>&) { return ListView{}; });
        std::latch go(1);
        DropProbe probe;
        auto dropped = probe.state;
        std::atomic<bool> worked = false;
        target->update_in(target_window.get(), [&](ListView&, kit::Context<ListView>& cx) {
            spawn_blocking_then(
                client, kit::WindowHandle(target_window), cx,
                [&, probe = std::move(probe)](Client&) mutable { return go.wait(), worked = true, std::move(probe); },
                [](ListView& v, DropProbe, kit::Window&, auto&) { v.applied.push_back("applied"); })
                .detach();
        });
        loop.drain();  // the job is running
        switch (gone) {
        case Gone::window: target_window->close(); break;
        case Gone::view: target.reset(); break;
        case Gone::application: app.app.quit(); break;
        }
        go.count_down();
        loop.run_until([&] { return dropped->thread.load() != std::thread::id(); });
        EXPECT_TRUE(worked);
        EXPECT_EQ(dropped->thread.load(), std::this_thread::get_id());
        if (target) {
            EXPECT_TRUE(target->read().applied.empty());
        }
    }
}

TEST_F(ViewFixture, ADroppedHandleCancelsTheApplyAndBeforeTheFirstRunTheWork) {
    // Dropped before the first run: no thread starts, the work and the client reference go now.
    DropProbe early;
    auto early_dropped = early.state;
    bool worked = false;
    in_view([&](ListView&, auto& cx) {
        auto task = spawn_blocking_then(
            client, handle(), cx, [&, early = std::move(early)](Client&) { return worked = true, std::string(); },
            record("early"));
        EXPECT_EQ(client.use_count(), 2);
    });
    EXPECT_EQ(client.use_count(), 1);
    EXPECT_EQ(early_dropped->thread.load(), std::this_thread::get_id());
    loop.drain();
    EXPECT_FALSE(worked);

    // Dropped while the job runs: the work finishes, its value is dropped on the worker.
    std::latch go(1);
    DropProbe late;
    auto late_dropped = late.state;
    in_view([&](ListView& v, auto& cx) {
        v.list_task = spawn_blocking_then(
            client, handle(), cx, [&, late = std::move(late)](Client&) mutable { return go.wait(), std::move(late); },
            [](ListView& v, DropProbe, kit::Window&, auto&) { v.applied.push_back("late"); });
    });
    loop.drain();
    in_view([](ListView& v, auto&) { v.list_task.reset(); });
    go.count_down();
    late_dropped->dropped.wait();
    loop.drain();
    EXPECT_NE(late_dropped->thread.load(), std::this_thread::get_id());
    EXPECT_TRUE(state().applied.empty());
}

TEST_F(ViewFixture, AReplacedKeptTaskIsNeverApplied) {
    std::latch go_old(1), old_finished(1);
    in_view([&](ListView& v, auto& cx) {
        v.list_task = spawn_blocking_then(
            client, handle(), cx, [&](Client&) { return go_old.wait(), old_finished.count_down(), std::string("old"); },
            record("list"));
    });
    loop.drain();
    in_view([&](ListView& v, auto& cx) {
        v.list_task = spawn_blocking_then(client, handle(), cx, name_of(), record("list"));
    });
    loop.run_until([&] { return !state().applied.empty(); });
    go_old.count_down();
    old_finished.wait();
    loop.drain();
    EXPECT_EQ(state().applied, std::vector<std::string>{"list:mailbox"});
}

TEST_F(ViewFixture, AnApplyStepMayEmptyItsOwnFieldAndStartTheNextJob) {
    bool next_applied_inside = false;
    in_view([&](ListView& v, auto& cx) {
        v.list_task = spawn_blocking_then(
            client, handle(), cx, name_of(),
            [&](ListView& v, std::string value, kit::Window&, kit::Context<ListView>& cx) {
                v.list_task.reset();  // drops the handle of the very task that runs this step
                v.applied.push_back(value);
                v.list_task = spawn_blocking_then(client, cx.window_handle(), cx, name_of(), record("next"));
                next_applied_inside = v.applied.size() > 1;
            });
    });
    loop.run_until([&] { return state().applied.size() == 2; });
    EXPECT_FALSE(next_applied_inside);
    EXPECT_EQ(state().applied, (std::vector<std::string>{"mailbox", "next:mailbox"}));
}

TEST_F(ViewFixture, TheWorkerKeepsTheClientAliveUntilTheWorkEnds) {
    struct Mailbox : Client {
        std::atomic<std::thread::id>* released_on = nullptr;
        ~Mailbox() { *released_on = std::this_thread::get_id(); }
    };
    std::atomic<std::thread::id> released_on{};
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->released_on = &released_on;
    std::weak_ptr<Mailbox> watch = mailbox;
    std::latch go(1);
    std::atomic<bool> alive_in_work = false;
    bool gone_at_apply = false;
    in_view([&](ListView& v, auto& cx) {
        v.list_task = spawn_blocking_then(
            mailbox, handle(), cx, [&](Mailbox& c) { return go.wait(), alive_in_work = !watch.expired(), c.name; },
            [&](ListView& v, std::string value, kit::Window&, auto&) {
                gone_at_apply = watch.expired();  // let go of before the value was sent
                v.applied.push_back(value);
            });
    });
    loop.drain();
    mailbox.reset();  // every view lets go of the client while the job runs
    go.count_down();
    loop.run_until([&] { return !state().applied.empty(); });
    EXPECT_TRUE(alive_in_work);
    EXPECT_TRUE(gone_at_apply);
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
        in_view([&](ListView& v, auto& cx) {
            v.list_task = spawn_blocking_then(
                client, handle(), cx, [](Client&) -> std::string { throw std::runtime_error("boom"); }, record("list"),
                [](ListView& v, kit::Context<ListView>&) {
                    v.list_task.reset();
                    ++v.released;
                });
        });
        loop.run_until([&] { return !state().list_task; });
        EXPECT_EQ(state().released, 1) << name;
        EXPECT_TRUE(state().applied.empty()) << name;
        EXPECT_EQ(capture.messages(log::Level::error).size(), 1u) << name;
        in_view([](ListView& v, auto&) { v.released = 0; });
    }
}

TEST_F(ViewFixture, AwaitThenAppliesAJobStartedEarlier) {
    auto future = run_blocking([] { return std::string("early"); });
    in_view(
        [&](ListView& v, auto& cx) { v.list_task = await_then(std::move(future), handle(), cx, record("sign-in")); });
    loop.run_until([&] { return !state().applied.empty(); });
    EXPECT_EQ(state().applied, std::vector<std::string>{"sign-in:early"});
}

// A job that ended before it is awaited (the start's, begun before the window) is applied at the
// end of the update that awaits it, before the frame drawn after it; a task dropped by then
// applies nothing.
TEST_F(ViewFixture, AwaitThenAppliesAJobAlreadyEndedAtTheEndOfTheUpdate) {
    auto ended = [](std::string value) {
        auto channel = std::make_shared<detail::JobChannel<std::string>>();
        auto unread = detail::JobSender<std::string>(channel).send({JobResult<std::string>::Done{std::move(value)}});
        return JobFuture<std::string>(std::move(channel));
    };
    in_view([&](ListView& v, auto& cx) {
        v.list_task = await_then(ended("early"), handle(), cx, record("sign-in"));
        EXPECT_TRUE(v.applied.empty()) << "not inside the update that awaits it";
        auto dropped = await_then(ended("dropped"), handle(), cx, record("dropped"));
    });
    EXPECT_EQ(state().applied, std::vector<std::string>{"sign-in:early"});
    EXPECT_FALSE(state().list_task->is_pending());
    loop.drain();
    EXPECT_EQ(state().applied, std::vector<std::string>{"sign-in:early"});
}

// Hands out jobs already started, one each time the selection asks.
auto handing_out(std::vector<JobFuture<int>> futures) {
    return [futures = std::move(futures), taken = std::size_t{0}]() mutable -> std::optional<JobFuture<int>> {
        if (taken == futures.size()) return std::nullopt;
        return std::move(futures[taken++]);
    };
}

TEST(SelectBlockingAsStarted, YieldsEveryValueAsItArrivesAndSkipsLostJobs) {
    MainLoop loop;
    log::Capture capture;
    std::latch go_first(1);
    std::vector<JobFuture<int>> set;
    set.push_back(run_blocking([&] { return go_first.wait(), 1; }));
    set.push_back(run_blocking([]() -> int { throw std::runtime_error("no body"); }));
    set.push_back(run_blocking([] { return 3; }));
    std::vector<int> got;
    auto task = select_blocking_as_started<int>(3, handing_out(std::move(set)), [&](int value) {
        got.push_back(value);
        if (value == 3) go_first.count_down();
    });
    loop.run_until([&] { return !task.is_pending(); });
    EXPECT_EQ(got, (std::vector<int>{3, 1}));
}

TEST(SelectBlockingAsStarted, ADroppedSelectionYieldsNothingMore) {
    MainLoop loop;
    std::latch go(1), finished(1);
    std::vector<JobFuture<int>> set;
    set.push_back(run_blocking([&] { return go.wait(), finished.count_down(), 1; }));
    std::vector<int> got;
    {
        auto task =
            select_blocking_as_started<int>(1, handing_out(std::move(set)), [&](int value) { got.push_back(value); });
        loop.drain();
    }
    go.count_down();
    finished.wait();
    loop.drain();
    EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace velmor::ui

namespace velmor::ui {
namespace {

TEST(ReceiveOnMainLoop, HandsEveryValueOnInOrderUntilTheHandlerSaysStopOrTheTaskIsDropped) {
    test::MainLoop loop;
    auto [sender, receiver] = channel::unbounded<int>();
    std::vector<int> got;
    sender.send(1);
    kit::Task task = receive_on_main_loop(std::move(receiver), [&](int v) {
        got.push_back(v);
        return v != 3;
    });
    std::thread([&, s = sender] {
        s.send(2);
        s.send(3);
        s.send(4);
    }).join();
    loop.run_until([&] { return got.size() >= 3; });
    loop.drain();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(sender.receiver_gone());

    auto [second, rest] = channel::unbounded<int>();
    std::vector<int> kept;
    kit::Task dropped = receive_on_main_loop(std::move(rest), [&](int v) {
        kept.push_back(v);
        return true;
    });
    second.send(5);
    loop.run_until([&] { return !kept.empty(); });
    dropped = {};
    EXPECT_TRUE(second.receiver_gone());
    EXPECT_FALSE(second.send(6));
    EXPECT_EQ(kept, std::vector<int>{5});
}

}  // namespace
}  // namespace velmor::ui
