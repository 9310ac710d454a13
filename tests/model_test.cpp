/*
 * Checks how server JSON becomes model values, how folder lists are then arranged and compared,
 * and how text is escaped for Markdown. The reader tests parse a JSON array, pass its items to a
 * collect function and compare whole structs, so a wrongly kept entry shows as a wrong size and a
 * wrong default as an unequal struct. The folder tests build their input with a small helper and
 * reduce the result to pairs of id and depth, because the arranging is done in place on the
 * vector. No test leaves state behind for another.
 */
#include <gtest/gtest.h>

#include "model.h"
#include "platform/json.h"
#include "support/json.h"

namespace velmor::model {
namespace {

using test::items;
using test::js;

// An entry counts as soon as its email is a string, even a blank one, so " Bee " survives with an
// empty address. A missing email, a number in its place, or an item that is not an object drops
// the entry, which leaves three of the six. A blank or null name becomes nullopt, never an empty
// string.
TEST(ReadEmailAddress, TrimsAndSkips) {
    auto list = js(R"([{"email": "  a@x.org ", "name": "   "}, {"name": "No Mail"}, {"email": 7},
                      {"email": "   ", "name": " Bee "}, "text", {"email": "c@x.org", "name": null}])");
    auto addresses = collect_email_addresses(items(list));
    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_EQ(addresses[0], (EmailAddress{"a@x.org", std::nullopt}));
    EXPECT_EQ(addresses[1], (EmailAddress{"", "Bee"}));
    EXPECT_EQ(addresses[2], (EmailAddress{"c@x.org", std::nullopt}));
}

// Only the id is required: the entry without one is dropped and the other four keep the server's
// order. Every other field falls back to a default when its value has the wrong type, so one bad
// field does not cost the user the folder.
TEST(ReadFolder, RolesCountsAndDefaults) {
    auto list = js(R"([
        {"id": "i", "name": "Inbox", "role": "inbox", "sortOrder": 3, "totalThreads": 10, "unreadThreads": 2,
         "unreadEmails": 4, "parentId": null},
        {"id": "c", "name": null, "role": "Inbox", "sortOrder": -1, "totalThreads": 2.5, "unreadThreads": "3"},
        {"id": "n", "role": null, "parentId": "i", "sortOrder": 1e2},
        {"name": "no id"},
        {"id": "t", "role": "trash", "unreadEmails": 18446744073709551615}])");
    auto folders = collect_folders(items(list));
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0], (Folder{"i", "Inbox", std::nullopt, FolderRole::Inbox, 3, 10, 2, 4, 0}));
    // Role names match by exact case, so "Inbox" gives a custom folder while "inbox" gives the
    // real one. The values -1, 2.5 and "3" are not unsigned integers and read as 0, and a null
    // name reads as empty.
    EXPECT_EQ(folders[1], (Folder{"c", "", std::nullopt, FolderRole::Custom, 0, 0, 0, 0, 0}));
    EXPECT_EQ(folders[2].parent_id, "i");
    EXPECT_EQ(folders[2].role, FolderRole::Custom);
    // 1e2 equals 100, but the JSON parser stores a number with an exponent as a double, and a
    // double is not accepted as a count.
    EXPECT_EQ(folders[2].sort_order, 0u);
    EXPECT_EQ(folders[3].role, FolderRole::Trash);
    // This is 2^64 - 1, the largest value the field holds. Reading it through a signed integer or
    // a double would change it.
    EXPECT_EQ(folders[3].unread_emails, 18446744073709551615u);
}

// Only a literal true sets a mailbox or a keyword. The number 1, the string "yes" and an array in
// place of the object all count as not set, and the entry stays as long as it has an id.
TEST(ReadMessageFlags, TrueKeysAndKeywords) {
    auto list = js(R"([
        {"id": "1", "threadId": "t", "mailboxIds": {"a": true, "b": false, "c": 1, "d": true},
         "keywords": {"$seen": true, "$flagged": true}},
        {"id": "2", "mailboxIds": ["a"], "keywords": {"$seen": false, "$flagged": 1}},
        {"id": "3", "keywords": {"$seen": "yes"}},
        {"threadId": "x"}])");
    auto flags = collect_message_flags(items(list));
    ASSERT_EQ(flags.size(), 3u);
    // The fourth field is the reverse of $seen: it is false here because $seen is true, and true
    // in the next two rows, where $seen is false or not a boolean. The fifth follows $flagged
    // directly.
    EXPECT_EQ(flags[0], (MessageFlags{"1", "t", {"a", "d"}, false, true}));
    EXPECT_EQ(flags[1], (MessageFlags{"2", "", {}, true, false}));
    EXPECT_EQ(flags[2], (MessageFlags{"3", "", {}, true, false}));
}

