// The workspace's extra windows under Xvfb, driven with real X events: a conversation opened
// by a double click in a window of its own with its cards and reply buttons, a reply that
// opens a composer window, the close button of a composer window, and closing every extra
// window after their drafts are saved; screenshots of both windows in both themes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/ui/native_fixture.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/x_events.h"
#include "ui/jobs.h"
#include "ui/kit/native.h"
#include "ui/workspace.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;
using ::velmor::test::pump_until;
namespace x = ::velmor::test::x;

test::FakeEmail mail(std::string id, int minute, std::string from, std::string name, std::string body) {
    test::FakeEmail e;
    e.id = std::move(id);
    e.thread_id = "t0";
    e.mailbox_ids = {"inbox"};
    e.keywords = {"$seen"};
    e.received_at = fmt::format("2026-03-09T09:{:02}:00Z", minute);
    e.subject = minute ? "Re: Plans for the spring release" : "Plans for the spring release";
    e.from_email = std::move(from);
    e.from_name = std::move(name);
    const bj::array part{bj::object{{"partId", "1"}, {"blobId", "P" + e.id}, {"type", "text/plain"}}};
    e.extra = {{"textBody", part},
               {"htmlBody", part},
               {"to", bj::array{bj::object{{"email", "me@example.test"}, {"name", "Me"}}}},
               {"attachments", minute ? bj::array{bj::object{{"partId", "2"},
                                                             {"blobId", "B" + e.id},
                                                             {"type", "application/pdf"},
                                                             {"name", "plan.pdf"},
                                                             {"size", 48213}}}
                                      : bj::array{}},
               {"bodyValues", bj::object{{"1", bj::object{{"value", std::move(body)}, {"isTruncated", false}}}}}};
    return e;
}

