/*
 * Builds the elements of a view's tree and copies whole trees. Each factory fixes the kind, then
 * fills the element's own text (labels, an image's path) or its extras, which are allocated on
 * first use (icon paths, checked state, native widgets). The result is returned by value, so
 * callers go on chaining setters and can override the defaults set here.
 */
#include "ui/kit/element.h"

#include <atomic>

namespace velmor::ui::kit {

std::string ElementId::text() const {
    // Tests whether an index is present, not its value: index 0 still gives "row-0".
    if (!index) return name;
    return name + "-" + std::to_string(*index);
}

std::string_view kind_name(ElementKind kind) {
    switch (kind) {
    case ElementKind::div: return "div";
    case ElementKind::text: return "text";
    case ElementKind::icon: return "icon";
    case ElementKind::image: return "image";
    case ElementKind::checkbox: return "checkbox";
    case ElementKind::button: return "button";
    case ElementKind::input: return "input";
    case ElementKind::text_area: return "text_area";
    case ElementKind::list: return "list";
    case ElementKind::native: return "native";
    case ElementKind::rich_text: return "rich_text";
    case ElementKind::web_view: return "web_view";
    }
    return "?";
}

FocusHandle::FocusHandle() {
    // Shared by all handles and atomic, so no two constructions get the same id; copies keep the
    // id and compare equal.
    static std::atomic<std::uint64_t> next{1};
    id_ = next++;
}

Element Element::clone() const {
    Element out(kind_);
    out.id_ = id_;
    out.style_ = style_;
    out.text_ = text_;
    // Copies handlers and values, but what the extras hold by shared pointer (input, scroll, list,
    // native widget) stays common to both trees.
    if (extras_) out.extras_ = std::make_unique<ElementExtras>(*extras_);
    out.children_.reserve(children_.size());
    for (const auto& c : children_) out.children_.push_back(c.clone());
    return out;
}

// Qualified because plain `text` here would name the member function.
void Element::add_text_child(std::string_view t) { children_.push_back(kit::text(t)); }

void Element::append_children(std::vector<Element> cs) {
    if (children_.empty()) {
        children_ = std::move(cs);
        return;
    }
    children_.reserve(children_.size() + cs.size());
    for (auto& c : cs) children_.push_back(std::move(c));
}

Element div() { return Element(ElementKind::div); }

// Neither grows nor shrinks, so a crowded column cannot squeeze the strip.
Element toast_strip() { return div().toast_area().flex_none().h_px(72); }

Element text(std::string_view text) {
    Element el(ElementKind::text);
    el.set_text(std::string(text));
    return el;
}

Element styled_text(std::string_view text, std::vector<Highlight> highlights) {
    auto el = kit::text(text);
    for (auto& h : highlights) {
        // The end is clamped first because the start is then clamped to it: in a 5-byte text,
        // 3..20 becomes 3..5 and 7..9 becomes the empty 5..5.
        h.end = std::min(h.end, text.size());
        h.start = std::min(h.start, h.end);
    }
    el.highlights(std::move(highlights));
    return el;
}

std::string icon_path(std::string_view name) {
    // A slash or an ".svg" ending marks a path.
    if (name.find('/') != std::string_view::npos || name.ends_with(".svg")) return std::string(name);
    return "icons/" + std::string(name) + ".svg";
}

Element icon(std::string_view name) {
    Element el(ElementKind::icon);
    el.icon(icon_path(name)).size_px(16).flex_none();
    return el;
}

Element image(std::string_view path) {
    Element el(ElementKind::image);
    el.set_text(std::string(path));
    return el;
}

Element checkbox(std::string id, bool checked) {
    Element el(ElementKind::checkbox);
    el.id(std::move(id)).checked(checked);
    return el;
}

Element button(std::string id, std::string_view label) {
    Element el(ElementKind::button);
    el.id(std::move(id)).set_text(std::string(label));
    return el;
}

Element icon_button(std::string id, std::string_view icon_name) {
    Element el(ElementKind::button);
    el.id(std::move(id)).icon(icon_path(icon_name));
    return el;
}

Element native_widget(std::shared_ptr<NativeWidget> widget) {
    Element el(ElementKind::native);
    el.extras_mut().native = std::move(widget);
    return el;
}

Element context_menu(Element element, MenuBuilder builder) {
    element.context_menu(std::move(builder));
    return element;
}

}  // namespace velmor::ui::kit
