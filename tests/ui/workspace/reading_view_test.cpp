// The reading pane as drawn, without a display: the pane switch, the toolbar by folder, the
// header's labels, the unsubscribe offer, the popups, the native cards and the shortcuts pane.
#include "ui/workspace/reading_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "message_files.h"
#include "support/ui/mounted_workspace.h"
#include "ui/workspace/more.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using model::FolderRole;
using workspace::FolderCommands;

// Thread "T" matches the open_thread that ReadingPane::show() sets. The body is not part of the
// message: show() puts it in body_texts under the same id.
model::MailMessage shown_message(std::string id, std::string subject = "Hello") {
    model::MailMessage m;
    m.summary.id = id;
    m.summary.thread_id = "T";
    m.summary.subject = std::move(subject);
    m.summary.preview = "Preview of " + id;
    m.summary.from = {{.email = "ann@example.com", .name = "Ann"}};
    return m;
}

// Changes the ASCII letters a to z and leaves other bytes as they are, so UTF-8 text stays intact.
// It serves to write the user's own address in another case.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Wraps the address in the Page alternative, the kind of unsubscribing that ends on a web page
// rather than in a mail.
unsubscribe::UnsubscribeMethod page(std::string url) { return {unsubscribe::UnsubscribeMethod::Page{std::move(url)}}; }

// The conversation is written straight into the workspace's state instead of being fetched, so a
// test controls each field that is drawn. After a change made inside act(), cx.notify() asks for
// the redraw that tree() is then read from.
class ReadingPane : public test::MountedWorkspace {
protected:
    void SetUp() override {
        // The server has an Inbox and nothing else. Tests rely on the lack of a Junk folder (no
        // junk button) and of a Sent folder (an unsubscribe mail cannot go out).
        test::FakeMailbox inbox;
        inbox.id = "inbox", inbox.name = "Inbox", inbox.role = "inbox";
        server.add_mailbox(inbox);
        mount();
        settle();
    }
    // Shows `messages` as the open conversation, every card open unless `closed`.
    void show(std::vector<model::MailMessage> messages, std::uint64_t earlier = 0) {
        act([&](Workspace& w, auto& cx) {
            w.reading.open_thread = "T";
            // The ids are read here, before the messages are moved into the conversation below.
            // Entries are added and not cleared, so a second show() in a test keeps the open cards
            // and bodies of the first; a test closes a card by erasing its id from `expanded`.
            for (const auto& m : messages) {
                w.reading.expanded.insert(m.id());
                w.reading.body_texts[m.id()] = model::SharedText("Body of " + m.id());
            }
            // `earlier` is just the number the notice shows; no such messages need to exist.
            w.reading.conversation = jmap::LoadedThread{"T", std::move(messages), earlier};
            cx.notify();
        });
    }
    // Returns whether the click was done, so callers assert on it, and runs the kit until idle so
    // that its effects are in the state and the tree on return.
    bool click(std::string_view id) {
        const bool done = kt::click(*window, id);
        kit.run_until_idle();
        return done;
    }
    const kit::Element& tree() const { return window->tree(); }
    // The name the session was opened under, which the reader takes as the user's own address.
    std::string own() const { return state().client->session_username; }
};

