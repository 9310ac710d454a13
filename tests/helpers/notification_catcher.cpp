// The desktop's notification service on the session bus that DBUS_SESSION_BUS_ADDRESS names,
// for tests that drive the real program from outside: it prints "ready", then one line
// "summary<TAB>body" for each notification it is asked to show, until its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/private_bus.h"

namespace {

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\t') c = ' ';
    return text;
}

}  // namespace

int main() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        std::fputs("no session bus\n", stderr);
        return 1;
    }
    velmor::test::FakeNotificationServer server(address);
    if (!server.started()) return 1;
    std::puts("ready");
    std::fflush(stdout);
    std::thread printer([&server] {
        for (std::size_t printed = 0;;) {
            const auto shown = server.wait_for(printed + 1, std::chrono::hours(24));
            for (; printed < shown.size(); ++printed)
                std::printf("%s\t%s\n", one_line(shown[printed].summary).c_str(),
                            one_line(shown[printed].body).c_str());
            std::fflush(stdout);
        }
    });
    printer.detach();
    while (std::fgetc(stdin) != EOF) {
    }
    // The printer waits on the server: the process ends without unwinding it.
    std::fflush(stdout);
    std::_Exit(0);
}
