#pragma once
// Text inputs and text areas are controlled: the view owns a `TextInput` entity that holds the
// text and the selection; the widget reports edits to it, and the kit never writes back a value
// the user is typing. Views subscribe to its `InputEvent`s.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/kit/element.h"
#include "ui/kit/entity.h"

namespace velmor::ui::kit {

// A selection in characters (not bytes): anchor is where it started, head where the caret is.
// An empty selection is the caret alone.
struct TextSelection {
    std::size_t anchor = 0;
    std::size_t head = 0;

    static TextSelection caret(std::size_t at) { return {at, at}; }
    bool empty() const { return anchor == head; }
    std::size_t start() const { return std::min(anchor, head); }
    std::size_t end() const { return std::max(anchor, head); }
    bool operator==(const TextSelection&) const = default;
};

// A change of part of an editor's text, in characters: [start, end) becomes `text`.
struct TextEdit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
    bool operator==(const TextEdit&) const = default;
};

// The one edit that turns `from` into `to`, keeping what the two share at either end.
TextEdit edit_between(std::string_view from, std::string_view to);

// What the keyboard hints an on-screen keyboard: the views' own filters decide what stays.
enum class InputPurpose : std::uint8_t { free_form, digits };

struct InputState {
    std::string text;
    std::string placeholder;
    TextSelection selection;
    std::uint64_t revision = 0;  // raised when the view sets or edits the text
    // The view's latest edits, each with the revision it made. A widget they lead from its
    // revision to the view's applies them in place, so its undo history keeps them; a text set
    // whole clears them.
    std::deque<std::pair<std::uint64_t, TextEdit>> edits;
    std::uint64_t selection_revision = 0;  // raised when the view sets the selection
    std::uint64_t focus_requests = 0;  // raised when the view gives the editor the focus
    std::uint64_t focus_served = 0;  // the requests a window has carried out
    bool masked = false;  // a password: the typed characters are not shown, nor revealable
    bool focused = false;
    InputPurpose purpose = InputPurpose::free_form;
    FocusHandle focus;
    // From the widget.
    std::function<void(std::string)> edited;
    std::function<void(TextSelection)> selected;
    std::function<void(bool ctrl)> submitted;  // Enter; `ctrl` with the secondary modifier
    std::function<void(bool focused)> focus_changed;
};

// The view's edits that lead a widget from `revision` to the view's text, in order; none when
// the widget is further behind than they reach.
std::vector<const TextEdit*> edits_since(const InputState& state, std::uint64_t revision);

struct InputEvent {
    enum class Kind : std::uint8_t { changed, submitted, focus_gained, focus_lost };
    Kind kind = Kind::changed;
    std::string text;
    TextSelection selection;
    bool ctrl = false;  // Enter with the secondary modifier (submitted only)
};

// One change of an editor by its view, applied together: the whole text or an edit of part of
// it first, then the selection (clamped to the text), then the focus.
struct EditorUpdate {
    std::optional<std::string> text{};
    std::optional<TextEdit> edit{};
    std::optional<TextSelection> selection{};
    bool focus = false;
};

class TextInput {
public:
    explicit TextInput(Context<TextInput>& cx, std::string placeholder = {});

    const std::string& text() const { return state_->text; }
    const TextSelection& selection() const { return state_->selection; }
    bool focused() const { return state_->focused; }
    // Sets the text from the view's side (the widget follows at the next render); the caret
    // goes to the end.
    void set_text(std::string text, Context<TextInput>& cx);
    // Changes part of the text as one step the user can undo. The selection moves with the
    // text around it; a selection end inside the changed part goes to the end of the new text.
    void edit(TextEdit edit, Context<TextInput>& cx);
    void set_selection(TextSelection selection, Context<TextInput>& cx);
    // Gives the editor the keyboard focus at the next render.
    void focus(Context<TextInput>& cx);
    void apply(EditorUpdate update, Context<TextInput>& cx);
    void set_placeholder(std::string placeholder, Context<TextInput>& cx);
    void set_masked(bool masked, Context<TextInput>& cx);
    void set_purpose(InputPurpose purpose, Context<TextInput>& cx);
    bool masked() const { return state_->masked; }
    const FocusHandle& focus_handle() const { return state_->focus; }
    const std::shared_ptr<InputState>& state() const { return state_; }

    // What the widget reports.
    void edited(std::string text, Context<TextInput>& cx);
    void selected(TextSelection selection, Context<TextInput>& cx);
    void submitted(Context<TextInput>& cx, bool ctrl = false);
    void focus_changed(bool focused, Context<TextInput>& cx);

private:
    InputEvent event(InputEvent::Kind kind) const;

    std::shared_ptr<InputState> state_;
};

// A new input with its placeholder and, when given, its first text.
template <class T>
Entity<TextInput> make_text_input(Context<T>& cx, std::string_view placeholder = {}, std::string text = {}) {
    return cx.template make<TextInput>([&](Context<TextInput>& icx) {
        TextInput input(icx, std::string(placeholder));
        if (!text.empty()) input.set_text(std::move(text), icx);
        return input;
    });
}
// Sets the input's text from the view's side, now.
void set_input_text(const Entity<TextInput>& input, std::string text);

// The number of characters of a UTF-8 text.
std::size_t char_count(std::string_view text);

// A one-line input and a multi-line area showing `input`; both track its focus handle. An
// element marked disabled takes no input.
Element text_input(const Entity<TextInput>& input);
Element text_area(const Entity<TextInput>& input);

}  // namespace velmor::ui::kit
