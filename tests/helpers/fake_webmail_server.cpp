// The fake WebMail service on 127.0.0.1 as a program of its own, for tests that drive the real
// program from outside: `velmor_fake_webmail EMAIL PASSWORD` opens an account, prints the
// address a user would enter, then one line "METHOD TARGET BODY" for each request it answered,
// until its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/fake_webmail.h"

namespace {

// The rules a new account starts with: none of its own, and folders to move mail to.
constexpr const char* first_rules = R"({"supported":true,"version":"v1","timeZone":"UTC",
    "vacation":{"enabled":false,"subject":"","textBody":"","htmlBody":"","fromLocal":"","toLocal":"","days":7},
    "senders":{"blocked":[],"blockAction":"junk","allowed":[]},"filters":[],
    "folders":[{"id":"f1","path":"Archive"}]})";

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: velmor_fake_webmail EMAIL PASSWORD\n", stderr);
        return 2;
    }
    velmor::test::FakeWebmail webmail;
    webmail.add_account(argv[1], {.password = argv[2]});
    webmail.set_rules(boost::json::parse(first_rules));
    std::printf("%s\n", webmail.address().c_str());
    std::fflush(stdout);
    std::thread printer([&webmail] {
        for (std::size_t printed = 0;;) {
            if (!webmail.server().wait_for_requests(printed + 1, std::chrono::hours(24))) continue;
            const auto requests = webmail.requests();
            for (; printed < requests.size(); ++printed)
                std::printf("%s %s %s\n", requests[printed].method.c_str(), requests[printed].target.c_str(),
                            one_line(requests[printed].body).c_str());
            std::fflush(stdout);
        }
    });
    printer.detach();
    while (std::fgetc(stdin) != EOF) {
    }
    // The printer waits on the server: the process ends without unwinding either.
    std::fflush(stdout);
    std::_Exit(0);
}
