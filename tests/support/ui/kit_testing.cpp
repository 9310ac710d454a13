/*
 * Finds elements in a built tree by id, reads their text and style, and plays user gestures on
 * them without a display. A lookup is a depth-first search; the gesture helpers that pass an event
 * outwards take the path it leaves and walk it backwards, from the target to the root, until an
 * element has what the gesture needs. Handlers are copied out of the tree before they run.
 * Returned element pointers point into the searched tree, so they last no longer than it does.
 * Failed gestures report false, while get, list_items and a malformed key sequence also record a
 * test failure.
 */
#include "support/ui/kit_testing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/kit/files.h"
#include "ui/kit/input.h"
#include "ui/kit/rich_text.h"
#include "ui/kit/uniform_list.h"

namespace velmor::ui::kit::test {

namespace {

// The path doubles as the stack of the depth-first search: each element is pushed on entry and
// popped only when its whole subtree fails, so a match leaves exactly the chain from the root to
// it. With duplicate ids the first in document order wins.
bool find_path(const Element& el, std::string_view id, std::vector<const Element*>& path) {
    path.push_back(&el);
    // The empty check keeps elements without an id from matching a search for an empty string.
    if (!el.element_id().empty() && el.element_id().text() == id) return true;
    for (const auto& c : el.children())
        if (find_path(c, id, path)) return true;
    path.pop_back();
    return false;
}

void collect_texts(const Element& el, std::vector<std::string>& out) {
    if ((el.kind() == ElementKind::text || el.kind() == ElementKind::button || el.kind() == ElementKind::checkbox) &&
        !el.text().empty())
        out.push_back(el.text());
    // An editor's text is read from its live state, not from the element. An empty editor still
    // adds an empty entry, whereas empty labels above are left out.
    if (el.kind() == ElementKind::input || el.kind() == ElementKind::text_area)
        if (el.extras() && el.extras()->input) out.push_back(el.extras()->input->text);
    if (el.kind() == ElementKind::rich_text && el.extras() && el.extras()->rich)
        out.push_back(el.extras()->rich->plain_text());
    for (const auto& c : el.children()) collect_texts(c, out);
}

void dump_into(const Element& el, int depth, std::string& out) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += kind_name(el.kind());
    if (!el.element_id().empty()) out += "#" + el.element_id().text();
    if (!el.text().empty()) out += " \"" + el.text() + "\"";
    out += '\n';
    for (const auto& c : el.children()) dump_into(c, depth + 1, out);
}

// Passes null through, so that one check covers both a missing element and one without extras.
const ElementExtras* extras_of(const Element* el) { return el ? el->extras() : nullptr; }

// Has static lifetime because get returns a reference to it after a failed lookup.
Element empty_element;

// Hands `payload` to the innermost element around `target` that takes its type.
bool deliver_drop(Window& window, std::string_view target, const DragPayload& payload) {
    // An absent target gives an empty path, so the loop does not run and the drop is refused.
    auto target_path = path_to(window.tree(), target);
    for (auto it = target_path.rbegin(); it != target_path.rend(); ++it) {
        if (!(*it)->extras()) continue;
        for (const auto& drop : (*it)->extras()->drops)
            if (drop.type == payload.type) {
                // The copy keeps the callable alive should the handler replace the tree that holds
                // the original.
                auto handler = drop.on_drop;
                App::WindowScope scope(window.app(), &window);
                handler(payload, window);
                return true;
            }
    }
    return false;
}

}  // namespace

const Element* find(const Element& tree, std::string_view id) { return find_element(tree, id); }
const Element* find(const Window& window, std::string_view id) { return find_element(window.tree(), id); }

const Element& get(const Element& tree, std::string_view id) {
    if (const Element* el = find(tree, id)) return *el;
    // The failure is not fatal: the test goes on with the empty element, and the message carries
    // the whole tree.
    ADD_FAILURE() << "no element \"" << id << "\" in\n" << dump(tree);
    return empty_element;
}

std::vector<const Element*> path_to(const Element& tree, std::string_view id) {
    std::vector<const Element*> path;
    if (!find_path(tree, id, path)) path.clear();
    return path;
}

std::vector<std::string> texts(const Element& element) {
    std::vector<std::string> out;
    collect_texts(element, out);
    return out;
}

std::string text(const Element& element) {
    std::string out;
    for (const auto& t : texts(element)) out += t;
    return out;
}

std::string text(const Element& tree, std::string_view id) { return text(get(tree, id)); }

std::string text(const Element& tree, std::string_view id, std::size_t child) {
    const Element& el = get(tree, id);
    if (child >= el.children().size()) {
        ADD_FAILURE() << "element \"" << id << "\" has no child " << child;
        return {};
    }
    return text(el.children()[child]);
}

