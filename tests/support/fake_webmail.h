#pragma once
// An in-process WebMail service on the recording test server: accounts with passwords and
// one-time codes, sessions that sign-in opens and DELETE ends, canned data per call, and
// scripted or permanent faults per call. Calls are rows of one route table (fake_webmail.cpp);
// a call of a later feature is one more row and one handler.
#include <boost/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"
#include "support/http_server.h"

namespace velmor::test {

class FakeWebmail {
public:
    struct Account {
        std::string password = {};
        std::optional<std::string> otp = {};  // the one valid code when two-step verification is on
        std::string mailbox_id = "mbx-1";
    };

    FakeWebmail();
    FakeWebmail(const FakeWebmail&) = delete;
    FakeWebmail& operator=(const FakeWebmail&) = delete;

    HttpServer& server() { return server_; }
    // "http://127.0.0.1:PORT/", the address a user would enter.
    std::string address() const;
    url::Url base() const;

    void add_account(std::string email, Account account);
    // The `expiresAt` text of sessions opened from now on (any RFC 3339 form).
    void set_session_expiry(std::string text);
    // A live session of the account, as if it had signed in.
    std::string open_session(const std::string& email);
    bool session_live(std::string_view token) const;

    // The whole answer of GET splits.
    void set_splits(boost::json::value answer);
    // The answer of GET message for this id.
    void set_document(std::string id, boost::json::value answer);
    // The answer of GET read-receipt for this id ({} for any other: nothing asked, no receipts).
    void set_receipt_info(std::string id, boost::json::value answer);
    // The answer of GET calendar/invite for this id (404 for any other).
    void set_invite(std::string id, boost::json::value answer);
    // An element of the directory's `items`; found when `q` occurs in its address or name,
    // ASCII case ignored.
    void add_directory_entry(boost::json::value entry);
    // The rules state that GET rules answers ("folders" only when asked for). A save names
    // its "version" or is refused with 409; a save or a sender addition sets a new version.
    void set_rules(boost::json::value state);
    boost::json::value rules() const;

    // Snoozes and reminders: GET lists them in the order kept, POST keeps the created entry
    // (ids "sz1", "sz2", …; "until" and "kind" as sent) and DELETE drops one (404 when unknown).
    void add_snooze(boost::json::object entry);
    std::vector<boost::json::object> snoozes() const;

    // Large files: the whole answer of GET large-files (generous limits by default), the part
    // size and, when given, the part count of the next starts (else as many parts as the size
    // needs). Started files get the ids "lf0000000000001", "lf0000000000002", …
    void set_share_limits(boost::json::value answer);
    void set_share_parts(std::uint64_t part_size, std::optional<std::uint64_t> part_count = std::nullopt);
    // The bytes received for a started file, its parts joined in order; nothing once deleted.
    std::optional<std::string> shared_bytes(const std::string& id) const;

    // The next answers to METHOD PATH ("api/webmail/…" without "/" and query), in order; then
    // its handling returns to normal. These come before the session check.
    void script(std::string method, std::string path, std::vector<Answer> answers);
    // Every answer to METHOD PATH from now on.
    void always(std::string method, std::string path, Answer answer);

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // Blocks until `count` requests have been recorded (a request is recorded as it is answered).
    bool wait_for_requests(std::size_t count) const { return server_.wait_for_requests(count); }
    // The requests of METHOD PATH (as `script` names them).
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;

    // A query value, form-decoded; nothing when the target has no such name.
    static std::optional<std::string> query_value(const RecordedRequest& request, std::string_view name);

    struct Session {
        std::string email;
        std::string mailbox_id;
    };

private:
    using Handle = Answer (FakeWebmail::*)(const RecordedRequest&, const Session&);
    struct Route {
        std::string_view method;
        std::string_view path;  // after "api/webmail/"; "*" matches one segment
        bool needs_session;
        Handle handle;
    };
    static const std::vector<Route>& routes();

    Answer dispatch(const RecordedRequest& request);
    std::optional<Answer> fault_for(const std::string& method, const std::string& path);
    std::optional<Session> session_of(const RecordedRequest& request) const;

    Answer sign_in(const RecordedRequest& request, const Session&);
    Answer sign_out(const RecordedRequest& request, const Session&);
    Answer splits(const RecordedRequest& request, const Session&);
    Answer message(const RecordedRequest& request, const Session&);
    Answer recipients(const RecordedRequest& request, const Session&);
    Answer receipt_info(const RecordedRequest& request, const Session&);
    Answer invite(const RecordedRequest& request, const Session&);
    Answer accepted(const RecordedRequest& request, const Session&);
    Answer get_rules(const RecordedRequest& request, const Session&);
    Answer save_rules(const RecordedRequest& request, const Session&);
    Answer add_sender(const RecordedRequest& request, const Session&);
    void bump_rules_version();
    Answer list_snoozes(const RecordedRequest& request, const Session&);
    Answer create_snooze(const RecordedRequest& request, const Session&);
    Answer delete_snooze(const RecordedRequest& request, const Session&);
    Answer share_limits(const RecordedRequest& request, const Session&);
    Answer start_share(const RecordedRequest& request, const Session&);
    Answer share_part(const RecordedRequest& request, const Session&);
    Answer complete_share(const RecordedRequest& request, const Session&);
    Answer delete_share(const RecordedRequest& request, const Session&);
    Answer files_sent(const RecordedRequest& request, const Session&);

    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, Session, std::less<>> sessions_;
    std::string expiry_ = "2031-01-01T00:00:00Z";
    std::uint64_t issued_ = 0;
    boost::json::value splits_ = boost::json::object{{"splits", boost::json::array{}}};
    std::map<std::string, boost::json::value> documents_;
    std::map<std::string, boost::json::value> receipt_infos_;
    std::map<std::string, boost::json::value> invites_;
    std::vector<boost::json::value> directory_;
    boost::json::object rules_ = {{"supported", true}, {"version", "v1"}};
    std::uint64_t rules_versions_ = 1;
    std::vector<boost::json::object> snoozes_;
    std::uint64_t snoozes_created_ = 0;
    struct Upload {
        std::string filename;
        std::map<std::uint64_t, std::string> parts;
    };
    boost::json::value share_limits_ = boost::json::object{{"limits",
                                                            {{"available", true},
                                                             {"maxFileBytes", 1ull << 40},
                                                             {"quotaBytes", 1ull << 40},
                                                             {"activeBytes", 0},
                                                             {"dailyBytes", 1ull << 40},
                                                             {"todayBytes", 0}}}};
    std::uint64_t part_size_ = 4;
    std::optional<std::uint64_t> part_count_;
    std::uint64_t uploads_started_ = 0;
    std::map<std::string, Upload> uploads_;
    std::map<std::pair<std::string, std::string>, std::vector<Answer>> scripted_;
    std::map<std::pair<std::string, std::string>, Answer> permanent_;

    HttpServer server_;  // last: it stops before the state its handlers use goes away
};

}  // namespace velmor::test
