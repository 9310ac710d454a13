/*
 * Serves a small in-memory JMAP mail server over HTTP, so that a test can seed mail, let a client
 * work on it and inspect the outcome. An API request is answered from a queued answer if there is
 * one, else by the test's script, else by the model, which runs the method calls in order and lets
 * a later call use an earlier result. The seeding and inspecting methods share the model with the
 * HTTP handlers under one mutex. The functions that run the model take no lock themselves and rely
 * on the handler holding it.
 */
#include "support/fake_jmap.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/url.h"

namespace velmor::test {
namespace {

namespace bj = boost::json;

// The same shape serves as the arguments of a failed method and as the entry of a single refused
// object in a /set answer.
bj::value error_response(const std::string& type) {
    bj::object args;
    args["type"] = type;
    return args;
}

// Undoes the JSON Pointer escapes in one pass from left to right, so that "~01" becomes "~1": the
// "~0" gives "~" and the "1" is then copied as it stands. Two separate replacements in the wrong
// order would turn it into "/". A "~" before another character is kept.
std::string unescape_pointer(std::string_view token) {
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '1') {
            out += '/';
            ++i;
        } else if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '0') {
            out += '~';
            ++i;
        } else {
            out += token[i];
        }
    }
    return out;
}

// Applies a result-reference path such as "/ids" or "/list/*/threadId".
std::optional<bj::value> follow_path(const bj::value& value, std::string_view path) {
    // An exhausted path means the value itself has been reached.
    if (path.empty()) return value;
    if (path.front() != '/') return std::nullopt;
    path.remove_prefix(1);
    auto slash = path.find('/');
    std::string token = unescape_pointer(path.substr(0, slash));
    std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    if (token == "*") {
        auto arr = value.if_array();
        if (!arr) return std::nullopt;
        bj::array out;
        for (const auto& element : *arr) {
            auto got = follow_path(element, rest);
            if (!got) return std::nullopt;
            if (auto inner = got->if_array()) out.insert(out.end(), inner->begin(), inner->end());
            else out.push_back(*got);
        }
        return out;
    }
    if (auto arr = value.if_array()) {
        std::size_t index = 0;
        auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
        // The whole token has to be a number inside the array, so "1x", "-1" and an empty token
        // fail.
        if (error != std::errc() || end != token.data() + token.size() || index >= arr->size()) return std::nullopt;
        return follow_path((*arr)[index], rest);
    }
    auto obj = value.if_object();
    if (!obj) return std::nullopt;
    auto it = obj->find(token);
    if (it == obj->end()) return std::nullopt;
    return follow_path(it->value(), rest);
}

// Evaluates a filter recursively against one message. A filter that is no object, such as null,
// restricts nothing.
bool filter_matches(const FakeEmail& email, const bj::value& filter) {
    auto obj = filter.if_object();
    if (!obj) return true;
    if (auto op = obj->if_contains("operator")) {
        const auto* conditions = obj->if_contains("conditions");
        // The conditions are evaluated first and combined afterwards. With an empty list AND and
        // NOT match, while OR does not.
        std::vector<bool> results;
        if (conditions && conditions->is_array())
            for (const auto& c : conditions->get_array()) results.push_back(filter_matches(email, c));
        auto name = op->is_string() ? std::string(op->get_string()) : "";
        if (name == "AND") return std::all_of(results.begin(), results.end(), [](bool b) { return b; });
        if (name == "OR") return std::any_of(results.begin(), results.end(), [](bool b) { return b; });
        // NOT means that none of its conditions holds, so a single match among several is enough
        // to exclude the message.
        if (name == "NOT") return std::none_of(results.begin(), results.end(), [](bool b) { return b; });
        // An unknown operator matches no message.
        return false;
    }
    // The members of one condition must hold together: the first that fails decides. A key without
    // a test below restricts nothing, so a test that depends on another key can't rely on this
    // model for it.
    for (const auto& [key, value] : *obj) {
        auto text = value.is_string() ? std::string(value.get_string()) : std::string();
        if (key == "inMailbox" && !email.mailbox_ids.contains(text)) return false;
        // The message has to be in at least one mailbox outside the list. With the list ["a"], a
        // message in "a" and "b" passes, and one in "a" alone does not.
        if (key == "inMailboxOtherThan" && value.is_array()) {
            bool outside = false;
            for (const auto& id : email.mailbox_ids) {
                bool listed = false;
                for (const auto& other : value.get_array())
                    if (other.is_string() && other.get_string() == id) listed = true;
                if (!listed) outside = true;
            }
            if (!outside) return false;
        }
        if (key == "hasKeyword" && !email.keywords.contains(text)) return false;
        if (key == "notKeyword" && email.keywords.contains(text)) return false;
        // The sender's address or name has to hold the text. The comparison is a plain substring
        // search, so letter case counts.
        if (key == "from" && email.from_email.find(text) == std::string::npos &&
            email.from_name.find(text) == std::string::npos)
            return false;
        // Both keys look at the subject; message bodies are not searched.
        if ((key == "text" || key == "subject") && email.subject.find(text) == std::string::npos) return false;
        if (key == "hasAttachment" && value.is_bool() && email.has_attachment != value.get_bool()) return false;
        // Times are compared as text, which gives the right order as long as they share one UTC
        // format. The lower bound is inclusive and the upper one exclusive, so a message received
        // exactly at the given time passes "after" and fails "before".
        if (key == "after" && email.received_at < text) return false;
        if (key == "before" && email.received_at >= text) return false;
    }
    return true;
}

