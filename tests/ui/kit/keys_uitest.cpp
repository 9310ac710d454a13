// Real key presses (X events) in a mounted window: a binding of an enclosing key context works
// whatever widget inside has the focus, a plain button too; in a text input, keys without a
// modifier stay in the input, also after a render rebuilt the input under a new widget, and
// every key stays there while its input method composes.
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
VELMOR_KIT_ACTION(keystest, Back);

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
                .on_action<Back>(cx.handler([](Panel& p, auto&) { p.log.push_back("back"); }))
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
                           KeyBinding::make("j", action_of<Plain>(), "Panel"),
                           KeyBinding::make("escape", action_of<Back>(), "Panel")}));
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

TEST_F(MountedKeys, WhileAnInputMethodComposesEscapeIsItsAndThenStepsBackAgain) {
    ASSERT_TRUE(gtk_widget_grab_focus(widget("typing")));
    GtkWidget* editor = gtk_root_get_focus(gtk_widget_get_root(widget("typing")));
    ASSERT_TRUE(editor);
    const auto& input = view.read().input;
    g_signal_emit_by_name(editor, "preedit-changed", "ni");
    // The letter after it arrives after it: once typed, the Escape before it has been handled.
    ASSERT_TRUE(key("Escape") && key("j"));
    ASSERT_TRUE(pump_until([&] { return input.read().text() == "j"; }));
    g_signal_emit_by_name(editor, "preedit-changed", "");
    ASSERT_TRUE(press("Escape", 1) && press("ctrl+2", 2));
    EXPECT_EQ(log(), (std::vector<std::string>{"back", "second"}));
}

}  // namespace
}  // namespace velmor::ui::kit
