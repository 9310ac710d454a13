#pragma once
// Loading the conversation list: the query of the current view, its first page from scratch,
// the first page again merged into the loaded rows, the next page appended, their apply steps
// and the pure merges of a page into the rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "i18n.h"
#include "model.h"
#include "search.h"
#include "ui/kit/entity.h"
#include "ui/workspace/select.h"
#include "when.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::kit {
class Window;
}

namespace velmor::ui::workspace {

jobs::ListQuery build_list_query(const Workspace& ws);
// The query of a new workspace's first page: its Inbox with the split of the `split` setting's
// value `split_key`; none without an Inbox.
std::optional<jobs::ListQuery> start_inbox_query(const std::vector<model::Folder>& folders, std::string_view split_key);
// The first page of the current view, from scratch.
void load_list(Workspace& ws, kit::Context<Workspace>& cx);
// The first page again, merged into the loaded rows; deferred while anything is in flight.
void reload_list(Workspace& ws, kit::Context<Workspace>& cx);
// The next page, appended.
void load_more(Workspace& ws, kit::Context<Workspace>& cx);
void apply_list_loaded(Workspace& ws, jobs::PageResult page, bool split_changed, kit::Window& window,
                       kit::Context<Workspace>& cx);
void apply_list_reloaded(Workspace& ws, jobs::PageResult page, std::uint64_t generation, kit::Window& window,
                         kit::Context<Workspace>& cx);
void apply_more_loaded(Workspace& ws, jobs::PageResult page, kit::Window& window, kit::Context<Workspace>& cx);
// The end of a local change of the list (`ConversationList::begin_list_change`): runs the
// reload wanted meanwhile once no change is left.
void end_list_change(Workspace& ws, ChangesInFlight::Hold& hold, kit::Context<Workspace>& cx);

// ---- The pure page merges ----

// Merges a refreshed first page into the rows (newest first); true when anything changed.
bool merge_page(std::vector<model::MessageSummary>& rows, bool& more, std::vector<model::MessageSummary> page,
                bool page_more);
// Appends, in page order, the page rows whose thread is not in `known`.
void extend_new_list_items(std::vector<model::MessageSummary>& rows, std::vector<model::MessageSummary> page,
                           const std::unordered_set<std::string>& known);
// Keeps, in order, the rows received no later than `oldest` whose thread is not in `dropped`.
void keep_older_rows(std::vector<model::MessageSummary>& rows, when::Instant oldest,
                     const std::unordered_set<std::string>& dropped);
// The threads of the rows.
std::unordered_set<std::string> thread_ids_of(const std::vector<model::MessageSummary>& rows);
std::vector<std::string> collect_junk_and_trash_folder_ids(const std::vector<model::Folder>& folders);
// What a search's folder name is matched against: id, display path and role word per folder.
std::vector<search::FolderSearchEntry> folder_search_entries(const std::vector<model::Folder>& folders,
                                                             const i18n::Texts& texts);

}  // namespace velmor::ui::workspace