// A /set answer; each member is written only when it holds something.
bj::object set_answer(std::uint64_t state, const bj::object& created, const bj::object& not_created,
                      const bj::object& updated, const bj::object& not_updated, const bj::array& destroyed,
                      const bj::object& not_destroyed) {
    bj::object out{{"accountId", FakeJmapServer::account_id}, {"newState", std::to_string(state)}};
    if (!created.empty()) out["created"] = created;
    if (!not_created.empty()) out["notCreated"] = not_created;
    if (!updated.empty()) out["updated"] = updated;
    if (!not_updated.empty()) out["notUpdated"] = not_updated;
    if (!destroyed.empty()) out["destroyed"] = destroyed;
    if (!not_destroyed.empty()) out["notDestroyed"] = not_destroyed;
    return out;
}

// Boost.JSON parses a non-negative number as a signed integer when it fits, so both integer kinds
// have to be tried. A negative, fractional or non-numeric value gives the fallback, while an
// explicit 0 is kept.
std::uint64_t number_or(const bj::object& args, std::string_view key, std::uint64_t fallback) {
    auto v = args.if_contains(key);
    if (!v) return fallback;
    if (auto u = v->if_uint64()) return *u;
    if (auto i = v->if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return fallback;
}

}  // namespace

// The handlers capture `this`, so the object has to stay where it was built while the server runs.
// Download addresses contain a blob id and are therefore caught by the fallback, which also
// answers unknown addresses.
FakeJmapServer::FakeJmapServer() {
    http_.on("GET", "/jmap/session", [this](const RecordedRequest& r) { return answer_session(r); });
    http_.on("POST", "/jmap", [this](const RecordedRequest& r) { return answer_api(r); });
    http_.on("POST", std::string("/jmap/upload/") + account_id + "/",
             [this](const RecordedRequest& r) { return answer_upload(r); });
    http_.otherwise([this](const RecordedRequest& r) { return answer_download(r); });
}

// Adding a blob under an id already in use replaces its bytes.
void FakeJmapServer::add_blob(std::string id, std::string bytes) {
    std::lock_guard lock(mutex_);
    blobs_[std::move(id)] = std::move(bytes);
}

std::optional<std::string> FakeJmapServer::blob(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = blobs_.find(id);
    if (it == blobs_.end()) return std::nullopt;
    return it->second;
}

// Selects by path prefix alone, so uploads and downloads come back in one list.
std::vector<RecordedRequest> FakeJmapServer::blob_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : const_cast<HttpServer&>(http_).requests())
        if (r.path.starts_with("/jmap/upload/") || r.path.starts_with("/jmap/download/")) out.push_back(std::move(r));
    return out;
}

Answer FakeJmapServer::answer_upload(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (!authorised(request)) return Answer::text(401, "unauthorized");
    // The counter is shared with created mailboxes and messages, so a number is not given out
    // twice; the leading letter tells the kinds apart.
    std::string id = "U" + std::to_string(next_id_++);
    blobs_[id] = request.body;
    bj::object answer{{"accountId", account_id},
                      {"blobId", id},
                      {"type", request.header("Content-Type").value_or("")},
                      {"size", request.body_size}};
    return Answer::json(json::write(answer), 201);
}

// "/jmap/download/A1/{blobId}/{name}"; any other address is not found.
Answer FakeJmapServer::answer_download(const RecordedRequest& request) {
    const std::string prefix = std::string("/jmap/download/") + account_id + "/";
    // Checked before the credentials, so an unknown address is answered with 404 even to a request
    // without them.
    if (request.method != "GET" || !request.path.starts_with(prefix)) return Answer::text(404, "not found");
    std::lock_guard lock(mutex_);
    if (!authorised(request)) return Answer::text(401, "unauthorized");
    // The blob id runs up to the next slash and may be percent-encoded; the file name behind it is
    // not looked at. "/jmap/download/A1/U5/a.pdf" leaves "U5/a.pdf" here and finds blob U5.
    std::string_view rest = std::string_view(request.path).substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return Answer::text(404, "not found");
    auto it = blobs_.find(url::percent_decode(rest.substr(0, slash)));
    if (it == blobs_.end()) return Answer::text(404, "not found");
    Answer answer = Answer::text(200, it->second);
    // Overrides the text type, since the stored bytes may be anything.
    answer.content_type = "application/octet-stream";
    return answer;
}

// The first user added switches the credential check on; until then requests are accepted without
// credentials.
void FakeJmapServer::add_user(std::string email, std::string password) {
    std::lock_guard lock(mutex_);
    users_[std::move(email)] = std::move(password);
}

void FakeJmapServer::set_session(bj::value session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
}

// Reads the users and the object limit without locking, so the caller has to hold the mutex.
bj::value FakeJmapServer::default_session() const {
    std::string user = users_.empty() ? "me@example.test" : users_.begin()->first;
    // The same limit is announced for get and set calls, and Email/get and Email/set enforce it.
    bj::object core{{"maxObjectsInGet", max_objects_in_get_},
                    {"maxObjectsInSet", max_objects_in_get_},
                    {"maxSizeUpload", 50000000},
                    {"maxCallsInRequest", 50}};
    bj::object capabilities{{"urn:ietf:params:jmap:core", core},
                            {"urn:ietf:params:jmap:mail", bj::object{}},
                            {"urn:ietf:params:jmap:submission", bj::object{}}};
    bj::object account{{"name", user}, {"isPersonal", true}, {"isReadOnly", false}};
    return bj::object{{"username", user},
                      {"apiUrl", "/jmap"},
                      {"capabilities", capabilities},
                      {"accounts", bj::object{{account_id, account}}},
                      {"primaryAccounts", bj::object{{"urn:ietf:params:jmap:mail", account_id}}},
                      {"state", "1"}};
}

// Queued answers are used up in the order they were added, one per request, after which normal
// answers resume.
void FakeJmapServer::queue_session_answer(Answer answer) {
    std::lock_guard lock(mutex_);
    session_answers_.push_back(std::move(answer));
}

void FakeJmapServer::queue_api_answer(Answer answer) {
    std::lock_guard lock(mutex_);
    api_answers_.push_back(std::move(answer));
}

