#pragma once
// Files from the system: the file picker behind a small interface (the GTK one in the program,
// a stub in tests), and the payload of files dragged from the system onto an element.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/window.h"

namespace velmor::ui::kit {

// Files dragged from the file manager: accepted with `on_drop<DroppedFiles>`.
struct DroppedFiles {
    std::vector<std::filesystem::path> paths;
};

// Files only, never folders.
struct FilePickRequest {
    std::string title;  // empty for the picker's own
    bool multiple = true;
};

// The chosen paths in the picker's order (none when the user cancelled), or what went wrong.
using PickedFiles = std::expected<std::vector<std::filesystem::path>, std::string>;

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Opens the picker over `window`; `done` runs once, later, on the interface thread.
    virtual void pick(Window& window, const FilePickRequest& request, std::function<void(PickedFiles)> done) = 0;
};

void set_file_picker(App& app, std::shared_ptr<FilePicker> picker);
// Asks the app's picker; without one the answer is an error.
void pick_files(Window& window, const FilePickRequest& request, std::function<void(PickedFiles)> done);

// Picks files over the view's window and, when some were chosen, runs
// `apply(T&, std::vector<std::filesystem::path>, Context<T>&)` on the view in that window. A
// cancelled or failed pick, or a view or window gone by then, does nothing.
template <class T, class F>
void pick_files_then(Context<T>& cx, const FilePickRequest& request, F apply) {
    Window* window = cx.window();
    if (!window) return;
    pick_files(
        *window, request,
        [self = cx.weak_entity(), handle = cx.window_handle(), apply = std::move(apply)](PickedFiles picked) mutable {
            auto shown = handle.lock();
            if (!picked || picked->empty() || !shown) return;
            self.update_in(shown.get(), [&](T& view, Context<T>& cx) { apply(view, std::move(*picked), cx); });
        });
}

}  // namespace velmor::ui::kit
