/*
 * Turns a fixed table of keystrokes, actions and contexts into the program's default key bindings.
 * `default_key_bindings` converts the rows in table order, and `bind_default_keys` hands the whole
 * list to the application in one call.
 */
#include "ui/actions.h"

#include <optional>
#include <string>

namespace velmor::ui {

namespace {

// One table row. The strings are plain pointers, so they must outlive the table; literals do.
struct Binding {
    const char* keys;
    kit::AnyAction action;
    const char* context;  // nullptr: everywhere
};

// Shorthand that turns an action type into a value the table can hold.
template <class A>
kit::AnyAction a() {
    return kit::action_of<A>();
}

}  // namespace

std::vector<kit::KeyBinding> default_key_bindings() {
    using namespace mail;
    const char* keys = mail_keys_context;
    const char* ws = workspace_context;
    const char* composer = composer_context;
    // Unmodified letters and symbols are bound under the mail keys context alone; the wider
    // contexts use ctrl combinations, f5 and escape. "g i" is a sequence of two keys. An action
    // may have several rows, such as Compose on "c" and on "ctrl-n", and "escape" is listed for
    // two contexts.
    const Binding table[] = {
        {"j", a<SelectNext>(), keys},
        {"down", a<SelectNext>(), keys},
        {"k", a<SelectPrev>(), keys},
        {"up", a<SelectPrev>(), keys},
        {"enter", a<OpenSelected>(), keys},
        {"e", a<Archive>(), keys},
        {"#", a<Delete>(), keys},
        {"delete", a<Delete>(), keys},
        {"r", a<Reply>(), keys},
        {"a", a<ReplyAll>(), keys},
        {"f", a<Forward>(), keys},
        {"s", a<ToggleStar>(), keys},
        {"u", a<ToggleRead>(), keys},
        {"c", a<Compose>(), keys},
        {"/", a<FocusSearch>(), keys},
        {"z", a<Undo>(), keys},
        {"h", a<SnoozeConversation>(), keys},
        {"[", a<PrevSplit>(), keys},
        {"]", a<NextSplit>(), keys},
        {"g i", a<GoInbox>(), keys},
        {"g s", a<GoStarred>(), keys},
        {"g t", a<GoSent>(), keys},
        {"g d", a<GoDrafts>(), keys},
        {"g e", a<GoArchive>(), keys},
        {"g !", a<GoJunk>(), keys},
        {"g #", a<GoTrash>(), keys},
        {"escape", a<CloseReader>(), keys},
        {"escape", a<CloseReader>(), ws},
        {"?", a<ShowShortcuts>(), keys},
        {"x", a<ToggleCheck>(), keys},
        {"ctrl-a", a<SelectAll>(), keys},
        {"ctrl-,", a<OpenSettings>(), ws},
        {"ctrl-n", a<Compose>(), ws},
        {"ctrl-f", a<FocusSearch>(), ws},
        {"ctrl-r", a<Refresh>(), ws},
        {"f5", a<Refresh>(), ws},
        {"ctrl-enter", a<SendMessage>(), composer},
        {"ctrl-b", a<FormatBold>(), composer},
        {"ctrl-i", a<FormatItalic>(), composer},
        {"ctrl-k", a<FormatLink>(), composer},
        {"ctrl-q", a<Quit>(), nullptr},
        {"ctrl-1", a<Account1>(), ws},
        {"ctrl-2", a<Account2>(), ws},
        {"ctrl-3", a<Account3>(), ws},
        {"ctrl-4", a<Account4>(), ws},
        {"ctrl-5", a<Account5>(), ws},
        {"ctrl-6", a<Account6>(), ws},
        {"ctrl-7", a<Account7>(), ws},
        {"ctrl-8", a<Account8>(), ws},
        {"ctrl-9", a<Account9>(), ws},
    };
    std::vector<kit::KeyBinding> bindings;
    bindings.reserve(std::size(table));
    // A null context must become nullopt before any string is built, because constructing
    // std::string from a null pointer is undefined.
    for (const auto& b : table)
        bindings.push_back(
            kit::KeyBinding::make(b.keys, b.action, b.context ? std::optional<std::string>(b.context) : std::nullopt));
    return bindings;
}

void bind_default_keys(kit::App& app) { app.bind_keys(default_key_bindings()); }

}  // namespace velmor::ui