// The script sees the method calls of an authorised request. Returning nothing hands them on to
// the model.
void FakeJmapServer::set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void FakeJmapServer::add_mailbox(FakeMailbox mailbox) {
    std::lock_guard lock(mutex_);
    mailboxes_.push_back(std::move(mailbox));
}

void FakeJmapServer::add_mailboxes(std::initializer_list<std::array<std::string_view, 3>> mailboxes) {
    // The lock is taken for each mailbox inside add_mailbox, so it is not held here.
    for (const auto& [id, name, role] : mailboxes)
        add_mailbox({.id = std::string(id), .name = std::string(name), .role = std::string(role), .parent_id = {}});
}

void FakeJmapServer::add_email(FakeEmail email) {
    std::lock_guard lock(mutex_);
    // A message without a thread gets one of its own: "e1" goes into "Te1".
    if (email.thread_id.empty()) email.thread_id = "T" + email.id;
    emails_.push_back(std::move(email));
}

// Gives message i the day i + 1, so e0 is the oldest and a query sorted newest first returns the
// highest number first. The ids start at e0 on each call, so a second call on the same server
// would repeat them.
void FakeJmapServer::add_daily_emails(const std::string& mailbox, int count, std::string_view subject) {
    for (int i = 0; i < count; ++i) {
        FakeEmail email;
        email.id = "e" + std::to_string(i);
        email.thread_id = "t" + std::to_string(i);
        email.mailbox_ids = {mailbox};
        // The day is a "0" followed by one number, so `count` may be at most 9 for the dates to be
        // well formed.
        email.received_at = "2026-03-0" + std::to_string(i + 1) + "T10:00:00Z";
        email.subject = std::string(subject) + " " + std::to_string(i);
        email.from_email = "ann@example.test";
        add_email(std::move(email));
    }
}

void FakeJmapServer::add_identity(FakeIdentity identity) {
    std::lock_guard lock(mutex_);
    identities_.push_back(std::move(identity));
}

// Affects both the announced limit and the check on incoming calls, so a low value makes a client
// split its requests.
void FakeJmapServer::set_max_objects_in_get(std::uint64_t max) {
    std::lock_guard lock(mutex_);
    max_objects_in_get_ = max;
}

// Plans one failure for an id: the next Email/set that updates or destroys it reports this error
// type. Planning again for the same id before then replaces the type.
void FakeJmapServer::fail_set(std::string id, std::string type) {
    std::lock_guard lock(mutex_);
    set_failures_[std::move(id)] = std::move(type);
}

// Gives a copy, so the caller's value does not change when later requests alter the model.
std::optional<FakeEmail> FakeJmapServer::email(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : emails_)
        if (e.id == id) return e;
    return std::nullopt;
}

// The messages come in the order they were added, not by date.
std::vector<FakeEmail> FakeJmapServer::emails_in(const std::string& mailbox_id) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeEmail> found;
    for (const auto& e : emails_)
        if (e.mailbox_ids.contains(mailbox_id)) found.push_back(e);
    return found;
}

void FakeJmapServer::add_submission(FakeSubmission submission) {
    std::lock_guard lock(mutex_);
    submissions_.push_back(std::move(submission));
}

std::optional<FakeSubmission> FakeJmapServer::submission(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& s : submissions_)
        if (s.id == id) return s;
    return std::nullopt;
}

std::vector<FakeMailbox> FakeJmapServer::mailboxes() const {
    std::lock_guard lock(mutex_);
    return mailboxes_;
}

std::vector<FakeIdentity> FakeJmapServer::identities() const {
    std::lock_guard lock(mutex_);
    return identities_;
}

std::vector<RecordedRequest> FakeJmapServer::api_requests() const {
    std::vector<RecordedRequest> out;
    // The exact path keeps uploads, which are also sent by POST below "/jmap/", out of the list.
    for (auto& r : const_cast<HttpServer&>(http_).requests())
        if (r.method == "POST" && r.path == "/jmap") out.push_back(std::move(r));
    return out;
}

std::vector<bj::array> FakeJmapServer::api_calls() const {
    std::vector<bj::array> out;
    for (const auto& r : api_requests()) {
        auto body = json::parse(r.body);
        const bj::value* calls = body && body->is_object() ? body->get_object().if_contains("methodCalls") : nullptr;
        // A body that can't be read still adds an empty entry, so the positions match those of
        // api_requests().
        out.push_back(calls && calls->is_array() ? calls->get_array() : bj::array{});
    }
    return out;
}

// Counts calls and not requests: one request with two Email/set calls counts twice. With a key, a
// call counts when its arguments contain that key, whatever the value; an empty key counts each
// call of the method.
std::size_t FakeJmapServer::count_calls(std::string_view method, std::string_view key) const {
    std::size_t count = 0;
    for (const auto& calls : api_calls())
        for (const auto& call : calls) {
            const auto* parts = call.if_array();
            // The arguments are read at index 1 below, so a shorter entry is passed over here.
            const auto* name = parts && parts->size() >= 2 ? (*parts)[0].if_string() : nullptr;
            if (!name || *name != method) continue;
            const auto* args = (*parts)[1].if_object();
            if (key.empty() || (args && args->contains(key))) ++count;
        }
    return count;
}

std::size_t FakeJmapServer::session_requests() const {
    std::size_t n = 0;
    for (const auto& r : const_cast<HttpServer&>(http_).requests())
        if (r.path == "/jmap/session") ++n;
    return n;
}

// The caller has to hold the mutex, since this walks the users.
bool FakeJmapServer::authorised(const RecordedRequest& request) const {
    if (users_.empty()) return true;
    auto header = request.header("Authorization");
    if (!header) return false;
    for (const auto& [email, password] : users_)
        if (*header == "Basic " + crypto::base64_encode(email + ":" + password)) return true;
    return false;
}