// A preview that holds markup is reduced to its text: tags go, entities are decoded, style content
// is left out and blocks are joined by a space. Input that only looks like markup must come
// through unchanged, or ordinary text with a "<" in it would lose words.
TEST(ReadEmailItem, APreviewGivenAsMarkupIsShownAsItsText) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Hello, this is the body.  ", "Hello, this is the body."},
        {"<html><body><p>Hello,</p><p>Line two &amp; more.</p></body></html>", "Hello, Line two & more."},
        {"<!DOCTYPE html><html><head><style>p{}</style></head><body><p>Hi</p>", "Hi"},
        {"<html><body><p>Cut off in the mid", "Cut off in the mid"},  // the server's length limit
        {"<3 you, and a > b", "<3 you, and a > b"},  // text, not a tag
        {"<no closing bracket", "<no closing bracket"},
    };
    for (const auto& [given, shown] : cases) {
        boost::json::object email{{"id", "m"}, {"preview", given}};
        const auto summary = read_email_item(email);
        ASSERT_TRUE(summary) << given;
        EXPECT_EQ(summary->preview, shown) << given;
    }
    // Only the start of a long markup preview is read.
    const auto long_one =
        read_email_item(boost::json::object{{"id", "m"}, {"preview", "<p>" + std::string(100000, 'a') + "</p>"}});
    ASSERT_TRUE(long_one);
    // The reader takes the first 4096 bytes; "<p>" uses 3 of them, which leaves 4093 letters.
    EXPECT_EQ(long_one->preview, std::string(4093, 'a'));
}

// Both id and email must be present, so one of three entries remains. The email keeps its leading
// blank, unlike the addresses read from messages, and a null signature becomes an empty string.
TEST(ReadIdentity, NeedsIdAndEmail) {
    auto list = js(R"([{"id": "1", "email": " me@x.org", "name": "Me", "textSignature": null, "htmlSignature": "<b>"},
                      {"id": "2", "name": "no email"}, {"email": "x@y.org"}])");
    auto identities = collect_identities(items(list));
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities[0], (Identity{"1", "Me", " me@x.org", "", "<b>"}));
}

// Sets just the fields that the arranging depends on; the others keep the defaults of the struct.
Folder folder(std::string id, std::string name, std::optional<std::string> parent = std::nullopt,
              FolderRole role = FolderRole::Custom, std::uint64_t sort_order = 0) {
    Folder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.parent_id = std::move(parent);
    f.role = role;
    f.sort_order = sort_order;
    return f;
}

// Keeps id and depth in list order, which is enough to tell both the sequence and the nesting.
std::vector<std::pair<std::string, std::uint64_t>> layout(const std::vector<Folder>& folders) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& f : folders) out.emplace_back(f.id, f.depth);
    return out;
}

using Layout = std::vector<std::pair<std::string, std::uint64_t>>;

// The children come before their parents in the input, so the tree cannot be built in one pass
// over the list as given. Folders with a role lead the top level, then A is followed by B at depth
// 1 and C at depth 2.
TEST(ArrangeFolders, TreeOrderOfTheServersList) {
    std::vector<Folder> folders = {folder("C", "C", "B"), folder("B", "B", "A"),
                                   folder("S", "Sent", {}, FolderRole::Sent), folder("A", "A"),
                                   folder("I", "Inbox", {}, FolderRole::Inbox)};
    arrange_folders(folders);
    EXPECT_EQ(layout(folders), (Layout{{"I", 0}, {"S", 0}, {"A", 0}, {"B", 1}, {"C", 2}}));
}

// A parent id that is not in the list makes "o" a top-level folder, sorted between Alpha and Zulu.
// The loop of x and y, the self-parent s, and k below the loop cannot be reached from any
// top-level folder; they are appended at depth 0, so no folder is lost.
TEST(ArrangeFolders, OrphansAtTopCyclesAndSelfParentsLast) {
    std::vector<Folder> folders = {folder("x", "X", "y"),       folder("y", "Y", "x"), folder("o", "Orphan", "gone"),
                                   folder("s", "Self", "s"),    folder("a", "Alpha"),  folder("z", "Zulu"),
                                   folder("k", "Kid of x", "x")};
    arrange_folders(folders);
    // Unreached folders keep their sorted order: "kid of x" < "self" < "x" < "y".
    EXPECT_EQ(layout(folders), (Layout{{"a", 0}, {"o", 0}, {"z", 0}, {"k", 0}, {"s", 0}, {"x", 0}, {"y", 0}}));
}

