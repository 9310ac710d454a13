// A notification and a reveal of a saved file reach fake desktop services on a private D-Bus
// session.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktop.h"
#include "message_files.h"
#include "support/downloads.h"
#include "support/private_bus.h"
#include "support/wait.h"

namespace velmor::desktop {
namespace {

using namespace std::chrono_literals;

// The signature is a list of strings followed by one string, and on_file_manager_call unpacks it
// as "(ass)". The two have to change together.
constexpr const char* file_manager_introspection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// What the fake file manager was asked to show. The handler appends under the mutex and the tests
// read under it, since calls may arrive on a different thread from the one that checks them.
struct Shown {
    std::mutex mutex;
    std::vector<std::string> uris;
};

// Plays the file manager. It records the URIs of a ShowItems call in the Shown passed as data,
// which has to outlive the service that holds the pointer.
void on_file_manager_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                          GDBusMethodInvocation* invocation, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    if (g_strcmp0(method, "ShowItems") == 0) {
        GVariantIter* uris = nullptr;
        // The array comes back as a newly allocated iterator, freed below, and the null skips the
        // second string.
        g_variant_get(params, "(ass)", &uris, nullptr);
        // With "&s" the iterator lends a pointer into params instead of a copy, so emplace_back
        // makes the string that outlives the call.
        const char* uri = nullptr;
        std::lock_guard lock(shown->mutex);
        while (g_variant_iter_next(uris, "&s", &uri)) shown->uris.emplace_back(uri);
        g_variant_iter_free(uris);
    }
    // Answers every method, so that no caller is left waiting for a timeout. The URIs are stored
    // before this, so a caller that waits for the reply finds them recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The summary arrives as given, while the body, which a server may read as markup, arrives with
// its angle brackets and ampersand escaped.
TEST(NotificationService, ReceivesTheTextsEscaped) {
    test::FakeNotificationServer server;
    if (!server.started()) GTEST_SKIP() << "no dbus-daemon";

    spawn_notification("New mail from Tom & Jerry", "<b>Subject</b> & more");
    const auto shown = server.wait_for(1, 10s);

    // Stops here on a missing notification, because the next lines index the first element.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].app, "Velmor Mail");
    EXPECT_EQ(shown[0].summary, "New mail from Tom & Jerry");
    EXPECT_EQ(shown[0].body, "&lt;b&gt;Subject&lt;/b&gt; &amp; more");
}

TEST(FileManagerService, ShowsTheSavedFileSelected) {
    Shown shown;
    test::PrivateBusService service("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    file_manager_introspection, on_file_manager_call, &shown);
    if (!service.started()) GTEST_SKIP() << "no dbus-daemon";

    // Nothing here creates this file, so the check is about the path becoming a URI: the space
    // turns into %20 and the parentheses stay.
    EXPECT_TRUE(reveal_file("/tmp/Saved Files/report (1).pdf"));
    std::lock_guard lock(shown.mutex);
    EXPECT_EQ(shown.uris, std::vector<std::string>{"file:///tmp/Saved%20Files/report%20(1).pdf"});
}

TEST(FileManagerService, AMessageSavedIntoDownloadsIsShownFromItsOwnThread) {
    Shown shown;
    test::PrivateBusService service("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    file_manager_introspection, on_file_manager_call, &shown);
    if (!service.started()) GTEST_SKIP() << "no dbus-daemon";
    test::DownloadsFolder downloads;

    auto saved = message_files::write_new_file(downloads_folder(), "Plans.eml", "Subject: Plans\r\n\r\nHi");
    ASSERT_TRUE(saved);
    spawn_reveal_file(*saved);
    // The expected URI comes from the path actually written. GLib allocates the result, so it is
    // copied into a string before being freed.
    char* uri = g_filename_to_uri(saved->c_str(), nullptr, nullptr);
    const std::string expected = uri;
    g_free(uri);
    // Each poll takes the lock only briefly, which lets the handler append between polls. After
    // ten seconds without a call the comparison below fails on an empty list.
    test::wait_until(
        [&] {
            std::lock_guard lock(shown.mutex);
            return !shown.uris.empty();
        },
        10s, 10ms);
    std::lock_guard lock(shown.mutex);
    EXPECT_EQ(shown.uris, std::vector<std::string>{expected});
    EXPECT_EQ(saved->parent_path(), downloads.path());
}

}  // namespace
}  // namespace velmor::desktop
