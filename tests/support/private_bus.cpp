/*
 * Starts a dbus-daemon for the test process and puts fake services on a bus. `PrivateBus::address`
 * starts the daemon on first use and exports its address; a `PrivateBusService` opens its own
 * connection, asks for a name and answers calls from a main loop on its own thread.
 * `FakeNotificationServer` builds on that: `on_call` records notifications on the service thread,
 * and the test thread reads them under `mutex_` or waits on `arrived_`.
 */
#include "support/private_bus.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmor::test {

namespace {

// GDBus checks incoming calls against this description before it passes them on, so `on_call` can
// unpack the arguments of Notify without checking their types.
constexpr const char* notifications_introspection = R"(<node>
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

// Zero means that there is no daemon to stop.
std::atomic<int> daemon_pid{0};

}  // namespace

// The static is built once, so a failed start is not tried again and the address stays empty.
const std::string& PrivateBus::address() {
    static PrivateBus bus;
    return bus.address_;
}

PrivateBus::PrivateBus() {
    // The daemon prints its address and then its pid, one line each. With --fork the launched
    // process exits, so pclose returns while the daemon runs on.
    FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!daemon) return;
    char address[512] = {}, pid_text[32] = {};
    const bool read = std::fgets(address, sizeof address, daemon) && std::fgets(pid_text, sizeof pid_text, daemon);
    ::pclose(daemon);
    if (!read) return;
    // fgets keeps the newline, which must not become part of the address.
    address[std::strcspn(address, "\n")] = 0;
    address_ = address;
    daemon_pid = std::atoi(pid_text);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
}

PrivateBus::~PrivateBus() { stop(); }

void PrivateBus::stop() {
    // The exchange hands the pid to one caller only: a second stop, such as the destructor's, sees
    // 0 and cannot signal a pid that now belongs to another process.
    const int pid = daemon_pid.exchange(0);
    if (pid <= 0) return;
    // The process's session bus connection ends the process when its bus goes away: it must
    // not race the process's own end.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // g_bus_get_sync returns the process's shared connection, so the setting also holds for
        // the other users of it.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
    ::kill(pid, SIGTERM);
}

PrivateBusService::PrivateBusService(const char* name, const char* path, const char* xml,
                                     GDBusInterfaceMethodCallFunc call, void* data)
    : PrivateBusService(PrivateBus::address(), name, path, xml, call, data) {}

PrivateBusService::PrivateBusService(const std::string& address, const char* name, const char* path, const char* xml,
                                     GDBusInterfaceMethodCallFunc call, void* data) {
    // Without a bus no thread starts, and `started()` stays false.
    if (address.empty()) return;
    service_ =
        std::thread([this, address, name, path, xml, call, data] { serve(address, name, path, xml, call, data); });
    std::unique_lock lock(ready_mutex_);
    // Returns once the object is registered and the name was asked for, so the test's first call
    // does not come too early.
    ready_cv_.wait(lock, [&] { return ready_; });
}

PrivateBusService::~PrivateBusService() {
    if (service_.joinable()) {
        g_main_loop_quit(loop_);
        // The join comes before the unrefs, because `serve` uses the loop and the context until it
        // returns.
        service_.join();
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void PrivateBusService::serve(const std::string& address, const char* name, const char* path, const char* xml,
                              GDBusInterfaceMethodCallFunc call, void* data) {
    // Calls to an object are dispatched in the context that is the thread's default at
    // registration, so this must come before the object is registered.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusInterfaceVTable vtable{call, nullptr, nullptr, {}};
    // Only the first interface of the XML is served.
    g_dbus_connection_register_object(bus, path, info->interfaces[0], &vtable, data, nullptr, nullptr);
    // The name is requested after the object is registered, so whoever sees the name can already
    // call the object.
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

FakeNotificationServer::FakeNotificationServer() : FakeNotificationServer(PrivateBus::address()) {}

// `service_` is the last member: the mutex, condition and list that `on_call` uses exist before
// the thread starts and outlive its join.
FakeNotificationServer::FakeNotificationServer(const std::string& bus_address)
    : service_(bus_address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
               notifications_introspection, on_call, this) {}

void FakeNotificationServer::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* server = static_cast<FakeNotificationServer*>(self);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
        // The "^as" format reads a C array up to its null entry.
        const char* caps[] = {"body", "body-markup", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (g_strcmp0(method, "Notify") == 0) {
        const char *app, *icon, *summary, *body;
        guint32 replaces;
        // The "&s" strings point into `params` and must not be freed; `shown_` keeps its own
        // copies.
        g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                      nullptr);
        {
            // Recording comes before the reply, so a client whose Notify call has returned finds
            // its notification in `shown()`.
            std::lock_guard lock(server->mutex_);
            server->shown_.push_back({app, summary, body});
        }
        server->arrived_.notify_all();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
        // CloseNotification ends here with an empty reply; without one the caller would wait for
        // its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

std::vector<FakeNotificationServer::Shown> FakeNotificationServer::wait_for(std::size_t count,
                                                                            std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // On a timeout the list may hold fewer than `count` entries, so callers check its size.
    arrived_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
    return shown_;
}

std::vector<FakeNotificationServer::Shown> FakeNotificationServer::shown() {
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace velmor::test
