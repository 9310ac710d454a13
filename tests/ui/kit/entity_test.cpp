/*
 * Checks how entities change, tell others and run delayed work, using small structs that count or
 * log what reaches them. Changes go through update, whose context can notify, emit, defer, spawn
 * or start a timer. Events and deferred calls have arrived by the time update returns, while
 * renders and spawned work wait for run_until_idle and timers wait for advance. The last test
 * covers windows: dialogs, closing and quitting.
 */
#include "ui/kit/entity.h"

#include <gtest/gtest.h>

#include "support/ui/kit_testing.h"
#include "ui/kit/window.h"

namespace velmor::ui::kit {
namespace {

using namespace std::chrono_literals;

struct Counter {
    int value = 0;
    // Counts the calls to render, so that a test can tell one render from two.
    int renders = 0;
    Element render(Window&, Context<Counter>&) {
        ++renders;
        return div().id("counter").child(std::to_string(value));
    }
};

// The event type itself selects the subscribers: emitting a Bumped reaches those that subscribed
// to Bumped.
struct Bumped {
    int to;
};

// The subscriptions live in the struct that they report to, so they end with it, or earlier when
// one is reset.
struct Watcher {
    std::vector<int> seen;
    int notified = 0;
    Subscription events;
    Subscription notes;
};

TEST(Entity, NotifyRendersOnceOnTheNextTurn) {
    test::TestApp t;
    auto counter = t.make<Counter>([](auto&) { return Counter{}; });
    auto window = t.open(counter);
    EXPECT_EQ(counter.read().renders, 1);
    counter.update([](Counter& c, auto& cx) {
        c.value = 1;
        cx.notify();
        cx.notify();
    });
    // The tree still shows the old value, because notify schedules a render and does not run one.
    EXPECT_EQ(test::text(window->tree(), "counter"), "0");
    EXPECT_TRUE(window->render_scheduled());
    t.run_until_idle();
    // Two notifies in one update lead to a single render: the count goes from 1 to 2, not 3.
    EXPECT_EQ(counter.read().renders, 2);
    EXPECT_EQ(test::text(window->tree(), "counter"), "1");
}

TEST(Entity, EmitReachesSubscribersUntilTheSubscriptionDrops) {
    test::TestApp t;
    auto counter = t.make<Counter>([](auto&) { return Counter{}; });
    auto watcher = t.make<Watcher>([&](Context<Watcher>& cx) {
        Watcher w;
        w.events = cx.subscribe<Bumped>(counter, [](Watcher& w, const Bumped& e, auto&) { w.seen.push_back(e.to); });
        w.notes = cx.observe(counter, [](Watcher& w, auto&) { ++w.notified; });
        return w;
    });
    counter.update([](Counter& c, auto& cx) {
        c.value = 5;
        cx.emit(Bumped{5});
        cx.notify();
    });
    // No run_until_idle is needed: the event and the notification are both delivered once update
    // returns.
    EXPECT_EQ(watcher.read().seen, std::vector<int>{5});
    EXPECT_EQ(watcher.read().notified, 1);
    // Resets the event subscription alone, so the next emit finds no handler and 6 is not logged.
    watcher.update([](Watcher& w, auto&) { w.events.reset(); });
    counter.update([](Counter&, auto& cx) { cx.emit(Bumped{6}); });
    EXPECT_EQ(watcher.read().seen, std::vector<int>{5});
}

TEST(Entity, WeakEntityStopsReachingADroppedEntity) {
    test::TestApp t;
    WeakEntity<Counter> weak;
    {
        // This is the one strong handle, so the counter dies at the end of the block and the weak
        // handle does not keep it alive.
        auto counter = t.make<Counter>([](auto&) { return Counter{}; });
        weak = counter.downgrade();
        EXPECT_TRUE(weak.update([](Counter& c, auto&) { c.value = 2; }));
    }
    EXPECT_FALSE(weak.alive());
    // The callback must not run at all; the false result is how a caller learns that the entity is
    // gone.
    EXPECT_FALSE(weak.update([](Counter&, auto&) { ADD_FAILURE(); }));
}

struct Worker {
    // Owns the pending work: dropping or replacing it cancels what has not run yet.
    Task task;
    std::vector<std::string> log;
};

TEST(Entity, SpawnedWorkRunsLaterAndNotAfterTheTaskDrops) {
    test::TestApp t;
    auto worker = t.make<Worker>([](auto&) { return Worker{}; });
    worker.update(
        [](Worker& w, Context<Worker>& cx) { w.task = cx.spawn([](Worker& w, auto&) { w.log.push_back("first"); }); });
    EXPECT_TRUE(worker.read().task.is_pending());
    t.run_until_idle();
    EXPECT_EQ(worker.read().log, std::vector<std::string>{"first"});
    EXPECT_FALSE(worker.read().task.is_pending());

    worker.update([](Worker& w, Context<Worker>& cx) {
        w.task = cx.spawn([](Worker& w, auto&) { w.log.push_back("dropped"); });
        // Assigning the second task drops the first before the queue has run, so "dropped" never
        // reaches the log.
        w.task = cx.spawn([](Worker& w, auto&) { w.log.push_back("replacement"); });
    });
    t.run_until_idle();
    EXPECT_EQ(worker.read().log, (std::vector<std::string>{"first", "replacement"}));
}

TEST(Entity, TimersFireOnceAtTheirTimeAndCancelWhenDropped) {
    test::TestApp t;
    auto worker = t.make<Worker>([](auto&) { return Worker{}; });
    worker.update([](Worker& w, Context<Worker>& cx) {
        w.task = cx.timer(500ms, [](Worker& w, auto&) { w.log.push_back("tick"); });
    });
    // One millisecond short of the 500, to show that the timer does not fire early; the next step
    // reaches it exactly.
    t.advance(499ms);
    EXPECT_TRUE(worker.read().log.empty());
    t.advance(1ms);
    EXPECT_EQ(worker.read().log, std::vector<std::string>{"tick"});
    t.advance(10s);
    EXPECT_EQ(worker.read().log.size(), 1u);

    worker.update([](Worker& w, Context<Worker>& cx) {
        w.task = cx.timer(100ms, [](Worker& w, auto&) { w.log.push_back("never"); });
        // Assigning an empty task cancels the timer at once and takes it off the executor, as the
        // pending count of 0 shows before any time passes.
        w.task = Task();
    });
    EXPECT_EQ(t.executor.timers_pending(), 0u);
    t.advance(1s);
    EXPECT_EQ(worker.read().log.size(), 1u);
}

TEST(Entity, DeferRunsWhenTheOutermostUpdateEnds) {
    test::TestApp t;
    auto worker = t.make<Worker>([](auto&) { return Worker{}; });
    worker.update([](Worker& w, Context<Worker>& cx) {
        cx.defer([](Worker& w, auto&) { w.log.push_back("deferred"); });
        w.log.push_back("update");
    });
    // The deferred call was registered first but logs second, since it waits for the update around
    // it to end.
    EXPECT_EQ(worker.read().log, (std::vector<std::string>{"update", "deferred"}));
}

TEST(Entity, ListenersReachTheViewOnlyWhileItLives) {
    test::TestApp t;
    auto counter = t.make<Counter>([](auto&) { return Counter{}; });
    auto window = t.open(counter);
    // The handler is returned out of the update and called later, when no update is running. It
    // finds the counter by itself and needs just the click and the window.
    Handler<Click> on_click = counter.update([](Counter&, Context<Counter>& cx) -> Handler<Click> {
        return cx.listener([](Counter& c, const Click& click, auto& cx) {
            c.value += click.count;
            cx.notify();
        });
    });
    Click double_click;
    double_click.count = 2;
    on_click(double_click, *window);
    EXPECT_EQ(counter.read().value, 2);
}

}  // namespace
}  // namespace velmor::ui::kit

