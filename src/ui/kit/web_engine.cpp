// The web engine loads with the first web view, or when it is started ahead: the program starts
// without mapping WebKitGTK and the many libraries it pulls in.
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "platform/dirs.h"
#include "proxy.h"
#include "ui/kit/executor.h"
#include "ui/kit/web_engine.h"
#include "ui/kit/web_view_native.h"

namespace velmor::ui::kit {
namespace {

const WebEngineHost host{&log::write,         &run_guarded,          &proxy::choose_proxy,
                         &dirs::local_folder, &content_filter_rules, &allows_navigation};

// The engine once loaded; the engine is never unloaded.
const WebEngine* loaded_engine = nullptr;

std::expected<const WebEngine*, std::string> load_engine() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("the program's folder is unknown (" + error.message() + ")");
    const std::filesystem::path file = program.parent_path() / web_engine_file;
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return std::unexpected(std::string("its module did not load: ") + dlerror());
    auto open = reinterpret_cast<WebEngineOpen>(dlsym(module, web_engine_open_symbol));
    if (!open) return std::unexpected(std::string("its module has no entry: ") + dlerror());
    return open(&host);
}

// Loaded on first use; a failure stays the answer for the process's lifetime.
const std::expected<const WebEngine*, std::string>& engine() {
    static const std::expected<const WebEngine*, std::string> engine = [] {
        auto e = load_engine();
        if (e) loaded_engine = *e;
        return e;
    }();
    return engine;
}

}  // namespace

std::expected<std::unique_ptr<WebViewPort>, std::string> make_webkit_port(
    std::shared_ptr<const WebViewSettings> settings) {
    const auto& e = engine();
    if (!e) return std::unexpected(e.error());
    return (*e)->make_port(std::move(settings));
}

void start_webkit_ahead() {
    if (const auto& e = engine()) (*e)->start_ahead();
}

GtkWidget* web_view_widget(const WebView& view) {
    return loaded_engine ? loaded_engine->widget_of(view.port()) : nullptr;
}

}  // namespace velmor::ui::kit