// Each pair of rows isolates one key. "Trash" comes first through its role alone, and the two "zz"
// folders come after "Éclair" because their sort orders 1 and 9 outrank a name that would
// otherwise place them before it.
TEST(ArrangeFolders, SortKeys) {
    std::vector<Folder> folders = {folder("b", "beta"),
                                   folder("A2", "ALPHA"),
                                   folder("A1", "Alpha"),
                                   folder("s9", "zz", {}, FolderRole::Custom, 9),
                                   folder("s1", "zz", {}, FolderRole::Custom, 1),
                                   folder("E", "Éclair"),
                                   folder("e", "eclair"),
                                   folder("t", "Trash", {}, FolderRole::Trash)};
    arrange_folders(folders);
    // Role first, then sort order, then the full lower-case name byte for byte ("é" after
    // every ASCII letter); names equal after lower-casing keep the server's order.
    EXPECT_EQ(layout(folders),
              (Layout{{"t", 0}, {"A2", 0}, {"A1", 0}, {"b", 0}, {"e", 0}, {"E", 0}, {"s1", 0}, {"s9", 0}}));
}

TEST(ArrangeFolders, ChildrenThatSortBeforeTheirParentStayUnderIt) {
    // "a" is a child of "b" and sorts before it; "c" is b's sibling under Z. Every child
    // must follow its parent, whatever the sorted positions.
    std::vector<Folder> folders = {folder("Z", "Z"),      folder("b", "b", "Z"), folder("c", "c", "Z"),
                                   folder("a", "a", "b"), folder("m", "m", "m"), folder("zz", "zz")};
    arrange_folders(folders);
    // The walk is depth first: Z, its child b, b's child a, and only then b's sibling c. The
    // folder m is its own parent, so it follows zz although its name sorts earlier.
    EXPECT_EQ(layout(folders), (Layout{{"Z", 0}, {"b", 1}, {"a", 2}, {"c", 1}, {"zz", 0}, {"m", 0}}));
}

// A chain of 100000 levels would risk overflowing the stack if each level took a nested call.
// Sampling every 9999th folder keeps the number of checks small while still reaching index 99990.
TEST(ArrangeFolders, DeepChainWithoutDeepRecursion) {
    constexpr std::size_t n = 100000;
    std::vector<Folder> folders;
    folders.reserve(n);
    // Adds the deepest folder first, so the input order is the exact reverse of the result.
    // Testing before the decrement lets the unsigned index reach 0 without the loop wrapping
    // around.
    for (std::size_t i = n; i-- > 0;)
        folders.push_back(
            folder("f" + std::to_string(i), "n", i == 0 ? std::nullopt : std::optional("f" + std::to_string(i - 1))));
    arrange_folders(folders);
    ASSERT_EQ(folders.size(), n);
    for (std::size_t i = 0; i < n; i += 9999) {
        EXPECT_EQ(folders[i].id, "f" + std::to_string(i));
        EXPECT_EQ(folders[i].depth, i);
    }
}

// The third argument limits the comparison to that many leading entries. A changed count in the
// second folder is therefore seen with a limit of 2 and not with a limit of 1.
TEST(FoldersEqual, EveryFieldCounts) {
    std::vector<Folder> a = {folder("1", "One"), folder("2", "Two")};
    auto b = a;
    EXPECT_TRUE(folders_equal(a, b, 2));
    EXPECT_TRUE(folders_equal({}, {}, 0));
    b[1].unread_emails = 1;
    EXPECT_FALSE(folders_equal(a, b, 2));
    EXPECT_TRUE(folders_equal(a, b, 1));
    b = a;
    // An empty parent id is a different value from no parent id, so this change alone makes the
    // lists unequal.
    b[0].parent_id = "";
    EXPECT_FALSE(folders_equal(a, b, 2));
    EXPECT_FALSE(folders_equal(a, b, 3));
}

// Covers a field nested inside the sender list: a changed name and a removed name must both make
// the rows unequal, although id and address still match.
TEST(MessageSummariesEqual, ASendersNameCounts) {
    MessageSummary row;
    row.id = "m";
    row.from = {{"a@x.org", "Ann"}};
    std::vector<MessageSummary> a = {row};
    auto b = a;
    EXPECT_TRUE(message_summaries_equal(a, b, 1));
    b[0].from[0].name = "Anne";
    EXPECT_FALSE(message_summaries_equal(a, b, 1));
    b[0].from[0].name.reset();
    EXPECT_FALSE(message_summaries_equal(a, b, 1));
}

// Some characters are markup only at the start of a line: "12." is escaped there, but "4." later
// in the text is not, and the same holds for "-", "+" and "=". Leading blanks, including a
// no-break space, still count as the start. Characters such as "#", "*" and ">" are escaped
// wherever they stand.
TEST(EscapeMarkdown, OnlyWhereMarkdownReadsMarkup) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"12. Main St", "12\\. Main St"},
        {"3) x 4. y", "3\\) x 4. y"},
        {"- item - more", "\\- item - more"},
        {"  + a = b", "  \\+ a = b"},
        {"=== > q", "\\=== \\> q"},
        {"#1 C# a\\b", "\\#1 C\\# a\\\\b"},
        {"`*_[]<>|~& ok", "\\`\\*\\_\\[\\]\\<\\>\\|\\~\\& ok"},
        {"\u00A0-x 中文", "\u00A0\\-x 中文"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_markdown(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmor::model
