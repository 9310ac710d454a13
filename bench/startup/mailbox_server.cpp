// The mailbox of the start-up benchmark: a loopback JMAP server whose Inbox holds COUNT
// one-message conversations, remembered in the settings under XDG_CONFIG_HOME as the signed-in
// mailbox, with its password in the Secret Service, so that the program starts straight into
// it. Prints the server address, then serves until its standard input closes.
//
//     velmor_bench_mailbox COUNT
#include <date/date.h>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "config.h"
#include "secrets.h"
#include "support/fake_jmap.h"

namespace {

constexpr const char* email = "me@example.test";
constexpr const char* password = "bench-password";

void add_folders(velmor::test::FakeJmapServer& server) {
    server.add_mailbox({"inbox", "Inbox", "inbox", "", 1});
    server.add_mailbox({"archive", "Archive", "archive", "", 2});
    server.add_mailbox({"drafts", "Drafts", "drafts", "", 3});
    server.add_mailbox({"sent", "Sent", "sent", "", 4});
    server.add_mailbox({"junk", "Junk", "junk", "", 5});
    server.add_mailbox({"trash", "Trash", "trash", "", 6});
}

// Newest first, one minute apart.
void add_inbox_mail(velmor::test::FakeJmapServer& server, std::size_t count) {
    const auto newest = date::sys_days{date::year{2026} / 12 / 1} + std::chrono::hours{12};
    for (std::size_t i = 0; i < count; ++i) {
        velmor::test::FakeEmail mail;
        mail.id = fmt::format("M{}", i);
        mail.thread_id = fmt::format("T{}", i);
        mail.mailbox_ids = {"inbox"};
        if (i % 3 != 0) mail.keywords = {"$seen"};
        mail.received_at =
            date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(newest - std::chrono::minutes{i}));
        mail.subject = fmt::format("Weekly figures, part {}", i);
        mail.from_email = fmt::format("sender{}@example.test", i % 97);
        mail.from_name = fmt::format("Sender {}", i % 97);
        mail.preview = "The numbers for this week are in, with the notes from Tuesday's meeting attached.";
        server.add_email(std::move(mail));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    const std::string_view arg = argc == 2 ? argv[1] : "";
    if (std::from_chars(arg.data(), arg.data() + arg.size(), count).ec != std::errc{} || count == 0) {
        std::fputs("usage: velmor_bench_mailbox COUNT\n", stderr);
        return 2;
    }
    velmor::test::FakeJmapServer server;
    server.add_user(email, password);
    add_folders(server);
    add_inbox_mail(server, count);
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
