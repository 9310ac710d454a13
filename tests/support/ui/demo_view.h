#pragma once
// A view that uses every kind of element of the kit, for the kit's own tests: a sidebar of
// folders (drop targets), a list column with a search input and a uniform list of 100,000 of
// the product's conversation rows, and a reader column with a Markdown body and its links,
// editors that log their events, text styles, small buttons in the three looks, the warning and
// notice colours, a wrapping row of chips, a scrolling column and its handle, a text area, a
// check box, buttons in their states, an image, a tooltip and a placeholder for the web view.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/input.h"
#include "ui/kit/rich_text.h"
#include "ui/kit/scroll.h"
#include "ui/kit/uniform_list.h"

namespace velmor::test::demo {

VELMOR_KIT_ACTION(demo, Next);
VELMOR_KIT_ACTION(demo, Prev);
VELMOR_KIT_ACTION(demo, Star);
VELMOR_KIT_ACTION(demo, GoTop);
VELMOR_KIT_ACTION(demo, Toast);

// The key bindings of the demo: "j", "k", "s" and "g t" in "DemoKeys", "ctrl-t" in "Demo".
std::vector<ui::kit::KeyBinding> bindings();

class DemoView {
public:
    static constexpr std::size_t row_count = 100000;
    static constexpr std::size_t scroll_lines = 12;

    explicit DemoView(ui::kit::Context<DemoView>& cx);

    ui::kit::Element render(ui::kit::Window& window, ui::kit::Context<DemoView>& cx);
    ui::kit::Element render_pieces(const ui::kit::Theme& theme, ui::kit::Context<DemoView>& cx);
    // Sender chips of many widths in a row that wraps.
    ui::kit::Element render_chips(const ui::kit::Theme& theme);
    // A short scrolling column whose handle the buttons move.
    ui::kit::Element render_scroll_box(const ui::kit::Theme& theme, ui::kit::Context<DemoView>& cx);
    ui::kit::Element render_row(std::size_t ix, const ui::kit::Theme& theme, ui::kit::Context<DemoView>& cx);
    ui::kit::Menu row_menu(ui::kit::Window& window, ui::kit::Context<DemoView>& cx);

    void open_row(std::size_t ix, ui::kit::Context<DemoView>& cx);
    void toggle_star(std::size_t ix, ui::kit::Context<DemoView>& cx);

    ui::kit::Entity<ui::kit::TextInput> search;
    ui::kit::Entity<ui::kit::TextInput> notes;
    ui::kit::Entity<ui::kit::TextInput> code;  // digits only, filtered on every change
    std::shared_ptr<const ui::kit::RichText> body;
    ui::kit::UniformListScrollHandle scroll;
    ui::kit::ScrollHandle box_scroll;
    ui::kit::FocusHandle list_focus;
    std::optional<std::size_t> open;
    std::optional<std::size_t> menu_row;
    std::set<std::size_t> starred;
    std::set<std::size_t> ticked;
    std::vector<std::string> log;  // what the listeners did, in order
    std::string query;
    bool busy = false;
    bool hovered = false;
    int renders = 0;
    ui::kit::Subscription search_events, notes_events, code_events;
};

// The subject of a demo row: the row's number in words of a small vocabulary.
std::string row_subject(std::size_t ix);

// The display markup of the demo's Markdown body.
extern const char* const body_markup;

}  // namespace velmor::test::demo
