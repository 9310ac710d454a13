/*
 * Checks how key presses become actions: text is parsed into keystrokes, a binding is looked up
 * along the key contexts of the focused element, and its action runs the handlers on that path.
 * The dispatch tests share a small mail-like view whose handlers append a word to `ran`, so one
 * list shows what ran and in which order. Keys go in through a helper that returns whether the
 * press was taken, and `advance` moves the time by which an unfinished key sequence lapses.
 */
#include "ui/kit/keys.h"

#include <gtest/gtest.h>

#include "support/ui/kit_testing.h"
#include "ui/kit/input.h"

namespace velmor::ui::kit {
namespace {

using namespace std::chrono_literals;

namespace demo_actions {
// The macro declares an action type and registers it under its full name, here "demo::Archive",
// which the registry test looks up.
VELMOR_KIT_ACTION(demo, Archive);
VELMOR_KIT_ACTION(demo, GoInbox);
VELMOR_KIT_ACTION(demo, Compose);
VELMOR_KIT_ACTION(demo, Delete);
VELMOR_KIT_ACTION(demo, Quit);
VELMOR_KIT_ACTION(demo, Send);
}  // namespace demo_actions
using namespace demo_actions;

TEST(Keystroke, ParsesModifiersSymbolsAndSequences) {
    auto k = Keystroke::parse("ctrl-enter");
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->modifiers.ctrl);
    EXPECT_EQ(k->key, "enter");
    EXPECT_EQ(Keystroke::parse("ctrl-,")->key, ",");
    EXPECT_EQ(Keystroke::parse("#")->key, "#");
    EXPECT_FALSE(Keystroke::parse("#")->modifiers.any());
    // The dash separates modifiers from the key, yet alone it is the key itself.
    EXPECT_EQ(Keystroke::parse("-")->key, "-");
    EXPECT_FALSE(Keystroke::parse("hyper-x"));
    auto seq = parse_key_sequence("g i");
    ASSERT_TRUE(seq);
    ASSERT_EQ(seq->size(), 2u);
    EXPECT_EQ((*seq)[1].key, "i");
    EXPECT_EQ(Keystroke::parse("ctrl-shift-a")->text(), "ctrl-shift-a");
}

TEST(Actions, RegistryBuildsActionsByFullName) {
    // The data passed along has no effect on this action: the result equals a plain
    // action_of<Archive>().
    auto built = ActionRegistry::global().build("demo::Archive", "{\"anything\": 1}");
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, action_of<Archive>());
    EXPECT_FALSE(ActionRegistry::global().build("demo::Nothing"));
    EXPECT_EQ(action_of<Archive>().gio_group(), "demo");
    EXPECT_EQ(action_of<Archive>().gio_name(), "Archive");
}

// The Workspace context encloses three siblings: search input, list and composer. MailKeys
// bindings thus need the focus in the list, while Workspace ones work from any of the three.
struct Mailish {
    explicit Mailish(Entity<TextInput> search) : search(std::move(search)) {}
    Entity<TextInput> search;
    FocusHandle list_focus;
    std::vector<std::string> ran;

    Element render(Window&, Context<Mailish>& cx) {
        // `what` is kept as a bare pointer, so it must be a string literal or live as long as the
        // handlers do.
        auto log = [&cx](const char* what) { return cx.handler([what](Mailish& m, auto&) { m.ran.push_back(what); }); };
        return div()
            .id("workspace")
            .key_context("Workspace")
            .on_action<Archive>(log("archive"))
            .on_action<GoInbox>(log("inbox"))
            .on_action<Compose>(log("compose"))
            .on_action<Delete>(log("delete"))
            .capture_action<Quit>(log("quit-capture"))
            .child(text_input(search).id("search"))
            .child(div().id("conversation-list").key_context("MailKeys").track_focus(list_focus))
            .child(div().id("composer").key_context("Composer"));
    }
};

class KeyDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // The third argument names the context that a binding needs on the focus path; ctrl-q has
        // none and is not tied to one. MailKeys holds both bare letters and keys that a focused
        // widget may want for itself, which the tests below set against each other.
        t.app.bind_keys({
            KeyBinding::make("e", action_of<Archive>(), "MailKeys"),
            KeyBinding::make("#", action_of<Delete>(), "MailKeys"),
            KeyBinding::make("g i", action_of<GoInbox>(), "MailKeys"),
            KeyBinding::make("c", action_of<Compose>(), "MailKeys"),
            KeyBinding::make("enter", action_of<Archive>(), "MailKeys"),
            KeyBinding::make("space", action_of<Archive>(), "MailKeys"),
            KeyBinding::make("ctrl-a", action_of<Archive>(), "MailKeys"),
            KeyBinding::make("ctrl-n", action_of<Compose>(), "Workspace"),
            KeyBinding::make("ctrl-enter", action_of<Send>(), "Composer"),
            KeyBinding::make("ctrl-q", action_of<Quit>()),
        });
        t.app.on_action<Quit>([this](Window*) { ran().push_back("quit"); });
        view = t.make<Mailish>(
            [](Context<Mailish>& cx) { return Mailish(cx.make<TextInput>([](auto& cx) { return TextInput(cx); })); });
        window = t.open(view);
    }
    std::vector<std::string>& ran() { return const_cast<Mailish&>(view.read()).ran; }
    void focus_list() { window->focus(view.read().list_focus); }

    test::TestApp t;
    Entity<Mailish> view{nullptr};
    std::shared_ptr<Window> window;
};

