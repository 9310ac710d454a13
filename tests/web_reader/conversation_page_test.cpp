// Building the reader's page of a conversation: how each body is shown under the user's
// allowance, which attachments are listed and which parts are served, when a page built
// earlier still fits, and how bodies are ordered and asked of WebMail.
#include "web_reader/conversation_page.h"

#include <gtest/gtest.h>

#include "compose/markdown.h"
#include "mail_web.h"

namespace velmor::web_reader {
namespace {

// The image on another host is what the allowance rules let through or hold back. Where it is let
// through, its address is rewritten to the reader's own /remote/<message id>?u=, which is what the
// tests search for.
const std::string remote_html = R"(<p>Hi<img src="https://track.example/p.gif"></p>)";

// Without further arguments this is a read, plain-text message in the inbox of thread T; passing
// html makes it an HTML message that still has its plain text.
model::MailMessage message(std::string id, std::optional<std::string> html = std::nullopt,
                           std::vector<std::string> folders = {"inbox"}) {
    model::MailMessage m;
    m.summary.id = std::move(id);
    m.summary.thread_id = "T";
    m.summary.mailbox_ids = std::move(folders);
    m.summary.unread = false;
    m.summary.from = {{.email = "ann@example.com", .name = "Ann"}};
    // Built from the summary's id, because the parameter was moved from above and no longer holds
    // it.
    m.text = "plain " + m.summary.id;
    m.html = std::move(html);
    return m;
}

// The allowance is written in braces throughout: the ids the user has allowed, the Junk folder's
// id if known, and whether to ask before loading. The default has none of these, so remote content
// loads.
ReaderContext context(Allowance allowance = {}, bool webmail = false, bool dark = false) {
    return {mail_web::theme_css(mail_web::reader_palette(dark), dark), &i18n::english_texts, std::move(allowance),
            webmail};
}

// A plain-text body and HTML that sets no colour follow the dark theme, in the page's frame as
// in the document; HTML with colours of its own, and WebMail's rendering, keep the light card.
TEST(MessageBody, OnlyABodyWithoutColoursOfItsOwnFollowsTheDarkTheme) {
    struct Case {
        const char* name;
        model::MailMessage message;
        bool webmail;
        bool themed;  // in the dark theme
    };
    // Quote and table are in the sample so that the markup made for them is also shown to set no
    // colours of its own.
    const std::string markdown = compose::render_markdown("Hi\n\n> quoted\n\n| a |\n|---|\n| 1 |").html;
    const std::vector<Case> cases = {
        {"plain text", message("m"), false, true},
        {"plain text, WebMail connected", message("m"), true, true},
        {"our Markdown", message("m", markdown), false, true},
        {"our Markdown, rendered by WebMail", message("m", markdown), true, false},
        {"HTML with its own colours", message("m", "<p style=\"color:#333\">Hi</p>"), false, false},
    };
    for (const Case& c : cases) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? ", dark" : ", light"));
            // The conversation holds just this message, and it is opened below, so the page has
            // one frame to look at.
            jmap::LoadedThread thread{"T", {c.message}, 0};
            const ReaderContext shown_in = context({}, c.webmail, dark);
            const ShownBody shown = shown_body(c.message, shown_in);
            // In the light theme nothing is expected to be marked as themed, whatever the body.
            const bool themed = dark && c.themed;
            EXPECT_EQ(shown.themed, themed);
            EXPECT_TRUE(
                shown.body.starts_with(mail_web::wrap_document(mail_web::reader_origin, shown.remote_allowed, themed)));
            const ReaderPage page = build_conversation_page(thread, {"m"}, shown_in);
            // Searches for the frame's attributes in this exact order, so moving or renaming one
            // in the page's markup fails here even when the colours are right.
            EXPECT_EQ(page.html.find("referrerpolicy=\"no-referrer\" class=\"themed\"") != std::string::npos, themed);
        }
    }
}

// The rules are tried in this order: plain text has nothing to load, the user's own permission
// wins over asking and Junk, then asking holds content back, then Junk does, and otherwise it
// loads. The second row sets all three of the user's permission, asking and Junk, and still loads.
TEST(MessageBody, TheFirstMatchingRuleDecidesWhetherRemoteContentLoads) {
    struct Case {
        const char* name;
        Allowance allowance;
        model::MailMessage message;
        // Not the opposite of allowed: both are false for plain text, and for HTML with nothing
        // remote while asking, since nothing was held back.
        bool blocked;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"plain text", {}, message("m"), false, false},
        {"allowed by the user while asking and in Junk",
         {{"m"}, "junk", true},
         message("m", remote_html, {"junk"}),
         false,
         true},
        {"asking", {{}, std::nullopt, true}, message("m", remote_html), true, false},
        {"asking, nothing remote", {{}, std::nullopt, true}, message("m", "<p>x</p>"), false, false},
        {"in Junk", {{}, "junk", false}, message("m", remote_html, {"inbox", "junk"}), true, false},
        {"outside Junk", {{}, "junk", false}, message("m", remote_html), false, true},
    };
    for (const auto& c : cases) {
        BodyHtml body = message_body_html(c.allowance, c.message, false);
        EXPECT_EQ(body.images_blocked, c.blocked) << c.name;
        EXPECT_EQ(remote_content_allowed(c.allowance, c.message), c.allowed) << c.name;
        // The rewritten address has to be in the body exactly when loading is allowed, which ties
        // the decision to what is really put out.
        EXPECT_EQ(body.body.find("/remote/m?u=") != std::string::npos, c.allowed && c.message.html) << c.name;
    }
}

