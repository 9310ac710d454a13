/*
 * Keeps the text and selection of an editor that two sides change: the view through calls such as
 * set_text and edit, the widget through callbacks stored in the shared InputState. Text and
 * selection set by the view raise revision counters, by which a widget can tell that it is behind;
 * the widget's own reports raise none. Partial edits are also kept in a short list for edits_since
 * to replay. Positions count UTF-8 characters and become byte offsets where the string is cut.
 */
#include "ui/kit/input.h"

#include <algorithm>

namespace velmor::ui::kit {

// Counts the bytes that are not continuation bytes (10xxxxxx), so a UTF-8 character counts once,
// by its lead byte: "é" is two bytes and gives 1.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

namespace {

// Enough for the edits of one update; a widget further behind gets the whole text.
constexpr std::size_t kept_edits = 16;

TextSelection clamped(TextSelection s, std::string_view text) {
    const std::size_t n = char_count(text);
    return {std::min(s.anchor, n), std::min(s.head, n)};
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset of character `chars`, clamped to the end.
std::size_t byte_at(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    for (; i < text.size() && chars > 0; --chars) {
        ++i;
        while (i < text.size() && continuation(text[i])) ++i;
    }
    return i;
}

// Where a selection end at `at` goes when `edit` puts `added` characters in place of its range.
std::size_t moved(std::size_t at, const TextEdit& edit, std::size_t added) {
    // With [2, 5) replaced by one character, position 2 stays, 4 goes to 3 and 7 goes to 5. Text
    // inserted right at a caret leaves the caret before it.
    if (at <= edit.start) return at;
    if (at < edit.end) return edit.start + added;
    return at - (edit.end - edit.start) + added;
}

}  // namespace

TextEdit edit_between(std::string_view from, std::string_view to) {
    std::size_t prefix = 0;
    while (prefix < from.size() && prefix < to.size() && from[prefix] == to[prefix]) ++prefix;
    // Equal bytes can end in the middle of a character: "é" and "è" share their first byte.
    // Stepping back until neither text is inside a character keeps the edit on whole characters,
    // here replacing [0, 1).
    auto inside = [](std::string_view text, std::size_t at) { return at < text.size() && continuation(text[at]); };
    while (prefix > 0 && (inside(from, prefix) || inside(to, prefix))) --prefix;
    std::size_t suffix = 0;
    // The suffix may use only what the prefix left of the shorter text, or the two would overlap:
    // "aa" to "aaa" has prefix 2 and room 0, which gives an insertion of "a" at 2.
    const std::size_t room = std::min(from.size(), to.size()) - prefix;
    while (suffix < room && from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix]) ++suffix;
    while (suffix > 0 && continuation(from[from.size() - suffix])) --suffix;
    const std::size_t start = char_count(from.substr(0, prefix));
    return {start, start + char_count(from.substr(prefix, from.size() - prefix - suffix)),
            std::string(to.substr(prefix, to.size() - prefix - suffix))};
}

// The result points into state.edits, so use it before the next edit or set_text. It is also empty
// when the widget is up to date.
std::vector<const TextEdit*> edits_since(const InputState& state, std::uint64_t revision) {
    std::vector<const TextEdit*> out;
    // The edits help only as an unbroken run up to the current revision. With edits 5 to 20 kept,
    // a widget at 4 gets all sixteen, while one at 3 lacks edit 4 and gets none.
    if (state.edits.empty() || state.edits.back().first != state.revision || state.edits.front().first > revision + 1)
        return out;
    for (const auto& [made, edit] : state.edits)
        if (made > revision) out.push_back(&edit);
    return out;
}

TextInput::TextInput(Context<TextInput>& cx, std::string placeholder) : state_(std::make_shared<InputState>()) {
    state_->placeholder = std::move(placeholder);
    // The callbacks live in the state that this entity owns, so a strong handle in them would form
    // a cycle and keep the entity alive.
    auto self = cx.weak_entity();
    state_->edited = [self](std::string text) {
        self.update([&](TextInput& input, Context<TextInput>& cx) { input.edited(std::move(text), cx); });
    };
    state_->selected = [self](TextSelection s) {
        self.update([&](TextInput& input, Context<TextInput>& cx) { input.selected(s, cx); });
    };
    state_->submitted = [self](bool ctrl) {
        self.update([&](TextInput& input, Context<TextInput>& cx) { input.submitted(cx, ctrl); });
    };
    state_->focus_changed = [self](bool focused) {
        self.update([&](TextInput& input, Context<TextInput>& cx) { input.focus_changed(focused, cx); });
    };
}

InputEvent TextInput::event(InputEvent::Kind kind) const {
    InputEvent e;
    e.kind = kind;
    e.text = state_->text;
    e.selection = state_->selection;
    return e;
}

void TextInput::set_text(std::string text, Context<TextInput>& cx) {
    if (text == state_->text) return;
    state_->text = std::move(text);
    state_->edits.clear();
    ++state_->revision;
    ++state_->selection_revision;
    state_->selection = TextSelection::caret(char_count(state_->text));
    cx.emit(event(InputEvent::Kind::changed));
    cx.notify();
}

void TextInput::edit(TextEdit edit, Context<TextInput>& cx) {
    std::string& text = state_->text;
    const std::size_t length = char_count(text);
    // The end is limited first and the start by it, so start <= end <= length holds: with 5
    // characters, [7, 9) becomes [5, 5), an append.
    edit.end = std::min(edit.end, length);
    edit.start = std::min(edit.start, edit.end);
    const std::size_t from = byte_at(text, edit.start);
    const std::size_t to = from + byte_at(std::string_view(text).substr(from), edit.end - edit.start);
    if (std::string_view(text).substr(from, to - from) == edit.text) return;
    text.replace(from, to - from, edit.text);
    // The edit is moved into the list below, so the length of its text and the new selection have
    // to be worked out first.
    const std::size_t added = char_count(edit.text);
    auto& sel = state_->selection;
    sel = {moved(sel.anchor, edit, added), moved(sel.head, edit, added)};
    state_->edits.emplace_back(++state_->revision, std::move(edit));
    if (state_->edits.size() > kept_edits) state_->edits.pop_front();
    ++state_->selection_revision;
    cx.emit(event(InputEvent::Kind::changed));
    cx.notify();
}

void TextInput::set_selection(TextSelection selection, Context<TextInput>& cx) {
    state_->selection = clamped(selection, state_->text);
    ++state_->selection_revision;
    cx.notify();
}

void TextInput::focus(Context<TextInput>& cx) {
    ++state_->focus_requests;
    cx.notify();
}

void TextInput::apply(EditorUpdate update, Context<TextInput>& cx) {
    // The order matters: set_text puts the caret at the end and edit shifts it, so a selection set
    // earlier would be lost or moved.
    if (update.text) set_text(std::move(*update.text), cx);
    if (update.edit) edit(std::move(*update.edit), cx);
    if (update.selection) set_selection(*update.selection, cx);
    if (update.focus) focus(cx);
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

void TextInput::set_purpose(InputPurpose purpose, Context<TextInput>& cx) {
    if (purpose == state_->purpose) return;
    state_->purpose = purpose;
    cx.notify();
}

void TextInput::edited(std::string text, Context<TextInput>& cx) {
    if (text == state_->text) return;
    state_->text = std::move(text);
    // The widget already has this text, so no revision is raised. The stored selection may lie
    // past the end of a shorter text and is cut back.
    state_->selection = clamped(state_->selection, state_->text);
    cx.emit(event(InputEvent::Kind::changed));
    cx.notify();
}

// The widget owns the selection while the user moves it: nothing is written back, so no render.
void TextInput::selected(TextSelection selection, Context<TextInput>&) {
    state_->selection = clamped(selection, state_->text);
}

void TextInput::submitted(Context<TextInput>& cx, bool ctrl) {
    InputEvent e = event(InputEvent::Kind::submitted);
    e.ctrl = ctrl;
    cx.emit(std::move(e));
}

void TextInput::focus_changed(bool focused, Context<TextInput>& cx) {
    if (focused == state_->focused) return;
    state_->focused = focused;
    cx.emit(event(focused ? InputEvent::Kind::focus_gained : InputEvent::Kind::focus_lost));
}

namespace {

Element input_element(ElementKind kind, const Entity<TextInput>& input) {
    Element el(kind);
    const auto& state = input.read().state();
    // Text set by the view re-renders the windows that show the input; a focus the view asked
    // for is given by the window that renders the input next.
    if (App::exists())
        if (Window* window = App::current().current_window()) {
            note_rendered(*window, input.entity_id());
            // Comparing counters lets several requests before one render give the focus once, and
            // marking them served keeps later renders from taking it again.
            if (state->focus_served != state->focus_requests) {
                state->focus_served = state->focus_requests;
                focus_in(window, state->focus);
            }
        }
    el.extras_mut().input = state;
    el.track_focus(state->focus);
    return el;
}

}  // namespace

void set_input_text(const Entity<TextInput>& input, std::string text) {
    input.update([&](TextInput& in, Context<TextInput>& cx) { in.set_text(std::move(text), cx); });
}

Element text_input(const Entity<TextInput>& input) { return input_element(ElementKind::input, input); }
Element text_area(const Entity<TextInput>& input) { return input_element(ElementKind::text_area, input); }

}  // namespace velmor::ui::kit
