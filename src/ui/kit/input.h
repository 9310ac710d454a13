#pragma once
// Text inputs and text areas are controlled: the view owns a `TextInput` entity that holds the
// text; the widget reports edits to it, and the kit never writes back a value the user is
// typing. Views subscribe to its `InputEvent`s.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/kit/element.h"
#include "ui/kit/entity.h"

namespace velmor::ui::kit {

struct InputState {
    std::string text;
    std::string placeholder;
    std::uint64_t revision = 0;  // raised when the view sets the text
    bool masked = false;         // a password: the typed characters are not shown, nor revealable
    FocusHandle focus;
    std::function<void(std::string)> edited;  // from the widget
    std::function<void()> submitted;          // Enter in a one-line input
};

struct InputEvent {
    enum class Kind : std::uint8_t { changed, submitted };
    Kind kind = Kind::changed;
    std::string text;
};

class TextInput {
public:
    explicit TextInput(Context<TextInput>& cx, std::string placeholder = {});

    const std::string& text() const { return state_->text; }
    // Sets the text from the view's side (the widget follows at the next render).
    void set_text(std::string text, Context<TextInput>& cx);
    void set_placeholder(std::string placeholder, Context<TextInput>& cx);
    void set_masked(bool masked, Context<TextInput>& cx);
    bool masked() const { return state_->masked; }
    const FocusHandle& focus_handle() const { return state_->focus; }
    const std::shared_ptr<InputState>& state() const { return state_; }

    // What the widget reports.
    void edited(std::string text, Context<TextInput>& cx);
    void submitted(Context<TextInput>& cx);

private:
    std::shared_ptr<InputState> state_;
};

// A one-line input and a multi-line area showing `input`; both track its focus handle. An
// element marked disabled takes no input.
Element text_input(const Entity<TextInput>& input);
Element text_area(const Entity<TextInput>& input);

}  // namespace velmor::ui::kit
