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

// The header fields a JMAP server reads out of a message sent to `me`, as the Cyrus peer's copy
// of the same mail has them.
boost::json::object addressed_to(std::string_view me, std::string_view sent_at, std::string_view message_id) {
    return {{"to", boost::json::array{boost::json::object{{"name", nullptr}, {"email", me}}}},
            {"sentAt", sent_at},
            {"messageId", boost::json::array{message_id}}};
}

// A preview as the Cyrus peer makes it: the text's white space runs folded to one space, cut
// with "..." to its length.
std::string server_preview(std::string_view text) {
    constexpr std::size_t preview_length = 256;
    constexpr std::string_view cut = "...";
    std::string preview;
    bool in_space = false;
    for (const char c : text) {
        if (preview.size() > preview_length) break;
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (space && (in_space || preview.empty())) continue;
        in_space = space;
        preview += space ? ' ' : c;
    }
    if (preview.size() > preview_length) return preview.substr(0, preview_length - cut.size()) + std::string(cut);
    while (!preview.empty() && preview.back() == ' ') preview.pop_back();
    return preview;
}

// An id as long as the Cyrus peer's of its kind (a letter and `digits` hex digits), so that the
// answers and the page carry as many bytes: `key` after the letter, filled up with "x". Like
// Cyrus's hashes, two ids differ in their first characters.
std::string server_id(char kind, std::string_view key, std::size_t digits) {
    return fmt::format("{}{:x<{}}", kind, key, digits);
}

// The ids of a message and of its thread as the Cyrus peer's are long, its blob's included.
void give_server_ids(test::FakeEmail& mail, std::string_view key, std::string_view thread_key) {
    mail.id = server_id('M', key, 24);
    mail.thread_id = server_id('T', thread_key, 16);
    mail.extra["blobId"] = server_id('G', key, 40);
}

void add_inbox_mail(test::FakeJmapServer& server, std::size_t count) {
    const auto newest = date::sys_days{date::year{2026} / 12 / 1} + std::chrono::hours{12};
    for (std::size_t i = 0; i < count; ++i) {
        test::FakeEmail mail;
        mail.mailbox_ids = {"inbox"};
        if (i % 3 != 0) mail.keywords = {"$seen"};
        mail.received_at =
            date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(newest - std::chrono::minutes{i}));
        mail.id = fmt::format("M{}", i);
        mail.thread_id = fmt::format("T{}", i);
        mail.subject = fmt::format("Weekly figures, part {}", i);
        mail.from_email = fmt::format("sender{}@example.test", i % 97);
        mail.from_name = fmt::format("Sender {}", i % 97);
        mail.preview = "The numbers for this week are in, with the notes from Tuesday's meeting attached.";
        server.add_email(std::move(mail));
    }
}

// The "references" of conversation k's message i: the first message and the one it answers.
boost::json::value references(std::size_t k, std::size_t i) {
    if (i == 0) return nullptr;
    const auto id = [k](std::size_t n) { return fmt::format("bench-long-{}-{}@example.test", k, n); };
    return i == 1 ? boost::json::array{id(0)} : boost::json::array{id(0), id(i - 1)};
}

// Conversation k's messages end k hours after the newest short one's, so that the first row
// is conversation 0. Each conversation has writers and a first line of its own: the reader's
// pixels change when the next one takes the place of the one shown.
void add_long_conversations(test::FakeJmapServer& server, const LongConversations& long_ones, std::string_view me) {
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
            mail.mailbox_ids = {"inbox"};
            mail.keywords = {"$seen"};
            mail.received_at = date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(
                                                          last - std::chrono::minutes{long_ones.messages - i}));
            mail.subject = fmt::format("{}Quarterly plan, round {}", i == 0 ? "" : "Re: ", k);
            const std::string_view writer = writers[(i % 7 + k) % writers.size()];
            mail.from_email = fmt::format("{}@example.test", writer);
            mail.from_name = fmt::format("{} Planner", writer);
            const std::string text = opening + body.substr(0, body.size() - std::min(body.size(), opening.size()));
            mail.preview = server_preview(text);
            mail.size = text.size();
            mail.extra = addressed_to(me, mail.received_at, fmt::format("bench-long-{}-{}@example.test", k, i));
            give_server_ids(mail, fmt::format("L{}M{}", k, i), fmt::format("L{}", k));
            const boost::json::array part{boost::json::object{{"partId", "1"},
                                                              {"blobId", server_id('G', "P" + mail.id, 40)},
                                                              {"size", text.size()},
                                                              {"type", "text/plain"},
                                                              {"charset", "utf-8"}}};
            mail.extra["references"] = references(k, i);
            mail.extra["textBody"] = part;
            mail.extra["htmlBody"] = part;
            mail.extra["attachments"] = boost::json::array{};
            mail.extra["bodyValues"] =
                boost::json::object{{"1", boost::json::object{{"value", text}, {"isTruncated", false}}}};
            server.add_email(std::move(mail));
        }
    }
}

}  // namespace

void fill_bench_mailbox(test::FakeJmapServer& server, std::string_view me, std::size_t count,
                        const LongConversations& long_ones) {
    add_folders(server);
    add_inbox_mail(server, count);
    add_long_conversations(server, long_ones, me);
}

}  // namespace velmor::bench
