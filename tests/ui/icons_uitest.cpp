// The own icons drawn by the kit in a real window, in the text colour of both themes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/ui/display.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "ui/icons.h"
#include "ui/kit/native.h"

namespace velmor::ui {
namespace {

// Lays the icons out in one row on the theme's background. The icons get no colour of their own,
// so they show the theme's text colour and change with it.
struct IconSheet {
    kit::Element render(kit::Window&, kit::Context<IconSheet>& cx) {
        const kit::Theme& theme = cx.theme();
        auto sheet = kit::div().size_full().bg(theme.background).text_color(theme.text).flex_row().p_px(16).gap_px(12);
        // The name and index make the id the test looks up, such as "icon-0" for the first path.
        // Without flex_none a crowded row could shrink the boxes below 24 pixels.
        for (std::size_t i = 0; i < icon_asset_paths.size(); ++i)
            sheet.child(kit::div().id("icon", i).size_px(24).flex_none().child(kit::icon(icon_asset_paths[i])));
        return sheet;
    }
};

TEST(OwnIcons, EveryIconMountsAndDrawsInBothThemes) {
    VELMOR_REQUIRE_DISPLAY();
    // The source is set apart from any app, so it has to be in place before the view mounts its
    // icons and is taken back at the end.
    kit::set_asset_source(std::make_shared<IconAssets>());
    kit::GlibExecutor executor;
    auto app = std::make_unique<kit::App>(executor);
    kit::init_native(*app);
    auto view = app->make<IconSheet>([](kit::Context<IconSheet>&) { return IconSheet{}; });
    kit::WindowOptions options;
    options.title = "icons";
    options.width = 1100;
    // 56 is the 24 pixel icon plus 16 pixels of padding above and below.
    options.height = 56;
    auto window = app->open_window(options);
    window->set_root(view);
    kit::show_native(*window);
    GtkWidget* native = GTK_WIDGET(kit::native_window(*window));
    ASSERT_TRUE(::velmor::test::pump_until([&] { return gtk_widget_get_mapped(native); }));
    for (std::size_t i = 0; i < icon_asset_paths.size(); ++i)
        EXPECT_TRUE(kit::mounted_widget(*window, "icon-" + std::to_string(i))) << icon_asset_paths[i];

    for (auto appearance : {kit::Appearance::light, kit::Appearance::dark}) {
        kit::force_appearance(*app, appearance);
        // The picture must show the forced theme, so the pending render has to finish and a few
        // frames pass before saving.
        ASSERT_TRUE(::velmor::test::pump_until([&] { return !window->render_scheduled(); }));
        ASSERT_TRUE(::velmor::test::pump_frames(native, 3));
        EXPECT_TRUE(kit::save_png(
            *window, ::velmor::test::screenshot_path(appearance == kit::Appearance::dark ? "icons-dark.png"
                                                                                         : "icons-light.png")));
    }
    kit::force_appearance(*app, kit::Appearance::light);
    // Teardown runs from the inside out: window, app, remaining main loop work, and last the asset
    // source. The executor is declared before the app and so outlives it.
    window->close();
    window.reset();
    app.reset();
    ::velmor::test::pump_ready();
    kit::set_asset_source(nullptr);
}

}  // namespace
}  // namespace velmor::ui
