// A notification reaches a fake notification service on a private D-Bus session.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "desktop.h"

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
        g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, nullptr);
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

TEST(NotificationService, ReceivesTheTextsEscaped) {
    FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    ASSERT_TRUE(daemon);
    char address[512] = {}, pid_text[32] = {};
    bool started = std::fgets(address, sizeof address, daemon) && std::fgets(pid_text, sizeof pid_text, daemon);
    ::pclose(daemon);
    if (!started) GTEST_SKIP() << "no dbus-daemon";
    address[std::strcspn(address, "\n")] = 0;
    const pid_t daemon_pid = static_cast<pid_t>(std::atoi(pid_text));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);

    Received received;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::mutex ready_mutex;
    std::condition_variable ready_cv;
    bool ready = false;
    std::thread service([&] {
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
        GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                          &received, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        {
            std::lock_guard lock(ready_mutex);
            ready = true;
        }
        ready_cv.notify_all();
        g_main_loop_run(loop);
        g_dbus_node_info_unref(info);
        g_object_unref(bus);
        g_main_context_pop_thread_default(context);
    });
    {
        std::unique_lock lock(ready_mutex);
        ready_cv.wait(lock, [&] { return ready; });
    }

    spawn_notification("New mail from Tom & Jerry", "<b>Subject</b> & more");
    {
        std::unique_lock lock(received.mutex);
        received.cv.wait_for(lock, 10s, [&] { return received.got; });
    }
    g_main_loop_quit(loop);
    service.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    ::kill(daemon_pid, SIGTERM);

    ASSERT_TRUE(received.got);
    EXPECT_EQ(received.app, "Velmor Mail");
    EXPECT_EQ(received.summary, "New mail from Tom & Jerry");
    EXPECT_EQ(received.body, "&lt;b&gt;Subject&lt;/b&gt; &amp; more");
}

}  // namespace
}  // namespace velmor::desktop
