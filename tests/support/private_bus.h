#pragma once
// A private D-Bus session bus for the test process and fake desktop services on it: the
// notification server (it advertises body markup and records what it is asked to show) and
// any other service a test names.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::test {

// One private session bus for the whole test process (the client side caches its session bus
// connection), named by DBUS_SESSION_BUS_ADDRESS; empty when no dbus-daemon could start.
class PrivateBus {
public:
    static const std::string& address();
    // Ends the bus's daemon, when one was started: the test process ends without running the
    // destructors of statics, and the daemon would outlive it.
    static void stop();
    ~PrivateBus();

private:
    PrivateBus();
    std::string address_;
};

// A fake service on the private bus that answers on its own thread.
class PrivateBusService {
public:
    PrivateBusService(const char* name, const char* path, const char* xml, GDBusInterfaceMethodCallFunc call,
                      void* data);
    // The same on the bus at `address` (another process's bus, such as the tests' session bus).
    PrivateBusService(const std::string& address, const char* name, const char* path, const char* xml,
                      GDBusInterfaceMethodCallFunc call, void* data);
    ~PrivateBusService();
    PrivateBusService(const PrivateBusService&) = delete;
    PrivateBusService& operator=(const PrivateBusService&) = delete;

    bool started() const { return service_.joinable(); }

private:
    void serve(const std::string& address, const char* name, const char* path, const char* xml,
               GDBusInterfaceMethodCallFunc call, void* data);

    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::mutex ready_mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    std::thread service_;
};

// The desktop's notification server, as a fake that reads body markup.
class FakeNotificationServer {
public:
    struct Shown {
        std::string app, summary, body;
        bool operator==(const Shown&) const = default;
    };

    FakeNotificationServer();
    explicit FakeNotificationServer(const std::string& bus_address);
    bool started() const { return service_.started(); }
    // Waits until at least `count` notifications arrived, at most `limit`; all of them so far.
    std::vector<Shown> wait_for(std::size_t count, std::chrono::milliseconds limit);
    std::vector<Shown> shown();

private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer self);

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Shown> shown_;
    PrivateBusService service_;
};

}  // namespace velmor::test