Answer FakeJmapServer::answer_session(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    // A queued answer comes before the credential check, so a test can plan a failure whatever the
    // client sends.
    if (!session_answers_.empty()) {
        Answer a = std::move(session_answers_.front());
        session_answers_.pop_front();
        return a;
    }
    if (!authorised(request)) return Answer::text(401, "unauthorized");
    // A session set by the test replaces the default as a whole. The default is built on each
    // request and so follows users and limits changed since the last one.
    return Answer::json(json::write(session_ ? *session_ : default_session()));
}

Answer FakeJmapServer::answer_api(const RecordedRequest& request) {
    // A lock that can be released and taken again is needed for the script below.
    std::unique_lock lock(mutex_);
    if (!api_answers_.empty()) {
        Answer a = std::move(api_answers_.front());
        api_answers_.pop_front();
        return a;
    }
    if (!authorised(request)) return Answer::text(401, "unauthorized");
    auto body = json::parse(request.body);
    if (!body || !body->is_object()) return Answer::text(400, "not JSON");
    const auto* calls = body->get_object().if_contains("methodCalls");
    if (!calls || !calls->is_array()) return Answer::text(400, "no methodCalls");
    std::optional<bj::array> responses;
    // Works on a copy, so that set_script can replace the member while this one runs without the
    // lock.
    if (Script script = script_) {
        // A script may hold its request back; others are answered meanwhile.
        lock.unlock();
        responses = script(calls->get_array());
        lock.lock();
    }
    // The lock is held again by now, because the model reads and changes the shared state.
    if (!responses) responses = run_model(calls->get_array());
    // The session state equals that of the default session, so a client that compares the two sees
    // no reason to fetch the session again.
    return Answer::json(json::write(bj::object{{"methodResponses", *responses}, {"sessionState", "1"}}));
}

bj::array FakeJmapServer::run_model(const bj::array& calls) {
    bj::array responses;
    // Holds the successful results by call id for later references. A failed call is left out, so
    // a reference to it fails as well.
    std::map<std::string, bj::value> results;
    for (const auto& c : calls) {
        auto invocation = c.if_array();
        if (!invocation || invocation->size() != 3 || !(*invocation)[0].is_string() || !(*invocation)[1].is_object() ||
            !(*invocation)[2].is_string()) {
            // A malformed call has no usable id and is answered with an empty one; the calls after
            // it still run.
            responses.push_back(bj::array{"error", error_response("invalidArguments"), ""});
            continue;
        }
        std::string name((*invocation)[0].get_string());
        std::string id((*invocation)[2].get_string());
        bj::value result = call(name, (*invocation)[1].get_object(), results);
        // Handlers return an object on success and the two-element array shown here on failure, so
        // the type alone tells them apart.
        const bool failed = result.is_array();  // ["error", {...}]
        if (failed) {
            responses.push_back(bj::array{"error", result.get_array()[1], id});
        } else {
            results[id] = result;
            responses.push_back(bj::array{name, result, id});
        }
    }
    return responses;
}

bj::value FakeJmapServer::call(const std::string& name, bj::object args,
                               const std::map<std::string, bj::value>& results) {
    // Resolve result references ("#ids": {resultOf, name, path}).
    bj::object resolved;
    for (auto& [key, value] : args) {
        if (key.starts_with("#")) {
            auto ref = value.if_object();
            const bj::value* of = ref ? ref->if_contains("resultOf") : nullptr;
            const bj::value* path = ref ? ref->if_contains("path") : nullptr;
            // The reference is looked up by the earlier call's id; the method name it also carries
            // is not compared.
            auto found = of && of->is_string() ? results.find(std::string(of->get_string())) : results.end();
            std::optional<bj::value> target;
            if (found != results.end() && path && path->is_string())
                target = follow_path(found->second, path->get_string());
            // One reference that can't be resolved fails the call before its handler runs, so
            // nothing has been changed.
            if (!target) return bj::array{"error", error_response("invalidResultReference")};
            // Drops the "#", so "#ids" reaches the handler as a plain "ids" and it need not know
            // about references.
            resolved[key.substr(1)] = *target;
        } else {
            resolved[key] = value;
        }
    }
    if (name == "Mailbox/get") return mailbox_get(resolved);
    if (name == "Mailbox/set") return mailbox_set(resolved);
    if (name == "Email/query") return email_query(resolved);
    if (name == "Email/get") return email_get(resolved);
    if (name == "Thread/get") return thread_get(resolved);
    if (name == "Email/set") return email_set(resolved);
    if (name == "EmailSubmission/query") return submission_query(resolved);
    if (name == "EmailSubmission/get") return submission_get(resolved);
    if (name == "EmailSubmission/set") return submission_set(resolved);
    if (name == "Identity/get") return identity_get(resolved);
    if (name == "Identity/set") return identity_set(resolved);
    // Reached when no handler took the name; the other calls of the request are not affected.
    return bj::array{"error", error_response("unknownMethod")};
}

// Ignores its arguments and returns the whole list of mailboxes.
bj::value FakeJmapServer::mailbox_get(const bj::object&) {
    bj::array list;
    for (const auto& m : mailboxes_) {
        // The counts are worked out from the messages on each call, so they need no upkeep when
        // mail moves. For two messages of one thread, one of them read, the result is 2 messages,
        // 1 unread, 1 thread and 1 unread thread.
        std::uint64_t total = 0, unread = 0;
        std::set<std::string> threads, unread_threads;
        for (const auto& e : emails_) {
            if (!e.mailbox_ids.contains(m.id)) continue;
            ++total;
            threads.insert(e.thread_id);
            if (!e.keywords.contains("$seen")) {
                ++unread;
                unread_threads.insert(e.thread_id);
            }
        }
        // The model keeps an absent role or parent as an empty string, which has to go out as
        // null.
        bj::object o{{"id", m.id},
                     {"name", m.name},
                     {"role", m.role.empty() ? bj::value(nullptr) : bj::value(m.role)},
                     {"parentId", m.parent_id.empty() ? bj::value(nullptr) : bj::value(m.parent_id)},
                     {"sortOrder", m.sort_order},
                     {"totalEmails", total},
                     {"unreadEmails", unread},
                     {"totalThreads", threads.size()},
                     {"unreadThreads", unread_threads.size()}};
        list.push_back(o);
    }
    return bj::object{
        {"accountId", account_id}, {"state", std::to_string(state_)}, {"list", list}, {"notFound", bj::array{}}};
}

