// Archiving conversations from the workspace and undoing it against the real Cyrus peer: the
// server's folders are the same before and after, a message that was in the Archive too
// included.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "jmap.h"
#include "jmap/changes.h"
#include "platform/json.h"
#include "support/printers.h"
#include "support/ui/cyrus_workspace.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;
using Folders = std::map<std::string, std::set<std::string>>;

// Works on a real account, so it keeps track of the messages it makes. The folder checks look at
// those alone, and whatever else the account holds cannot disturb the comparison.
class CyrusWorkspace : public test::CyrusWorkspaceTest {
protected:
    // Also runs when an ASSERT ends the test early, so the messages do not pile up in the account.
    // The result is ignored because nothing depends on it any more, and without a client or
    // messages there is nothing to do.
    void TearDown() override {
        if (client && !created.empty()) (void)jmap::destroy_emails(*client, created);
    }

    // A new message in the folders, newest of the Inbox; its conversation id.
    std::string create(const std::set<std::string>& folders, const std::string& subject) {
        // JMAP writes the folders of a message as an object from mailbox id to true.
        bj::object mailboxes;
        for (const auto& f : folders) mailboxes[f] = true;
        bj::object email{{"mailboxIds", std::move(mailboxes)},
                         {"keywords", bj::object{{"$seen", true}}},
                         {"from", bj::array{bj::object{{"email", "carol@example.org"}}}},
                         {"subject", subject},
                         {"bodyValues", bj::object{{"b", bj::object{{"value", "Made by a test.\r\n"}}}}},
                         {"textBody", bj::array{bj::object{{"partId", "b"}, {"type", "text/plain"}}}}};
        auto answer = jmap::send_one(*client, bj::array{"Email/set",
                                                        bj::object{{"accountId", client->account_id},
                                                                   {"create", bj::object{{"c", std::move(email)}}}},
                                                        "0"});
        // The request can fail as a whole, or succeed while the server refuses this one message.
        // Both record a failure and return an empty id without stopping the test; the caller's
        // check on the size of created does that.
        if (!answer || !answer->at("created").as_object().contains("c")) {
            ADD_FAILURE() << (answer ? json::write(*answer) : answer.error().display());
            return {};
        }
        const auto& made = answer->at("created").at("c");
        // Kept before the conversation id is read, so the message is cleaned up from here on.
        created.emplace_back(made.at("id").as_string());
        return std::string(made.at("threadId").as_string());
    }
    // Maps each created message to its mailbox ids. Sets make two snapshots comparable whatever
    // order the server lists the folders in.
    Folders folders_now() {
        bj::array ids;
        for (const auto& id : created) ids.emplace_back(id);
        auto answer = jmap::send_one(*client, bj::array{"Email/get",
                                                        bj::object{{"accountId", client->account_id},
                                                                   {"ids", std::move(ids)},
                                                                   {"properties", bj::array{"mailboxIds"}}},
                                                        "0"});
        Folders out;
        // The comma operator records the failure and then returns the empty map.
        if (!answer) return ADD_FAILURE() << answer.error().display(), out;
        for (const auto& email : json::array_member(*answer, "list"))
            for (const auto& m : email.at("mailboxIds").as_object())
                out[std::string(email.at("id").as_string())].emplace(m.key());
        return out;
    }

    std::vector<std::string> created;
};

TEST_F(CyrusWorkspace, ArchiveAndUndoLeaveTheServerAsItWas) {
    const std::string inbox = roles.at("inbox"), archive = roles.at("archive");
    const std::string plain = create({inbox}, "Workspace undo, plain");
    const std::string both = create({inbox, archive}, "Workspace undo, also archived");
    ASSERT_EQ(created.size(), 2u);
    const Folders before = folders_now();

    mount_workspace();
    auto listed = [&](const std::string& thread) {
        return std::ranges::find(state().list.rows, thread, &model::MessageSummary::thread_id) !=
               state().list.rows.end();
    };
    // Waits until no list load is running as well, so a late load cannot bring the rows back after
    // they are archived.
    run_until([&] { return state().list.list_loaded() && !state().list.list_task() && listed(plain) && listed(both); });

    ws.update_in(window.get(), [&](Workspace& w, kit::Context<Workspace>& cx) {
        w.list.ticked = {plain, both};
        workspace::archive(w, *window, cx);
    });
    // The rows go before the server has answered, so this is checked without waiting.
    EXPECT_FALSE(listed(plain) || listed(both));
    // The undo record appears once the move has succeeded, so from here on the server's folders
    // can be checked.
    run_until([&] { return state().undos.move.held(); });
    for (const auto& [id, folders] : folders_now()) EXPECT_EQ(folders, std::set<std::string>{archive}) << id;

    ws.update_in(window.get(), [&](Workspace& w, kit::Context<Workspace>& cx) { workspace::undo(w, cx); });
    run_until(
        [&] { return std::ranges::any_of(window->toasts(), [](const kit::Toast& t) { return t.text == "Undone"; }); });
    // The plain message returns to the Inbox alone, the other to Inbox and Archive. Taking both
    // out of the Archive would pass for the first and fail for the second.
    EXPECT_EQ(folders_now(), before);
    run_until([&] { return !state().list.list_task() && listed(plain) && listed(both); });
}

}  // namespace
}  // namespace velmor::ui
