// Listing, searching, counting and opening the seeded mail of the real Cyrus JMAP peer, in
// carol's mailbox, which no test changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cache.h"
#include "jmap.h"
#include "jmap/folders.h"
#include "jmap/responses.h"
#include "platform/json.h"
#include "support/cyrus.h"
#include "support/printers.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

// Signs in as carol and looks up her Inbox once per test, giving the tests a client and an Inbox
// id to start from.
class CyrusMail : public test::SignedInCyrusTest {
protected:
    std::string inbox_id;

    CyrusMail() : SignedInCyrusTest("carol@example.test", "carol-pass") {}
    void SetUp() override {
        SignedInCyrusTest::SetUp();
        // A skip or fatal failure in the base SetUp ends just that function, so without this check
        // the code below would go on with a client that may not be signed in.
        if (IsSkipped() || HasFatalFailure()) return;
        auto tree = folders::fetch_folders(*client);
        ASSERT_TRUE(tree) << tree.error().display();
        // The Inbox is found by its role, so the test does not depend on the folder's name or its
        // place in the list.
        auto inbox = std::ranges::find(*tree, model::FolderRole::Inbox, &model::Folder::role);
        ASSERT_NE(inbox, tree->end());
        inbox_id = inbox->id;
    }

    // Returns a value, so a fatal check cannot be used here. A failed listing is recorded as a
    // test failure and yields an empty page, which callers must be ready for.
    FolderPage inbox_page(std::uint64_t position, const std::optional<std::string>& search = std::nullopt) {
        auto page = list_folder(*client, inbox_id, search, false, {}, position, std::nullopt);
        EXPECT_TRUE(page) << page.error().display();
        return page ? std::move(*page) : FolderPage{};
    }
};

TEST_F(CyrusMail, InboxPageByPosition) {
    const FolderPage first = inbox_page(0);
    ASSERT_TRUE(first.total);
    ASSERT_GE(first.items.size(), 5u);
    EXPECT_EQ(first.items.size(), *first.total) << "the seed fits one page";
    EXPECT_FALSE(first.more);
    std::set<std::string> threads;
    for (const auto& row : first.items) {
        EXPECT_TRUE(threads.insert(row.thread_id).second) << "one row per conversation";
        EXPECT_GE(row.thread_size, 1u);
    }
    // Newest first: the comparison is "greater" on the time received.
    EXPECT_TRUE(std::ranges::is_sorted(first.items, std::greater{},
                                       [](const model::MessageSummary& row) { return row.received_at; }));
    // Positions count conversations, not messages. Starting at 3 drops the first three rows, while
    // the total still covers the whole folder.
    const FolderPage rest = inbox_page(3);
    EXPECT_EQ(rest.total, first.total);
    ASSERT_EQ(rest.items.size(), first.items.size() - 3);
    EXPECT_EQ(rest.items.front().id, first.items[3].id);
}

TEST_F(CyrusMail, SearchBySender) {
    const FolderPage found = inbox_page(0, "from:frank@example.org");
    ASSERT_FALSE(found.items.empty());
    for (const auto& row : found.items) {
        ASSERT_FALSE(row.from.empty()) << row.id;
        EXPECT_EQ(row.from[0].email, "frank@example.org") << row.id;
    }
    // Guards against a search that is ignored: the loop above would also pass if the Inbox held
    // mail from this sender alone.
    EXPECT_LT(found.items.size(), inbox_page(0).items.size());
}

// Compares the split counts with a count made another way. A sender without mail must still get an
// entry of 0, in the order the splits were given.
TEST_F(CyrusMail, SplitCountIsTheUnreadConversationsOfTheSender) {
    const std::vector<SplitFilter> splits{{"carol", *json::parse(R"({"from":"carol@example.org"})")},
                                          {"nobody", *json::parse(R"({"from":"nobody@example.invalid"})")}};
    auto counts = count_unread_in_splits(*client, inbox_id, splits);
    ASSERT_TRUE(counts) << counts.error().display();
    ASSERT_EQ(counts->size(), 2u);
    // The same conversations counted by hand from every Inbox message.
    auto emails = send_cached(
        *client,
        {bj::array{"Email/query",
                   bj::object{{"accountId", client->account_id}, {"filter", bj::object{{"inMailbox", inbox_id}}}}, "q"},
         bj::array{"Email/get",
                   bj::object{{"accountId", client->account_id},
                              {"#ids", bj::object{{"resultOf", "q"}, {"name", "Email/query"}, {"path", "/ids"}}},
                              {"properties", bj::array{"threadId", "from", "keywords"}}},
                   "g"}});
    ASSERT_TRUE(emails) << emails.error().display();
    std::set<std::string> unread_threads;
    // Index 1 is the answer to Email/get, whose ids the server took from the query in the same
    // request. The set holds thread ids, so two unread messages of one conversation count once, as
    // in the split count.
    for (const auto& row : model::collect_message_summaries(json::array_member((*emails)[1], "list")))
        if (row.unread && !row.from.empty() && row.from[0].email == "carol@example.org")
            unread_threads.insert(row.thread_id);
    // Without this, a seed with no unread mail from carol would let the comparison pass as 0
    // against 0.
    EXPECT_FALSE(unread_threads.empty());
    EXPECT_EQ((*counts)[0], (SplitCount{"carol", unread_threads.size()}));
    EXPECT_EQ((*counts)[1], (SplitCount{"nobody", 0}));
}