class ExtraWindows : public test::NativeWorkspaceTest {
protected:
    void SetUp() override {
        NativeWorkspaceTest::SetUp();
        if (IsSkipped()) return;
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
        server.add_mailbox({.id = "drafts", .name = "Drafts", .role = "drafts", .parent_id = ""});
        server.add_identity({"I1", "Me", "me@example.test", "", ""});
        server.add_email(
            mail("m0", 0, "ann@example.test", "Ann Lee",
                 "Hello,\n\nthe **release** is on track. The plan is:\n\n- finish the reader\n- ship it\n\nAnn"));
        server.add_email(
            mail("m1", 12, "bob@example.test", "", "Sounds good. I put the plan in the attached file.\n\nBob"));
        auto client = test::client_for(server);
        client->session_username = "me@example.test";
        shown.emplace(std::move(client), "Mail", 1100, 760);
        ASSERT_TRUE(pump_until([&] { return shown->ws.read().list.list_loaded(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(shown->frames(5));
    }
    const Workspace& state() const { return shown->ws.read(); }
    GtkWidget* widget_in(const kit::Window& window, std::string_view id) const {
        return kit::mounted_widget(window, id);
    }
    // A window that has just opened is raised and given the keyboard first.
    bool click_in(const kit::Window& window, std::string_view id) {
        if (!pump_until([&] { return widget_in(window, id) != nullptr; })) return false;
        if (!test::pump_frames(GTK_WIDGET(kit::native_window(window)), 3)) return false;
        return x::focus_window(widget_in(window, id)) && x::click(widget_in(window, id));
    }
    // Whether a stored draft holds `text` (the autosave ticks too, so copies are not counted).
    bool draft_holds(std::string_view text) const {
        return std::ranges::any_of(server.emails_in("drafts"), [&](const test::FakeEmail& email) {
            return json::write(email.extra).find(text) != std::string::npos;
        });
    }
};

TEST_F(ExtraWindows, AConversationWindowItsReplyAndClosingThemAll) {
    // A real double click on the row.
    ASSERT_TRUE(pump_until([&] { return shown->mounted("row-0"); }));
    GtkWidget* row = shown->widget("row-0");
    ASSERT_TRUE(x::click(row) && x::click(row));
    ASSERT_TRUE(pump_until([&] { return state().windows.conversation_windows.size() == 1; }, std::chrono::seconds(20)));
    auto conversation = state().windows.conversation_windows.front().lock();
    ASSERT_TRUE(conversation && kit::native_window(*conversation));
    ASSERT_TRUE(pump_until([&] { return widget_in(*conversation, "reply-1") != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(kit::native_window(*conversation)), "Re: Plans for the spring release");
    for (const char* id :
         {"window-card-0", "window-card-1", "window-body-m0", "reply-0", "reply-all-0", "forward-0", "file-1-0"})
        EXPECT_TRUE(widget_in(*conversation, id)) << id;
    ASSERT_TRUE(test::pump_frames(GTK_WIDGET(kit::native_window(*conversation)), 5));
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *conversation, "conversation-window"));

    // Reply to Bob with a real click: a composer window opens.
    ASSERT_TRUE(click_in(*conversation, "reply-1"));
    ASSERT_TRUE(pump_until([&] { return state().windows.composer_windows.size() == 1; }));
    auto composer = state().windows.composer_windows.front().window.lock();
    ASSERT_TRUE(composer && kit::native_window(*composer));
    EXPECT_STREQ(gtk_window_get_title(kit::native_window(*composer)), "Re: Plans for the spring release");
    ASSERT_TRUE(pump_until([&] { return widget_in(*composer, "composer-body") != nullptr; }));
    ASSERT_TRUE(click_in(*composer, "composer-body"));
    ASSERT_TRUE(x::type("Thursday works for me."));
    ASSERT_TRUE(pump_until([&] {
        return state().windows.composer_windows.front().composer.upgrade().read().body_editor.read().text().find(
                   "Thursday works") != std::string::npos;
    }));
    ASSERT_TRUE(test::pump_frames(GTK_WIDGET(kit::native_window(*composer)), 5));
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *composer, "composer-window"));

    // A second composer window, closed by its own close button: its draft is saved, it goes.
    ASSERT_TRUE(click_in(*conversation, "forward-0"));
    ASSERT_TRUE(pump_until([&] { return state().windows.composer_windows.size() == 2; }));
    auto forward = state().windows.composer_windows.back().window.lock();
    ASSERT_TRUE(click_in(*forward, "composer-body"));
    ASSERT_TRUE(x::type("See below."));
    ASSERT_TRUE(pump_until([&] {
        return state().windows.composer_windows.back().composer.upgrade().read().body_editor.read().text().find(
                   "See below") != std::string::npos;
    }));
    ASSERT_TRUE(x::close_window(GTK_WIDGET(kit::native_window(*forward))));
    ASSERT_TRUE(pump_until([&] { return !forward->is_open() && state().windows.composer_windows.size() == 1; }));
    ASSERT_TRUE(pump_until([&] { return draft_holds("See below."); }));

    // Closing the workspace's windows saves the reply's draft as it stands (written on just
    // before, after any autosave) and closes both windows left.
    state().windows.composer_windows.front().composer.upgrade().update_in(composer.get(), [](auto& c, auto&) {
        c.body_editor.update([](kit::TextInput& i, auto& icx) { i.edited("Thursday works for me. Friday too.", icx); });
    });
    shown->ws.update_in(shown->window.get(), [](Workspace& w, kit::Context<Workspace>& cx) { w.close_windows(cx); });
    EXPECT_FALSE(composer->is_open());
    EXPECT_FALSE(conversation->is_open());
    EXPECT_TRUE(shown->window->is_open());
    EXPECT_TRUE(state().windows.composer_windows.empty() && state().windows.conversation_windows.empty());
    EXPECT_TRUE(pump_until([&] { return draft_holds("Friday too."); }));
}

}  // namespace
}  // namespace velmor::ui