TEST(FolderCommandsTable, EveryRoleShowsItsCommands) {
    // The expected commands of a role when the second argument of folder_commands() is true. No
    // role at all stands for a view that is no known folder.
    struct Row {
        std::optional<FolderRole> role;
        bool archive, to_inbox, not_spam, junk;
    };
    using R = FolderRole;
    // A folder does not offer the move it already stands for: Archive has no archive, Inbox no
    // to_inbox, Junk no junk. Drafts offers none of the four, and an absent role is treated like a
    // custom folder.
    const Row rows[] = {
        {R::Inbox, true, false, false, true}, {R::Drafts, false, false, false, false},
        {R::Sent, true, false, false, false}, {R::Archive, false, true, false, true},
        {R::Junk, false, true, true, false},  {R::Trash, false, true, false, false},
        {R::Custom, true, true, false, true}, {std::nullopt, true, true, false, true},
    };
    for (const auto& row : rows) {
        const auto c = workspace::folder_commands(row.role, true);
        // The number printed on failure: the role's value, or -1 for the row without a role.
        const auto label = row.role ? int(*row.role) : -1;
        EXPECT_EQ(c.archive, row.archive) << label;
        EXPECT_EQ(c.to_inbox, row.to_inbox) << label;
        EXPECT_EQ(c.not_spam, row.not_spam) << label;
        EXPECT_EQ(c.junk, row.junk) << label;
        // With false no role offers junk, whatever its row says. The toolbar test below meets the
        // same in a mailbox that has no Junk folder.
        EXPECT_FALSE(workspace::folder_commands(row.role, false).junk) << label;
    }
}

TEST(ReaderLabels, CountAndEarlierInBothLanguages) {
    // The second argument picks the language, 1 for English and 0 for Chinese, unlike the label
    // below, which takes the table of texts.
    EXPECT_EQ(workspace::message_count_label(3, 1), "3 messages");
    EXPECT_EQ(workspace::message_count_label(3, 0), "3 封邮件");
    const auto& en = i18n::pane_texts(i18n::english_texts);
    const auto& zh = i18n::pane_texts(i18n::chinese_texts);
    // English has a singular for exactly 1; the Chinese text keeps one form and changes only the
    // number.
    EXPECT_EQ(workspace::earlier_messages_label(en, 1), "1 earlier message");
    EXPECT_EQ(workspace::earlier_messages_label(en, 150), "150 earlier messages");
    EXPECT_EQ(workspace::earlier_messages_label(zh, 1), "还有 1 封更早的邮件");
    EXPECT_EQ(workspace::earlier_messages_label(zh, 150), "还有 150 封更早的邮件");
}

TEST_F(ReadingPane, TheEmptyReaderSaysLoadingOrPromptsWithHints) {
    // The lines are compared as a whole list, so their order counts and an extra line would fail
    // too.
    EXPECT_EQ(kt::texts(kt::get(tree(), "reader-empty")),
              (std::vector<std::string>{"Select a conversation to read", std::string(texts->shortcut_hint),
                                        std::string(texts->webmail_needed_for_snooze)}));
    // Loading takes the place of the prompt and of both hints, leaving a single line.
    act([](Workspace& w, auto& cx) {
        w.reading.conversation_loading = true;
        cx.notify();
    });
    EXPECT_EQ(kt::texts(kt::get(tree(), "reader-empty")), (std::vector<std::string>{"Loading…"}));
}

TEST_F(ReadingPane, ThePaneSwitchCoversTheComposerAndGivesItBack) {
    // The pane is set after the composer is opened, so both are present in the state and the
    // switch has to choose which one is drawn.
    act([](Workspace& w, auto& cx) {
        w.open_composer(compose::ComposeDraft{}, cx);
        w.reading.pane = ReaderPane::Shortcuts;
        cx.notify();
    });
    EXPECT_TRUE(kt::find(tree(), "shortcuts-pane"));
    // The composer is out of the tree but not gone from the state, which is why closing the pane
    // can bring it back.
    EXPECT_FALSE(kt::find(tree(), "composer"));
    ASSERT_TRUE(click("close-pane"));
    EXPECT_TRUE(kt::find(tree(), "composer"));
    for (auto [pane, id] : {std::pair{ReaderPane::Later, "later-pane"},
                            {ReaderPane::Settings, "settings-pane"},
                            {ReaderPane::Source, "source-pane"},
                            {ReaderPane::Rules, "rules-pane"}}) {
        // Each pane is set directly over the one before, without a return to the reader in
        // between.
        act([pane](Workspace& w, auto& cx) {
            w.reading.pane = pane;
            cx.notify();
        });
        EXPECT_TRUE(kt::find(tree(), id)) << id;
    }
    // The source pane waits for its source; the rules pane without WebMail shows the gate.
    act([](Workspace& w, auto& cx) {
        w.reading.pane = ReaderPane::Source;
        cx.notify();
    });
    EXPECT_TRUE(kt::contains_text(kt::get(tree(), "source-pane"), "Loading…"));
    act([](Workspace& w, auto& cx) {
        w.reading.pane = ReaderPane::Rules;
        cx.notify();
    });
    // The gate offers a way to the settings, and taking it changes the pane rather than opening a
    // second one.
    ASSERT_TRUE(click("rules-settings"));
    EXPECT_EQ(state().reading.pane, ReaderPane::Settings);
}

