/*
 * Runs deferred work through run_guarded, either on a GLib main context or under a clock moved by
 * hand. GlibExecutor turns each task into a source on the context it took at construction, and
 * maps its own timer ids to GLib's source ids so that timers can be cancelled. ManualExecutor
 * holds posted work in a queue and timers in a map ordered by due time, and runs them from
 * run_until_idle and advance.
 */
#include "ui/kit/executor.h"

#include <glib.h>

#include <exception>
#include <unordered_map>

#include "platform/log.h"

namespace velmor::ui::kit {

// An empty `fn` is covered too: calling it throws std::bad_function_call, which is logged like the
// rest.
void run_guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        log::error("velmor_mail::ui", std::string("interface task failed: ") + e.what());
    } catch (...) {
        log::error("velmor_mail::ui", "interface task failed");
    }
}

struct GlibExecutor::Pending {
    GMainContext* context = nullptr;
    std::unordered_map<TimerId, guint> sources;
    TimerId next = 1;
};

namespace {

struct PostedWork {
    std::function<void()> fn;
};

// `pending` is untyped because GlibExecutor::Pending is private to its class. It may be used just
// while `owner` can be locked; the weak pointer keeps a waiting timer from prolonging the
// executor's state.
struct TimerWork {
    std::weak_ptr<void> owner;
    void* pending = nullptr;
    Executor::TimerId id = 0;
    std::function<void()> fn;
};

}  // namespace

GlibExecutor::GlibExecutor() : pending_(std::make_shared<Pending>()) {
    pending_->context = g_main_context_ref_thread_default();
}

GlibExecutor::~GlibExecutor() {
    // Destroying a source also frees its TimerWork. Posted work is not listed in `sources`, so it
    // stays attached to the context.
    for (auto& [id, source_id] : pending_->sources)
        if (GSource* source = g_main_context_find_source_by_id(pending_->context, source_id)) g_source_destroy(source);
    g_main_context_unref(pending_->context);
}

// GLib serves lower numbers first: this is 200, behind painting at 120, while post_before_frame
// uses 110.
void GlibExecutor::post(std::function<void()> fn) { post_at(G_PRIORITY_DEFAULT_IDLE, std::move(fn)); }

// GDK's frame clock paints at G_PRIORITY_HIGH_IDLE + 20.
void GlibExecutor::post_before_frame(std::function<void()> fn) { post_at(G_PRIORITY_HIGH_IDLE + 10, std::move(fn)); }

void GlibExecutor::post_at(int priority, std::function<void()> fn) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            run_guarded(static_cast<PostedWork*>(data)->fn);
            return G_SOURCE_REMOVE;
        },
        new PostedWork{std::move(fn)}, [](gpointer data) { delete static_cast<PostedWork*>(data); });
    g_source_attach(source, pending_->context);
    // The context holds its own reference once the source is attached.
    g_source_unref(source);
}

Executor::TimerId GlibExecutor::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    TimerId id = pending_->next++;
    auto* work = new TimerWork{pending_, pending_.get(), id, std::move(fn)};
    // A negative delay counts as 0; cast to guint unclamped, it would become a huge one.
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, delay.count())));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* work = static_cast<TimerWork*>(data);
            // Forgotten before `fn` runs, so that cancelling its own id from inside finds nothing.
            // The lock ends here, and `fn` may outlive the executor.
            if (auto owner = work->owner.lock()) static_cast<Pending*>(work->pending)->sources.erase(work->id);
            run_guarded(work->fn);
            return G_SOURCE_REMOVE;
        },
        work, [](gpointer data) { delete static_cast<TimerWork*>(data); });
    pending_->sources[id] = g_source_attach(source, pending_->context);
    g_source_unref(source);
    return id;
}

// An id that has fired, was cancelled or was not given out is ignored.
void GlibExecutor::cancel(TimerId timer) {
    auto it = pending_->sources.find(timer);
    if (it == pending_->sources.end()) return;
    if (GSource* source = g_main_context_find_source_by_id(pending_->context, it->second)) g_source_destroy(source);
    pending_->sources.erase(it);
}

void ManualExecutor::post(std::function<void()> fn) { queue_.push_back(std::move(fn)); }

// Timers due at the same moment keep the order in which they were posted, as a multimap inserts
// equal keys last.
Executor::TimerId ManualExecutor::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    TimerId id = next_timer_++;
    timers_.emplace(now_ + delay, std::pair{id, std::move(fn)});
    return id;
}

void ManualExecutor::cancel(TimerId timer) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.first == timer) {
            timers_.erase(it);
            return;
        }
}

std::size_t ManualExecutor::run_until_idle() {
    std::size_t ran = 0;
    while (!queue_.empty()) {
        // Work posted by a task lands in the emptied queue_ and forms the next batch, so the loop
        // below does not walk a vector that grows. If A posts B, two batches run and the result is
        // 2.
        auto batch = std::move(queue_);
        queue_.clear();
        for (auto& fn : batch) {
            run_guarded(fn);
            ++ran;
        }
    }
    return ran;
}

void ManualExecutor::advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    run_until_idle();
    while (!timers_.empty() && timers_.begin()->first <= until) {
        // Taken out before it runs, so the task may add or cancel timers freely. From time 0 with
        // timers at 10 and 30, advance(20) runs the first with the clock at 10 and ends at 20; a 5
        // ms timer posted by the first falls due at 15 and runs as well.
        auto node = timers_.extract(timers_.begin());
        now_ = node.key();
        run_guarded(node.mapped().second);
        run_until_idle();
    }
    now_ = until;
}

}  // namespace velmor::ui::kit
