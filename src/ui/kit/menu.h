#pragma once
// Menus as values: built by a view when a menu opens, shown by the kit as a popover (with
// icons beside labels, which GTK's own popover menus hide), and read directly by tests.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/keys.h"

namespace velmor::ui::kit {

class Window;
struct Menu;

struct MenuItem {
    enum class Kind : unsigned char { item, separator, page };
    Kind kind = Kind::item;
    std::string id;  // element id of the entry ("move-to-3"); may be empty
    std::string label;
    std::string icon;  // asset path, may be empty
    bool checked = false;
    bool disabled = false;
    bool destructive = false;
    std::function<void(Window&)> on_select;
    AnyAction action;  // dispatched when there is no on_select
    std::shared_ptr<const Menu> page;  // for Kind::page: a nested page with a back row
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;

    Menu& item(std::string id, std::string label, std::function<void(Window&)> on_select, std::string icon = {});
    Menu& action_item(std::string label, AnyAction action, std::string icon = {});
    Menu& check_item(std::string id, std::string label, bool checked, std::function<void(Window&)> on_select);
    Menu& separator();
    Menu& page(std::string id, std::string label, Menu page, std::string icon = {});
    // The last entry added, to set its remaining flags (disabled, destructive).
    MenuItem& last() { return items.back(); }

    const MenuItem* find(std::string_view id) const;
};

using MenuBuilder = std::function<Menu(Window&)>;

}  // namespace velmor::ui::kit
