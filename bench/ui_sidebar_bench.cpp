// Folders in a large mailbox: the path labels of 2,000 nested folders, and the sidebar of a
// workspace that lists them (headless: the element tree only).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "model.h"
#include "support/fake_jmap.h"
#include "ui/kit/executor.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"
#include "ui/workspace/folder_names.h"

namespace {

using velmor::model::Folder;
using velmor::model::FolderRole;

// 2,000 folders: the six role folders, then custom ones four levels deep in tree order.
std::vector<Folder> many_folders() {
    std::vector<Folder> folders;
    const FolderRole roles[] = {FolderRole::Inbox,   FolderRole::Drafts, FolderRole::Sent,
                                FolderRole::Archive, FolderRole::Junk,   FolderRole::Trash};
    for (auto role : roles) {
        Folder f;
        f.id = fmt::format("role-{}", static_cast<int>(role));
        f.name = "server name";
        f.role = role;
        f.unread_threads = 3;
        folders.push_back(std::move(f));
    }
    for (std::size_t i = folders.size(); i < 2000; ++i) {
        Folder f;
        f.id = fmt::format("f{}", i);
        f.name = fmt::format("Folder {}", i);
        f.depth = (i - 6) % 4;
        if (f.depth > 0) f.parent_id = folders.back().id;
        f.unread_threads = i % 7;
        folders.push_back(std::move(f));
    }
    return folders;
}

void BM_PathLabelsOf2000Folders(benchmark::State& state) {
    const auto folders = many_folders();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& folder : folders)
            bytes += velmor::ui::workspace::folder_path_label(folders, velmor::i18n::english_texts, folder).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PathLabelsOf2000Folders)->Unit(benchmark::kMillisecond);

// One render of the sidebar with the 2,000 folders, the Inbox shown.
void BM_SidebarOf2000Folders(benchmark::State& state) {
    namespace kit = velmor::ui::kit;
    velmor::test::FakeJmapServer server;  // the workspace's start-up loads are never applied here
    kit::ManualExecutor executor;
    kit::App app(executor);
    auto window = app.open_window({});
    kit::App::WindowScope scope(app, window.get());
    auto ws = app.make<velmor::ui::Workspace>([&](kit::Context<velmor::ui::Workspace>& cx) {
        return velmor::ui::Workspace(velmor::test::client_for(server), velmor::i18n::english_texts, cx);
    });
    ws.update([](velmor::ui::Workspace& w, auto&) {
        w.folders.list = many_folders();
        w.list.current_folder = w.folders.list.front().id;
    });
    for (auto _ : state) {
        auto tree = ws.update([&](velmor::ui::Workspace& w, kit::Context<velmor::ui::Workspace>& cx) {
            return w.render_sidebar(cx.theme(), *window, cx);
        });
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_SidebarOf2000Folders)->Unit(benchmark::kMillisecond);

}  // namespace
