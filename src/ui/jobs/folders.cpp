/*
 * Carries out the workspace's mailbox operations by handing each job's arguments to a JMAP call
 * and passing its std::expected back. The two list jobs share one page helper and differ only in
 * the start position. The move job is the longest chain: thread ids become messages, messages
 * become planned changes, and those drive either a destroy or a move. Its result is the list that
 * the undo job takes as input. No job keeps state between calls, so the caller carries whatever
 * one job produces to the next.
 */
#include "ui/jobs/folders.h"

#include <algorithm>

#include "jmap/extra.h"
#include "jmap/folders.h"
#include "jmap/identities.h"
#include "platform/unicode.h"
#include "recipients.h"

namespace velmor::ui::jobs {

namespace {

PageResult list_page(jmap::JmapClient& client, const ListQuery& query, std::uint64_t position) {
    // The query is const, so the filter is built from a copy and the same query can ask for later
    // pages. With no split filter the optional stays empty instead of holding an empty object.
    std::optional<jmap::Json> split_filter;
    if (query.split_filter) split_filter.emplace(*query.split_filter);
    return jmap::list_folder(client, query.folder, query.search, query.starred, query.leave_out, position,
                             split_filter);
}

}  // namespace

FoldersResult list_folders_job(jmap::JmapClient& client) { return jmap::folders::fetch_folders(client); }

PageResult list_folder_job(jmap::JmapClient& client, const ListQuery& query) { return list_page(client, query, 0); }

// A position counts within one result list, so the query has to be the one the earlier pages were
// asked with.
PageResult list_folder_more_job(jmap::JmapClient& client, const ListQuery& query, std::uint64_t position) {
    return list_page(client, query, position);
}

SplitCountsResult count_unread_job(jmap::JmapClient& client, const std::string& inbox_id,
                                   const std::vector<jmap::SplitFilter>& splits) {
    return jmap::count_unread_in_splits(client, inbox_id, splits);
}

NewMailResult check_new_mail_job(jmap::JmapClient& client, const std::string& inbox_id, when::Instant since) {
    return jmap::extra::check_new_mail(client, inbox_id, since);
}

MovedResult move_threads_job(jmap::JmapClient& client, const MoveThreads& move) {
    auto messages = jmap::expand_threads(client, move.thread_ids);
    if (!messages) return std::unexpected(messages.error());
    // The fields are filled by position. The folder ids among them share one type in MoveThreads,
    // so a swapped pair could compile unnoticed.
    const jmap::MoveContext context{move.source_folder, move.target, move.inbox_id, move.trash_id, move.target_folder};
    // Planning comes before the server is changed, because both branches below work from these
    // entries. An empty plan gets no special case: the chosen call still runs, with an empty list.
    auto changes = jmap::collect_mailbox_updates(*messages, context);
    // A missing target means permanent deletion, not a forgotten argument. The ids come from the
    // plan and not from the expanded messages: if three messages expand and two are planned, two
    // are destroyed.
    if (!move.target_folder) {
        std::vector<std::string> ids;
        ids.reserve(changes.size());
        for (const auto& change : changes) ids.push_back(change.email_id);
        // On failure the caller receives the error alone, so it has no plan to hand to the undo
        // job.
        if (auto destroyed = jmap::destroy_emails(client, ids); !destroyed) return std::unexpected(destroyed.error());
    } else if (auto moved = jmap::move_messages_to(client, changes, *move.target_folder); !moved) {
        return std::unexpected(moved.error());
    }
    return changes;
}

DoneResult undo_move_job(jmap::JmapClient& client, const std::vector<jmap::MailboxChange>& moved,
                         const std::string& target_folder) {
    return jmap::restore_mailboxes(client, moved, target_folder);
}

CountResult empty_folder_job(jmap::JmapClient& client, const std::string& folder_id) {
    return jmap::empty_folder(client, folder_id);
}

CountResult mark_folder_read_job(jmap::JmapClient& client, const std::string& folder_id) {
    return jmap::folders::mark_folder_read(client, folder_id);
}

SavedFolderResult save_folder_job(jmap::JmapClient& client, const std::string& name,
                                  const std::optional<std::string>& folder_id,
                                  const std::optional<std::string>& parent_id) {
    // The result has two layers: the expected separates failure from success, and the optional
    // inside it separates a create (holds the new id) from an update (empty).
    if (!folder_id) {
        auto created = jmap::folders::create_folder(client, name, parent_id);
        if (!created) return std::unexpected(created.error());
        return std::optional<std::string>(std::move(*created));
    }
    auto updated = jmap::folders::update_folder(client, *folder_id, name, parent_id);
    if (!updated) return std::unexpected(updated.error());
    return std::optional<std::string>();
}

CountResult delete_folder_job(jmap::JmapClient& client, const std::string& folder_id,
                              const std::optional<std::string>& trash_id) {
    return jmap::folders::delete_folder(client, folder_id, trash_id);
}

IdentitiesResult load_identities_job(jmap::JmapClient& client) {
    auto identities = jmap::get_identities(client);
    if (!identities) return std::unexpected(identities.error());
    // The list is moved in before the search, so `own` points into loaded.all and stays valid
    // until the return.
    LoadedIdentities loaded{std::nullopt, std::move(*identities)};
    const std::string_view user = unicode::trim(client.session_username);
    auto own = std::ranges::find_if(loaded.all, [&](const model::Identity& identity) {
        return unicode::equal_ignoring_ascii_case(identity.email, user);
    });
    // With identities A and B and a user name equal to B, B is chosen; if neither matches, A is.
    // An empty list is still a success, with `chosen` left empty. The choice is copied, so it also
    // stays in `all`.
    if (own != loaded.all.end()) {
        loaded.chosen = *own;
    } else if (!loaded.all.empty()) {
        loaded.chosen = loaded.all.front();
    }
    return loaded;
}

HarvestResult harvest_correspondents_job(jmap::JmapClient& client, const std::optional<std::string>& sent_id) {
    auto harvested = jmap::extra::harvest_correspondents(client, sent_id);
    if (!harvested) return std::unexpected(harvested.error());
    // The identities name the user's own addresses; without them, the session's user name does.
    std::vector<std::string> own;
    // A failed identities load does not fail the job, unlike a failed harvest. Both branches trim
    // and lower-case, so the ranking gets the own addresses in one form whichever source supplied
    // them.
    if (auto identities = jmap::get_identities(client)) {
        for (const auto& identity : *identities) own.push_back(unicode::lower(unicode::trim(identity.email)));
    } else {
        own.push_back(unicode::lower(unicode::trim(client.session_username)));
    }
    return recipients::rank_correspondents(harvested->written_to, harvested->heard_from, own);
}

}  // namespace velmor::ui::jobs