TEST_F(ReadingPane, TheSourceShowsInsideItsFencesAsOneScrollingText) {
    // The source contains the same three backticks that fence a code block, so unless they are
    // broken up the text would end the block early.
    std::string source = "Use ```this``` here";
    for (int i = 0; i < 200; ++i) source += fmt::format("\nline {}", i);
    act([&](Workspace& w, auto& cx) {
        // source_code_block() builds the fenced form that the pane then takes apart again. The
        // flag set to true marks the source as cut, which brings the notice checked at the end.
        w.reading.source = jobs::LoadedSource{message_files::source_code_block(source), true, nullptr};
        w.reading.pane = ReaderPane::Source;
        cx.notify();
    });
    const auto& text = kt::get(tree(), "source-text");
    EXPECT_EQ(text.style().overflow, kit::Overflow::scroll_y);
    // The vector has one element: the whole source is a single text without the fence lines. A
    // zero-width space stands between the second and third backtick of each run. The first line is
    // 19 characters long, so substr() adds the rest from the first line break on.
    EXPECT_EQ(kt::texts(text), std::vector<std::string>{"Use ``\u200B`this``\u200B` here" +
                                                        source.substr(std::string("Use ```this``` here").size())});
    EXPECT_TRUE(kt::contains_text(tree(), std::string(i18n::pane_texts(*texts).message_truncated)));
}

TEST_F(ReadingPane, TitleCountAndNotices) {
    // The newest message has an empty subject, so the title has to come from the newest one that
    // has any: "Second", not "First".
    auto cut = shown_message("m2", "");
    cut.truncated = true;
    show({shown_message("m0", "First"), shown_message("m1", "Second"), std::move(cut)}, 150);
    EXPECT_EQ(kt::text(tree(), "reader-title"), "Second");
    // Counts the messages loaded, 3, and not the 150 earlier ones, which have their own notice.
    EXPECT_EQ(kt::text(tree(), "message-count"), "3 messages");
    EXPECT_TRUE(kt::contains_text(kt::get(tree(), "reader"), "150 earlier messages"));
    EXPECT_TRUE(kt::find(tree(), "load-earlier"));
    EXPECT_TRUE(kt::find(tree(), "load-whole"));
    act([](Workspace& w, auto& cx) {
        // At the whole-body limit there is nothing larger to ask for, so the button goes although
        // m2 is still marked as cut.
        w.reading.body_limit = workspace::whole_body_limit;
        cx.notify();
    });
    EXPECT_FALSE(kt::find(tree(), "load-whole"));

    // A conversation of one: no subject anywhere gives the placeholder, a single message gets no
    // count, and 0 earlier messages give no button.
    show({shown_message("m0", "")});
    EXPECT_EQ(kt::text(tree(), "reader-title"), "(no subject)");
    EXPECT_FALSE(kt::find(tree(), "message-count"));
    EXPECT_FALSE(kt::find(tree(), "load-earlier"));
}

