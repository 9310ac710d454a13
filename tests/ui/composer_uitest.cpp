// The composer in the reading pane of a real window under Xvfb: every control by its widget
// name, the formatting keys and Ctrl+Enter as a user's keys, and the composer in both themes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/ui/display.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/x_events.h"
#include "ui/actions.h"
#include "ui/composer.h"
#include "ui/jobs.h"
#include "ui/workspace.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;
namespace x = ::velmor::test::x;
using ::velmor::test::pump_until;

bool is_send(const bj::array& calls) {
    return calls.size() == 2 && calls.at(1).at(0).as_string() == "EmailSubmission/set";
}

class MountedComposer : public ::testing::Test {
protected:
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        if (!x::available()) GTEST_SKIP() << "no xdotool";
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
        server.add_mailbox({.id = "drafts", .name = "Drafts", .role = "drafts", .parent_id = "", .sort_order = 1});
        server.add_mailbox({.id = "sent", .name = "Sent", .role = "sent", .parent_id = "", .sort_order = 2});
        server.add_identity({"I1", "Me", "me@example.com", "", ""});
        server.set_script([](const bj::array& calls) -> std::optional<bj::array> {
            if (!is_send(calls)) return std::nullopt;
            return json::parse(R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],)"
                               R"(["EmailSubmission/set",{"created":{"send":{"id":"S1"}}},"s"]])")
                ->as_array();
        });
        auto client = test::client_for(server);
        client->session_username = "me@example.com";
        shown.emplace(std::move(client), "Composer", 1200, 900);
        bind_default_keys(*shown->app);
        ASSERT_TRUE(pump_until([&] { return ws().read().list_loaded && ws().read().folders.size() == 3; },
                               std::chrono::seconds(20)));
        compose::ComposeDraft draft;
        draft.to = {{"ann@example.com", std::nullopt}};
        draft.subject = "Plans";
        draft.body = "Some **bold** words\n\n- one\n- two";
        ws().update_in(shown->window.get(),
                       [&](Workspace& w, kit::Context<Workspace>& cx) { w.open_composer(draft, cx); });
        ASSERT_TRUE(pump_until([&] { return mounted("composer"); }));
        ASSERT_TRUE(shown->frames(5));
    }
    void TearDown() override {
        if (!shown) return;
        EXPECT_TRUE(pump_until([] { return jobs_in_flight() == 0; }));
        shown.reset();
    }

    const kit::Entity<Workspace>& ws() const { return shown->ws; }
    const composer::Composer& composer() const { return ws().read().composer->view.read(); }
    template <class F>
    void in_composer(F f) {
        ws().read().composer->view.update_in(shown->window.get(), [&](composer::Composer& c, auto& cx) {
            f(c, cx);
            cx.notify();
        });
        ASSERT_TRUE(shown->frames());
    }
    GtkWidget* widget(std::string_view id) const { return shown->widget(id); }
    bool mounted(std::string_view id) const { return shown->mounted(id); }
    void click(std::string_view id) {
        ASSERT_TRUE(pump_until([&] { return mounted(id); })) << id;
        ASSERT_TRUE(x::click(widget(id))) << id;
        ASSERT_TRUE(shown->frames());
    }
    bool screenshots(std::string_view stem) { return test::save_themed_screenshots(*shown->app, *shown->window, stem); }
    std::size_t sends() const {
        std::size_t n = 0;
        for (const auto& calls : server.api_calls()) n += is_send(calls);
        return n;
    }

    test::FakeJmapServer server;
    std::optional<test::NativeWorkspace> shown;
};

TEST_F(MountedComposer, EveryControlByNameInEachMode) {
    in_composer([](composer::Composer& c, auto& cx) {
        c.quote = compose::QuotedOriginal{"On Monday Ann wrote:", "Shall we meet?", false};
        c.attachments.push_back({.ready = compose::DraftAttachment{"B1", "plan.pdf", "application/pdf", {}, 2048}});
        c.toggle_later(cx);
    });
    for (const char* id : {"composer",
                           "composer-to",
                           "composer-cc",
                           "composer-bcc",
                           "composer-subject",
                           "format-formatted",
                           "format-plain",
                           "bold",
                           "italic",
                           "link",
                           "bulleted",
                           "numbered",
                           "quote",
                           "picture",
                           "preview",
                           "composer-body",
                           "remove-quote",
                           "quote-preview",
                           "remove-attachment-0",
                           "request-receipt",
                           "later-tomorrow-morning",
                           "later-tomorrow-afternoon",
                           "later-monday",
                           "later-input",
                           "later-typed",
                           "send",
                           "send-later",
                           "attach",
                           "pop-out",
                           "close",
                           "discard"})
        EXPECT_TRUE(mounted(id)) << id;
    EXPECT_TRUE(screenshots("composer-formatted"));

    click("format-plain");
    ASSERT_FALSE(HasFatalFailure());
    for (const char* id : {"bold", "italic", "link", "bulleted", "numbered", "quote", "picture", "preview"})
        EXPECT_FALSE(mounted(id)) << id;
    EXPECT_TRUE(screenshots("composer-plain"));
    click("format-formatted");
    ASSERT_FALSE(HasFatalFailure());

    click("preview");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(pump_until([&] { return mounted("composer-preview-html"); }));
    EXPECT_FALSE(mounted("composer-body"));
    ASSERT_TRUE(shown->frames(20));
    EXPECT_TRUE(screenshots("composer-preview"));
    click("preview");
    ASSERT_FALSE(HasFatalFailure());

    in_composer([](composer::Composer& c, auto&) { c.draft_id = "D1"; });
    click("discard");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(mounted("discard-cancel"));
    EXPECT_TRUE(screenshots("composer-discard"));
}

TEST_F(MountedComposer, SendAndSendLaterWaitForUploads) {
    in_composer([](composer::Composer& c, auto&) { c.attachments.push_back({.local_id = 1, .name = "big.iso"}); });
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("send")));
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("send-later")));
    EXPECT_TRUE(gtk_widget_get_sensitive(widget("attach")));
}

TEST_F(MountedComposer, CtrlBBoldsTheSelectionAndCtrlEnterInTheSubjectSends) {
    click("composer-body");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::key("ctrl+a"));
    ASSERT_TRUE(x::type("make it loud"));
    ASSERT_TRUE(pump_until([&] { return composer().body_editor.read().text() == "make it loud"; }));
    ASSERT_TRUE(x::key("shift+ctrl+Left"));
    ASSERT_TRUE(pump_until([&] { return !composer().body_editor.read().selection().empty(); }));
    ASSERT_TRUE(x::key("ctrl+b"));
    EXPECT_TRUE(pump_until([&] { return composer().body_editor.read().text() == "make it **loud**"; }))
        << composer().body_editor.read().text();

    click("composer-subject");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::key("ctrl+Return"));
    EXPECT_TRUE(pump_until([&] { return !ws().read().composer; }));
    EXPECT_EQ(sends(), 1u);
}

}  // namespace
}  // namespace velmor::ui
