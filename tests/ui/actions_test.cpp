// The action vocabulary, the default bindings and how the key contexts select them.
#include "ui/actions.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "support/ui/kit_testing.h"
#include "ui/kit/window.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;

// Writes a sequence the way the table below does: strokes are separated by one space, so "g i" is
// two strokes while "ctrl-a" is one.
std::string keys_text(const kit::KeySequence& keys) {
    std::string out;
    for (const auto& stroke : keys) out += (out.empty() ? "" : " ") + stroke.text();
    return out;
}

// The vectors are compared whole, so the order of the bindings and repeated entries count as well
// as their content. "escape" is listed twice on purpose, once for each context in which it closes
// the reader.
TEST(DefaultBindings, AreTheTableOfTheProgramInItsOrder) {
    // keys, action, context ("" for everywhere)
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"j", "mail::SelectNext", "MailKeys"},
        {"down", "mail::SelectNext", "MailKeys"},
        {"k", "mail::SelectPrev", "MailKeys"},
        {"up", "mail::SelectPrev", "MailKeys"},
        {"enter", "mail::OpenSelected", "MailKeys"},
        {"e", "mail::Archive", "MailKeys"},
        {"#", "mail::Delete", "MailKeys"},
        {"delete", "mail::Delete", "MailKeys"},
        {"r", "mail::Reply", "MailKeys"},
        {"a", "mail::ReplyAll", "MailKeys"},
        {"f", "mail::Forward", "MailKeys"},
        {"s", "mail::ToggleStar", "MailKeys"},
        {"u", "mail::ToggleRead", "MailKeys"},
        {"c", "mail::Compose", "MailKeys"},
        {"/", "mail::FocusSearch", "MailKeys"},
        {"z", "mail::Undo", "MailKeys"},
        {"h", "mail::SnoozeConversation", "MailKeys"},
        {"[", "mail::PrevSplit", "MailKeys"},
        {"]", "mail::NextSplit", "MailKeys"},
        {"g i", "mail::GoInbox", "MailKeys"},
        {"g s", "mail::GoStarred", "MailKeys"},
        {"g t", "mail::GoSent", "MailKeys"},
        {"g d", "mail::GoDrafts", "MailKeys"},
        {"g e", "mail::GoArchive", "MailKeys"},
        {"g !", "mail::GoJunk", "MailKeys"},
        {"g #", "mail::GoTrash", "MailKeys"},
        {"escape", "mail::CloseReader", "MailKeys"},
        {"escape", "mail::CloseReader", "Workspace"},
        {"?", "mail::ShowShortcuts", "MailKeys"},
        {"x", "mail::ToggleCheck", "MailKeys"},
        {"ctrl-a", "mail::SelectAll", "MailKeys"},
        {"ctrl-,", "mail::OpenSettings", "Workspace"},
        {"ctrl-n", "mail::Compose", "Workspace"},
        {"ctrl-f", "mail::FocusSearch", "Workspace"},
        {"ctrl-r", "mail::Refresh", "Workspace"},
        {"f5", "mail::Refresh", "Workspace"},
        {"ctrl-enter", "mail::SendMessage", "Composer"},
        {"ctrl-b", "mail::FormatBold", "Composer"},
        {"ctrl-i", "mail::FormatItalic", "Composer"},
        {"ctrl-k", "mail::FormatLink", "Composer"},
        {"ctrl-q", "mail::Quit", ""},
        {"ctrl-1", "mail::Account1", "Workspace"},
        {"ctrl-2", "mail::Account2", "Workspace"},
        {"ctrl-3", "mail::Account3", "Workspace"},
        {"ctrl-4", "mail::Account4", "Workspace"},
        {"ctrl-5", "mail::Account5", "Workspace"},
        {"ctrl-6", "mail::Account6", "Workspace"},
        {"ctrl-7", "mail::Account7", "Workspace"},
        {"ctrl-8", "mail::Account8", "Workspace"},
        {"ctrl-9", "mail::Account9", "Workspace"},
    };
    std::vector<std::tuple<std::string, std::string, std::string>> actual;
    // A binding without a context becomes "", which is how the table writes one that holds
    // everywhere.
    for (const auto& binding : default_key_bindings())
        actual.emplace_back(keys_text(binding.keys), std::string(binding.action.name()), binding.context.value_or(""));
    EXPECT_EQ(actual, expected);

    std::set<std::string> actions;
    for (const auto& [keys, action, context] : expected) actions.insert(action);
    // The set folds actions that have several keys, such as `mail::Compose` on "c" and "ctrl-n".
    // The registry test expects the same 43, so a mail action registered without a default key
    // would make the two counts differ.
    EXPECT_EQ(actions.size(), 43u);
}

