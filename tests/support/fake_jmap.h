#pragma once
// An in-process JMAP server on 127.0.0.1 for tests. It records every request byte for byte,
// serves a session resource, and answers API calls from scripts or from a small stateful
// mailbox (Emails that may sit in several mailboxes, threads, keywords, identities, held
// submissions, result references, per-id /set failures, a configurable maxObjectsInGet that
// also bounds each /set).
// Faults are injected as raw answers: non-JSON, error responses, any status, slow, stalled
// or truncated bodies.
#include <boost/json.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "jmap.h"
#include "support/http_server.h"

namespace velmor::test {

struct FakeEmail {
    std::string id;
    std::string thread_id;
    std::set<std::string> mailbox_ids;
    std::set<std::string> keywords;
    std::string received_at = "2025-01-06T09:00:00Z";
    std::string subject;
    std::string from_email = "sender@example.test";
    std::string from_name;
    std::string preview;
    std::uint64_t size = 1000;
    bool has_attachment = false;
    // Further properties returned as they are (bodies, headers, …).
    boost::json::object extra;
};

struct FakeMailbox {
    std::string id;
    std::string name;
    std::string role;  // "" for none
    std::string parent_id;
    std::uint64_t sort_order = 0;
};

struct FakeSubmission {
    std::string id;
    std::string email_id;  // "" for none
    std::string send_at = "2030-01-01T00:00:00Z";
    std::string undo_status = "pending";
};

struct FakeIdentity {
    std::string id;
    std::string name;
    std::string email;
    std::string text_signature;
    std::string html_signature;
};

class FakeJmapServer {
public:
    static constexpr const char* account_id = "A1";

    FakeJmapServer();
    // Requests still arriving (from detached jobs) are not answered from a half-destroyed model.
    ~FakeJmapServer() { http_.stop(); }

    // "http://127.0.0.1:PORT/", what the client is given as its server address.
    std::string server_address() const { return http_.url("/"); }
    HttpServer& http() { return http_; }

    // Accounts: requests with other credentials get 401.
    void add_user(std::string email, std::string password);
    // The session resource; the default names account "A1" with maxObjectsInGet 500.
    void set_session(boost::json::value session);
    boost::json::value default_session() const;
    // Raw answers for the next session requests, in order (faults, delays).
    void queue_session_answer(Answer answer);
    // Raw answers for the next API requests, in order, before the model sees them.
    void queue_api_answer(Answer answer);
    // A script answers a whole API request (its methodCalls) or leaves it to the model.
    using Script = std::function<std::optional<boost::json::array>(const boost::json::array& calls)>;
    void set_script(Script script);

    // The mailbox model. Mailbox/set creates, renames, moves and destroys folders; a folder
    // that still holds mail is refused ("mailboxHasEmail") unless the call removes its mail.
    void add_mailbox(FakeMailbox mailbox);
    // Top-level mailboxes, each as {id, name, role} ("" for none), in their order.
    void add_mailboxes(std::initializer_list<std::array<std::string_view, 3>> mailboxes);
    void add_email(FakeEmail email);
    // `count` (at most 9) conversations of one message each in the mailbox, from
    // ann@example.test, "e0" in "t0" the oldest on 2026-03-01, a day apart, subjects
    // "{subject} 0", "{subject} 1", ….
    void add_daily_emails(const std::string& mailbox, int count, std::string_view subject);
    void add_identity(FakeIdentity identity);
    // Held sends: EmailSubmission/query (undoStatus, after), /get and a /set that cancels a
    // pending one ("cannotUnsend" otherwise).
    void add_submission(FakeSubmission submission);
    void set_max_objects_in_get(std::uint64_t max);
    // The next Email/set update or destroy of this id is refused with this SetError type.
    void fail_set(std::string id, std::string type);
    std::optional<FakeEmail> email(const std::string& id) const;
    // The Emails in the mailbox, in the order they were added.
    std::vector<FakeEmail> emails_in(const std::string& mailbox_id) const;
    std::vector<FakeMailbox> mailboxes() const;
    // The blob store behind "/jmap/upload/A1/" and "/jmap/download/A1/{blobId}/{name}".
    void add_blob(std::string id, std::string bytes);
    std::optional<std::string> blob(const std::string& id) const;
    // Every upload and download request.
    std::vector<RecordedRequest> blob_requests() const;
    std::vector<FakeIdentity> identities() const;
    std::optional<FakeSubmission> submission(const std::string& id) const;

    // Every API request's body, and its method calls parsed.
    std::vector<RecordedRequest> api_requests() const;
    std::vector<boost::json::array> api_calls() const;
    // How many method calls of that name arrived whose arguments hold `key` (any, when empty).
    std::size_t count_calls(std::string_view method, std::string_view key = {}) const;
    std::size_t session_requests() const;

private:
    Answer answer_session(const RecordedRequest& request);
    Answer answer_api(const RecordedRequest& request);
    Answer answer_upload(const RecordedRequest& request);
    Answer answer_download(const RecordedRequest& request);
    bool authorised(const RecordedRequest& request) const;
    boost::json::array run_model(const boost::json::array& calls);
    boost::json::value call(const std::string& name, boost::json::object args,
                            const std::map<std::string, boost::json::value>& results);

    boost::json::value mailbox_get(const boost::json::object& args);
    boost::json::value mailbox_set(const boost::json::object& args);
    boost::json::value email_query(const boost::json::object& args);
    boost::json::value email_get(const boost::json::object& args);
    boost::json::value thread_get(const boost::json::object& args);
    boost::json::value email_set(const boost::json::object& args);
    boost::json::value submission_query(const boost::json::object& args);
    boost::json::value submission_get(const boost::json::object& args);
    boost::json::value submission_set(const boost::json::object& args);
    boost::json::value identity_get(const boost::json::object& args);
    boost::json::value identity_set(const boost::json::object& args);
    boost::json::object email_json(const FakeEmail& email, const boost::json::value* properties) const;

    HttpServer http_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> users_;
    std::optional<boost::json::value> session_;
    std::deque<Answer> session_answers_;
    std::deque<Answer> api_answers_;
    Script script_;
    std::vector<FakeMailbox> mailboxes_;
    std::vector<FakeEmail> emails_;
    std::vector<FakeIdentity> identities_;
    std::vector<FakeSubmission> submissions_;
    std::map<std::string, std::string> set_failures_;
    std::map<std::string, std::string> blobs_;
    std::uint64_t max_objects_in_get_ = 500;
    std::uint64_t state_ = 1;
    std::uint64_t next_id_ = 1;
};

// A client of the fake server's account as "me@example.test", without session discovery.
std::shared_ptr<jmap::JmapClient> client_for(const FakeJmapServer& server);

}  // namespace velmor::test
