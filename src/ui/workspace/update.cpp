#include "ui/workspace/update.h"

#include <memory>
#include <utility>
#include <vector>

#include "desktop.h"
#include "ui/jobs.h"

namespace velmor::ui::workspace {
namespace {


DownloadResult download_into_updates_folder(const update::ReleaseFile& file) {
    auto folder = update::download_folder();
    if (!folder) return std::unexpected(folder.error());
    return update::download_update_job(file, *folder);
}

// Awaits a job from no view: `done` gets its outcome on the interface thread, also when the job
// gave no value. The future lives until then.
template <class T, class Done>
void when_done(JobFuture<T> future, Done done) {
    auto held = std::make_shared<std::optional<JobFuture<T>>>(std::move(future));
    (*held)->then([held, done = std::move(done)](JobOutcome<T> outcome) mutable { done(std::move(outcome)); });
}

}  // namespace

UpdateWork::UpdateWork()
    : fetch_feed([] { return update::fetch_manifest(); }),
      download(download_into_updates_folder),
      open_page(desktop::open_url),
      appimage(update::appimage_flag) {}

void UpdateState::offer(const FeedResult& result, std::string_view running) {
    if (!result) return;
    if (update::is_newer_version(result->version, running)) {
        available = *result;
        newest = false;
    } else {
        available.reset();
        newest = true;
    }
}

const UpdateState* find_update_state(const kit::App& app) { return app.find_global<UpdateState>(); }

void write_update_state(kit::App& app, const std::function<void(UpdateState&)>& change) {
    change(app.global<UpdateState>());
    app.render_all_windows();
}

void start_launch_update_check(kit::App& app) {
    auto& work = app.global<UpdateWork>();
    if (std::exchange(work.launch_check_started, true)) return;
    kit::run_after(app.executor(), launch_check_delay, [fetch = work.fetch_feed] {
        when_done(run_blocking(fetch), [](JobOutcome<FeedResult> outcome) {
            if (!outcome || !kit::App::exists()) return;
            write_update_state(kit::App::current(),
                               [&](UpdateState& state) { state.offer(*outcome, update::running_version); });
        });
    }).detach();
}

}  // namespace velmor::ui::workspace
