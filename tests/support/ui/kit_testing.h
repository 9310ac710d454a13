#pragma once
// The headless test API: build a view's tree without a display, find elements by id, read
// their texts, styles and states, run listeners, dispatch actions and key sequences.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ui/fake_web_view.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/executor.h"
#include "ui/kit/input.h"
#include "ui/kit/scroll.h"
#include "ui/kit/window.h"

namespace velmor::ui::kit::test {

// An app on a manual executor: nothing runs until the test runs it, and time moves only by
// `advance`.
class TestApp {
public:
    // Its headless windows' web views are fakes (see support/ui/fake_web_view.h).
    TestApp() : app(executor) { install_fake_web_views(); }
    ManualExecutor executor;
    App app;

    // A headless window showing `root`, rendered once.
    template <class T>
    std::shared_ptr<Window> open(const Entity<T>& root, WindowOptions options = {}) {
        auto window = app.open_window(std::move(options));
        window->set_root(root);
        return window;
    }
    template <class T, class Build>
    Entity<T> make(Build&& build) {
        return app.make<T>(std::forward<Build>(build));
    }
    // Runs what is due now (re-renders included).
    void run_until_idle() { executor.run_until_idle(); }
    void advance(std::chrono::milliseconds by) { executor.advance(by); }
};

// Elements by widget name ("row-3"); nullptr when absent.
const Element* find(const Element& tree, std::string_view id);
const Element* find(const Window& window, std::string_view id);
// Like find, but a failed lookup is a test failure (an empty element is returned).
const Element& get(const Element& tree, std::string_view id);
// The elements from the root down to the element with the id (empty when absent).
std::vector<const Element*> path_to(const Element& tree, std::string_view id);

// All text inside an element, in order, joined without separators.
std::string text(const Element& element);
// The text of the element with the id, or of its n-th child.
std::string text(const Element& tree, std::string_view id);
std::string text(const Element& tree, std::string_view id, std::size_t child);
// The texts of the leaves inside an element, one entry per text leaf.
std::vector<std::string> texts(const Element& element);
bool contains_text(const Element& tree, std::string_view text);

// The text style in force at an element: its own over its ancestors'.
TextStyle text_style(const Element& tree, std::string_view id);

// Listeners. A click on an element without a click listener goes to the nearest ancestor
// that has one, as a pointer click would.
bool click(Window& window, std::string_view id, Click click = {});
bool click(Window& window, const Element& tree, std::string_view id, Click click = {});
// The same for a tree built outside any window (a row rendered on its own): the listener runs
// with a fresh headless window of the running app.
bool click(const Element& tree, std::string_view id, Click click = {});
bool mouse_down(Window& window, std::string_view id, MouseButton button, Click at = {});
bool mouse_down(Window& window, const Element& tree, std::string_view id, MouseButton button, Click at = {});
bool hover(Window& window, std::string_view id, bool inside);
bool toggle(Window& window, std::string_view id);
// An editor's reports, as its widget makes them: an edit (the whole new text), a selection
// moved by the user, Enter (with Ctrl or not), the focus coming in or going out.
bool type(Window& window, std::string_view id, std::string_view text);
bool select(Window& window, std::string_view id, TextSelection selection);
bool submit(Window& window, std::string_view id, bool ctrl = false);
bool focus_editor(Window& window, std::string_view id, bool focused);
// Clicks the first link of a rich text whose text is `link_text`, as a pointer would; true
// when the element's link handler ran.
bool click_link(Window& window, std::string_view id, std::string_view link_text);
// The context menu an element would open now.
std::optional<Menu> context_menu(Window& window, std::string_view id);
std::optional<Menu> context_menu(Window& window, const Element& tree, std::string_view id);
// Drags `source` onto `target`; true when the target took the payload.
bool drag_and_drop(Window& window, std::string_view source, std::string_view target);
bool drag_and_drop(Window& window, const Element& source_tree, std::string_view source, std::string_view target);
// Drops files from the system (the file manager) onto `target`; true when it took them.
bool drop_files(Window& window, std::string_view target, std::vector<std::filesystem::path> paths);
// The preview a drag of `source` shows.
std::optional<Element> drag_preview(Window& window, const Element& tree, std::string_view source);

// Builds the items [begin, end) of a uniform list.
std::vector<Element> list_items(Window& window, std::string_view list_id, std::size_t begin, std::size_t end);
// The items a list of viewport height `viewport` builds at its current scroll offset.
std::vector<Element> visible_items(Window& window, std::string_view list_id, float viewport);

// The scroll handle a scrolling element follows (nullptr when none), and a user's scrolling:
// the area moves to `offset` and its handle reads it from then on.
const ScrollState* scroll_state(const Window& window, std::string_view id);
bool scroll(Window& window, std::string_view id, float offset);

// Keys: "g i" is g, then i. Each keystroke goes through the window's key dispatch.
bool keys(Window& window, std::string_view sequence);

// A tree as indented lines ("div#row-3 …"), for failure messages.
std::string dump(const Element& tree);

}  // namespace velmor::ui::kit::test