TEST_F(CyrusMail, OpensAThreadWithAnHtmlBodyAndAnAttachment) {
    const FolderPage page = inbox_page(0);
    // The seed's richest message: HTML with an inline picture, and a CSV attachment.
    std::optional<LoadedThread> opened;
    // A content id on an attachment marks a picture that the HTML can refer to, which sets this
    // message apart from those with plain attachments.
    auto has_picture = [](const model::MailMessage& m) {
        return m.html &&
               std::ranges::any_of(m.attachments, [](const model::Attachment& a) { return a.cid.has_value(); });
    };
    for (const auto& row : page.items) {
        if (!row.has_attachment) continue;
        // The row already knows the size of its conversation and passes it on. With that many
        // messages loaded, none are left over as earlier ones.
        auto thread = open_thread(*client, row.thread_id, row.thread_size);
        ASSERT_TRUE(thread) << thread.error().display();
        EXPECT_EQ(thread->messages.size(), row.thread_size);
        EXPECT_EQ(thread->earlier, 0u);
        if (std::ranges::any_of(thread->messages, has_picture)) {
            opened = std::move(*thread);
            break;
        }
    }
    ASSERT_TRUE(opened) << "no seeded conversation with an inline picture";
    // The search cannot come up empty, since opened is set only after a message matched. The
    // pointer stays valid as long as opened->messages is not changed.
    const model::MailMessage* rich = &*std::ranges::find_if(opened->messages, has_picture);
    EXPECT_NE(rich->html->find("<b>message"), std::string::npos);
    EXPECT_NE(rich->text.find("Line two of the body."), std::string::npos);
    EXPECT_FALSE(rich->truncated);
    EXPECT_TRUE(rich->receipt_requested);
    const auto csv = std::ranges::find(rich->attachments, std::string("text/csv"), &model::Attachment::type);
    ASSERT_NE(csv, rich->attachments.end());
    EXPECT_TRUE(csv->name && csv->name->starts_with("data-"));
    EXPECT_FALSE(csv->blob_id.empty());
    // Cyrus lists the picture of the HTML part among the attachments, not in "htmlBody".
    const auto picture = std::ranges::find(rich->attachments, std::string("image/png"), &model::Attachment::type);
    ASSERT_NE(picture, rich->attachments.end());
    EXPECT_TRUE(picture->cid && picture->cid->starts_with("logo"));
    EXPECT_TRUE(std::ranges::is_sorted(opened->messages, {}, [](const auto& m) { return m.summary.received_at; }));

    // Loaded again with a small body limit, the server cuts the bodies.
    auto cut = get_messages_by_id(*client, std::vector<std::string>{rich->id()}, 32);
    ASSERT_TRUE(cut) << cut.error().display();
    ASSERT_EQ(cut->size(), 1u);
    EXPECT_TRUE((*cut)[0].truncated);
    ASSERT_TRUE((*cut)[0].html);
    EXPECT_LE((*cut)[0].html->size(), 32u);

    // Nothing earlier to load once every message is shown.
    std::unordered_set<std::string> shown;
    for (const auto& m : opened->messages) shown.insert(m.id());
    // With each loaded id passed as shown, no message is returned, yet the total still gives the
    // full size of the conversation.
    auto earlier = get_thread_messages(*client, opened->thread_id, 200, shown, open_body_limit);
    ASSERT_TRUE(earlier) << earlier.error().display();
    EXPECT_TRUE(earlier->messages.empty());
    EXPECT_EQ(earlier->total, opened->messages.size());
}

