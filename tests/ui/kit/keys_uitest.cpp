// Real key presses (X events) in a mounted window: a binding of an enclosing key context works
// whatever widget inside has the focus, a plain button too; in a text input, keys without a
// modifier stay in the input, also after a render rebuilt the input under a new widget.
#include <gtest/gtest.h>

#include <vector>

#include "support/ui/mounted_view.h"
#include "support/ui/x_events.h"
#include "ui/kit/input.h"
#include "ui/kit/native.h"

namespace velmor::ui::kit {
namespace {

VELMOR_KIT_ACTION(keystest, Second);
VELMOR_KIT_ACTION(keystest, Plain);

using ::velmor::test::pump_until;

struct Panel {
    explicit Panel(Context<Panel>& cx)
        : input(cx.make<TextInput>([](Context<TextInput>& icx) { return TextInput(icx); })), home(cx.focus_handle()) {}
    Element render(Window&, Context<Panel>& cx) {
        // A box that starts to scroll is a widget of another kind: what is inside is made anew.
        auto box = div().id("typing-box").flex_col();
        if (scrolls) box.overflow_y_scroll();
        box.child(text_input(input).id("typing"));
        // The context sits below the window's root, as the workspace's does in the program.
        return div().flex_col().focus_home(home).child(
            div()
                .id("panel")
                .key_context("Panel")
                .track_focus(home)
                .flex_col()
                .on_action<Second>(cx.handler([](Panel& p, auto&) { p.log.push_back("second"); }))
                .on_action<Plain>(cx.handler([](Panel& p, auto&) { p.log.push_back("plain"); }))
                .child(button("plain-button", "Two mailboxes"))
                .child(std::move(box)));
    }
    Entity<TextInput> input;
    FocusHandle home;
    bool scrolls = false;
    std::vector<std::string> log;
};

class MountedKeys : public ::velmor::test::MountedView<Panel> {
protected:
    void SetUp() override {
        if (!::velmor::test::x::available()) GTEST_SKIP() << "no display or no xdotool";
        ASSERT_TRUE(mount([](Context<Panel>& cx) { return Panel(cx); }, {},
                          {KeyBinding::make("ctrl-2", action_of<Second>(), "Panel"),
                           KeyBinding::make("j", action_of<Plain>(), "Panel")}));
        ASSERT_TRUE(
            pump_until([&] { return widget("plain-button") && gtk_widget_get_mapped(widget("plain-button")); }));
    }
    const std::vector<std::string>& log() { return view.read().log; }
    // No window manager gives the window the X focus (keys go where the pointer is): the test does.
    bool key(const char* combo) {
        return ::velmor::test::x::focus_window(widget("plain-button")) && ::velmor::test::x::key(combo);
    }
    bool press(const char* combo, std::size_t expect) {
        return key(combo) && pump_until([&] { return log().size() >= expect; });
    }
};

TEST_F(MountedKeys, ABindingOfTheEnclosingContextWorksWithAPlainButtonFocused) {
    ASSERT_TRUE(gtk_widget_grab_focus(widget("plain-button")));
    ASSERT_TRUE(press("ctrl+2", 1));
    EXPECT_EQ(log(), (std::vector<std::string>{"second"}));
    ASSERT_TRUE(press("j", 2));
    EXPECT_EQ(log().back(), "plain");
}

TEST_F(MountedKeys, InATextInputPlainKeysAreTypedAndModifiedOnesStillWork) {
    ASSERT_TRUE(gtk_widget_grab_focus(widget("typing")));
    auto typed = [&] { return view.read().input.read().text().starts_with("j"); };
    ASSERT_TRUE(key("j"));
    ASSERT_TRUE(pump_until(typed));
    EXPECT_TRUE(log().empty());
    ASSERT_TRUE(press("ctrl+2", 1));
    EXPECT_EQ(log(), (std::vector<std::string>{"second"}));
}

TEST_F(MountedKeys, AnInputRebuiltWhileItHasTheFocusKeepsItAndItsCaret) {
    GtkWidget* before = widget("typing");
    ASSERT_TRUE(gtk_widget_grab_focus(before));
    const auto& input = view.read().input;
    ASSERT_TRUE(key("a") && key("b"));
    ASSERT_TRUE(pump_until([&] { return input.read().text() == "ab"; }));
    view.update([](Panel& p, Context<Panel>& cx) {
        p.scrolls = true;
        cx.notify();
    });
    ASSERT_TRUE(pump_until([&] { return widget("typing") && widget("typing") != before; })) << "not rebuilt";
    ASSERT_TRUE(frames());
    GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(widget("typing")));
    EXPECT_TRUE(focus && gtk_widget_is_ancestor(focus, widget("typing"))) << "the focus left the input";
    ASSERT_TRUE(key("j"));
    EXPECT_TRUE(pump_until([&] { return input.read().text() == "abj"; })) << input.read().text();
    EXPECT_EQ(input.read().selection(), TextSelection::caret(3));
    EXPECT_TRUE(log().empty()) << "a letter ran a command";
}

}  // namespace
}  // namespace velmor::ui::kit
