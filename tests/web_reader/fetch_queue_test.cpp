/*
 * Runs a FetchQueue on real threads and checks its limits per lane and in all, its order, its idle
 * end and what it does when no thread can be started. Jobs hands out work that blocks until
 * released, which holds the queue at a known point, and Threads is the starter that the queue
 * calls for each new worker. A test pushes jobs, waits for a number of starts, looks, then
 * releases. The threads are detached, so both helpers are owned by shared pointers, and blocked
 * jobs have to be released before a test ends.
 */
#include "web_reader/fetch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace velmor::web_reader {
namespace {

// Jobs that report when they start and wait until the test lets them end.
// Workers are never joined, so what they touch is shared with them.
class Jobs : public std::enable_shared_from_this<Jobs> {
public:
    // The job owns a share of this object, so its mutex outlives the test if need be;
    // shared_from_this works only on an object made by make_shared.
    FetchJob job(std::string name) {
        return [this, self = shared_from_this(), name] {
            std::unique_lock lock(mutex_);
            started_.push_back(name);
            ++running_;
            peak_ = std::max(peak_, running_);
            changed_.notify_all();
            // Waiting gives up the mutex, which lets other jobs start meanwhile. A name released
            // before its job starts still counts, because it stays in the set.
            changed_.wait(lock, [&] { return released_.contains(name) || release_all_; });
            --running_;
            ended_.push_back(name);
            // Told a second time for wait_started, which may be waiting for jobs that have ended.
            changed_.notify_all();
        };
    }
    void release(const std::string& name) {
        std::lock_guard lock(mutex_);
        released_.insert(name);
        changed_.notify_all();
    }
    void release_all() {
        std::lock_guard lock(mutex_);
        release_all_ = true;
        changed_.notify_all();
    }
    // Waits until `count` jobs have started (and `ended` of them have ended).
    void wait_started(std::size_t count, std::size_t ended = 0) {
        std::unique_lock lock(mutex_);
        // Ten seconds is a bound for a stuck queue, not an expected time. A failed assertion
        // returns from this method only, and the test goes on.
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return started_.size() >= count && ended_.size() >= ended; }))
            << started_.size() << " started";
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        // A copy, as jobs may add to the list once the lock is gone.
        return started_;
    }
    std::size_t peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_, ended_;
    std::set<std::string> released_;
    bool release_all_ = false;
    std::size_t running_ = 0, peak_ = 0;
};

// Counts started and ended worker threads.
struct Threads : std::enable_shared_from_this<Threads> {
    // Public, so that a test can hold it while changing refuse, which the starter reads on
    // whatever thread calls it.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t started = 0, ended = 0;
    bool refuse = false;

    ThreadStarter starter() {
        return [this, self = shared_from_this()](std::function<void()> body) {
            {
                std::lock_guard lock(mutex);
                // A refusal is not counted as a start; returning false tells the queue that it got
                // no worker.
                if (refuse) return false;
                ++started;
            }
            std::thread([this, self, body = std::move(body)] {
                body();
                // Reached after the worker's whole loop has returned, so ended counts workers that
                // are finished, not jobs.
                std::lock_guard lock(mutex);
                ++ended;
                changed.notify_all();
            }).detach();
            return true;
        };
    }
    std::size_t started_count() {
        std::lock_guard lock(mutex);
        return started;
    }
    void wait_ended(std::size_t count) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended >= count; }));
    }
};

// The idle time of 30 seconds is far longer than these tests take, so no worker ends by itself
// unless a test passes a shorter one.
FetchQueueOptions options(const std::shared_ptr<Threads>& threads,
                          std::chrono::milliseconds idle = std::chrono::seconds(30)) {
    return {.max_workers = 32, .per_lane = 8, .idle_end = idle, .start_thread = threads->starter()};
}

TEST(FetchQueue, ALaneRunsAtMostEightAndTheNinthWaitsForOne) {
    auto threads = std::make_shared<Threads>();
    auto jobs = std::make_shared<Jobs>();
    FetchQueue queue(options(threads));
    for (int i = 0; i < 9; ++i) queue.push("images.example.com", jobs->job("job" + std::to_string(i)));
    jobs->wait_started(8);
    EXPECT_EQ(jobs->started().size(), 8u);
    EXPECT_EQ(queue.workers(), 8u);
    jobs->release("job3");
    // Nine started and one ended: job3 has made room for job8, the ninth counted from zero.
    jobs->wait_started(9, 1);
    EXPECT_EQ(jobs->started().back(), "job8");
    EXPECT_EQ(threads->started_count(), 8u) << "the ninth job runs on the worker that became free";
    jobs->release_all();
    EXPECT_EQ(jobs->peak(), 8u);
}