// The web reader's open: bodies only for the unread and the newest messages, the rest fetched
// after, and both kept in the offline copy for reading without the server.
class CyrusHeldBodies : public CyrusMail {
protected:
    // Set in the constructor so that it holds before SetUp runs. The test needs the proxy to cut
    // the server off later.
    CyrusHeldBodies() { through_fault_proxy = true; }
};

// Opens one conversation three ways: whole, with some bodies held back and fetched afterwards, and
// again with the server unreachable. The whole form is the reference that both others must equal
// once their held bodies are filled in.
TEST_F(CyrusHeldBodies, TheOpenCarriesTheShownBodiesAndALaterFetchTheRestIntoTheOfflineCopy) {
    client->offline_cache = cache::OfflineCache::open(server, "carol@example.test", true);
    ASSERT_TRUE(client->offline_cache);
    const FolderPage page = inbox_page(0);
    std::optional<LoadedThread> whole;
    std::vector<std::string> held;
    for (const auto& row : page.items) {
        // A single message is also the newest, so its body is never held back.
        if (row.thread_size < 2) continue;
        auto all = open_thread(*client, row.thread_id, row.thread_size);
        ASSERT_TRUE(all) << all.error().display();
        const auto shown = shown_open_ids(all->messages);
        // When the open would show each body, nothing is held and the conversation proves nothing
        // here, so the search goes on.
        if (shown.size() == all->messages.size()) continue;
        whole = std::move(*all);
        for (const auto& m : whole->messages)
            if (std::ranges::find(shown, m.id()) == shown.end()) held.push_back(m.id());
        break;
    }
    ASSERT_TRUE(whole) << "no seeded conversation with a read message before its newest";

    // Used both online and offline, so the two opens differ in nothing but whether the server
    // answers.
    auto open = [&] {
        return open_thread(*client, whole->thread_id, whole->messages.size(), model::DisplayMarkup::built,
                           OpenBodies::shown_open);
    };
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_EQ(opened->messages.size(), whole->messages.size());
    // Messages are compared by index, which also requires the partial open to keep the order of
    // the whole one.
    for (std::size_t i = 0; i < whole->messages.size(); ++i) {
        const auto& m = opened->messages[i];
        const bool is_held = std::ranges::find(held, m.id()) != held.end();
        EXPECT_EQ(m.body_held, is_held) << m.id();
        if (is_held) {
            EXPECT_TRUE(m.text.empty() && !m.html) << m.id();
            EXPECT_EQ(m.attachments, whole->messages[i].attachments) << "the parts come without the bodies";
        } else {
            EXPECT_EQ(m, whole->messages[i]);
        }
    }
    auto bodies = get_message_bodies(*client, held);
    ASSERT_TRUE(bodies) << bodies.error().display();
    // The returned ids name the messages that were filled. Matching held shows that none was
    // missed, and the next check shows the result equals a full open.
    EXPECT_EQ(fill_held_bodies(opened->messages, std::move(*bodies)), held);
    EXPECT_EQ(opened->messages, whole->messages);
    // The offline copy is written in the background. Without this wait the offline open could run
    // before the bodies are stored.
    client->offline_cache->wait_for_writes();

    // From here each answer is dropped on its way back, so what the calls below return has to come
    // from the offline copy.
    proxy->set_rule([](const test::RecordedRequest&) { return test::Fault::DropAnswer; });
    auto offline = open();
    ASSERT_TRUE(offline) << offline.error().display();
    EXPECT_TRUE(client->from_cache);
    auto cached = get_message_bodies(*client, held);
    ASSERT_TRUE(cached) << cached.error().display();
    fill_held_bodies(offline->messages, std::move(*cached));
    EXPECT_EQ(offline->messages, whole->messages) << "every body of the conversation, without the server";
}

TEST_F(CyrusMail, UnknownThreadIsNotFound) {
    // The outcome must not depend on the expected size: with none given, or a wrong 3, an unknown
    // thread is reported as not found and never as an empty conversation.
    for (std::optional<std::uint64_t> known : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{3}}) {
        auto opened = open_thread(*client, "Tnonexistent", known);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), JmapError::refused("notFound"));
    }
}

TEST_F(CyrusMail, IdentitiesRead) {
    auto identities = get_identities(*client);
    ASSERT_TRUE(identities) << identities.error().display();
    // The account has a single identity. Its id must not be empty, because signature changes
    // address an identity by it.
    ASSERT_EQ(identities->size(), 1u);
    EXPECT_EQ((*identities)[0].email, "carol@example.test");
    EXPECT_FALSE((*identities)[0].id.empty());
}

}  // namespace
}  // namespace velmor::jmap