TEST_F(ReadingPane, TheUnsubscribeOfferSkipsOwnMessages) {
    auto older = shown_message("m0");
    older.unsubscribe = page("https://lists.example.com/older");
    auto mine = shown_message("m1");
    // The address is written in capitals, so the message counts as the user's own only if the
    // comparison ignores case.
    mine.summary.from = {{.email = upper(own()), .name = {}}};
    mine.unsubscribe = page("https://lists.example.com/mine");
    // m2 names no way to unsubscribe and m1 is the user's own, which leaves m0 as the one to
    // offer.
    show({older, mine, shown_message("m2")});
    ASSERT_TRUE(workspace::unsubscribe_candidate(state()));
    EXPECT_EQ(workspace::unsubscribe_candidate(state())->id(), "m0");
    EXPECT_EQ(kt::text(tree(), "unsubscribe"), "Unsubscribe");
    ASSERT_TRUE(click("unsubscribe"));
    EXPECT_EQ(state().popups.open, ReaderPopup::Unsubscribe);
    EXPECT_EQ(kt::text(tree(), "unsubscribe-confirm"), "Open unsubscribe page");
    ASSERT_TRUE(click("unsubscribe-cancel"));
    EXPECT_EQ(state().popups.open, ReaderPopup::None);

    // The mark is kept by message id, that of the candidate. It changes the label and disables the
    // button, while the offer stays in place.
    act([](Workspace& w, auto& cx) {
        w.reading.unsubscribed.insert("m0");
        cx.notify();
    });
    EXPECT_EQ(kt::text(tree(), "unsubscribe"), "Unsubscribed");
    EXPECT_TRUE(kt::get(tree(), "unsubscribe").extras()->disabled);

    // With the user's own message alone there is no candidate, although the message does name a
    // page.
    show({mine});
    EXPECT_FALSE(workspace::unsubscribe_candidate(state()));
    EXPECT_FALSE(kt::find(tree(), "unsubscribe"));
}

TEST_F(ReadingPane, AnUnsubscribeMailEndsInAToast) {
    auto list = shown_message("m0");
    // The Mailto alternative holds the address, the subject and an empty body; confirming it sends
    // a mail in the background instead of opening a page.
    list.unsubscribe = {unsubscribe::UnsubscribeMethod::Mailto{"leave@lists.example.com", "unsubscribe", ""}};
    show({list});
    ASSERT_TRUE(click("unsubscribe"));
    ASSERT_TRUE(click("unsubscribe-confirm"));
    EXPECT_EQ(state().popups.open, ReaderPopup::None);
    // Looked at before the loop runs the task to its end: the button is disabled while the mail is
    // under way, which prevents a second one.
    EXPECT_TRUE(kt::get(tree(), "unsubscribe").extras()->disabled);
    run_until([&] { return !state().reading.unsubscribe_task; });
    // This mailbox has no Sent folder: the mail is not sent and nothing is remembered.
    EXPECT_EQ(window->toasts().size(), 1u);
    // A failed attempt leaves no mark, so the button is enabled again and the user can retry.
    EXPECT_FALSE(state().reading.unsubscribed.contains("m0"));
    EXPECT_FALSE(kt::get(tree(), "unsubscribe").extras()->disabled);
}

