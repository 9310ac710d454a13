#include "ui/jobs.h"

#include "platform/log.h"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <exception>
#include <system_error>

namespace velmor::ui {
namespace {

// The stack the thread facility of the design gives every job.
constexpr std::size_t job_stack_bytes = 2 * 1024 * 1024;

std::atomic<int> injected_start_error{0};

using Body = std::move_only_function<void()>;

gboolean run_posted(gpointer data) {
    auto& fn = *static_cast<Body*>(data);
    try {
        fn();
    } catch (...) {
        // An exception leaving a GLib callback would end the program.
        detail::report_panic(std::current_exception());
    }
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<Body*>(data); }

void* run_thread(void* data) {
    pthread_setname_np(pthread_self(), "blocking");
    std::unique_ptr<Body> body(static_cast<Body*>(data));
    try {
        (*body)();
        body.reset();
    } catch (...) {
        detail::report_panic(std::current_exception());
    }
    return nullptr;
}

int create_thread(Body* body) {
    if (int error = injected_start_error.load()) return error;
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes)) return error;
    pthread_attr_setstacksize(&attributes, job_stack_bytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, run_thread, body);
    pthread_attr_destroy(&attributes);
    return error;
}

}  // namespace

namespace detail {

void post(GMainContext* context, std::move_only_function<void()> fn) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new Body(std::move(fn)), drop_posted);
    g_source_attach(source, context);
    g_source_unref(source);
}

void start_blocking_thread(std::move_only_function<void()> body) {
    auto owned = std::make_unique<Body>(std::move(body));
    if (int error = create_thread(owned.get())) {
        log::error(jobs_log_target,
                   fmt::format("could not start a thread: {}", std::system_category().message(error)));
        return;  // `owned` drops the work and what it captured, unrun, on this thread
    }
    owned.release();  // the thread owns it now
}

std::string report_panic(std::exception_ptr panic) {
    std::string message = "unknown exception";
    try {
        std::rethrow_exception(panic);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    char name[16] = "?";
    pthread_getname_np(pthread_self(), name, sizeof name);
    log::error(jobs_log_target, fmt::format("background job on thread '{}' failed: {}", name, message));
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
    if (--running_ == 0) all_done_.notify_all();
}

bool PendingJobs::wait_all(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return all_done_.wait_for(lock, limit, [this] { return running_ == 0; });
}

std::size_t PendingJobs::count() const {
    std::lock_guard lock(mutex_);
    return running_;
}

PendingJobs& draft_saves() {
    // Never destroyed: an abandoned save may still end after the program's statics are gone.
    static auto* jobs = new PendingJobs;
    return *jobs;
}

bool wait_for_draft_saves(std::chrono::milliseconds limit) {
    if (draft_saves().wait_all(limit)) return true;
    log::warn(jobs_log_target,
              fmt::format("quitting with {} draft saves still running", draft_saves().count()));
    return false;
}

FailThreadStarts::FailThreadStarts(int error) { injected_start_error.store(error); }

FailThreadStarts::~FailThreadStarts() { injected_start_error.store(0); }

std::move_only_function<DraftSaveResult(jmap::JmapClient&)> save_draft_job(std::shared_ptr<compose::DraftSlot> slot,
                                                                           compose::ComposeDraft draft,
                                                                           std::string drafts_id,
                                                                           std::uint64_t generation) {
    return [ticket = draft_saves().track(), slot = std::move(slot), draft = std::move(draft),
            drafts_id = std::move(drafts_id), generation](jmap::JmapClient& client) mutable {
        return compose::save_composer_draft(*slot, client, std::move(draft), drafts_id, generation);
    };
}

void save_draft_detached_job(std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<compose::DraftSlot> slot,
                             compose::ComposeDraft draft, std::string drafts_id, std::uint64_t generation) {
    spawn_draft_save([client = std::move(client), slot = std::move(slot), draft = std::move(draft),
                      drafts_id = std::move(drafts_id), generation]() mutable {
        (void)compose::save_composer_draft(*slot, *client, std::move(draft), drafts_id, generation);
    });
}

void discard_draft_job(std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<compose::DraftSlot> slot,
                       std::string drafts_id) {
    spawn_detached([client = std::move(client), slot = std::move(slot), drafts_id = std::move(drafts_id)] {
        (void)compose::discard_composer_draft(*slot, *client, drafts_id);
    });
}

void after_send_job(std::shared_ptr<jmap::JmapClient> client, std::optional<jmap::OriginalMark> original,
                    std::optional<std::string> draft_id, std::optional<std::string> drafts_id) {
    spawn_detached([client = std::move(client), original = std::move(original), draft_id = std::move(draft_id),
                    drafts_id = std::move(drafts_id)] { jmap::finish_sent_message(*client, original, draft_id, drafts_id); });
}

std::move_only_function<ComposerSendResult(jmap::JmapClient&)> send_job(std::shared_ptr<jmap::JmapClient> client,
                                                                        std::shared_ptr<compose::DraftSlot> slot,
                                                                        compose::ComposeDraft draft,
                                                                        std::optional<compose::FilesSentNotice> notice,
                                                                        jmap::SendTiming timing,
                                                                        std::optional<std::string> drafts_id,
                                                                        std::string sent_id) {
    return [client = std::move(client), slot = std::move(slot), draft = std::move(draft), notice = std::move(notice),
            timing = std::move(timing), drafts_id = std::move(drafts_id),
            sent_id = std::move(sent_id)](jmap::JmapClient& mailbox) -> ComposerSendResult {
        auto sent = compose::send_composer_message(*slot, mailbox, draft, notice ? &*notice : nullptr, timing, drafts_id,
                                                sent_id);
        if (sent) after_send_job(client, jmap::original_mark(draft.mode), sent->draft_id, drafts_id);
        return sent;
    };
}

}  // namespace velmor::ui
