// The whole main window under Xvfb after a sign-in to the Cyrus peer: the sidebar with the
// seeded folders, the conversation list and the empty reading pane, in both themes, then with a
// release on offer.
#include <gtest/gtest.h>

#include "config.h"
#include "platform/dirs.h"
#include "secrets.h"
#include "support/credentials.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "support/ui/display.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "ui/icons.h"
#include "ui/kit/assets.h"
#include "ui/kit/native.h"
#include "ui/main_window.h"
#include "ui/workspace/update.h"

namespace velmor::ui {
namespace {

using ::velmor::test::pump_until;

TEST(MainWindowWorkspace, ShowsTheSidebarTheListAndTheEmptyReaderOfTheCyrusMailbox) {
    VELMOR_REQUIRE_DISPLAY();
    const auto peer = test::first_cyrus_user();
    if (!peer) GTEST_SKIP() << "the Cyrus peer is not running (VELMOR_CYRUS_SERVER)";
    const std::string address = peer->server, email = peer->email, password = peer->password;

    test::memory_credentials()->clear();
    test::TempDir temp;
    dirs::Override folders{temp / "roaming", temp / "local"};
    config::Settings::update([&](config::Settings& s) {
        s.server = address;
        s.email = email;
        s.accounts = {{s.server, s.email}};
        s.check_updates = false;
    });
    ASSERT_TRUE(secrets::save_mailbox_password(address, email, password));

    kit::set_asset_source(std::make_shared<IconAssets>());
    kit::GlibExecutor executor;
    kit::App app(executor);
    app.set_quit_loop([] {});
    auto [tx, rx] = channel::unbounded<instance::AppRequest>();
    auto window = open_main_window(app, nullptr, i18n::english_texts, std::move(rx));
    ASSERT_TRUE(window);
    kit::force_appearance(app, kit::Appearance::light);
    auto widget = [&](const char* id) { return kit::mounted_widget(*window, id); };

    // The Inbox opens by itself once the folder list is in, and its first page shows.
    ASSERT_TRUE(pump_until([&] { return widget("folder-0") && widget("row-0"); }, std::chrono::seconds(20)));
    EXPECT_TRUE(widget("compose"));
    EXPECT_TRUE(widget("starred"));
    EXPECT_TRUE(widget("later"));
    EXPECT_TRUE(widget("reader-empty"));
    // Nothing spills out of its column: the footer fits the sidebar, the empty reader its pane.
    const auto right_edge = [&](const char* id) {
        graphene_rect_t r{};
        EXPECT_TRUE(gtk_widget_compute_bounds(widget(id), widget("workspace"), &r)) << id;
        return r.origin.x + r.size.width;
    };
    EXPECT_LE(right_edge("sign-out"), right_edge("sidebar"));
    EXPECT_LE(right_edge("reader-empty"), right_edge("reading-column"));
    EXPECT_TRUE(::velmor::test::save_themed_screenshots(app, *window, "workspace-main-window"));

    // A release on offer takes its box between the folders and the footer, inside the sidebar.
    workspace::write_update_state(app, [](workspace::UpdateState& s) {
        s.offer(update::Manifest{"0.12.0", {}}, "0.11.1");
    });
    ASSERT_TRUE(pump_until([&] { return widget("update-now") != nullptr; }, std::chrono::seconds(5)));
    EXPECT_LE(right_edge("update-now"), right_edge("sidebar"));
    EXPECT_TRUE(::velmor::test::save_themed_screenshots(app, *window, "workspace-release-offer"));

    for (auto& w : app.windows()) w->close();
    window.reset();
    ::velmor::test::pump_ready();
    test::memory_credentials()->clear();
    kit::set_asset_source(nullptr);
}

}  // namespace
}  // namespace velmor::ui
