// A notification and a reveal of a saved file reach fake desktop services on a private D-Bus
// session.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "message_files.h"
#include "support/downloads.h"

namespace velmor::desktop {
namespace {

using namespace std::chrono_literals;

constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    bool got = false;
    std::string app, summary, body;
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* received = static_cast<Received*>(data);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
        const char* caps[] = {"body", "body-markup", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (g_strcmp0(method, "Notify") == 0) {
        const char *app, *icon, *summary, *body;
        guint32 replaces;
        g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                      nullptr);
        {
            std::lock_guard lock(received->mutex);
            received->app = app;
            received->summary = summary;
            received->body = body;
            received->got = true;
        }
        received->cv.notify_all();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

constexpr const char* file_manager_introspection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

struct Shown {
    std::mutex mutex;
    std::vector<std::string> uris;
};

void on_file_manager_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                          GDBusMethodInvocation* invocation, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    if (g_strcmp0(method, "ShowItems") == 0) {
        GVariantIter* uris = nullptr;
        g_variant_get(params, "(ass)", &uris, nullptr);
        const char* uri = nullptr;
        std::lock_guard lock(shown->mutex);
        while (g_variant_iter_next(uris, "&s", &uri)) shown->uris.emplace_back(uri);
        g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// One private session bus for the whole test process (the client side caches its session bus
// connection), named by DBUS_SESSION_BUS_ADDRESS; empty when no dbus-daemon could start.
class PrivateBus {
public:
    static const std::string& address() {
        static PrivateBus bus;
        return bus.address_;
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }

private:
    PrivateBus() {
        FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!daemon) return;
        char address[512] = {}, pid_text[32] = {};
        const bool read = std::fgets(address, sizeof address, daemon) && std::fgets(pid_text, sizeof pid_text, daemon);
        ::pclose(daemon);
        if (!read) return;
        address[std::strcspn(address, "\n")] = 0;
        address_ = address;
        pid_ = static_cast<pid_t>(std::atoi(pid_text));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    }
    std::string address_;
    pid_t pid_ = 0;
};

// A fake service on the private bus that answers on its own thread.
class PrivateBusService {
public:
    PrivateBusService(const char* name, const char* path, const char* xml, GDBusInterfaceMethodCallFunc call,
                      void* data) {
        const std::string& address = PrivateBus::address();
        if (address.empty()) return;
        service_ =
            std::thread([this, address, name, path, xml, call, data] { serve(address, name, path, xml, call, data); });
        std::unique_lock lock(ready_mutex_);
        ready_cv_.wait(lock, [&] { return ready_; });
    }
    ~PrivateBusService() {
        if (service_.joinable()) {
            g_main_loop_quit(loop_);
            service_.join();
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    PrivateBusService(const PrivateBusService&) = delete;
    PrivateBusService& operator=(const PrivateBusService&) = delete;

    bool started() const { return service_.joinable(); }

private:
    void serve(const std::string& address, const char* name, const char* path, const char* xml,
               GDBusInterfaceMethodCallFunc call, void* data) {
        g_main_context_push_thread_default(context_);
        GDBusConnection* bus =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        GDBusInterfaceVTable vtable{call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, path, info->interfaces[0], &vtable, data, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        {
            std::lock_guard lock(ready_mutex_);
            ready_ = true;
        }
        ready_cv_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(info);
        g_object_unref(bus);
        g_main_context_pop_thread_default(context_);
    }

    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::mutex ready_mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    std::thread service_;
};

TEST(NotificationService, ReceivesTheTextsEscaped) {
    Received received;
    PrivateBusService service("org.freedesktop.Notifications", "/org/freedesktop/Notifications", introspection, on_call,
                              &received);
    if (!service.started()) GTEST_SKIP() << "no dbus-daemon";

    spawn_notification("New mail from Tom & Jerry", "<b>Subject</b> & more");
    {
        std::unique_lock lock(received.mutex);
        received.cv.wait_for(lock, 10s, [&] { return received.got; });
    }

    ASSERT_TRUE(received.got);
    EXPECT_EQ(received.app, "Velmor Mail");
    EXPECT_EQ(received.summary, "New mail from Tom & Jerry");
    EXPECT_EQ(received.body, "&lt;b&gt;Subject&lt;/b&gt; &amp; more");
}

TEST(FileManagerService, ShowsTheSavedFileSelected) {
    Shown shown;
    PrivateBusService service("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                              file_manager_introspection, on_file_manager_call, &shown);
    if (!service.started()) GTEST_SKIP() << "no dbus-daemon";

    EXPECT_TRUE(reveal_file("/tmp/Saved Files/report (1).pdf"));
    std::lock_guard lock(shown.mutex);
    EXPECT_EQ(shown.uris, std::vector<std::string>{"file:///tmp/Saved%20Files/report%20(1).pdf"});
}

TEST(FileManagerService, AMessageSavedIntoDownloadsIsShownFromItsOwnThread) {
    Shown shown;
    PrivateBusService service("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                              file_manager_introspection, on_file_manager_call, &shown);
    if (!service.started()) GTEST_SKIP() << "no dbus-daemon";
    test::DownloadsFolder downloads;

    auto saved = message_files::write_new_file(downloads_folder(), "Plans.eml", "Subject: Plans\r\n\r\nHi");
    ASSERT_TRUE(saved);
    spawn_reveal_file(*saved);
    char* uri = g_filename_to_uri(saved->c_str(), nullptr, nullptr);
    const std::string expected = uri;
    g_free(uri);
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(shown.mutex);
            if (!shown.uris.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(shown.mutex);
    EXPECT_EQ(shown.uris, std::vector<std::string>{expected});
    EXPECT_EQ(saved->parent_path(), downloads.path());
}

}  // namespace
}  // namespace velmor::desktop
