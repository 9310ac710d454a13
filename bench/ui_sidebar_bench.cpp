// Folders in a large mailbox: the path labels of 2,000 nested folders.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "model.h"
#include "ui/workspace/accounts.h"

namespace {

using velmor::model::Folder;
using velmor::model::FolderRole;

// 2,000 folders: the six role folders, then custom ones four levels deep in tree order.
std::vector<Folder> many_folders() {
    std::vector<Folder> folders;
    const FolderRole roles[] = {FolderRole::Inbox, FolderRole::Drafts, FolderRole::Sent,
                                FolderRole::Archive, FolderRole::Junk, FolderRole::Trash};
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

}  // namespace