// The needle must lie within one leaf: with leaves "ab" and "cd", "bc" is not found here, although
// the joined text contains it.
bool contains_text(const Element& tree, std::string_view needle) {
    for (const auto& t : texts(tree))
        if (t.find(needle) != std::string::npos) return true;
    return false;
}

TextStyle text_style(const Element& tree, std::string_view id) {
    TextStyle out;
    // The fold runs from the root down, so each element's own settings are laid over what its
    // ancestors gave.
    for (const Element* el : path_to(tree, id)) out = out.under(el->style().text);
    return out;
}

bool click(Window& window, const Element& tree, std::string_view id, Click c) {
    auto path = path_to(tree, id);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const auto* ex = (*it)->extras();
        // A disabled or busy button swallows the click instead of passing it on: a label inside
        // such a button in a clickable row returns false and the row's listener does not run.
        // Other kinds of element are not held back by these flags.
        if (ex && (ex->disabled || ex->busy) && (*it)->kind() == ElementKind::button) return false;
        if (ex && ex->on_click) {
            auto handler = ex->on_click;
            App::WindowScope scope(window.app(), &window);
            handler(c, window);
            return true;
        }
    }
    return false;
}

bool click(Window& window, std::string_view id, Click c) { return click(window, window.tree(), id, c); }

bool click(const Element& tree, std::string_view id, Click c) {
    auto window = std::make_shared<Window>(App::current(), 0, WindowOptions{});
    return click(*window, tree, id, c);
}

// Unlike click, this does not stop at the first listener: every listener for the button runs, from
// the target out to the root, and disabled or busy elements are not skipped.
bool mouse_down(Window& window, const Element& tree, std::string_view id, MouseButton button, Click at) {
    auto path = path_to(tree, id);
    bool ran = false;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const auto* ex = (*it)->extras();
        if (!ex) continue;
        for (const auto& [b, handler] : ex->on_mouse_down)
            if (b == button) {
                auto h = handler;
                App::WindowScope scope(window.app(), &window);
                h(MouseDown{button, at.modifiers, at.count, at.position}, window);
                ran = true;
            }
    }
    return ran;
}

bool mouse_down(Window& window, std::string_view id, MouseButton button, Click at) {
    return mouse_down(window, window.tree(), id, button, at);
}

bool hover(Window& window, std::string_view id, bool inside) {
    // Only the element itself is asked; hovering is not passed to ancestors.
    const auto* ex = extras_of(find(window, id));
    if (!ex || !ex->on_hover) return false;
    auto handler = ex->on_hover;
    handler(Hover{inside}, window);
    return true;
}

bool toggle(Window& window, std::string_view id) {
    const Element* el = find(window, id);
    const auto* ex = extras_of(el);
    if (!ex) return false;
    if (ex->on_toggle) {
        auto handler = ex->on_toggle;
        // The handler gets the opposite of the state shown, so a checked box reports false. The
        // element itself is not changed here; a new state shows once the view renders it.
        handler(!ex->checked, window);
        return true;
    }
    // Without a toggle listener the gesture counts as a plain click, which may reach an ancestor.
    return click(window, id);
}

namespace {

// Runs `f(state)` for the editor with the id, as its widget would report.
template <class F>
bool report(Window& window, std::string_view id, F&& f) {
    const auto* ex = extras_of(find(window, id));
    if (!ex || !ex->input) return false;
    auto state = ex->input;
    App::WindowScope scope(window.app(), &window);
    // True means that the report reached the editor's state, not that a listener acted on it.
    f(*state);
    return true;
}

}  // namespace

bool type(Window& window, std::string_view id, std::string_view text) {
    return report(window, id, [&](InputState& s) { s.edited(std::string(text)); });
}

bool select(Window& window, std::string_view id, TextSelection selection) {
    return report(window, id, [&](InputState& s) { s.selected(selection); });
}

bool submit(Window& window, std::string_view id, bool ctrl) {
    return report(window, id, [&](InputState& s) { s.submitted(ctrl); });
}

bool focus_editor(Window& window, std::string_view id, bool focused) {
    return report(window, id, [&](InputState& s) { s.focus_changed(focused); });
}

bool click_link(Window& window, std::string_view id, std::string_view link_text) {
    const auto* ex = extras_of(find(window, id));
    if (!ex || !ex->rich || !ex->on_link) return false;
    // A span's link is an index into the links list, so with two links only 0 and 1 are accepted.
    // The text must equal a whole span, not part of one.
    for (const auto& span : ex->rich->spans)
        if (span.link && span.text == link_text && *span.link < ex->rich->links.size()) {
            auto handler = ex->on_link;
            App::WindowScope scope(window.app(), &window);
            handler(LinkClick{ex->rich->links[*span.link]}, window);
            return true;
        }
    return false;
}

