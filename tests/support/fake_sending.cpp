/*
 * Stands in for the submission side of the fake JMAP server: one predicate decides what a send is,
 * so the requests a script answers are the same ones a test counts.
 */
#include "support/fake_sending.h"

#include <optional>

#include "platform/json.h"

namespace velmor::test {

namespace bj = boost::json;

void add_mail_folders(FakeJmapServer& server) {
    server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
    server.add_mailbox({.id = "drafts", .name = "Drafts", .role = "drafts", .parent_id = "", .sort_order = 1});
    server.add_mailbox({.id = "sent", .name = "Sent", .role = "sent", .parent_id = "", .sort_order = 2});
}

bool is_send(const bj::array& calls) {
    // The size is tested first, so `at` finds an element 1; a method call is [name, arguments,
    // call id], hence its element 0.
    return calls.size() == 2 && calls.at(1).at(0).as_string() == "EmailSubmission/set";
}

FakeJmapServer::Script answer_sends(std::string refusal) {
    return [refusal = std::move(refusal)](const bj::array& calls) -> std::optional<bj::array> {
        if (!is_send(calls)) return std::nullopt;
        // Results are keyed by the creation ids "draft" and "send", whatever ids the request used.
        const std::string submission = refusal.empty() ? R"({"created":{"send":{"id":"S1"}}})"
                                                       : R"({"notCreated":{"send":{"type":")" + refusal + R"("}}})";
        return json::parse(R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",)" +
                           submission + R"(,"s"]])")
            ->as_array();
    };
}

std::size_t count_sends(const FakeJmapServer& server) {
    std::size_t n = 0;
    // A refused send counts too, since it reached the server.
    for (const auto& calls : server.api_calls()) n += is_send(calls);
    return n;
}

}  // namespace velmor::test