TEST(ActionRegistry, HoldsEveryMailActionAndBuildsItFromAnyValue) {
    std::size_t mail_actions = 0;
    // `starts_with` gives a bool, which adds 1 for a mail action and 0 for any other registered
    // name.
    for (auto name : kit::ActionRegistry::global().names()) mail_actions += name.starts_with("mail::");
    EXPECT_EQ(mail_actions, 43u);
    // These actions carry no data, so the JSON value makes no difference: the result equals the
    // action built directly and the one built with no value. An unknown name gives an empty result
    // instead of an action.
    auto archive = kit::ActionRegistry::global().build("mail::Archive", R"({"any": "value"})");
    ASSERT_TRUE(archive);
    EXPECT_EQ(*archive, kit::action_of<mail::Archive>());
    EXPECT_EQ(kit::ActionRegistry::global().build("mail::Archive"), archive);
    EXPECT_FALSE(kit::ActionRegistry::global().build("mail::Nothing"));
}

// A workspace-like tree: the root in "Workspace", a list in "MailKeys" and a composer in
// "Composer" beside it, each answering what it registered.
struct KeyedView {
    // What the handlers answered, in the order they ran; the test reads which element took a key
    // from the text.
    std::vector<std::string> ran;
    // `plain` goes to an element with no key context of its own, so keys pressed there meet only
    // the workspace's bindings and those without a context.
    kit::FocusHandle list, composer, plain;

    kit::Element render(kit::Window&, kit::Context<KeyedView>& cx) {
        auto record = [&](std::string what) {
            // `what` is captured by value because the handler runs long after `render` has
            // returned. The view comes in as an argument, so the lambda needn't hold a pointer to
            // it.
            return cx.handler([what](KeyedView& v, auto&) { v.ran.push_back(what); });
        };
        // `mail::SendMessage` has a handler on the root and another on the composer, so the record
        // shows which of the two answered.
        return kit::div()
            .key_context(workspace_context)
            .on_action<mail::Compose>(record("workspace compose"))
            .on_action<mail::GoInbox>(record("workspace inbox"))
            .on_action<mail::SendMessage>(record("workspace send"))
            .child(kit::div().id("list").key_context(mail_keys_context).track_focus(list))
            .child(kit::div()
                       .id("composer")
                       .key_context(composer_context)
                       .track_focus(composer)
                       .on_action<mail::SendMessage>(record("composer send")))
            .child(kit::div().id("plain").track_focus(plain));
    }
};

TEST(KeyContexts, SequencesAndContextsReachOnlyTheirActions) {
    kt::TestApp kit;
    // Without this the key presses below would have no bindings to match.
    bind_default_keys(kit.app);
    int quits = 0;
    // Quit is handled on the application, not by an element of the view, so it is counted apart
    // from `ran`.
    kit.app.on_action<mail::Quit>([&](kit::Window*) { ++quits; });
    auto view = kit.make<KeyedView>([](auto&) { return KeyedView{}; });
    auto window = kit.open(view);
    auto focus = [&](const kit::FocusHandle& handle) { window->focus(handle); };
    // A reference to the view's own vector, not a copy: entries added by later key presses show up
    // in it without another read.
    const auto& ran = view.read().ran;

    focus(view.read().list);
    // The key counts as handled although no action ran: "g" begins several sequences and waits for
    // the next stroke. The "i" then completes "g i".
    EXPECT_TRUE(kt::keys(*window, "g"));
    EXPECT_TRUE(ran.empty()) << "g alone does nothing yet";
    kt::keys(*window, "i");
    EXPECT_EQ(ran, std::vector<std::string>{"workspace inbox"});
    // Both keys lead to the same action by different routes: "c" is bound for the list's context
    // and "ctrl-n" for the workspace around it.
    kt::keys(*window, "c");
    kt::keys(*window, "ctrl-n");
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[1], "workspace compose");
    EXPECT_EQ(ran[2], "workspace compose");
    // The root does have a handler for `mail::SendMessage`, so it is the binding's "Composer"
    // context that keeps the key from firing here, not the lack of a handler.
    kt::keys(*window, "ctrl-enter");
    EXPECT_EQ(ran.size(), 3u) << "ctrl-enter outside a composer does nothing";

    focus(view.read().composer);
    // In a composer these keys are needed as letters to type, so neither "c" nor the sequence may
    // run an action.
    kt::keys(*window, "c");
    kt::keys(*window, "g i");
    EXPECT_EQ(ran.size(), 3u) << "the single keys live on the list only";
    kt::keys(*window, "ctrl-n");
    kt::keys(*window, "ctrl-enter");
    // Checking the last entry also shows that the action stops at the composer: had it gone on to
    // the root afterwards, this would read "workspace send".
    EXPECT_EQ(ran.back(), "composer send");
    EXPECT_EQ(ran[3], "workspace compose") << "the workspace's keys work anywhere inside it";

    focus(view.read().plain);
    // The focus is outside both the list and the composer, which shows that a binding with no
    // context needs neither of them.
    kt::keys(*window, "ctrl-q");
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace velmor::ui
