#include "startup/bench_inbox.h"

#include <date/date.h>
#include <fmt/format.h>

#include <chrono>
#include <utility>

namespace velmor::bench {

namespace {

void add_folders(test::FakeJmapServer& server) {
    server.add_mailbox({"inbox", "Inbox", "inbox", "", 1});
    server.add_mailbox({"archive", "Archive", "archive", "", 2});
    server.add_mailbox({"drafts", "Drafts", "drafts", "", 3});
    server.add_mailbox({"sent", "Sent", "sent", "", 4});
    server.add_mailbox({"junk", "Junk", "junk", "", 5});
    server.add_mailbox({"trash", "Trash", "trash", "", 6});
}

void add_inbox_mail(test::FakeJmapServer& server, std::size_t count) {
    const auto newest = date::sys_days{date::year{2026} / 12 / 1} + std::chrono::hours{12};
    for (std::size_t i = 0; i < count; ++i) {
        test::FakeEmail mail;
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

void fill_bench_mailbox(test::FakeJmapServer& server, std::size_t count) {
    add_folders(server);
    add_inbox_mail(server, count);
}

}  // namespace velmor::bench