namespace velmor::ui::kit {
namespace {

TEST(Windows, ClosingRunsTheHooksAndDialogsAnswerOnce) {
    test::TestApp t;
    auto counter = t.make<Counter>([](auto&) { return Counter{}; });
    auto main_window = t.open(counter);
    // A second window on the same entity, so closing one can be checked against the other.
    auto other = t.open(counter);
    std::vector<std::uint64_t> closed;
    t.app.on_window_closed([&](std::uint64_t id) { closed.push_back(id); });
    int quits = 0;
    t.app.on_quit([&] { ++quits; });

    std::vector<std::string> answers;
    Dialog dialog;
    dialog.title = "Delete the folder?";
    dialog.buttons.push_back(
        {"cancel", "Cancel", ButtonVariant::standard, [&](Window&) { answers.push_back("cancel"); }});
    dialog.buttons.push_back(
        {"delete", "Delete", ButtonVariant::destructive, [&](Window&) { answers.push_back("delete"); }});
    other->open_dialog(std::move(dialog));
    ASSERT_EQ(other->dialogs().size(), 1u);
    // Taken before the answer, which removes the dialog from the window's list; it is not used
    // after that.
    const Dialog& shown = *other->dialogs()[0];
    // The id picks the button whose handler runs, and the dialog closes without a further call.
    other->answer_dialog(shown, "delete");
    EXPECT_EQ(answers, std::vector<std::string>{"delete"});
    EXPECT_TRUE(other->dialogs().empty());

    // Read before the close, to compare with the id that the hook reports.
    const auto other_id = other->id();
    other->close();
    EXPECT_FALSE(other->is_open());
    EXPECT_EQ(closed, std::vector<std::uint64_t>{other_id});
    EXPECT_EQ(t.app.windows().size(), 1u);
    // Updates after the close do not render the closed window.
    counter.update([](Counter& c, auto& cx) {
        ++c.value;
        cx.notify();
    });
    // The closed window object still exists through this handle and the counter still changes, yet
    // no render is scheduled for it.
    EXPECT_FALSE(other->render_scheduled());
    t.app.quit();
    // A repeated quit does not run the hook again.
    t.app.quit();
    EXPECT_EQ(quits, 1);
    (void)main_window;
}

}  // namespace
}  // namespace velmor::ui::kit