std::optional<Menu> context_menu(Window& window, const Element& tree, std::string_view id) {
    auto path = path_to(tree, id);
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if ((*it)->extras() && (*it)->extras()->context_menu) {
            // The builder runs on each call, so the menu reflects the state at that moment;
            // nothing is opened or chosen.
            auto builder = (*it)->extras()->context_menu;
            return builder(window);
        }
    return std::nullopt;
}

std::optional<Menu> context_menu(Window& window, std::string_view id) {
    return context_menu(window, window.tree(), id);
}

// Only the source is looked up in source_tree; the target is always sought in the window's own
// tree. This lets a row built on its own be dragged onto the window.
bool drag_and_drop(Window& window, const Element& source_tree, std::string_view source, std::string_view target) {
    auto path = path_to(source_tree, source);
    const DragSource* drag = nullptr;
    // The nearest element with a drag source wins, so dragging a label inside a draggable row
    // drags the row.
    for (auto it = path.rbegin(); it != path.rend() && !drag; ++it)
        if ((*it)->extras() && (*it)->extras()->drag) drag = &*(*it)->extras()->drag;
    if (!drag) return false;
    return deliver_drop(window, target, drag->payload);
}

bool drop_files(Window& window, std::string_view target, std::vector<std::filesystem::path> paths) {
    // The payload's type is what a target is matched on, so only drops registered for DroppedFiles
    // take it.
    return deliver_drop(
        window, target,
        DragPayload{typeid(DroppedFiles), std::make_shared<const DroppedFiles>(DroppedFiles{std::move(paths)})});
}

bool drag_and_drop(Window& window, std::string_view source, std::string_view target) {
    return drag_and_drop(window, window.tree(), source, target);
}

std::optional<Element> drag_preview(Window& window, const Element& tree, std::string_view source) {
    auto path = path_to(tree, source);
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if ((*it)->extras() && (*it)->extras()->drag) {
            App::WindowScope scope(window.app(), &window);
            return (*it)->extras()->drag->preview(window);
        }
    return std::nullopt;
}

std::vector<Element> list_items(Window& window, std::string_view list_id, std::size_t begin, std::size_t end) {
    const auto* ex = extras_of(find(window, list_id));
    if (!ex || !ex->list) {
        ADD_FAILURE() << "no uniform list \"" << list_id << "\"";
        return {};
    }
    auto list = ex->list;
    // The range is clamped to the list: with 10 items, asking for 8 to 20 builds 8 and 9, and
    // asking from 12 returns nothing without calling the builder.
    end = std::min(end, list->count);
    if (begin >= end) return {};
    App::WindowScope scope(window.app(), &window);
    return list->build(begin, end, window);
}

const ScrollState* scroll_state(const Window& window, std::string_view id) {
    const auto* ex = extras_of(find(window, id));
    return ex ? ex->scroll.get() : nullptr;
}

bool scroll(Window& window, std::string_view id, float offset) {
    const auto* ex = extras_of(find(window, id));
    if (!ex || !ex->scroll) return false;
    // Negative offsets become 0, but there is no upper limit, since the content's height is not
    // consulted.
    ex->scroll->offset = std::max(0.0f, offset);
    ex->scroll->offset_pending = false;
    return true;
}

std::vector<Element> visible_items(Window& window, std::string_view list_id, float viewport) {
    const auto* ex = extras_of(find(window, list_id));
    if (!ex || !ex->list) {
        ADD_FAILURE() << "no uniform list \"" << list_id << "\"";
        return {};
    }
    auto list = ex->list;
    // The order matters: the viewport is stored before a pending scroll is applied, and the range
    // is computed last, from the offset that leaves. Both changes stay in the list's scroll state
    // after the call.
    list->scroll->viewport = viewport;
    apply_pending_scroll(*list->scroll, list->item_height, list->count);
    auto range = visible_range(list->scroll->offset, viewport, list->item_height, list->count);
    return list_items(window, list_id, range.begin, range.end);
}

bool keys(Window& window, std::string_view sequence) {
    // The whole sequence is parsed first, so a malformed one sends no keystroke at all.
    auto parsed = parse_key_sequence(sequence);
    if (!parsed) {
        ADD_FAILURE() << parsed.error();
        return false;
    }
    bool used = true;
    // The dispatch stands left of the && so that it runs even after an unused keystroke: for "g
    // i", an unused g still lets i through, and the result is false.
    for (const auto& k : *parsed) used = window.dispatch_keystroke(k) && used;
    return used;
}

std::string dump(const Element& tree) {
    std::string out;
    dump_into(tree, 0, out);
    return out;
}

}  // namespace velmor::ui::kit::test