TEST_F(ReadingPane, MenuTogglesReplaceOneAnotherAndEmptyTheTypedTime) {
    show({shown_message("m0")});
    // The time is typed before the toggle, so that opening the menu has something to empty. The
    // field is shared by the Remind and Snooze menus, and a time left over from one would show up
    // in the other.
    act([](Workspace& w, auto& cx) {
        w.later.remind_at_input.update([](kit::TextInput& in, auto& icx) { in.set_text("2026-11-09 08:00", icx); });
        workspace::toggle_popup(w, ReaderPopup::Remind, cx);
    });
    EXPECT_TRUE(kt::find(tree(), "pick-1"));
    // The Remind menu ends at pick-1, while the Snooze menu opened below also has a pick-2.
    EXPECT_FALSE(kt::find(tree(), "pick-2"));
    EXPECT_EQ(kt::text(tree(), "pick-typed"), "Remind me");
    act([](Workspace& w, auto& cx) {
        w.later.remind_at_input.update([](kit::TextInput& in, auto& icx) { in.set_text("2026-11-09 08:00", icx); });
        // Remind is still open. Asking for another menu replaces it in one step, without closing
        // it first.
        workspace::toggle_popup(w, ReaderPopup::Snooze, cx);
    });
    EXPECT_EQ(state().popups.open, ReaderPopup::Snooze);
    EXPECT_EQ(state().later.remind_at_input.read().text(), "");
    EXPECT_EQ(kt::text(tree(), "pick-0"), "In 3 hours");
    EXPECT_EQ(kt::text(tree(), "pick-2"), "Next Monday 8:00");
    // Asking for the menu that is already open closes it.
    act([](Workspace& w, auto& cx) { workspace::toggle_popup(w, ReaderPopup::Snooze, cx); });
    EXPECT_EQ(state().popups.open, ReaderPopup::None);
    EXPECT_FALSE(kt::find(tree(), "reader-popup"));

    ASSERT_TRUE(click("reader-more"));
    EXPECT_FALSE(kt::find(tree(), "more-print"));
    EXPECT_FALSE(kt::find(tree(), "more-block"));
    EXPECT_TRUE(kt::find(tree(), "more-original"));
    // Choosing an entry also closes the menu.
    ASSERT_TRUE(click("more-eml"));
    EXPECT_EQ(state().popups.open, ReaderPopup::None);
}

TEST_F(ReadingPane, TheToolbarFollowsTheFolderAndTheStar) {
    show({shown_message("m0")});
    // In the Inbox of a mailbox without a Junk folder.
    for (const char* id :
         {"reply", "reply-all", "forward", "archive", "delete", "move-to", "star", "unread", "reader-more"})
        EXPECT_TRUE(kt::find(tree(), id)) << id;
    EXPECT_FALSE(kt::find(tree(), "to-inbox"));
    EXPECT_FALSE(kt::find(tree(), "junk"));
    EXPECT_FALSE(kt::find(tree(), "snooze"));
    EXPECT_FALSE(kt::find(tree(), "remind"));
    EXPECT_EQ(kt::text(tree(), "star"), "Star");
    act([](Workspace& w, auto& cx) {
        // The star and the folder are read from the list and the folder state, not from the
        // message: m0 itself is not flagged, but the row of its thread "T" is. current_folder must
        // name a folder in `folders.list` for its role to be found.
        model::MessageSummary row;
        row.thread_id = "T";
        row.flagged = true;
        w.list.rows = {row};
        model::Folder trash;
        trash.id = "tr", trash.name = "Trash", trash.role = FolderRole::Trash;
        w.folders.list = {trash};
        w.list.current_folder = "tr";
        cx.notify();
    });
    EXPECT_EQ(kt::text(tree(), "star"), "Unstar");
    // In the Trash the same button has another label, since there is no further folder to delete
    // into.
    EXPECT_EQ(kt::text(tree(), "delete"), "Delete forever");
    EXPECT_EQ(kt::text(tree(), "to-inbox"), "Move to Inbox");
    EXPECT_FALSE(kt::find(tree(), "archive"));
}

