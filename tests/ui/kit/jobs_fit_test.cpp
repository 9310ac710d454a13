// The background-work helpers take the kit's contexts and window handles as they are.
#include <gtest/gtest.h>

#include "support/ui/kit_testing.h"
#include "support/ui/pump.h"
#include "ui/jobs.h"

namespace velmor::ui::kit {
namespace {

struct Mailbox {
    int answer = 42;
};

// Owns the job's Task in `load`; `shown` stays empty until the job's second step fills it.
struct Viewer {
    Task load;
    std::optional<int> shown;
    Element render(Window&, Context<Viewer>&) { return div().id("viewer"); }
};

TEST(KitAndJobs, AViewJobAppliesToAKitViewInItsWindow) {
    // Declared before the app, so it is destroyed after it.
    GlibExecutor executor;
    App app(executor);
    auto viewer = app.make<Viewer>([](auto&) { return Viewer{}; });
    auto window = app.open_window({});
    window->set_root(viewer);
    auto client = std::make_shared<Mailbox>();
    viewer.update([&](Viewer& v, Context<Viewer>& cx) {
        // The first lambda computes from the Mailbox alone; its int goes to the second, which gets
        // the view, window and context and may change them.
        v.load = ui::spawn_blocking_then(
            client, WindowHandle(window), cx, [](Mailbox& m) { return m.answer; },
            [](Viewer& v, int value, Window& w, Context<Viewer>& cx) {
                EXPECT_TRUE(w.is_open());
                v.shown = value;
                cx.notify();
            });
    });
    // The answer is applied from the main loop, so nothing shows until it is pumped.
    ASSERT_TRUE(::velmor::test::pump_until([&] { return viewer.read().shown.has_value(); }));
    EXPECT_EQ(viewer.read().shown, 42);
}

}  // namespace
}  // namespace velmor::ui::kit
