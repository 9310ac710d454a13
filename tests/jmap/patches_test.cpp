/*
 * Checks how a mailbox move is planned for each message and then written as JMAP patches, for the
 * move and for its undo. The planning tests send a conversation through plan(), which flattens
 * updates to text, so both the choice of messages and the order of their mailboxes are compared.
 * The patch tests compare serialised JSON, where key order counts too. An update that lists the
 * move's own target links the two halves, because the undo then leaves that mailbox in place.
 */
#include <gtest/gtest.h>

#include "jmap/patches.h"
#include "platform/json.h"

namespace velmor::jmap {
namespace {

using model::MessageFlags;
using model::MoveTarget;
using Kind = MoveTarget::Kind;

MessageFlags message(std::string id, std::vector<std::string> mailboxes) {
    return MessageFlags{std::move(id), "t", std::move(mailboxes), true, false};
}

// The ids of the planned messages and the mailboxes each leaves, as "id:a,b".
std::vector<std::string> plan(const std::vector<MessageFlags>& messages, const MoveContext& move) {
    std::vector<std::string> out;
    for (const auto& m : messages)
        if (auto update = plan_mailbox_change(m, move)) {
            std::string line = update->email_id + ":";
            for (std::size_t i = 0; i < update->mailbox_ids.size(); ++i)
                line += (i ? "," : "") + update->mailbox_ids[i];
            out.push_back(line);
        }
    return out;
}

using Lines = std::vector<std::string>;

TEST(PlanMailboxChange, FollowsTheFolderOrTheTarget) {
    // A conversation: two messages in the Inbox (one also labelled L), a reply in Sent, one in
    // the Trash, one in no mailbox.
    const std::vector<MessageFlags> thread = {message("1", {"in", "L"}), message("2", {"in"}), message("3", {"sent"}),
                                              message("4", {"trash"}), message("5", {})};
    MoveContext from_inbox{"in", {Kind::Archive, {}}, "in", "trash", std::nullopt};
    // Only messages in the source folder are planned, and they leave only that folder: message 1
    // keeps L, and the reply in Sent stays where it is.
    EXPECT_EQ(plan(thread, from_inbox), (Lines{"1:in", "2:in"}));
    from_inbox.target = {Kind::Folder, "x"};
    EXPECT_EQ(plan(thread, from_inbox), (Lines{"1:in", "2:in"}));

    // With no source folder, archiving still takes messages out of the Inbox alone, so once the
    // Inbox id is gone there is nothing to plan.
    MoveContext search{std::nullopt, {Kind::Archive, {}}, "in", "trash", std::nullopt};
    EXPECT_EQ(plan(thread, search), (Lines{"1:in", "2:in"}));
    search.inbox_id.reset();
    EXPECT_EQ(plan(thread, search), Lines{});
    search.target = {Kind::Trash, {}};
    // Here a message leaves every mailbox it has, L included. Message 4 is already in the Trash
    // and message 5 has nothing to leave, so neither is planned.
    EXPECT_EQ(plan(thread, search), (Lines{"1:in,L", "2:in", "3:sent"}));
    search.target = {Kind::DeleteForever, {}};
    EXPECT_EQ(plan(thread, search), (Lines{"1:in,L", "2:in", "3:sent"}));
    search.trash_id.reset();
    // Without a Trash id, message 4 can't be recognised as already there and is planned like the
    // rest.
    EXPECT_EQ(plan(thread, search), (Lines{"1:in,L", "2:in", "3:sent", "4:trash"}));
    for (Kind kind : {Kind::Junk, Kind::Inbox, Kind::Folder}) {
        search.target = {kind, "x"};
        EXPECT_EQ(plan(thread, search), (Lines{"1:in,L", "2:in", "3:sent", "4:trash"}));
    }
}

TEST(PlanMailboxChange, AMessageAlreadyInTheTargetKeepsItThroughTheUndo) {
    // "1" sits in the Inbox and the target L; "2" only in L, so it does not move at all.
    const std::vector<MessageFlags> thread = {message("1", {"L", "in"}), message("2", {"L"})};
    MoveContext from_inbox{"in", {Kind::Folder, "L"}, "in", "trash", "L"};
    // L is added after the source folder to record that the message was in the target before the
    // move.
    EXPECT_EQ(plan(thread, from_inbox), (Lines{"1:in,L"}));
    MoveContext search{std::nullopt, {Kind::Folder, "L"}, "in", "trash", "L"};
    EXPECT_EQ(plan(thread, search), (Lines{"1:L,in", "2:L"}));
    MoveContext archive_search{std::nullopt, {Kind::Archive, {}}, "in", "trash", "L"};
    // The last field adds L even though the kind is Archive and names no folder.
    EXPECT_EQ(plan(thread, archive_search), (Lines{"1:in,L"}));
}

TEST(Patches, PointerTokensEscapeTildeFirst) {
    // Replacing "/" first would give "a~~1b", and escaping the tildes afterwards would spoil it
    // into "a~0~01b".
    EXPECT_EQ(pointer_token("a~/b"), "a~0~1b");
    EXPECT_EQ(pointer_token("x/y~z"), "x~1y~0z");
    EXPECT_EQ(mailbox_path("x/y~z"), "mailboxIds/x~1y~0z");
    EXPECT_EQ(keyword_path("$seen"), "keywords/$seen");
    EXPECT_EQ(pointer_token("~1"), "~01");
}

TEST(Patches, MoveAndUndoKeepTheirKeyOrder) {
    const std::vector<MailboxUpdate> updates = {{"m1", {"a"}}, {"m2", {"c", "b", "x/y~z"}}, {"m3", {}}};
    // m3 has no mailboxes to leave, so it is dropped and gets no patch in either direction.
    auto entries = collect_nonempty_entries(updates);
    ASSERT_EQ(entries.size(), 2u);
    const std::string target = mailbox_path("b");

    boost::json::object move;
    move_patches(entries, "b", target, move);
    // m2 was already in b, so the move never nulls b; it only sets it to true, after the removals.
    EXPECT_EQ(json::write(move), R"({"m1":{"mailboxIds/a":null,"mailboxIds/b":true},)"
                                 R"("m2":{"mailboxIds/c":null,"mailboxIds/x~1y~0z":null,"mailboxIds/b":true}})");

    boost::json::object undo;
    restore_patches(entries, "b", target, undo);
    // For m1 the undo removes b before putting a back. For m2, b is among the recorded mailboxes,
    // so it is restored instead of removed.
    EXPECT_EQ(json::write(undo), R"({"m1":{"mailboxIds/b":null,"mailboxIds/a":true},)"
                                 R"("m2":{"mailboxIds/c":true,"mailboxIds/b":true,"mailboxIds/x~1y~0z":true}})");

    boost::json::object nothing;
    move_patches({}, "b", target, nothing);
    restore_patches({}, "b", target, nothing);
    EXPECT_TRUE(nothing.empty());
}

TEST(Patches, SamePatchForIds) {
    boost::json::object update;
    const std::vector<std::string> ids = {"e1", "e2", "e1"};
    same_patch_for_ids(ids, keyword_path("$flagged"), true, update);
    EXPECT_EQ(json::write(update), R"({"e1":{"keywords/$flagged":true},"e2":{"keywords/$flagged":true}})");
    // A second call on the same object replaces the patch of e2 and leaves e1 as it was.
    same_patch_for_ids(std::vector<std::string>{"e2"}, keyword_path("$flagged"), nullptr, update);
    EXPECT_EQ(json::write(update), R"({"e1":{"keywords/$flagged":true},"e2":{"keywords/$flagged":null}})");
}

TEST(Patches, MatchingIds) {
    const std::vector<std::string> ids = {"a", "b"};
    EXPECT_EQ(collect_matching_ids(ids, std::string_view("b")), std::vector<std::string>{"b"});
    EXPECT_TRUE(collect_matching_ids(ids, std::optional<std::string>()).empty());
    EXPECT_TRUE(collect_matching_ids(ids, std::optional<std::string>("c")).empty());
}

}  // namespace
}  // namespace velmor::jmap
