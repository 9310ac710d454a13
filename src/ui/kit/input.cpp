#include "ui/kit/input.h"

namespace velmor::ui::kit {

TextInput::TextInput(Context<TextInput>& cx, std::string placeholder) : state_(std::make_shared<InputState>()) {
    state_->placeholder = std::move(placeholder);
    auto self = cx.weak_entity();
    state_->edited = [self](std::string text) {
        self.update([&](TextInput& input, Context<TextInput>& cx) { input.edited(std::move(text), cx); });
    };
    state_->submitted = [self] { self.update([](TextInput& input, Context<TextInput>& cx) { input.submitted(cx); }); };
}

void TextInput::set_text(std::string text, Context<TextInput>& cx) {
    if (text == state_->text) return;
    state_->text = std::move(text);
    ++state_->revision;
    cx.emit(InputEvent{InputEvent::Kind::changed, state_->text});
    cx.notify();
}

void TextInput::set_placeholder(std::string placeholder, Context<TextInput>& cx) {
    if (placeholder == state_->placeholder) return;
    state_->placeholder = std::move(placeholder);
    cx.notify();
}

void TextInput::set_masked(bool masked, Context<TextInput>& cx) {
    if (masked == state_->masked) return;
    state_->masked = masked;
    cx.notify();
}

void TextInput::edited(std::string text, Context<TextInput>& cx) {
    if (text == state_->text) return;
    state_->text = std::move(text);
    cx.emit(InputEvent{InputEvent::Kind::changed, state_->text});
    cx.notify();
}

void TextInput::submitted(Context<TextInput>& cx) { cx.emit(InputEvent{InputEvent::Kind::submitted, state_->text}); }

namespace {

Element input_element(ElementKind kind, const Entity<TextInput>& input) {
    Element el(kind);
    // Text set by the view re-renders the windows that show the input.
    if (App::exists())
        if (Window* window = App::current().current_window()) note_rendered(*window, input.entity_id());
    const auto& state = input.read().state();
    el.extras_mut().input = state;
    el.track_focus(state->focus);
    return el;
}

}  // namespace

Element text_input(const Entity<TextInput>& input) { return input_element(ElementKind::input, input); }
Element text_area(const Entity<TextInput>& input) { return input_element(ElementKind::text_area, input); }

}  // namespace velmor::ui::kit