// Runs creations, then updates, then removals, so a later step sees the effect of an earlier one.
// Each object succeeds or fails by itself.
bj::value FakeJmapServer::mailbox_set(const bj::object& args) {
    bj::object created, not_created, updated, not_updated, not_destroyed;
    bj::array destroyed;
    // The result is an iterator that a creation or removal may invalidate, so it is looked up
    // afresh for each id.
    auto find = [&](std::string_view id) {
        return std::find_if(mailboxes_.begin(), mailboxes_.end(), [&](const FakeMailbox& m) { return m.id == id; });
    };
    // Shared by creation and update. An absent member leaves its field alone, while a parentId
    // that is no string, such as null, moves the mailbox to the top level.
    auto apply = [](FakeMailbox& mailbox, const bj::object& patch) {
        if (auto name = patch.if_contains("name"); name && name->is_string())
            mailbox.name = std::string(name->get_string());
        if (auto parent = patch.if_contains("parentId"))
            mailbox.parent_id = parent->is_string() ? std::string(parent->get_string()) : std::string();
    };
    if (auto create = args.if_contains("create"); create && create->is_object()) {
        for (const auto& [creation_id, object] : create->get_object()) {
            auto name = object.is_object() ? object.get_object().if_contains("name") : nullptr;
            // A creation needs a name that isn't empty, and a refused one uses up no id.
            if (!name || !name->is_string() || name->get_string().empty()) {
                not_created[creation_id] = error_response("invalidProperties");
                continue;
            }
            FakeMailbox mailbox;
            mailbox.id = "F" + std::to_string(next_id_++);
            apply(mailbox, object.get_object());
            created[creation_id] = bj::object{{"id", mailbox.id}};
            mailboxes_.push_back(std::move(mailbox));
        }
    }
    if (auto update = args.if_contains("update"); update && update->is_object()) {
        for (const auto& [id, patch] : update->get_object()) {
            auto it = find(id);
            if (it == mailboxes_.end() || !patch.is_object()) {
                not_updated[id] = error_response("notFound");
                continue;
            }
            apply(*it, patch.get_object());
            // Null tells the client that the server changed nothing beyond what it asked for.
            updated[id] = nullptr;
        }
    }
    // The presence test comes first because at() throws when the member is absent.
    const bool remove_emails = args.contains("onDestroyRemoveEmails") && args.at("onDestroyRemoveEmails") == true;
    if (auto destroy = args.if_contains("destroy"); destroy && destroy->is_array()) {
        for (const auto& id_value : destroy->get_array()) {
            std::string id = id_value.is_string() ? std::string(id_value.get_string()) : std::string();
            auto it = find(id);
            bool holds_mail = std::any_of(emails_.begin(), emails_.end(),
                                          [&](const FakeEmail& e) { return e.mailbox_ids.contains(id); });
            // The unknown id is dealt with first, so the iterator is valid in the last branch.
            // Without the flag a mailbox that still holds mail is refused and stays as it was.
            if (it == mailboxes_.end()) {
                not_destroyed[id] = error_response("notFound");
            } else if (holds_mail && !remove_emails) {
                not_destroyed[id] = error_response("mailboxHasEmail");
            } else {
                std::erase_if(emails_, [&](const FakeEmail& e) { return e.mailbox_ids.contains(id); });
                mailboxes_.erase(it);
                destroyed.push_back(bj::value(id));
            }
        }
    }
    // The state number goes up even if each change was refused.
    return set_answer(++state_, created, not_created, updated, not_updated, destroyed, not_destroyed);
}

bj::value FakeJmapServer::email_query(const bj::object& args) {
    const bj::value* filter = args.if_contains("filter");
    // Pointers into the stored messages avoid copying them. They stay valid because the lock is
    // held and nothing here changes the list.
    std::vector<const FakeEmail*> matched;
    for (const auto& e : emails_)
        if (!filter || filter_matches(e, *filter)) matched.push_back(&e);
    // Newest first unless the first sort entry says otherwise. The sort property itself is not
    // read: the order is by time received.
    bool ascending = false;
    if (auto sort = args.if_contains("sort"); sort && sort->is_array() && !sort->get_array().empty()) {
        if (auto first = sort->get_array()[0].if_object())
            if (auto asc = first->if_contains("isAscending"); asc && asc->is_bool()) ascending = asc->get_bool();
    }
    // A stable sort keeps messages of the same time in the order they were added, so successive
    // pages fit together.
    std::stable_sort(matched.begin(), matched.end(), [&](const FakeEmail* a, const FakeEmail* b) {
        return ascending ? a->received_at < b->received_at : a->received_at > b->received_at;
    });
    if (auto collapse = args.if_contains("collapseThreads"); collapse && collapse->is_bool() && collapse->get_bool()) {
        std::unordered_set<std::string_view> seen;
        // Runs after the sort and keeps the first message met of each thread, which is the newest
        // one in the default order. The views refer to the stored thread ids and need no copies.
        std::erase_if(matched, [&](const FakeEmail* e) { return !seen.insert(e->thread_id).second; });
    }
    // A position past the end is pulled back to the number of matches. With 5 matches, position 3
    // and limit 10 give the last two ids, while position 9 is reported as 5 with no ids.
    const std::uint64_t position = std::min<std::uint64_t>(number_or(args, "position", 0), matched.size());
    const std::uint64_t limit = number_or(args, "limit", matched.size());
    bj::array ids;
    for (std::uint64_t i = position; i < matched.size() && ids.size() < limit; ++i)
        ids.push_back(bj::value(matched[i]->id));
    bj::object out{{"accountId", account_id},
                   {"queryState", std::to_string(state_)},
                   {"canCalculateChanges", false},
                   {"position", position},
                   {"ids", ids}};
    // The total is taken after threads were collapsed and before paging, so it can be larger than
    // the list of ids.
    if (auto total = args.if_contains("calculateTotal"); total && total->is_bool() && total->get_bool())
        out["total"] = matched.size();
    return out;
}

