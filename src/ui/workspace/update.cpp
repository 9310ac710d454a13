/*
 * Looks for newer releases, keeps what it finds in one application-wide state, and downloads the
 * release on offer. The delayed start-up check and the manual check both end in
 * UpdateState::offer, reached through write_update_state, which then renders every window.
 * start_update reads the offer back from that state and runs the download on a worker, with
 * `download_started` holding off a second one. Outcomes return to the interface thread, where the
 * manual check and the download also tell the user through toasts in the window they began in.
 */
#include "ui/workspace/update.h"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config.h"
#include "desktop.h"
#include "ui/jobs.h"
#include "ui/workspace.h"
#include "ui/workspace/settings_pane.h"

namespace velmor::ui::workspace {
namespace {

std::string_view pick(const i18n::Texts& texts, std::string_view english, std::string_view chinese) {
    return i18n::english(texts) ? english : chinese;
}

std::string_view update_failed_text(const i18n::Texts& texts) {
    return pick(texts, "Could not check for or download the update; try again later.",
                "没能检查或下载更新，请稍后再试。");
}

void toast(kit::Window& window, kit::Toast::Kind kind, std::string_view text) {
    window.push_toast(kit::toast_of(kind, std::string(text)));
}

// The default download step, run on a worker. A failure to get the folder is returned as the
// download's own error, so the caller has one kind of failure to handle.
DownloadResult download_into_updates_folder(const update::ReleaseFile& file) {
    auto folder = update::download_folder();
    if (!folder) return std::unexpected(folder.error());
    return update::download_update_job(file, *folder);
}

// Awaits a job from no view: `done` gets its outcome on the interface thread, also when the job
// gave no value. The future lives until then.
template <class T, class Done>
void when_done(JobFuture<T> future, Done done) {
    // The callback below holds this pointer, so the future is kept by its own continuation; as a
    // plain local it would end with this function, before the job does.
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
    // Both fields change together, so an offer and `newest` do not hold at the same time. With
    // 1.2.0 running, a feed of 1.3.0 sets the offer and clears `newest`; a later feed of 1.2.0
    // withdraws the offer and sets `newest`.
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
    // The exchange sets the flag and gives its old value, so the first call goes on and later ones
    // return here, even when that first check fails.
    if (std::exchange(work.launch_check_started, true)) return;
    // The fetch is copied into the timer's callback, which then needs no reference to `work` when
    // it fires.
    kit::run_after(app.executor(), launch_check_delay, [fetch = work.fetch_feed] {
        when_done(run_blocking(fetch), [](JobOutcome<FeedResult> outcome) {
            // The job can end after the application is gone, so its existence is tested before the
            // current one is asked for.
            if (!outcome || !kit::App::exists()) return;
            write_update_state(kit::App::current(),
                               [&](UpdateState& state) { state.offer(*outcome, update::running_version); });
        });
    }).detach();
}

void apply_update_check_result(Workspace& ws, FeedResult result, kit::Window& window, kit::Context<Workspace>& cx) {
    ws.settings_pane.update_checking = false;
    write_update_state(cx.app(), [&](UpdateState& state) { state.offer(result, update::running_version); });
    // A newer release gets no toast, because the state written above already carries the offer to
    // the windows.
    if (!result) {
        toast(window, kit::Toast::Kind::error, update_failed_text(*ws.texts));
    } else if (!update::is_newer_version(result->version, update::running_version)) {
        toast(window, kit::Toast::Kind::success, pick(*ws.texts, "This is the newest version", "已是最新版本"));
    }
    cx.notify();
}

void apply_update_download_result(Workspace& ws, DownloadResult result, kit::Window& window,
                                  kit::Context<Workspace>& cx) {
    const i18n::Texts& texts = *ws.texts;
    if (!result) {
        if (result.error() == update::UpdateError::Mismatch) {
            toast(window, kit::Toast::Kind::error,
                  pick(texts, "The download does not match the release list and was thrown away.",
                       "下载的文件与发布清单不符，已丢弃。"));
        } else {
            toast(window, kit::Toast::Kind::error, update_failed_text(texts));
        }
    } else {
        switch (*result) {
        // Leaves before the notify below, as the application is quitting.
        case update::InstallOutcome::Started: cx.app().quit(); return;
        case update::InstallOutcome::Opened:
            toast(window, kit::Toast::Kind::info,
                  pick(texts, "The installer is open: follow it to finish the update.",
                       "已打开安装程序，请按提示完成更新。"));
            break;
        case update::InstallOutcome::Replaced:
            toast(window, kit::Toast::Kind::success,
                  pick(texts, "Updated: the new version starts next time the app opens.",
                       "已更新，重新打开应用后生效。"));
            break;
        }
    }
    cx.notify();
}

std::string release_offer_text(const i18n::Texts& texts, std::string_view version) {
    return i18n::english(texts) ? fmt::format("Version {} is out", version) : fmt::format("新版本 {} 已发布", version);
}

void check_for_updates(SettingsPane& pane, kit::Window& window, kit::Context<Workspace>& cx) {
    if (pane.update_checking) return;
    pane.update_checking = true;
    auto& work = cx.app().global<UpdateWork>();
    // The callbacks reach the pane through the workspace they are given instead of capturing
    // `pane`, since they run after this call has returned.
    await_then(
        run_blocking(work.fetch_feed), kit::WindowHandle(kit::weak_window(&window)), cx,
        [](Workspace& ws, FeedResult result, kit::Window& win, kit::Context<Workspace>& wcx) {
            apply_update_check_result(ws, std::move(result), win, wcx);
        },
        // A fetch that gave no value frees the button.
        [](Workspace& ws, kit::Context<Workspace>& wcx) {
            ws.settings_pane.update_checking = false;
            wcx.notify();
        })
        .detach();
    cx.notify();
}

void toggle_check_updates(Workspace& ws, kit::Context<Workspace>& cx) {
    flip_setting(ws.settings, &config::Settings::check_updates);
    cx.notify();
}

void start_update(kit::Window& window, kit::Context<Workspace>& cx) {
    auto& app = cx.app();
    const UpdateState* state = find_update_state(app);
    if (!state || !state->available) return;
    // A copy, because the file is picked from this list and still used after the state has been
    // written.
    const update::Manifest offered = *state->available;
    auto& work = app.global<UpdateWork>();
    const update::ReleaseFile* file =
        update::pick_release_file(offered.files, update::this_platform, update::this_processor(), work.appimage());
    if (!file) {
        work.open_page(update::download_page_address());
        return;
    }
    // Tested after the page branch, so the flag holds back downloads only; the download page can
    // be opened again at each press.
    if (state->download_started) return;
    write_update_state(app, [](UpdateState& s) { s.download_started = true; });
    auto job = run_blocking([download = work.download, file = *file] { return download(file); });
    // The view and the window are held weakly, so a long download does not keep a closed window
    // alive.
    when_done(std::move(job), [view = cx.weak_entity(), handle = kit::WindowHandle(kit::weak_window(&window))](
                                  JobOutcome<DownloadResult> outcome) {
        if (!kit::App::exists()) return;
        auto& current = kit::App::current();
        // Cleared before the checks on quitting and on the window, so that a window closed during
        // the download does not leave the other windows' button without effect.
        write_update_state(current, [](UpdateState& s) { s.download_started = false; });
        if (current.quitting()) return;
        auto win = handle.lock();
        if (!win || !win->is_open()) return;
        // A job that gave no value counts as a failed download.
        DownloadResult result = outcome ? std::move(*outcome) : std::unexpected(update::UpdateError::Io);
        view.update_in(win.get(), [&](Workspace& ws, kit::Context<Workspace>& wcx) {
            apply_update_download_result(ws, std::move(result), *win, wcx);
        });
    });
}

}  // namespace velmor::ui::workspace
