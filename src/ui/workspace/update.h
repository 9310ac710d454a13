#pragma once
// The application-wide update state and what fills it: the start-up check (once per process,
// ten seconds after the first workspace), the settings pane's manual check, and the download of
// the offered release with its result. The feed, the download and the installer start are the
// headless update module's; this is the interface side.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "i18n.h"
#include "ui/kit/entity.h"
#include "ui/kit/window.h"
#include "../../update.h"  // the headless update module, whose name this file shares

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

struct SettingsPane;

using FeedResult = std::expected<update::Manifest, update::UpdateError>;
using DownloadResult = std::expected<update::InstallOutcome, update::UpdateError>;

inline constexpr std::chrono::seconds launch_check_delay{10};

// One per application (a global of the kit's app), made by the first writer.
struct UpdateState {
    // The release on offer: its version ranked above the running one at the last good check.
    std::optional<update::Manifest> available;
    // The last good check found nothing newer.
    bool newest = false;
    // A download runs; further presses do nothing.
    bool download_started = false;

    // Applies one check result. A failure changes nothing; a version that does not parse is
    // never newer.
    void offer(const FeedResult& result, std::string_view running);
};

// The work the checks and downloads do, an application-wide value so that tests can put fakes
// in place. The fetch and the download run on worker threads.
struct UpdateWork {
    std::function<FeedResult()> fetch_feed;
    // Saves, verifies and starts the file (its folder is worked out on the worker).
    std::function<DownloadResult(const update::ReleaseFile&)> download;
    std::function<bool(std::string_view address)> open_page;
    std::function<bool()> appimage;
    // The start-up check has been started in this application; never cleared.
    bool launch_check_started = false;

    UpdateWork();
};

// The state when a writer has made it; none means nothing is offered.
const UpdateState* find_update_state(const kit::App& app);
// Changes the state (made with its defaults on first use), then renders every window again.
void write_update_state(kit::App& app, const std::function<void(UpdateState&)>& change);

// The start-up check: at most once per application, `launch_check_delay` after the first call;
// it only fills the state, silently.
void start_launch_update_check(kit::App& app);

// The settings pane's "check-updates" button: one manual check at a time.
void check_for_updates(SettingsPane& pane, kit::Window& window, kit::Context<Workspace>& cx);
// The "check-updates-auto" switch; it decides only whether later workspaces check at start.
void toggle_check_updates(Workspace& ws, kit::Context<Workspace>& cx);
// The sidebar's "update-now" button: downloads and starts the offered release, or opens the
// download page when the release has no file for this system.
void start_update(kit::Window& window, kit::Context<Workspace>& cx);

// The result steps of the manual check and of a download, on the workspace that started them.
void apply_update_check_result(Workspace& ws, FeedResult result, kit::Window& window, kit::Context<Workspace>& cx);
void apply_update_download_result(Workspace& ws, DownloadResult result, kit::Window& window,
                                  kit::Context<Workspace>& cx);

// The sidebar's text of an offered release.
std::string release_offer_text(const i18n::Texts& texts, std::string_view version);

}  // namespace velmor::ui::workspace
