#include "startup/bench_inbox.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "startup/bench_body.h"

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

// Conversation k's messages end k hours after the newest short one's, so that the first row
// is conversation 0. Each conversation has writers and a first line of its own: the reader's
// pixels change when the next one takes the place of the one shown.
void add_long_conversations(test::FakeJmapServer& server, const LongConversations& long_ones) {
    const auto newest = date::sys_days{date::year{2026} / 12 / 1} + std::chrono::hours{12};
    const std::string body = bench_body(long_ones.body_bytes);
    constexpr std::array<std::string_view, 11> writers{"Ada",       "Bartholomew", "Chen",      "Dolores",
                                                       "Ekaterina", "Femi",        "Guinevere", "Hiroshi",
                                                       "Ines",      "Jonathan",    "Kwame"};
    for (std::size_t k = 0; k < long_ones.count; ++k) {
        const std::string opening = fmt::format("Round {} of the quarterly plan. ", k);
        const auto last = newest + std::chrono::hours{long_ones.count - k};
        for (std::size_t i = 0; i < long_ones.messages; ++i) {
            test::FakeEmail mail;
            mail.id = fmt::format("L{}M{}", k, i);
            mail.thread_id = fmt::format("L{}", k);
            mail.mailbox_ids = {"inbox"};
            mail.keywords = {"$seen"};
            mail.received_at = date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(
                                                          last - std::chrono::minutes{long_ones.messages - i}));
            mail.subject = fmt::format("Quarterly plan, round {}", k);
            const std::string_view writer = writers[(i % 7 + k) % writers.size()];
            mail.from_email = fmt::format("{}@example.test", writer);
            mail.from_name = fmt::format("{} Planner", writer);
            const std::string text = opening + body.substr(0, body.size() - std::min(body.size(), opening.size()));
            mail.preview = text.substr(0, 120);
            mail.size = text.size();
            const boost::json::array part{
                boost::json::object{{"partId", "1"}, {"blobId", "P" + mail.id}, {"type", "text/plain"}}};
            mail.extra = {{"textBody", part},
                          {"htmlBody", part},
                          {"attachments", boost::json::array{}},
                          {"bodyValues",
                           boost::json::object{{"1", boost::json::object{{"value", text}, {"isTruncated", false}}}}}};
            server.add_email(std::move(mail));
        }
    }
}

}  // namespace

void fill_bench_mailbox(test::FakeJmapServer& server, std::size_t count, const LongConversations& long_ones) {
    add_folders(server);
    add_inbox_mail(server, count);
    add_long_conversations(server, long_ones);
}

}  // namespace velmor::bench