bj::object FakeJmapServer::email_json(const FakeEmail& e, const bj::value* properties) const {
    // JMAP writes these sets as objects whose members are true.
    bj::object keywords, mailboxes;
    for (const auto& k : e.keywords) keywords[k] = true;
    for (const auto& m : e.mailbox_ids) mailboxes[m] = true;
    bj::object from{{"name", e.from_name.empty() ? bj::value(nullptr) : bj::value(e.from_name)},
                    {"email", e.from_email}};
    // The blob id is derived from the message id, but no bytes are stored for it: for message "e1"
    // to be downloadable, the test has to add a blob "Be1".
    bj::object all{{"id", e.id},
                   {"blobId", "B" + e.id},
                   {"threadId", e.thread_id},
                   {"mailboxIds", mailboxes},
                   {"keywords", keywords},
                   {"size", e.size},
                   {"receivedAt", e.received_at},
                   {"from", bj::array{from}},
                   {"to", bj::array{}},
                   {"subject", e.subject},
                   {"preview", e.preview},
                   {"hasAttachment", e.has_attachment}};
    // Comes after the modelled members, so a test can override one of them, such as the empty
    // "to", or add others such as body values.
    for (const auto& [k, v] : e.extra) all[k] = v;
    if (!properties || !properties->is_array()) return all;
    // The id is part of the answer even if the client didn't ask for it.
    bj::object chosen{{"id", e.id}};
    for (const auto& p : properties->get_array()) {
        if (!p.is_string()) continue;
        std::string key(p.get_string());
        auto it = all.find(key);
        // A requested property that the message lacks is answered with null instead of being
        // dropped.
        chosen[key] = it == all.end() ? bj::value(nullptr) : it->value();
    }
    return chosen;
}

namespace {

// The messages that `ids` names, found in one pass: a large mailbox answers a page at once.
std::unordered_map<std::string_view, const FakeEmail*> emails_named(const std::vector<FakeEmail>& emails,
                                                                    const bj::array& ids) {
    // The views point into the request and the stored messages, so neither may change while the
    // sets are in use.
    std::unordered_set<std::string_view> wanted;
    for (const auto& id : ids)
        if (id.is_string()) wanted.insert(id.get_string());
    std::unordered_map<std::string_view, const FakeEmail*> found;
    // emplace keeps the earlier entry, so the first of two messages with the same id is found.
    for (const auto& e : emails)
        if (wanted.contains(e.id)) found.emplace(e.id, &e);
    return found;
}

// Cuts every body value to `limit` bytes (never inside a UTF-8 sequence) and marks it.
void truncate_body_values(bj::object& email, std::uint64_t limit) {
    auto values = email.if_contains("bodyValues");
    if (!values || !values->is_object()) return;
    for (auto& [part, body] : values->get_object()) {
        auto value = body.is_object() ? body.get_object().if_contains("value") : nullptr;
        // Values within the limit are left unmarked. This check also guarantees that the byte at
        // position `limit` exists, which the next step reads.
        if (!value || !value->is_string() || value->get_string().size() <= limit) continue;
        std::string_view text = value->get_string();
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte. For "aé",
        // the bytes 61 C3 A9, with limit 2, position 2 holds A9 and the cut moves to 1, which
        // leaves "a".
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        *value = text.substr(0, cut);
        body.get_object()["isTruncated"] = true;
    }
}

}  // namespace

bj::value FakeJmapServer::email_get(const bj::object& args) {
    const bj::value* ids = args.if_contains("ids");
    // Zero, also used when the argument is absent, means that bodies are not cut.
    const std::uint64_t body_limit = number_or(args, "maxBodyValueBytes", 0);
    bj::array list, not_found;
    if (ids && ids->is_array()) {
        // The limit applies to the ids asked for. A request without an id list skips it and gets
        // the complete mailbox.
        if (ids->get_array().size() > max_objects_in_get_) return bj::array{"error", error_response("requestTooLarge")};
        const auto found = emails_named(emails_, ids->get_array());
        // Goes by the ids and not by the stored messages, so the list keeps the order of the
        // request.
        for (const auto& id : ids->get_array()) {
            const auto it = id.is_string() ? found.find(std::string_view(id.get_string())) : found.end();
            if (it == found.end()) not_found.push_back(id);
            else list.push_back(email_json(*it->second, args.if_contains("properties")));
        }
    } else {
        for (const auto& e : emails_) list.push_back(email_json(e, args.if_contains("properties")));
    }
    // Cuts the copies in the answer, so the stored messages keep their full bodies for a later
    // call.
    if (body_limit > 0)
        for (auto& email : list) truncate_body_values(email.as_object(), body_limit);
    return bj::object{
        {"accountId", account_id}, {"state", std::to_string(state_)}, {"list", list}, {"notFound", not_found}};
}

