/*
 * Builds a menu entry by entry: the adders fill a fresh MenuItem through one helper, append it and
 * return the menu, so that calls can be chained. A nested page is itself a menu held by the entry,
 * and the lookup walks down through such pages.
 */
#include "ui/kit/menu.h"

namespace velmor::ui::kit {

namespace {

MenuItem entry(MenuItem::Kind kind, std::string id, std::string label, std::string icon) {
    MenuItem item;
    item.kind = kind;
    item.id = std::move(id);
    item.label = std::move(label);
    item.icon = std::move(icon);
    return item;
}

}  // namespace

Menu& Menu::item(std::string id, std::string label, std::function<void(Window&)> on_select, std::string icon) {
    auto e = entry(MenuItem::Kind::item, std::move(id), std::move(label), std::move(icon));
    e.on_select = std::move(on_select);
    items.push_back(std::move(e));
    return *this;
}

Menu& Menu::action_item(std::string label, AnyAction action, std::string icon) {
    auto e = entry(MenuItem::Kind::item, {}, std::move(label), std::move(icon));
    e.action = action;
    items.push_back(std::move(e));
    return *this;
}

Menu& Menu::check_item(std::string id, std::string label, bool checked, std::function<void(Window&)> on_select) {
    auto e = entry(MenuItem::Kind::item, std::move(id), std::move(label), {});
    e.checked = checked;
    e.on_select = std::move(on_select);
    items.push_back(std::move(e));
    return *this;
}

Menu& Menu::separator() {
    items.push_back(entry(MenuItem::Kind::separator, {}, {}, {}));
    return *this;
}

Menu& Menu::page(std::string id, std::string label, Menu page, std::string icon) {
    auto e = entry(MenuItem::Kind::page, std::move(id), std::move(label), std::move(icon));
    // The finished page moves into a shared const menu, so copies of the entry share it.
    e.page = std::make_shared<const Menu>(std::move(page));
    items.push_back(std::move(e));
    return *this;
}

// Depth first and in order: an entry's own id is tested before the entries of its page, and the
// first match wins where ids repeat.
const MenuItem* Menu::find(std::string_view id) const {
    for (const auto& item : items) {
        if (!id.empty() && item.id == id) return &item;
        if (item.page)
            if (const auto* inner = item.page->find(id)) return inner;
    }
    return nullptr;
}

}  // namespace velmor::ui::kit
