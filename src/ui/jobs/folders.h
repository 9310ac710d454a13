#pragma once
// The folder and conversation-list jobs of a mailbox's workspace: the folder list, list pages,
// unread counts per split, the new-mail check, conversation moves and their undo, emptying and
// marking a folder read, creating, renaming and deleting folders; beside them the identities
// load and the correspondents harvest that the workspace starts with them. Each body runs on a
// "blocking" thread, calls its operations in a fixed order and returns the first error
// unchanged; none touches a view, logs or retries.
#include <boost/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "jmap/changes.h"
#include "jmap/listing.h"
#include "jmap/responses.h"
#include "jmap/session.h"
#include "model.h"
#include "when.h"

namespace velmor::ui::jobs {

// What one list load asks for; built fresh for each load and moved into its job.
struct ListQuery {
    // The Junk and Trash folders, left out of views that name no folder.
    std::vector<std::string> leave_out;
    std::optional<std::string> folder;
    // The search text as stored; the job parses it again.
    std::optional<std::string> search;
    std::optional<boost::json::object> split_filter;
    bool starred = false;

    bool operator==(const ListQuery&) const = default;
};

using FoldersResult = std::expected<std::vector<model::Folder>, jmap::JmapError>;
using PageResult = std::expected<jmap::FolderPage, jmap::JmapError>;
// A page with the query it was asked with.
struct AskedPage {
    ListQuery query;
    PageResult page;
};
using SplitCountsResult = std::expected<std::vector<jmap::SplitCount>, jmap::JmapError>;
using NewMailResult = std::expected<std::vector<model::MessageSummary>, jmap::JmapError>;
using MovedResult = std::expected<std::vector<jmap::MailboxChange>, jmap::JmapError>;
using CountResult = std::expected<std::uint64_t, jmap::JmapError>;
using DoneResult = std::expected<void, jmap::JmapError>;
// The new folder's id after a create; nothing after a rename.
using SavedFolderResult = std::expected<std::optional<std::string>, jmap::JmapError>;

// The chosen identity (the one whose address is the session's user name, ignoring ASCII case,
// else the first) and all of them in the server's order.
struct LoadedIdentities {
    std::optional<model::Identity> chosen;
    std::vector<model::Identity> all;
    bool operator==(const LoadedIdentities&) const = default;
};
using IdentitiesResult = std::expected<LoadedIdentities, jmap::JmapError>;
using HarvestResult = std::expected<std::vector<model::EmailAddress>, jmap::JmapError>;

// What a conversation move needs, gathered on the interface thread.
struct MoveThreads {
    std::vector<std::string> thread_ids;
    // The folder shown without a search; none for a search or the Starred view.
    std::optional<std::string> source_folder;
    std::optional<std::string> inbox_id;
    std::optional<std::string> trash_id;
    // None destroys the messages (DeleteForever).
    std::optional<std::string> target_folder;
    model::MoveTarget target;
};

FoldersResult list_folders_job(jmap::JmapClient& client);
// The first page, for a first load and a reload alike.
PageResult list_folder_job(jmap::JmapClient& client, const ListQuery& query);
PageResult list_folder_more_job(jmap::JmapClient& client, const ListQuery& query, std::uint64_t position);
SplitCountsResult count_unread_job(jmap::JmapClient& client, const std::string& inbox_id,
                                   const std::vector<jmap::SplitFilter>& splits);
NewMailResult check_new_mail_job(jmap::JmapClient& client, const std::string& inbox_id, when::Instant since);
// Expands the conversations, plans each message's change and destroys or moves the planned
// messages; the plan.
MovedResult move_threads_job(jmap::JmapClient& client, const MoveThreads& move);
DoneResult undo_move_job(jmap::JmapClient& client, const std::vector<jmap::MailboxChange>& moved,
                         const std::string& target_folder);
CountResult empty_folder_job(jmap::JmapClient& client, const std::string& folder_id);
CountResult mark_folder_read_job(jmap::JmapClient& client, const std::string& folder_id);
// Creates the folder under the parent when no folder id is given, else renames and moves it.
SavedFolderResult save_folder_job(jmap::JmapClient& client, const std::string& name,
                                  const std::optional<std::string>& folder_id,
                                  const std::optional<std::string>& parent_id);
CountResult delete_folder_job(jmap::JmapClient& client, const std::string& folder_id,
                              const std::optional<std::string>& trash_id);

IdentitiesResult load_identities_job(jmap::JmapClient& client);
// The suggestion list: the harvested addresses ranked, the mailbox's own addresses left out.
HarvestResult harvest_correspondents_job(jmap::JmapClient& client, const std::optional<std::string>& sent_id);

}  // namespace velmor::ui::jobs