// Threads are not stored: each is put together from the messages that carry its id, so one whose
// last message was destroyed is reported as not found.
bj::value FakeJmapServer::thread_get(const bj::object& args) {
    const bj::value* ids = args.if_contains("ids");
    bj::array list, not_found;
    if (ids && ids->is_array()) {
        for (const auto& id : ids->get_array()) {
            // An id that is no string becomes empty and matches nothing, since messages are given
            // a thread id when they are added.
            auto text = id.is_string() ? std::string(id.get_string()) : std::string();
            std::vector<const FakeEmail*> members;
            for (const auto& e : emails_)
                if (e.thread_id == text) members.push_back(&e);
            if (members.empty()) {
                not_found.push_back(id);
                continue;
            }
            // JMAP lists the messages of a thread from the oldest to the newest.
            std::stable_sort(members.begin(), members.end(),
                             [](const FakeEmail* a, const FakeEmail* b) { return a->received_at < b->received_at; });
            bj::array email_ids;
            for (auto* m : members) email_ids.push_back(bj::value(m->id));
            list.push_back(bj::object{{"id", text}, {"emailIds", email_ids}});
        }
    }
    return bj::object{
        {"accountId", account_id}, {"state", std::to_string(state_)}, {"list", list}, {"notFound", not_found}};
}

bj::value FakeJmapServer::email_set(const bj::object& args) {
    // Updates and removals count together and creations don't. With a limit of 3, two updates and
    // two removals are refused. The check comes before the first change, so a refused call leaves
    // the messages and the state number as they were.
    std::size_t named = 0;
    if (auto update = args.if_contains("update"); update && update->is_object()) named += update->get_object().size();
    if (auto destroy = args.if_contains("destroy"); destroy && destroy->is_array())
        named += destroy->get_array().size();
    if (named > max_objects_in_get_) return bj::array{"error", error_response("requestTooLarge")};
    bj::object updated, not_updated, created, not_created;
    bj::array destroyed;
    bj::object not_destroyed;
    // Takes the planned failure out as it reports it, so the first attempt on the id fails and a
    // repeated one goes through.
    auto refused = [&](const std::string& id) -> std::optional<std::string> {
        auto it = set_failures_.find(id);
        if (it == set_failures_.end()) return std::nullopt;
        std::string type = it->second;
        set_failures_.erase(it);
        return type;
    };
    if (auto update = args.if_contains("update"); update && update->is_object()) {
        for (const auto& [id_key, patch] : update->get_object()) {
            std::string id(id_key);
            auto it = std::find_if(emails_.begin(), emails_.end(), [&](const FakeEmail& e) { return e.id == id; });
            // Asked before the message is looked at, so a planned failure is reported even for an
            // id that doesn't exist.
            if (auto type = refused(id)) {
                not_updated[id] = error_response(*type);
                continue;
            }
            if (it == emails_.end() || !patch.is_object()) {
                not_updated[id] = error_response("notFound");
                continue;
            }
            for (const auto& [path, value] : patch.get_object()) {
                std::string_view p = path;
                // True adds the entry and another value, such as null or false, removes it. The
                // name may contain pointer escapes: "mailboxIds/a~1b" is about the mailbox "a/b".
                auto apply = [&](std::set<std::string>& set, std::string_view prefix) {
                    std::string key = unescape_pointer(p.substr(prefix.size()));
                    if (value.is_bool() && value.get_bool()) set.insert(key);
                    else set.erase(key);
                };
                // The slash in the prefix separates a change to one entry from the bare member
                // name, which replaces the whole set. Other paths change nothing.
                if (p.starts_with("keywords/")) apply(it->keywords, "keywords/");
                else if (p.starts_with("mailboxIds/")) apply(it->mailbox_ids, "mailboxIds/");
                else if (p == "keywords" && value.is_object()) {
                    it->keywords.clear();
                    // The keys are what counts here; their values are not looked at.
                    for (const auto& [k, v] : value.get_object()) it->keywords.insert(std::string(k));
                } else if (p == "mailboxIds" && value.is_object()) {
                    it->mailbox_ids.clear();
                    for (const auto& [k, v] : value.get_object()) it->mailbox_ids.insert(std::string(k));
                }
            }
            updated[id] = nullptr;
        }
    }
    if (auto destroy = args.if_contains("destroy"); destroy && destroy->is_array()) {
        for (const auto& id_value : destroy->get_array()) {
            std::string id = id_value.is_string() ? std::string(id_value.get_string()) : std::string();
            if (auto type = refused(id)) {
                not_destroyed[id] = error_response(*type);
                continue;
            }
            auto before = emails_.size();
            std::erase_if(emails_, [&](const FakeEmail& e) { return e.id == id; });
            // An unchanged number of messages shows that none had this id.
            if (emails_.size() == before) not_destroyed[id] = error_response("notFound");
            else destroyed.push_back(bj::value(id));
        }
    }
    // Creations come after the other changes, so a new message can't be altered or removed by the
    // call that made it. None is refused, and even an empty object becomes a message.
    if (auto create = args.if_contains("create"); create && create->is_object()) {
        for (const auto& [creation_id, object] : create->get_object()) {
            FakeEmail e;
            e.id = "M" + std::to_string(next_id_++);
            e.thread_id = "T" + e.id;
            if (auto o = object.if_object()) {
                if (auto m = o->if_contains("mailboxIds"); m && m->is_object())
                    for (const auto& [k, v] : m->get_object()) e.mailbox_ids.insert(std::string(k));
                if (auto k = o->if_contains("keywords"); k && k->is_object())
                    for (const auto& [kw, v] : k->get_object()) e.keywords.insert(std::string(kw));
                if (auto s = o->if_contains("subject"); s && s->is_string()) e.subject = std::string(s->get_string());
                for (const auto& [key, value] : *o)
                    if (key != "mailboxIds" && key != "keywords" && key != "subject") e.extra[key] = value;
            }
            // Has to be built before the message is moved into the list, which leaves its strings
            // unspecified.
            created[creation_id] =
                bj::object{{"id", e.id}, {"threadId", e.thread_id}, {"blobId", "B" + e.id}, {"size", e.size}};
            emails_.push_back(std::move(e));
        }
    }
    return set_answer(++state_, created, not_created, updated, not_updated, destroyed, not_destroyed);
}