// Each lane has one job, so the limit of 8 per lane never applies and only the 32 workers hold
// jobs back.
TEST(FetchQueue, FortyLanesShareThirtyTwoWorkersOldestFirst) {
    auto threads = std::make_shared<Threads>();
    auto jobs = std::make_shared<Jobs>();
    FetchQueue queue(options(threads));
    for (int i = 0; i < 40; ++i) queue.push("lane" + std::to_string(i), jobs->job(std::to_string(i)));
    jobs->wait_started(32);
    EXPECT_EQ(queue.workers(), 32u);
    // One at a time: jobs that start together may record their start in either order.
    for (std::size_t i = 0; i < 4; ++i) {
        // The i-th started job is one still blocked, whatever its name. Ending it lets exactly one
        // in, so with i = 0 the wait is for 33 started and 1 ended.
        jobs->release(jobs->started()[i]);
        jobs->wait_started(33 + i, i + 1);
    }
    auto started = jobs->started();
    EXPECT_EQ(std::vector<std::string>(started.begin() + 32, started.end()),
              (std::vector<std::string>{"32", "33", "34", "35"}));
    jobs->release_all();
    EXPECT_EQ(threads->started_count(), 32u);
}

TEST(FetchQueue, ABusyLaneDoesNotHoldUpALaterLane) {
    auto threads = std::make_shared<Threads>();
    auto jobs = std::make_shared<Jobs>();
    FetchQueue queue(options(threads));
    // Eight run and four wait, with 24 workers still allowed. The job of the other lane is pushed
    // after those four and starts before them.
    for (int i = 0; i < 12; ++i) queue.push("busy", jobs->job("busy" + std::to_string(i)));
    jobs->wait_started(8);
    queue.push("other", jobs->job("other"));
    jobs->wait_started(9);
    EXPECT_EQ(jobs->started().back(), "other");
    jobs->release_all();
}

TEST(FetchQueue, APushWakesAnIdleWorkerInsteadOfStartingOne) {
    auto threads = std::make_shared<Threads>();
    auto jobs = std::make_shared<Jobs>();
    FetchQueue queue(options(threads));
    queue.push("a", jobs->job("first"));
    // Released before the wait, so the job ends at once and its worker becomes idle.
    jobs->release_all();
    jobs->wait_started(1, 1);
    // The worker turns idle some time after its job has ended and nothing signals it, so the test
    // polls. Pushing earlier could find no idle worker and start a second thread.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queue.idle_workers() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    queue.push("b", jobs->job("second"));
    jobs->wait_started(2, 2);
    EXPECT_EQ(threads->started_count(), 1u);
}

TEST(FetchQueue, WorkersEndAfterTheIdleTimeAndANewPushStartsOne) {
    auto threads = std::make_shared<Threads>();
    auto jobs = std::make_shared<Jobs>();
    jobs->release_all();
    FetchQueue queue(options(threads, std::chrono::milliseconds(20)));
    queue.push("a", jobs->job("first"));
    // Waits for the thread and not for the job, since the worker stays for 20 ms after its last
    // one.
    threads->wait_ended(1);
    EXPECT_EQ(queue.workers(), 0u);
    queue.push("a", jobs->job("second"));
    jobs->wait_started(2, 2);
    EXPECT_EQ(threads->started_count(), 2u);
}

// With no worker alive and none to be had, a queued job would wait forever, so push destroys it
// unrun.
TEST(FetchQueue, NoWorkerAtAllDropsEveryQueuedJob) {
    auto threads = std::make_shared<Threads>();
    threads->refuse = true;
    FetchQueue queue(options(threads));
    std::atomic<int> ran = 0, dropped = 0;
    // Counts how often a job's captures are destroyed. Held by a shared pointer, it goes with the
    // last copy of the job and counts once.
    struct Drop {
        std::atomic<int>* dropped;
        ~Drop() { ++*dropped; }
    };
    for (int i = 0; i < 3; ++i) queue.push("a", [&ran, drop = std::make_shared<Drop>(&dropped)] { ++ran; });
    // Checked without waiting: the jobs are gone by the time push returns.
    EXPECT_EQ(dropped, 3);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(queue.workers(), 0u);
}

// The other case of a refused start: one worker still lives, so the second job may stay queued and
// is run by that worker after "first" ends.
TEST(FetchQueue, AFailedStartWhileWorkersLiveLeavesTheJobQueued) {
    auto threads = std::make_shared<Threads>();
    auto jobs = std::make_shared<Jobs>();
    FetchQueue queue(options(threads));
    queue.push("a", jobs->job("first"));
    jobs->wait_started(1);
    {
        std::lock_guard lock(threads->mutex);
        threads->refuse = true;
    }
    queue.push("b", jobs->job("second"));
    EXPECT_EQ(queue.workers(), 1u);
    jobs->release("first");
    jobs->wait_started(2, 1);
    EXPECT_EQ(jobs->started().back(), "second");
    jobs->release_all();
}

}  // namespace
}  // namespace velmor::web_reader
