/*
 * Carries closures between threads: out to detached workers, and back as one-shot sources on a
 * GLib context. Two process-wide atomics hold the count of jobs under way and an injected start
 * error, while PendingJobs keeps its own count under a mutex so that a caller can wait for zero.
 */
#include "ui/jobs.h"

#include "platform/log.h"
#include "platform/threads.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <system_error>

namespace velmor::ui {
namespace {

// The stack the thread facility of the design gives every job.
constexpr std::size_t job_stack_bytes = 2 * 1024 * 1024;

std::atomic<int> injected_start_error{0};
std::atomic<std::size_t> jobs_under_way{0};

using Body = std::move_only_function<void()>;

gboolean run_posted(gpointer data) {
    auto& fn = *static_cast<Body*>(data);
    try {
        fn();
    } catch (...) {
        // An exception leaving a GLib callback would end the program.
        detail::report_panic(std::current_exception());
    }
    // Removing the source makes it one-shot; GLib then calls drop_posted, which frees the closure,
    // so it must not be deleted here.
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<Body*>(data); }

}  // namespace

std::size_t jobs_in_flight() { return jobs_under_way.load(); }

namespace detail {

InFlight::InFlight() { jobs_under_way.fetch_add(1); }

InFlight::~InFlight() {
    // A move clears the flag in its source, so one job is subtracted once however often its
    // counter moved.
    if (counted_) jobs_under_way.fetch_sub(1);
}

void post(GMainContext* context, std::move_only_function<void()> fn) {
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where busier sources could keep delaying the
    // closure.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new Body(std::move(fn)), drop_posted);
    g_source_attach(source, context);
    // The context holds its own reference after the attach; this gives up the creator's.
    g_source_unref(source);
}

void start_blocking_thread(std::move_only_function<void()> body) {
    // Zero converts to false and lets the real start run; any other value skips it and is logged
    // as the failure.
    std::error_code error(injected_start_error.load(), std::system_category());
    if (!error) error = threads::start_detached("blocking", std::move(body), job_stack_bytes);
    // The work and what it captured are dropped unrun, on this thread.
    if (error) log::error(jobs_log_target, fmt::format("could not start a thread: {}", error.message()));
}

std::string report_panic(std::exception_ptr panic) {
    // Stays as the message when the thrown object is not a std::exception.
    std::string message = "unknown exception";
    try {
        std::rethrow_exception(panic);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    log::error(jobs_log_target,
               fmt::format("background job on thread '{}' failed: {}", threads::current_name(), message));
    return message;
}

}  // namespace detail

PendingJobs::Ticket PendingJobs::track() {
    std::lock_guard lock(mutex_);
    ++running_;
    return Ticket(*this);
}

void PendingJobs::finished() {
    std::lock_guard lock(mutex_);
    // Notifying under the lock keeps a waiter from returning before notify_all has finished with
    // the condition variable.
    if (--running_ == 0) all_done_.notify_all();
}

bool PendingJobs::wait_all(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The count is tested before sleeping, so with no job running this returns true at once, even
    // for a zero limit.
    return all_done_.wait_for(lock, limit, [this] { return running_ == 0; });
}

std::size_t PendingJobs::count() const {
    std::lock_guard lock(mutex_);
    return running_;
}

FailThreadStarts::FailThreadStarts(int error) { injected_start_error.store(error); }

FailThreadStarts::~FailThreadStarts() { injected_start_error.store(0); }

}  // namespace velmor::ui