// The buttons the toolbar's row has no room for are first in the More menu, in the toolbar's
// order; the row counts the divider after the reply group among its children.
TEST_F(ReadingPane, TheMoreMenuListsTheButtonsTheRowHasNoRoomFor) {
    show({shown_message("m0")});
    // The menu's own entries, which follow the moved buttons in all cases.
    const std::vector<std::string> own = {"more-original", "more-eml"};
    const std::vector<std::string> moved = {"more-reply",  "more-reply-all", "more-forward", "more-archive",
                                            "more-delete", "more-move-to",   "more-star",    "more-unread"};
    // `shown` counts the children of the row that have room; without a value no limit is set and
    // no button moves.
    struct Case {
        std::optional<std::size_t> shown;
        std::size_t first_moved;  // into `moved`
    };
    // The row has nine children: reply, reply-all, forward, the divider, archive, delete, move-to,
    // star, unread. With 7 shown, six are buttons, so the menu starts at moved[6], the star. With
    // 4 or 3 shown the result is the same 3, because the fourth child is the divider.
    for (const auto& c :
         {Case{std::nullopt, 8}, Case{9, 8}, Case{7, 6}, Case{5, 4}, Case{4, 3}, Case{3, 3}, Case{2, 2}, Case{0, 0}}) {
        act([&](Workspace& w, auto& cx) {
            w.popups.toolbar_shown = c.shown;
            w.popups.open = ReaderPopup::More;
            cx.notify();
        });
        std::vector<std::string> ids;
        // The ids are collected in drawing order, so the comparison checks the order of the
        // entries as well as their presence.
        for (const auto& entry : kt::get(tree(), "reader-popup-row").children())
            ids.push_back(entry.element_id().text());
        std::vector<std::string> want(moved.begin() + static_cast<std::ptrdiff_t>(c.first_moved), moved.end());
        want.insert(want.end(), own.begin(), own.end());
        // 99 stands for the case without a limit in the failure text.
        EXPECT_EQ(ids, want) << (c.shown ? *c.shown : 99);
        // The row keeps every button; the kit hides those past the count.
        EXPECT_TRUE(kt::find(tree(), "unread"));
    }
    // The last case left no room at all, so each button is in the menu here and at the click
    // below.
    EXPECT_EQ(kt::text(tree(), "more-star"), "Star");
    // A moved button does what it does on the row, once the menu is closed.
    ASSERT_TRUE(click("more-move-to"));
    // The closing has to come before the button's own action; the other way round it would close
    // the MoveTo popup just opened.
    EXPECT_EQ(state().popups.open, ReaderPopup::MoveTo);
}

TEST_F(ReadingPane, CardsOpenAndCloseAndShowTheirParts) {
    auto plain = shown_message("m0");
    // No name, so the address takes the name's place and must not be repeated as the address
    // behind it, which the count below checks.
    plain.summary.from = {{.email = "bob@example.com", .name = {}}};
    plain.summary.flagged = true;
    // The second attachment has no name and is shown by its type instead. The download ids are
    // built from the message id and the position, so both can be told apart.
    plain.attachments = {{.blob_id = "b0", .name = "a.pdf", .type = "application/pdf", .size = 2048, .cid = {}},
                         {.blob_id = "b1", .name = {}, .type = "image/png", .size = 10, .cid = {}}};
    plain.truncated = true;
    auto none = shown_message("m1");
    // With no sender at all the header falls back to a placeholder.
    none.summary.from.clear();
    show({plain, none, shown_message("m2")});
    act([](Workspace& w, auto& cx) {
        // show() opened all three cards; erasing the id closes this one, which then shows its
        // preview in place of the body.
        w.reading.expanded.erase("m2");
        cx.notify();
    });
    const auto& header = kt::get(tree(), "header-m0");
    EXPECT_EQ(kt::texts(header).at(0), "bob@example.com");
    EXPECT_EQ(std::ranges::count(kt::texts(header), "bob@example.com"), 1);
    EXPECT_EQ(kt::texts(kt::get(tree(), "header-m1")).at(0), "(unknown sender)");
    // Here a name exists, so the address is the second text of the header.
    EXPECT_EQ(kt::texts(kt::get(tree(), "header-m2")).at(1), "ann@example.com");
    EXPECT_TRUE(kt::find(tree(), "download-m0-0"));
    EXPECT_TRUE(kt::find(tree(), "download-m0-1"));
    EXPECT_TRUE(kt::contains_text(kt::get(tree(), "card-m0"), "image/png"));
    EXPECT_TRUE(kt::contains_text(kt::get(tree(), "card-m0"), std::string(texts->body_truncated)));
    EXPECT_TRUE(kt::find(tree(), "body-m0"));

    EXPECT_EQ(kt::text(tree(), "preview-m2"), "Preview of m2");
    // The preview opens its card, and the header works as a switch: the first click on it closes
    // the card, the next opens it again.
    ASSERT_TRUE(click("preview-m2"));
    EXPECT_TRUE(kt::find(tree(), "body-m2"));
    ASSERT_TRUE(click("header-m2"));
    EXPECT_FALSE(kt::find(tree(), "body-m2"));
    ASSERT_TRUE(click("header-m2"));
    EXPECT_TRUE(state().reading.expanded.contains("m2"));
}

