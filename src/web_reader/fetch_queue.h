#pragma once
// The process-wide pool that runs the reader's fetches (remote images, inline parts) on
// "reader-fetch" threads, so that the reader origin never waits for the network. Jobs are
// grouped in lanes, one per host: a lane runs a limited number of jobs at once, the oldest
// runnable job starts first, and a lane at its limit never holds up another one.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace velmor::web_reader {

// Runs once; dropping it unrun is allowed (a fetch job then answers its requests itself).
using FetchJob = std::move_only_function<void()>;

// Starts a detached thread running `body`; false when no thread can be started.
using ThreadStarter = std::function<bool(std::function<void()> body)>;

struct FetchQueueOptions {
    std::size_t max_workers = 32;
    std::size_t per_lane = 8;
    std::chrono::milliseconds idle_end = std::chrono::seconds(30);
    ThreadStarter start_thread;  // empty: a thread named "reader-fetch"
};

class FetchQueue {
public:
    explicit FetchQueue(FetchQueueOptions options = {});
    FetchQueue(const FetchQueue&) = delete;
    FetchQueue& operator=(const FetchQueue&) = delete;

    // Queues `job` under `lane`, starting one more worker when the runnable jobs outnumber
    // the idle workers. Blocks only on the queue's own lock.
    void push(std::string lane, FetchJob job);

    // Live worker threads, and those of them not running a job.
    std::size_t workers() const;
    std::size_t idle_workers() const;

    struct State;

private:
    // Shared with the workers, which are never joined and may outlive the queue.
    std::shared_ptr<State> state_;
};

// The process-wide queue (32 workers, 8 per lane), made on first use.
void queue_remote_fetch(std::string lane, FetchJob job);

}  // namespace velmor::web_reader
