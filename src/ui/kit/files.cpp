/*
 * Asks the user for files through whichever picker the app holds, and gives the answer to a
 * callback. pick_files finds the picker in the app's globals, where set_file_picker put it. The
 * GTK picker shows a modal chooser that carries the callback until its "response" signal, then
 * turns the chosen files into local paths.
 */
#include "ui/kit/files.h"

#include <gtk/gtk.h>

#include "ui/kit/native.h"

namespace velmor::ui::kit {

namespace {

// Its type is the key under which the app's globals hold the picker.
struct PickerSlot {
    std::shared_ptr<FilePicker> picker;
};

// GTK 4.8's native chooser: the portal's dialog where one runs, GTK's own dialog elsewhere.
class GtkFilePicker final : public FilePicker {
public:
    void pick(Window& window, const FilePickRequest& request, std::function<void(PickedFiles)> done) override {
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), native_window(window),
                                        GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        auto* answer = new std::function<void(PickedFiles)>(std::move(done));
        // The chooser owns the callback from here on and deletes it when it is finalized itself.
        g_object_set_data_full(G_OBJECT(chooser), "velmor-kit-picked", answer,
                               [](gpointer p) { delete static_cast<std::function<void(PickedFiles)>*>(p); });
        // The chooser keeps itself until it answered.
        g_signal_connect(chooser, "response", G_CALLBACK(on_response), nullptr);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

private:
    static void on_response(GtkNativeDialog* dialog, int response, gpointer) {
        auto* answer =
            static_cast<std::function<void(PickedFiles)>*>(g_object_get_data(G_OBJECT(dialog), "velmor-kit-picked"));
        // Any response but accept leaves this empty list, so cancelling is a result without paths
        // and not an error.
        PickedFiles picked = std::vector<std::filesystem::path>{};
        if (response == GTK_RESPONSE_ACCEPT) picked = chosen_paths(GTK_FILE_CHOOSER(dialog));
        // Moved out first: the unref below drops the reference held since pick, and with the
        // chooser goes its stored function.
        auto done = answer ? std::move(*answer) : nullptr;
        gtk_native_dialog_destroy(dialog);
        g_object_unref(dialog);
        if (done) run_guarded([&] { done(std::move(picked)); });
    }

    static PickedFiles chosen_paths(GtkFileChooser* chooser) {
        GListModel* files = gtk_file_chooser_get_files(chooser);
        std::vector<std::filesystem::path> paths;
        bool remote = false;
        for (guint i = 0, n = g_list_model_get_n_items(files); i < n; ++i) {
            // The list model hands out a new reference for each item, released at the end of the
            // round.
            auto* file = G_FILE(g_list_model_get_item(files, i));
            if (char* path = g_file_get_path(file)) {
                paths.emplace_back(path);
                g_free(path);
            } else {
                remote = true;
            }
            g_object_unref(file);
        }
        g_object_unref(files);
        // Two local files and a remote one give the two paths; remote files alone give the error.
        if (paths.empty() && remote) return std::unexpected("the chosen files are not local files");
        return paths;
    }
};

}  // namespace

void set_file_picker(App& app, std::shared_ptr<FilePicker> picker) {
    app.global<PickerSlot>().picker = std::move(picker);
}

void pick_files(Window& window, const FilePickRequest& request, std::function<void(PickedFiles)> done) {
    auto* slot = window.app().find_global<PickerSlot>();
    if (!slot || !slot->picker) {
        // Posted rather than called at once, so that the caller gets the answer after pick_files
        // has returned, as with a real picker.
        window.app().executor().post([done = std::move(done)] { done(std::unexpected("no file picker")); });
        return;
    }
    // A reference of its own keeps the picker alive during the call, even if the slot is given
    // another one meanwhile.
    auto picker = slot->picker;
    picker->pick(window, request, std::move(done));
}

std::shared_ptr<FilePicker> native_file_picker() { return std::make_shared<GtkFilePicker>(); }

}  // namespace velmor::ui::kit