TEST_F(ReadingPane, ACardShowsItsBodyAgainOnceItIsReplaced) {
    show({shown_message("m0")});
    EXPECT_EQ(kt::text(tree(), "body-m0"), "Body of m0");
    act([](Workspace& w, auto& cx) {
        // The id stays the same and only the text changes, so a card that kept what it first drew
        // for "m0" would fail. The asterisks are markup and do not appear in the drawn text.
        w.reading.body_texts["m0"] = model::SharedText("The *whole* body");
        cx.notify();
    });
    EXPECT_EQ(kt::text(tree(), "body-m0"), "The whole body");
}

TEST(CardLinks, OnlyWebAndMailLinksOpen) {
    for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "https://", "data:text/html,x"})
        EXPECT_FALSE(workspace::open_card_link(address)) << address;
}

class ShortcutsPane : public ReadingPane, public ::testing::WithParamInterface<const i18n::Texts*> {
protected:
    void SetUp() override {
        // The language has to be in place before the base SetUp(), which mounts the workspace.
        texts = GetParam();
        ReadingPane::SetUp();
    }
};

TEST_P(ShortcutsPane, RowsAndIdsInTableOrder) {
    act([](Workspace& w, auto& cx) {
        w.reading.pane = ReaderPane::Shortcuts;
        cx.notify();
    });
    const auto& panes = i18n::pane_texts(*texts);
    EXPECT_TRUE(kt::contains_text(kt::get(tree(), "shortcuts-pane"), std::string(texts->keyboard_shortcuts)));
    // The rows are numbered from 0, so 24 of them end at shortcut-23. Checking that shortcut-24 is
    // absent makes a row added to the table fail here until the count is raised too.
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(kt::texts(kt::get(tree(), fmt::format("shortcut-{}", i))),
                  (std::vector<std::string>{std::string(texts->shortcuts[i].description),
                                            std::string(texts->shortcuts[i].keys)}));
    EXPECT_FALSE(kt::find(tree(), "shortcut-24"));
    // The example is the second text of a row. The nine rows end at search-operator-8.
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(kt::texts(kt::get(tree(), fmt::format("search-operator-{}", i))).at(1),
                  panes.search_operator_rows[i].example);
    EXPECT_FALSE(kt::find(tree(), "search-operator-9"));
    const bool english = i18n::english(*texts);
    // The loops above compare the pane with the table it is drawn from, so a wrong text in the
    // table would pass them. These two rows are checked against literal texts.
    EXPECT_EQ(kt::texts(kt::get(tree(), "shortcut-22")).at(1),
              english ? "Ctrl-click, Shift-click" : "Ctrl + 点击，Shift + 点击");
    EXPECT_EQ(kt::texts(kt::get(tree(), "search-operator-8")).at(1),
              english ? "-from:github, \"exact words\"" : "-from:github, \"整句话\"");
}

// The parameters are pointers to the two tables themselves, so GetParam() can be stored in `texts`
// without a copy.
INSTANTIATE_TEST_SUITE_P(BothLanguages, ShortcutsPane, ::testing::Values(&i18n::english_texts, &i18n::chinese_texts));

}  // namespace
}  // namespace velmor::ui