bj::value FakeJmapServer::submission_query(const bj::object& args) {
    const bj::object* filter = args.if_contains("filter") ? args.at("filter").if_object() : nullptr;
    // An absent or non-string member gives no value, and that criterion is then skipped.
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        const bj::value* v = filter ? filter->if_contains(key) : nullptr;
        if (!v || !v->is_string()) return std::nullopt;
        return std::string(v->get_string());
    };
    const auto status = text("undoStatus");
    const auto after = text("after");
    const std::uint64_t limit = number_or(args, "limit", submissions_.size());
    bj::array ids;
    // Submissions are returned in the order they were added; a sort argument is not read.
    for (const auto& s : submissions_) {
        // Checked before an id is added, so a limit of 0 gives an empty list.
        if (ids.size() >= limit) break;
        if (status && s.undo_status != *status) continue;
        if (after && s.send_at <= *after) continue;
        ids.push_back(bj::value(s.id));
    }
    return bj::object{{"accountId", account_id},
                      {"queryState", std::to_string(state_)},
                      {"canCalculateChanges", false},
                      {"position", 0},
                      {"ids", ids}};
}

bj::value FakeJmapServer::submission_get(const bj::object& args) {
    auto json_of = [](const FakeSubmission& s) {
        return bj::object{{"id", s.id},
                          {"emailId", s.email_id.empty() ? bj::value(nullptr) : bj::value(s.email_id)},
                          {"sendAt", s.send_at},
                          {"undoStatus", s.undo_status}};
    };
    bj::array list, not_found;
    const bj::value* ids = args.if_contains("ids");
    if (ids && ids->is_array()) {
        for (const auto& id : ids->get_array()) {
            // An id that is no string matches no submission and ends up in the not-found list.
            auto it = std::find_if(submissions_.begin(), submissions_.end(),
                                   [&](const FakeSubmission& s) { return id.is_string() && id.get_string() == s.id; });
            if (it == submissions_.end()) not_found.push_back(id);
            else list.push_back(json_of(*it));
        }
    } else {
        // Without an id list, or with null for it, the answer holds the full set.
        for (const auto& s : submissions_) list.push_back(json_of(s));
    }
    return bj::object{
        {"accountId", account_id}, {"state", std::to_string(state_)}, {"list", list}, {"notFound", not_found}};
}

// The one change accepted is the cancelling of a pending submission. The checks run from the id to
// the patch to the present status, so the first that fails names the error.
bj::value FakeJmapServer::submission_set(const bj::object& args) {
    bj::object updated, not_updated;
    if (auto update = args.if_contains("update"); update && update->is_object()) {
        for (const auto& [id_key, patch] : update->get_object()) {
            std::string id(id_key);
            auto it = std::find_if(submissions_.begin(), submissions_.end(),
                                   [&](const FakeSubmission& s) { return s.id == id; });
            const bj::value* status = patch.is_object() ? patch.get_object().if_contains("undoStatus") : nullptr;
            if (it == submissions_.end()) {
                not_updated[id] = error_response("notFound");
            } else if (!status || !status->is_string() || status->get_string() != "canceled") {
                not_updated[id] = error_response("invalidProperties");
            } else if (it->undo_status != "pending") {
                // Also the answer to a second cancellation, because the first one has already
                // moved the status away from pending.
                not_updated[id] = error_response("cannotUnsend");
            } else {
                it->undo_status = "canceled";
                updated[id] = nullptr;
            }
        }
    }
    ++state_;
    // Each result member is added only if it has entries, as in the other /set answers.
    bj::object out{{"accountId", account_id}, {"newState", std::to_string(state_)}};
    if (!updated.empty()) out["updated"] = updated;
    if (!not_updated.empty()) out["notUpdated"] = not_updated;
    return out;
}

bj::value FakeJmapServer::identity_get(const bj::object&) {
    bj::array list;
    for (const auto& i : identities_)
        list.push_back(bj::object{{"id", i.id},
                                  {"name", i.name},
                                  {"email", i.email},
                                  {"textSignature", i.text_signature},
                                  {"htmlSignature", i.html_signature}});
    return bj::object{{"accountId", account_id}, {"state", "1"}, {"list", list}, {"notFound", bj::array{}}};
}

bj::value FakeJmapServer::identity_set(const bj::object& args) {
    bj::object updated, not_updated;
    if (auto update = args.if_contains("update"); update && update->is_object()) {
        for (const auto& [id_key, patch] : update->get_object()) {
            std::string id(id_key);
            auto it =
                std::find_if(identities_.begin(), identities_.end(), [&](const FakeIdentity& i) { return i.id == id; });
            if (it == identities_.end() || !patch.is_object()) {
                not_updated[id] = error_response("notFound");
                continue;
            }
            // A signature is replaced only if the patch holds it as a string, so a patch with one
            // of them leaves the other alone. An empty string clears it.
            if (auto t = patch.get_object().if_contains("textSignature"); t && t->is_string())
                it->text_signature = std::string(t->get_string());
            if (auto h = patch.get_object().if_contains("htmlSignature"); h && h->is_string())
                it->html_signature = std::string(h->get_string());
            updated[id] = nullptr;
        }
    }
    bj::object out{{"accountId", account_id}, {"newState", "2"}};
    if (!updated.empty()) out["updated"] = updated;
    if (!not_updated.empty()) out["notUpdated"] = not_updated;
    return out;
}

std::shared_ptr<jmap::JmapClient> client_for(const FakeJmapServer& server) {
    auto client = std::make_shared<jmap::JmapClient>();
    // The result is dereferenced unchecked, which relies on the server's own address being one
    // that normalises.
    client->server_url = *jmap::normalize_server(server.server_address());
    client->authorization = jmap::basic_authorization("me@example.test", "secret");
    client->account_id = FakeJmapServer::account_id;
    return client;
}

}  // namespace velmor::test