TEST_F(KeyDispatch, BindingsResolveByTheFocusedContext) {
    EXPECT_FALSE(test::keys(*window, "e"));  // MailKeys is not on the focus path
    EXPECT_TRUE(test::keys(*window, "ctrl-n"));
    focus_list();
    EXPECT_TRUE(test::keys(*window, "e"));
    EXPECT_TRUE(test::keys(*window, "#"));
    EXPECT_TRUE(test::keys(*window, "ctrl-n"));
    EXPECT_FALSE(test::keys(*window, "ctrl-enter"));  // only inside a composer
    EXPECT_EQ(ran(), (std::vector<std::string>{"compose", "archive", "delete", "compose"}));
}

TEST_F(KeyDispatch, TwoKeySequenceFiresWithinTheTimeout) {
    focus_list();
    // The first key of a sequence counts as taken although nothing runs yet.
    EXPECT_TRUE(test::keys(*window, "g"));
    EXPECT_TRUE(window->key_dispatcher().has_pending());
    EXPECT_TRUE(ran().empty());
    t.advance(900ms);
    EXPECT_TRUE(test::keys(*window, "i"));
    EXPECT_EQ(ran(), std::vector<std::string>{"inbox"});
}

TEST_F(KeyDispatch, SequenceLapsesAfterTheTimeout) {
    focus_list();
    test::keys(*window, "g");
    // The full timeout already ends the sequence: the limit itself is not within it.
    t.advance(KeyDispatcher::sequence_timeout);
    EXPECT_FALSE(window->key_dispatcher().has_pending());
    EXPECT_FALSE(test::keys(*window, "i"));
    // A key that ends no sequence starts afresh: "g e" is Archive by its "e".
    test::keys(*window, "g e");
    EXPECT_EQ(ran(), std::vector<std::string>{"archive"});
}

TEST_F(KeyDispatch, TypingInATextInputFiresNoSingleKeyBinding) {
    window->focus(view.read().search.read().focus_handle());
    // False leaves the letters to the input; had "g" started the sequence, "i" would have run
    // inbox.
    EXPECT_FALSE(test::keys(*window, "g i"));
    EXPECT_FALSE(test::keys(*window, "c"));
    EXPECT_TRUE(test::keys(*window, "ctrl-n"));
    EXPECT_EQ(ran(), std::vector<std::string>{"compose"});
}

TEST_F(KeyDispatch, AFocusedWidgetInsideTheListKeepsTheKeysItUsesItself) {
    struct Case {
        FocusKeys widget;
        const char* keys;
        bool fires;
    };
    // A widget kind holds back the keys it uses itself: activation keeps enter and space,
    // selection keeps ctrl-a, typing keeps both plain "e" and ctrl-a. Ctrl-n still passes from
    // typing, so a modifier alone does not decide.
    const Case cases[] = {
        {FocusKeys::none, "enter", true},        {FocusKeys::none, "space", true},
        {FocusKeys::none, "ctrl-a", true},       {FocusKeys::activation, "enter", false},
        {FocusKeys::activation, "space", false}, {FocusKeys::activation, "e", true},
        {FocusKeys::activation, "ctrl-a", true}, {FocusKeys::selection, "ctrl-a", false},
        {FocusKeys::selection, "enter", true},   {FocusKeys::selection, "e", true},
        {FocusKeys::typing, "e", false},         {FocusKeys::typing, "ctrl-a", false},
        {FocusKeys::typing, "ctrl-n", true},
    };
    for (const auto& c : cases) {
        // Reports the focus on the list with a given widget kind, so no real widget is needed.
        window->focus_changed(view.read().list_focus.id(), {}, c.widget);
        EXPECT_EQ(test::keys(*window, c.keys), c.fires) << c.keys << " on a widget of kind " << int(c.widget);
    }
}

TEST_F(KeyDispatch, CaptureHandlersSeeTheActionAndTheAppAnswersInTheBubblePhase) {
    EXPECT_TRUE(test::keys(*window, "ctrl-q"));
    EXPECT_EQ(ran(), (std::vector<std::string>{"quit-capture", "quit"}));
}

}  // namespace
}  // namespace velmor::ui::kit
