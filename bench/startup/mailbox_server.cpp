// The mailbox of the start-up benchmark: a loopback JMAP server whose Inbox holds COUNT
// one-message conversations, remembered in the settings under XDG_CONFIG_HOME as the signed-in
// mailbox, with its password in the Secret Service, so that the program starts straight into
// it. Prints the server address, then serves until its standard input closes.
//
//     velmor_bench_mailbox COUNT [LONG BODY_KIB]
//
// With LONG and BODY_KIB the Inbox's first LONG rows are conversations of 100 messages whose
// plain bodies are BODY_KIB KiB each.
//
//     velmor_bench_mailbox --remember SERVER EMAIL PASSWORD
//
// remembers another server's mailbox the same way (the Cyrus peer the benchmark seeded) and
// ends.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "config.h"
#include "secrets.h"
#include "startup/bench_inbox.h"
#include "support/fake_jmap.h"

namespace {

constexpr const char* email = "me@example.test";
constexpr const char* password = "bench-password";

bool read_count(const char* text, std::size_t& count) {
    const std::string_view arg = text;
    return std::from_chars(arg.data(), arg.data() + arg.size(), count).ec == std::errc{};
}

bool remember(const std::string& address, const std::string& login, const std::string& secret) {
    velmor::config::Settings::update([&](velmor::config::Settings& s) {
        s.server = address;
        s.email = login;
        s.accounts = {{address, login}};
    });
    if (velmor::secrets::save_mailbox_password(address, login, secret)) return true;
    std::fputs("could not store the password in the Secret Service\n", stderr);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--remember") return remember(argv[2], argv[3], argv[4]) ? 0 : 1;
    std::size_t count = 0;
    std::size_t body_kib = 0;
    velmor::bench::LongConversations long_ones;
    if ((argc != 2 && argc != 4) || !read_count(argv[1], count) || count == 0 ||
        (argc == 4 && (!read_count(argv[2], long_ones.count) || !read_count(argv[3], body_kib)))) {
        std::fputs(
            "usage: velmor_bench_mailbox COUNT [LONG BODY_KIB]\n"
            "       velmor_bench_mailbox --remember SERVER EMAIL PASSWORD\n",
            stderr);
        return 2;
    }
    long_ones.body_bytes = body_kib * 1024;
    velmor::test::FakeJmapServer server;
    server.add_user(email, password);
    velmor::bench::fill_bench_mailbox(server, email, count, long_ones);
    const std::string address = server.server_address();
    if (!remember(address, email, password)) return 1;
    std::cout << address << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
