// Files from the system under Xvfb: the GTK file chooser driven by keys, and files dragged
// onto an element as a GdkFileList through the X server's drag protocol.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/ui/mounted_view.h"
#include "support/ui/x_events.h"
#include "ui/kit/files.h"

namespace velmor::ui::kit {
namespace {

using ::velmor::test::pump_until;
using Paths = std::vector<std::filesystem::path>;

// Stands in for an app view that takes files: its element fills the window, and the drop handler
// stores the paths in `dropped` for the test to read. The handler holds a weak handle, so it does
// not own the view.
struct DropZone {
    Paths dropped;
    Element render(Window&, Context<DropZone>& cx) {
        return div()
            .id("zone")
            .size_full()
            .bg(cx.theme().background)
            .child("Drop files here")
            .on_drop<DroppedFiles>([self = cx.weak_entity()](const DroppedFiles& files, Window&) {
                self.update([&](DropZone& z, auto&) { z.dropped = files.paths; });
            });
    }
};

class FilesOnX : public ::velmor::test::MountedView<DropZone> {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder, which TearDown deletes whole.
        folder = std::filesystem::temp_directory_path() / ("velmor-files-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        for (const char* name : {"report.pdf", "photo.jpg"}) std::ofstream(folder / name) << name;
    }
    void TearDown() override {
        MountedView::TearDown();
        std::filesystem::remove_all(folder);
    }
    bool ready() {
        WindowOptions options;
        options.width = 480;
        options.height = 320;
        return mount([](auto&) { return DropZone{}; }, options) && ::velmor::test::x::available() && frames();
    }
    static GtkWindow* file_chooser_window() {
        GListModel* tops = gtk_window_get_toplevels();
        GtkWindow* found = nullptr;
        for (guint i = 0, n = g_list_model_get_n_items(tops); i < n && !found; ++i) {
            auto* w = GTK_WINDOW(g_list_model_get_item(tops, i));
            if (GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_mapped(GTK_WIDGET(w))) found = w;
            // The list model hands out a new reference per item, released here. The pointer in
            // `found` outlives that because GTK keeps its own reference to a toplevel until it is
            // destroyed.
            g_object_unref(w);
        }
        return found;
    }
    // Opens the chooser and plays `keys` into it. The outer optional is empty when the dialog did
    // not appear, did not take the focus or gave no answer in time; otherwise it holds what the
    // callback received, an error or a list of paths.
    std::optional<PickedFiles> pick_by_keys(const std::vector<std::string>& keys, std::string_view typed) {
        std::optional<PickedFiles> answer;
        pick_files(*window, {}, [&](PickedFiles picked) { answer = std::move(picked); });
        if (!pump_until([&] { return file_chooser_window() != nullptr; })) return std::nullopt;
        GtkWidget* dialog = GTK_WIDGET(file_chooser_window());
        // X delivers keys to the window with the input focus, so the dialog must have drawn and
        // taken it before the first key.
        if (!::velmor::test::pump_frames(dialog) || !::velmor::test::x::focus_window(dialog)) return std::nullopt;
        // The last key closes the dialog: nothing waits for its frames after it.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ::velmor::test::x::key(keys[i]);
            if (i + 1 == keys.size()) break;
            ::velmor::test::pump_frames(dialog, 2);
            // Ctrl+L opens the chooser's location entry; the text follows only after the frames
            // pumped above, when there is an entry to receive it.
            if (keys[i] == "ctrl+l" && !typed.empty()) {
                ::velmor::test::x::type(typed);
                ::velmor::test::pump_frames(dialog, 2);
            }
        }
        pump_until([&] { return answer.has_value(); });
        return answer;
    }
    std::filesystem::path folder;
};

TEST_F(FilesOnX, TheFileChooserAnswersWithTheTypedPathAndWithNothingWhenCancelled) {
    if (!ready()) GTEST_SKIP() << "no display or xdotool";
    auto chosen = pick_by_keys({"ctrl+l", "Return"}, (folder / "report.pdf").string());
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(chosen->has_value()) << chosen->error();
    EXPECT_EQ(**chosen, Paths{folder / "report.pdf"});

    // Cancelling counts as an answer: it arrives as a value with an empty list, not as an error.
    auto cancelled = pick_by_keys({"Escape"}, "");
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(cancelled->has_value());
    EXPECT_TRUE((*cancelled)->empty());
}

// A file manager stand-in: a window whose label drags two files.
GtkWidget* file_source(const Paths& paths) {
    GtkWidget* top = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(top), 200, 120);
    GtkWidget* label = gtk_label_new("two files");
    gtk_widget_set_size_request(label, 200, 120);
    gtk_window_set_child(GTK_WINDOW(top), label);
    GSList* files = nullptr;
    // Prepending from the back keeps the caller's order: photo.jpg goes in first, then report.pdf
    // in front of it. The test compares the dropped paths in order.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it)
        files = g_slist_prepend(files, g_file_new_for_path(it->c_str()));
    GdkFileList* list = gdk_file_list_new_from_list(files);
    // The GdkFileList holds its own references and the provider copies the boxed value, so the
    // local list, the box and later `content` are released here. The drag source is not:
    // gtk_widget_add_controller takes it over.
    g_slist_free_full(files, g_object_unref);
    GdkContentProvider* content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
    g_boxed_free(GDK_TYPE_FILE_LIST, list);
    GtkDragSource* source = gtk_drag_source_new();
    gtk_drag_source_set_content(source, content);
    gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
    g_object_unref(content);
    gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
    gtk_window_present(GTK_WINDOW(top));
    return top;
}

TEST_F(FilesOnX, FilesDraggedFromAnotherProgramWindowArriveAsPaths) {
    if (!ready()) GTEST_SKIP() << "no display or xdotool";
    const Paths paths{folder / "report.pdf", folder / "photo.jpg"};
    GtkWidget* source = file_source(paths);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(source) && gtk_widget_get_width(source) > 0; }));
    ASSERT_TRUE(::velmor::test::pump_frames(source));
    GtkWidget* label = gtk_window_get_child(GTK_WINDOW(source));
    GtkWidget* zone = widget("zone");
    ASSERT_TRUE(zone);
    namespace x = ::velmor::test::x;
    // Source and target share this process, so its main loop has to run between pointer events for
    // both ends of the drag to answer. The event goes out before the frames, as the argument is
    // evaluated first.
    auto step = [&](bool sent) {
        ::velmor::test::pump_frames(source, 2);
        return sent;
    };
    ASSERT_TRUE(step(x::move_to(label)));
    ASSERT_TRUE(step(x::press()));
    // GTK begins a drag once the held pointer has moved beyond a threshold, hence the growing
    // steps on the label before the pointer leaves for the zone.
    for (int dx : {10, 20, 40}) ASSERT_TRUE(step(x::move_to(label, dx)));
    for (int dx : {-20, 0, 20}) ASSERT_TRUE(step(x::move_to(zone, dx)));
    ASSERT_TRUE(step(x::release()));
    EXPECT_TRUE(pump_until([&] { return !view.read().dropped.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(view.read().dropped, paths);
    gtk_window_destroy(GTK_WINDOW(source));
}

}  // namespace
}  // namespace velmor::ui::kit