TEST(ConversationPage, ArticlesPartsAndTheRemoteSetFollowTheMessages) {
    jmap::LoadedThread thread{"T", {}, 0};
    // The cid address names the content id of attachment B1 below, so that picture belongs to the
    // body and is served as a part.
    model::MailMessage first = message("m1", R"(<img src="cid:logo@x">)" + remote_html);
    // No sender at all, as against the second message, whose sender has an address but no name:
    // one shows the placeholder, the other the address.
    first.summary.from = {};
    first.attachments = {{"B1", "logo.png", "image/png", 10, "logo@x"},
                         {"B2", "report.pdf", "application/pdf", 2048, {}}};
    model::MailMessage second = message("m2");
    second.summary.from = {{.email = "bob@example.com", .name = std::nullopt}};
    // An inline part is served even though this message is plain text and refers to nothing.
    second.inline_parts = {{"B3", {}, "image/gif", 5, "dot@x"}};
    thread.messages = {first, second};

    ReaderPage page = build_conversation_page(thread, {"m2"}, context());
    EXPECT_EQ(page.thread_id, "T");
    EXPECT_EQ(page.message_ids, (std::vector<std::string>{"m1", "m2"}));
    // B1 is served because it has a content id; B2 has none and is missing here.
    EXPECT_EQ(page.inline_parts,
              (std::vector<InlinePart>{{"m1", first.attachments[0]}, {"m2", second.inline_parts[0]}}));
    // m1 is closed on this page, yet in the set: what may load does not depend on which articles
    // are open. m2 is plain text and never enters it.
    EXPECT_EQ(page.remote_allowed, std::set<std::string>{"m1"});
    EXPECT_NE(page.html.find("(unknown sender)"), std::string::npos);
    EXPECT_NE(page.html.find("bob@example.com"), std::string::npos);
    EXPECT_NE(page.html.find("report.pdf"), std::string::npos);
    // An attachment shown inside the body is not listed a second time, while report.pdf is.
    EXPECT_EQ(page.html.find("logo.png"), std::string::npos);

    // With WebMail, an HTML body waits unloaded and without the bar for WebMail's rendering.
    ReaderPage webmail = build_conversation_page(thread, {}, context({{}, std::nullopt, true}, true));
    EXPECT_EQ(webmail.remote_allowed, std::set<std::string>{});
    EXPECT_EQ(webmail.html.find("/remote/m1"), std::string::npos);

    // Without a context nothing can be prepared, and the result is empty rather than a page with
    // default colours or texts.
    EXPECT_EQ(prepare_conversation_page(thread, std::nullopt), std::nullopt);
    EXPECT_TRUE(prepare_conversation_page(thread, context()));
}

// A closed article carries the data-held mark in place of its body, and shown_body makes the body
// later. The test compares the page with m1 closed, the page with both open and that later body,
// with WebMail and without.
TEST(ConversationPage, AClosedArticlesBodyIsLeftOutAndMadeAsItWouldShowOpen) {
    jmap::LoadedThread thread{"T", {message("m1", remote_html), message("m2", "<p>Second</p>")}, 0};
    for (bool webmail : {false, true}) {
        const ReaderContext c = context({}, webmail);
        const ReaderPage closed = build_conversation_page(thread, {"m2"}, c);
        const ReaderPage open = build_conversation_page(thread, {"m1", "m2"}, c);
        const ShownBody shown = shown_body(thread.messages[0], c);
        const std::string held = " data-held>";
        EXPECT_NE(closed.html.find(held), std::string::npos) << webmail;
        // First and last find at the same position: the mark occurs once, for m1 alone.
        EXPECT_EQ(closed.html.find(held), closed.html.rfind(held)) << webmail;
        EXPECT_EQ(open.html.find(held), std::string::npos) << webmail;
        // Opening m1 must add at least its whole body, less 32 bytes of allowance for markup that
        // only the closed page has, such as the 11 bytes of the mark.
        EXPECT_GE(open.html.size() + 32, closed.html.size() + shown.body.size()) << webmail;
        // The origin serves a closed message's remote content as it would an open one's.
        EXPECT_EQ(closed.remote_allowed, open.remote_allowed) << webmail;
        // With WebMail the body made here loads nothing remote, and it is not reported as blocked
        // either, since no rule held it back.
        EXPECT_EQ(shown.remote_allowed, !webmail);
        EXPECT_EQ(shown.body.find("/remote/m1?u=") != std::string::npos, !webmail);
        EXPECT_FALSE(shown.images_blocked);
    }
    const ShownBody asking = shown_body(thread.messages[0], context({{}, std::nullopt, true}));
    EXPECT_TRUE(asking.images_blocked);
    EXPECT_FALSE(asking.remote_allowed);
}

