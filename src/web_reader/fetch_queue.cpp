/*
 * Runs queued jobs on detached threads that are started on demand and end after idling, with a cap
 * on how many jobs of one lane run at once. push stores a job and may start a worker; each worker
 * loops in remote_fetch_loop, picking a job under the lock, running it unlocked and then giving
 * its lane slot back. Queues and counters live in one State behind one mutex, which the workers
 * co-own. The State methods take no lock themselves, so the caller must hold it.
 */
#include "web_reader/fetch_queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "platform/threads.h"

namespace velmor::web_reader {

struct FetchQueue::State {
    explicit State(FetchQueueOptions o) : options(std::move(o)) {}

    const FetchQueueOptions options;
    std::mutex mutex;
    std::condition_variable work_ready;
    // The sequence numbers rise across lanes, so comparing the front jobs of two lanes tells which
    // was queued first.
    std::map<std::string, std::deque<std::pair<std::uint64_t, FetchJob>>> queues;
    std::map<std::string, std::size_t> running;
    // The oldest queued job of each lane, oldest first.
    std::set<std::pair<std::uint64_t, std::string>> order;
    std::uint64_t next_sequence = 0;
    // Counts idle workers too; `idle` is the part of them without a job.
    std::size_t workers = 0;
    std::size_t idle = 0;

    std::size_t free_in(const std::string& lane) const {
        auto it = running.find(lane);
        std::size_t busy = it == running.end() ? 0 : it->second;
        // Both numbers are unsigned, so the comparison keeps a full lane at 0 instead of wrapping
        // round.
        return options.per_lane > busy ? options.per_lane - busy : 0;
    }

    // Counts jobs that could start now, up to each lane's free slots. With one idle worker, a lane
    // at 7 of 8 with five queued jobs adds 1 and an unused lane with two adds 2; 3 exceeds 1, so a
    // worker is needed.
    bool needs_worker() const {
        std::size_t runnable = 0;
        for (const auto& [sequence, lane] : order) {
            runnable += std::min(free_in(lane), queues.at(lane).size());
            if (runnable > idle) return true;
        }
        return false;
    }

    // Takes the oldest job of a lane below its limit.
    std::optional<std::pair<std::string, FetchJob>> pick() {
        auto found = std::ranges::find_if(order, [&](const auto& entry) { return free_in(entry.second) > 0; });
        if (found == order.end()) return std::nullopt;
        // Copied first, because erasing the entry destroys the string it refers to. The lane
        // returns to `order` below under its next job's number.
        std::string lane = found->second;
        order.erase(found);
        auto& list = queues.at(lane);
        FetchJob job = std::move(list.front().second);
        list.pop_front();
        if (list.empty()) queues.erase(lane);
        else order.emplace(list.front().first, lane);
        ++running[lane];
        --idle;
        return std::pair{std::move(lane), std::move(job)};
    }

    void finished(const std::string& lane) {
        ++idle;
        if (--running[lane] == 0) running.erase(lane);
    }
};

namespace {

constexpr std::string_view log_target = "velmor_mail::web_reader::fetch_queue";

// An exception leaving a detached thread would end the process, so it is logged here and the
// worker lives on to give back its slot.
void run(FetchJob& job) {
    try {
        job();
    } catch (const std::exception& e) {
        log::error(log_target, std::string("a fetch failed: ") + e.what());
    } catch (...) {
        log::error(log_target, "a fetch failed");
    }
}

void remote_fetch_loop(const std::shared_ptr<FetchQueue::State>& state) {
    std::unique_lock lock(state->mutex);
    while (true) {
        auto next = state->pick();
        if (!next) {
            // A wake-up, even a spurious one, leads back to pick and then to a fresh idle_end
            // wait.
            if (state->work_ready.wait_for(lock, state->options.idle_end) == std::cv_status::no_timeout) continue;
            // A job may have arrived just as the wait timed out; looking again under the lock
            // keeps it from being left behind by a worker that ends.
            next = state->pick();
            if (!next) {
                --state->workers;
                --state->idle;
                return;
            }
        }
        lock.unlock();
        run(next->second);
        // The job's own clean-up runs without the queue's lock.
        next->second = nullptr;
        lock.lock();
        // No notification is needed: one freed slot makes at most one more job runnable, and this
        // worker goes straight back to pick.
        state->finished(next->first);
    }
}

bool start_reader_fetch_thread(std::function<void()> body) {
    return !threads::start_detached("reader-fetch", std::move(body));
}

}  // namespace

FetchQueue::FetchQueue(FetchQueueOptions options) {
    if (!options.start_thread) options.start_thread = start_reader_fetch_thread;
    state_ = std::make_shared<State>(std::move(options));
}

void FetchQueue::push(std::string lane, FetchJob job) {
    State& s = *state_;
    std::vector<FetchJob> dropped;
    {
        std::lock_guard lock(s.mutex);
        std::uint64_t sequence = s.next_sequence++;
        auto& list = s.queues[lane];
        if (list.empty()) s.order.emplace(sequence, lane);
        list.emplace_back(sequence, std::move(job));
        if (s.workers < s.options.max_workers && s.needs_worker()) {
            // Counted before the start, since the new worker lowers `idle` in its first pick; a
            // failed start takes both back.
            ++s.workers;
            ++s.idle;
            bool started = false;
            try {
                started = s.options.start_thread([state = state_] { remote_fetch_loop(state); });
            } catch (...) {
            }
            if (!started) {
                --s.workers;
                --s.idle;
                // With no worker left nothing would run the queue, so all of it is dropped. While
                // others live, the job stays queued for them.
                if (s.workers == 0) {
                    for (auto& [name, queued] : s.queues)
                        for (auto& entry : queued) dropped.push_back(std::move(entry.second));
                    s.queues.clear();
                    s.order.clear();
                }
            }
        }
        if (dropped.empty()) s.work_ready.notify_all();
    }
    // Dropping answers the jobs' requests, which takes other locks.
    dropped.clear();
}

std::size_t FetchQueue::workers() const {
    std::lock_guard lock(state_->mutex);
    return state_->workers;
}

std::size_t FetchQueue::idle_workers() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle;
}

void queue_remote_fetch(std::string lane, FetchJob job) {
    static auto* queue = new FetchQueue();  // lives as long as the process, like its workers
    queue->push(std::move(lane), std::move(job));
}

}  // namespace velmor::web_reader
