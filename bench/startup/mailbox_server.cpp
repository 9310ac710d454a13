// The mailbox of the start-up benchmark: a loopback JMAP server whose Inbox holds COUNT
// one-message conversations, remembered in the settings under XDG_CONFIG_HOME as the signed-in
// mailbox, with its password in the Secret Service, so that the program starts straight into
// it. Prints the server address, then serves until its standard input closes.
//
//     velmor_bench_mailbox COUNT [LONG BODY_KIB]
//
// With LONG and BODY_KIB the Inbox's first LONG rows are conversations of 100 messages whose
// plain bodies are BODY_KIB KiB each.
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

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    std::size_t body_kib = 0;
    velmor::bench::LongConversations long_ones;
    if ((argc != 2 && argc != 4) || !read_count(argv[1], count) || count == 0 ||
        (argc == 4 && (!read_count(argv[2], long_ones.count) || !read_count(argv[3], body_kib)))) {
        std::fputs("usage: velmor_bench_mailbox COUNT [LONG BODY_KIB]\n", stderr);
        return 2;
    }
    long_ones.body_bytes = body_kib * 1024;
    velmor::test::FakeJmapServer server;
    server.add_user(email, password);
    velmor::bench::fill_bench_mailbox(server, count, long_ones);
    const std::string address = server.server_address();
    velmor::config::Settings::update([&](velmor::config::Settings& s) {
        s.server = address;
        s.email = email;
        s.accounts = {{address, email}};
    });
    if (!velmor::secrets::save_mailbox_password(address, email, password)) {
        std::fputs("could not store the password in the Secret Service\n", stderr);
        return 1;
    }
    std::cout << address << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
