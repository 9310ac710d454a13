// Folder operations, the correspondents harvest and the new-mail check against the real Cyrus
// JMAP peer. The folder tests work in folders of their own and leave none behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "jmap.h"
#include "jmap/extra.h"
#include "jmap/folders.h"
#include "platform/json.h"
#include "support/cyrus.h"
#include "support/printers.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

class CyrusMailbox : public test::SignedInCyrusTest {
protected:
    std::optional<model::Folder> folder(std::string_view id) {
        auto all = folders::fetch_folders(*client);
        EXPECT_TRUE(all) << all.error().display();
        if (!all) return std::nullopt;
        for (auto& f : *all)
            if (f.id == id) return f;
        return std::nullopt;
    }
    std::optional<std::string> role_id(model::FolderRole role) {
        auto all = folders::fetch_folders(*client);
        if (!all) return std::nullopt;
        for (auto& f : *all)
            if (f.role == role) return f.id;
        return std::nullopt;
    }
    // A plain unread message in `folder_id`.
    std::string add_message(const std::string& folder_id, int n) {
        bj::object email{{"mailboxIds", bj::object{{folder_id, true}}},
                         {"from", bj::array{bj::object{{"email", "ops@example.org"}}}},
                         {"subject", "Folder operations " + std::to_string(n)},
                         {"textBody", bj::array{bj::object{{"partId", "1"}, {"type", "text/plain"}}}},
                         {"bodyValues", bj::object{{"1", bj::object{{"value", "Message " + std::to_string(n)}}}}}};
        auto answer = send_one(*client, bj::array{"Email/set",
                                                  bj::object{{"accountId", client->account_id},
                                                             {"create", bj::object{{"m", std::move(email)}}}},
                                                  "0"});
        EXPECT_TRUE(answer) << answer.error().display();
        const bj::value* created = answer ? json::member(*answer, "created") : nullptr;
        const bj::value* entry = created ? json::member(*created, "m") : nullptr;
        const bj::string* id = entry ? json::string_member(*entry, "id") : nullptr;
        EXPECT_TRUE(id) << (answer ? bj::serialize(*answer) : "");
        return id ? std::string(*id) : std::string();
    }
    void destroy_messages(const std::vector<std::string>& ids) {
        auto answer = send_one(*client, bj::array{"Email/set",
                                                  bj::object{{"accountId", client->account_id},
                                                             {"destroy", bj::array(ids.begin(), ids.end())}},
                                                  "0"});
        EXPECT_TRUE(answer) << answer.error().display();
    }
};

std::string unique_name(std::string_view base) {
    return std::string(base) + " " + std::to_string(std::random_device{}() % 1000000);
}

TEST_F(CyrusMailbox, CreateRenameMoveMarkReadAndDeleteAFolderWithItsMail) {
    auto parent = folders::create_folder(*client, unique_name("Velmor ops"), std::nullopt);
    ASSERT_TRUE(parent) << parent.error().display();
    auto child = folders::create_folder(*client, "Child", *parent);
    ASSERT_TRUE(child) << child.error().display();
    EXPECT_EQ(folder(*child)->parent_id, *parent);
    EXPECT_EQ(folder(*child)->depth, 1u);

    const std::string top_name = unique_name("Velmor ops moved");
    ASSERT_TRUE(folders::update_folder(*client, *child, top_name, std::nullopt));
    auto moved = folder(*child);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->name, top_name);
    EXPECT_EQ(moved->parent_id, std::nullopt);

    std::vector<std::string> ids;
    for (int n = 0; n < 3; ++n) ids.push_back(add_message(*child, n));
    auto listed = folders::list_folder_ids(*client, *child, bj::object{});
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_EQ(listed->size(), 3u);

    auto marked = folders::mark_folder_read(*client, *child);
    ASSERT_TRUE(marked) << marked.error().display();
    EXPECT_EQ(*marked, 3u);
    EXPECT_EQ(folder(*child)->unread_emails, 0u);
    auto again = folders::mark_folder_read(*client, *child);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, 0u);

    auto refused = folders::delete_folder(*client, *child, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), JmapError::refused("mailboxHasEmail"));

    auto deleted = folders::delete_folder(*client, *child, *parent);
    ASSERT_TRUE(deleted) << deleted.error().display();
    EXPECT_EQ(*deleted, 3u);
    EXPECT_FALSE(folder(*child));
    auto in_parent = folders::list_folder_ids(*client, *parent, bj::object{});
    ASSERT_TRUE(in_parent);
    EXPECT_EQ(in_parent->size(), 3u);

    destroy_messages(*in_parent);
    auto emptied = folders::delete_folder(*client, *parent, std::nullopt);
    ASSERT_TRUE(emptied) << emptied.error().display();
    EXPECT_EQ(*emptied, 0u);
    EXPECT_FALSE(folder(*parent));
}

TEST_F(CyrusMailbox, HarvestReadsBothSidesOfTheSeededMail) {
    auto sent = role_id(model::FolderRole::Sent);
    ASSERT_TRUE(sent);
    auto harvest = extra::harvest_correspondents(*client, sent);
    ASSERT_TRUE(harvest) << harvest.error().display();
    auto holds = [](const std::vector<model::EmailAddress>& list, std::string_view email) {
        return std::ranges::any_of(list, [&](const auto& a) { return a.email == email; });
    };
    // The seeded replies from alice go to the people of the threads, who wrote the rest.
    EXPECT_TRUE(holds(harvest->written_to, "carol@example.org"));
    EXPECT_TRUE(holds(harvest->heard_from, "dave@example.net"));

    // Without a Sent folder the other side is all the mail. Other tests add and remove mail of
    // this mailbox meanwhile, so the two harvests are compared on the seeded mail alone.
    auto without_sent = extra::harvest_correspondents(*client, std::nullopt);
    ASSERT_TRUE(without_sent) << without_sent.error().display();
    EXPECT_TRUE(holds(without_sent->heard_from, "dave@example.net"));
}

TEST_F(CyrusMailbox, NewMailCheckGivesTheNewestUnreadAfterTheInstant) {
    auto inbox = role_id(model::FolderRole::Inbox);
    ASSERT_TRUE(inbox);
    const auto since = *when::parse_rfc3339("2025-01-08T12:00:00.5Z");
    auto rows = extra::check_new_mail(*client, *inbox, since);
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_FALSE(rows->empty());
    EXPECT_LE(rows->size(), extra::max_new_mail);
    for (std::size_t i = 0; i < rows->size(); ++i) {
        EXPECT_TRUE((*rows)[i].unread);
        EXPECT_GT((*rows)[i].received_at.instant, since);
        if (i > 0) {
            EXPECT_GE((*rows)[i - 1].received_at, (*rows)[i].received_at);
        }
    }
    auto future = extra::check_new_mail(*client, *inbox, *when::parse_rfc3339("2099-01-01T00:00:00Z"));
    ASSERT_TRUE(future) << future.error().display();
    EXPECT_TRUE(future->empty());
}

}  // namespace
}  // namespace velmor::jmap