// A page is reused only if thread id, messages in their order, texts, colours, allowance and the
// WebMail flag are all unchanged. Each check alters one of them.
TEST(ConversationPage, APreparedPageFitsOnlyTheSameConversationUnderTheSameState) {
    jmap::LoadedThread thread{"T", {message("m1"), message("m2")}, 0};
    const ReaderPage page = build_conversation_page(thread, {}, context());
    EXPECT_TRUE(page_matches(page, thread, context()));
    jmap::LoadedThread other = thread;
    other.thread_id = "U";
    EXPECT_FALSE(page_matches(page, other, context()));
    // Copied afresh, so that the missing message is the only difference and not the thread id
    // changed before.
    other = thread;
    other.messages.pop_back();
    EXPECT_FALSE(page_matches(page, other, context()));
    // The same two messages in the other order are a different page.
    EXPECT_FALSE(page_matches(page, jmap::LoadedThread{"T", {message("m2"), message("m1")}, 0}, context()));
    ReaderContext changed = context();
    changed.texts = &i18n::chinese_texts;
    EXPECT_FALSE(page_matches(page, thread, changed));
    changed = context();
    changed.colors = mail_web::theme_css(mail_web::reader_palette(true), true);
    EXPECT_FALSE(page_matches(page, thread, changed));
    // These messages are plain text with nothing remote to load, yet a changed allowance still
    // makes the page unfit: the state is compared, not its effect.
    EXPECT_FALSE(page_matches(page, thread, context({{"m1"}, std::nullopt, false})));
    EXPECT_FALSE(page_matches(page, thread, context({{}, "junk", false})));
    EXPECT_FALSE(page_matches(page, thread, context({{}, std::nullopt, true})));
    EXPECT_FALSE(page_matches(page, thread, context({}, true)));
}

// The list runs from oldest to newest. Of the open a, d and b, b is plain text and drops out,
// which leaves d before a; the closed e and c follow, again newest first.
TEST(BodyDelivery, OpenBodiesComeFirstNewestFirstAndPlainTextNever) {
    std::vector<model::MailMessage> messages = {message("a", "<p>a</p>"), message("b"), message("c", "<p>c</p>"),
                                                message("d", "<p>d</p>"), message("e", "<p>e</p>")};
    EXPECT_EQ(body_load_order(messages, {"a", "d", "b"}), (std::vector<std::string>{"d", "a", "e", "c"}));
}

TEST(BodyDelivery, TheRequestAsksWebMailForWhatTheUserAllows) {
    std::optional<jmap::LoadedThread> thread =
        jmap::LoadedThread{"T", {message("m", remote_html, {"junk"}), message("p")}, 0};
    // The images value is "1" when the user allowed this message, "0" while asking, and otherwise
    // "auto". In the third row the message lies in Junk, so it is blocked although "auto" is sent;
    // in the fourth no Junk folder is known and it is not.
    struct Case {
        Allowance allowance;
        std::string images;
        bool blocked;
    };
    for (const auto& c : std::vector<Case>{{{{"m"}, "junk", true}, "1", false},
                                           {{{}, "junk", true}, "0", true},
                                           {{{}, "junk", false}, "auto", true},
                                           {{}, "auto", false}}) {
        auto request = build_body_request(thread, c.allowance, "m");
        ASSERT_TRUE(request);
        EXPECT_EQ(request->images, c.images);
        EXPECT_EQ(request->blocked, c.blocked);
        EXPECT_EQ(request->allowed, !c.blocked);
        // The request carries the message's HTML untouched, with the remote address still in it.
        EXPECT_EQ(request->html, remote_html);
    }
    // Plain text, an unknown id and an absent conversation each give no request, so a caller has
    // one empty case to handle.
    EXPECT_EQ(build_body_request(thread, {}, "p"), std::nullopt);
    EXPECT_EQ(build_body_request(thread, {}, "gone"), std::nullopt);
    EXPECT_EQ(build_body_request(std::nullopt, {}, "m"), std::nullopt);
}

TEST(InitialExpanded, EveryUnreadMessageAndTheLast) {
    // c is read and still opens because it is the last; b opens because it is unread; a stays
    // closed.
    std::vector<model::MailMessage> messages = {message("a"), message("b"), message("c")};
    messages[1].summary.unread = true;
    EXPECT_EQ(initial_expanded_ids(messages), (std::unordered_set<std::string>{"b", "c"}));
    // An empty conversation has no last message, and gives an empty set.
    EXPECT_EQ(initial_expanded_ids({}), std::unordered_set<std::string>{});
}

}  // namespace
}  // namespace velmor::web_reader
