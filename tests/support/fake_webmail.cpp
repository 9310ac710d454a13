/*
 * Answers a webmail HTTP API from in-memory state, so that tests can seed it, run a client against
 * it and look at what changed. A request first meets the faults set for its method and path, then
 * the route table, which checks the session where one is needed and calls a handler. Signing in
 * issues the token that later requests must carry together with the mailbox id. Handlers run on
 * the server's side while tests call the setters and getters, so both go through one mutex; a
 * method that locks it is called only while it is free.
 */
#include "support/fake_webmail.h"

#include <algorithm>

#include "platform/json.h"
#include "platform/unicode.h"

namespace velmor::test {
namespace {

constexpr std::string_view api_prefix = "/api/webmail/";

Answer json_answer(const boost::json::value& value, int status = 200) {
    return Answer::json(json::write(value), status);
}

Answer session_refused() { return json_answer(boost::json::object{{"error", "unauthorized"}}, 401); }

bool matches(std::string_view pattern, std::string_view path) {
    while (true) {
        auto pattern_end = pattern.find('/');
        auto path_end = path.find('/');
        std::string_view want = pattern.substr(0, pattern_end);
        std::string_view have = path.substr(0, path_end);
        if (want != "*" ? want != have : have.empty()) return false;
        // Both sides must reach their last segment together, or one has segments left over. Past
        // this test, the end of the pattern speaks for the path as well.
        if ((pattern_end == std::string_view::npos) != (path_end == std::string_view::npos)) return false;
        if (pattern_end == std::string_view::npos) return true;
        pattern.remove_prefix(pattern_end + 1);
        path.remove_prefix(path_end + 1);
    }
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    // An empty part is found at position 0, so it matches any text. Only ASCII letters are folded.
    return unicode::ascii_lower(text).find(unicode::ascii_lower(part)) != std::string::npos;
}

}  // namespace

const std::vector<FakeWebmail::Route>& FakeWebmail::routes() {
    // Paths are relative to the API prefix, and the flag says whether a session is required;
    // signing in is the one route without it. The method is compared too, so one path can have a
    // handler per verb. The first match wins.
    static const std::vector<Route> table = {
        {"POST", "native/session", false, &FakeWebmail::sign_in},
        {"DELETE", "native/session", true, &FakeWebmail::sign_out},
        {"GET", "splits", true, &FakeWebmail::splits},
        {"GET", "message", true, &FakeWebmail::message},
        {"GET", "recipients", true, &FakeWebmail::recipients},
        {"GET", "read-receipt", true, &FakeWebmail::receipt_info},
        {"POST", "read-receipt", true, &FakeWebmail::accepted},
        {"GET", "calendar/invite", true, &FakeWebmail::invite},
        {"POST", "calendar/invite", true, &FakeWebmail::accepted},
        {"GET", "rules", true, &FakeWebmail::get_rules},
        {"PUT", "rules", true, &FakeWebmail::save_rules},
        {"POST", "rules/senders", true, &FakeWebmail::add_sender},
        {"GET", "snoozes", true, &FakeWebmail::list_snoozes},
        {"POST", "snoozes", true, &FakeWebmail::create_snooze},
        {"DELETE", "snoozes/*", true, &FakeWebmail::delete_snooze},
        {"GET", "large-files", true, &FakeWebmail::share_limits},
        {"POST", "large-files", true, &FakeWebmail::start_share},
        {"PUT", "large-files/*/parts/*", true, &FakeWebmail::share_part},
        {"POST", "large-files/sent", true, &FakeWebmail::files_sent},
        {"POST", "large-files/*/complete", true, &FakeWebmail::complete_share},
        {"DELETE", "large-files/*", true, &FakeWebmail::delete_share},
    };
    return table;
}

FakeWebmail::FakeWebmail() {
    // The lambda keeps `this`, so the object has to stay at its address for as long as the server
    // answers.
    server_.otherwise([this](const RecordedRequest& request) { return dispatch(request); });
}

std::string FakeWebmail::address() const { return server_.url("/"); }

url::Url FakeWebmail::base() const { return *url::parse(address()); }

void FakeWebmail::add_account(std::string email, Account account) {
    std::lock_guard lock(mutex_);
    accounts_[std::move(email)] = std::move(account);
}

// The text goes into the sign-in answer as it is. Nothing here enforces it: a session lives until
// it is signed out, whatever the expiry says.
void FakeWebmail::set_session_expiry(std::string text) {
    std::lock_guard lock(mutex_);
    expiry_ = std::move(text);
}

std::string FakeWebmail::open_session(const std::string& email) {
    std::lock_guard lock(mutex_);
    std::string token = "tok-" + std::to_string(++issued_);
    // For an email that was never added, operator[] creates a default account, so a test can open
    // a session without add_account. The mailbox id is copied, so replacing the account later
    // leaves open sessions as they are.
    sessions_[token] = Session{email, accounts_[email].mailbox_id};
    return token;
}

bool FakeWebmail::session_live(std::string_view token) const {
    std::lock_guard lock(mutex_);
    return sessions_.find(token) != sessions_.end();
}

void FakeWebmail::set_splits(boost::json::value answer) {
    std::lock_guard lock(mutex_);
    splits_ = std::move(answer);
}

void FakeWebmail::set_document(std::string id, boost::json::value answer) {
    std::lock_guard lock(mutex_);
    documents_[std::move(id)] = std::move(answer);
}

void FakeWebmail::add_directory_entry(boost::json::value entry) {
    std::lock_guard lock(mutex_);
    directory_.push_back(std::move(entry));
}

void FakeWebmail::set_rules(boost::json::value state) {
    std::lock_guard lock(mutex_);
    // Anything but an object leaves the rules empty. They then have no version, so save_rules
    // answers 409 until add_sender has given them one.
    rules_ = state.is_object() ? std::move(state.get_object()) : boost::json::object{};
}

boost::json::value FakeWebmail::rules() const {
    std::lock_guard lock(mutex_);
    return rules_;
}

void FakeWebmail::set_share_limits(boost::json::value answer) {
    std::lock_guard lock(mutex_);
    share_limits_ = std::move(answer);
}

void FakeWebmail::set_share_parts(std::uint64_t part_size, std::optional<std::uint64_t> part_count) {
    std::lock_guard lock(mutex_);
    part_size_ = part_size;
    part_count_ = part_count;
}

std::optional<std::string> FakeWebmail::shared_bytes(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = uploads_.find(id);
    // nullopt means the upload was never started or has been deleted; one that is started but has
    // no parts yet gives an empty string.
    if (it == uploads_.end()) return std::nullopt;
    std::string bytes;
    for (const auto& [number, part] : it->second.parts) bytes += part;
    return bytes;
}

void FakeWebmail::script(std::string method, std::string path, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    // Adds to what is already queued for this method and path, so several calls play out in order.
    // The path leaves out the API prefix and is compared literally: "*" is no wildcard here.
    auto& queue = scripted_[{std::move(method), std::move(path)}];
    queue.insert(queue.end(), std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

void FakeWebmail::always(std::string method, std::string path, Answer answer) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier permanent answer for the same key and is never used up. Answers queued
    // by `script` still go first.
    permanent_[{std::move(method), std::move(path)}] = std::move(answer);
}

std::vector<RecordedRequest> FakeWebmail::requests(std::string_view method, std::string_view path) const {
    std::vector<RecordedRequest> out;
    // The caller's path is relative and literal, so a part upload is looked up with its real id
    // and number, not with the route's pattern.
    std::string full = std::string(api_prefix) + std::string(path);
    for (auto& request : server_.requests())
        if (request.method == method && request.path == full) out.push_back(std::move(request));
    return out;
}

// The first pair of that name wins. Names are compared as they were sent, and only the value is
// decoded.
std::optional<std::string> FakeWebmail::query_value(const RecordedRequest& request, std::string_view name) {
    auto mark = request.target.find('?');
    if (mark == std::string::npos) return std::nullopt;
    std::string_view query = std::string_view(request.target).substr(mark + 1);
    while (!query.empty()) {
        std::string_view pair = query.substr(0, query.find('&'));
        // The last pair has no '&' behind it, hence the limit: "a=1&b=2" loses 4 characters, then
        // the 3 that are left, which ends the loop.
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        std::string_view key = pair.substr(0, pair.find('='));
        if (key != name) continue;
        // A key without '=' has no value to skip to. For "q" the start would be 2, past the end,
        // where substr throws; limited to 1 it gives an empty value.
        std::string value(pair.substr(std::min(pair.size(), key.size() + 1)));
        // Has to come before the percent decoding: a literal plus arrives as "%2B" and would
        // otherwise turn into a space as well.
        std::ranges::replace(value, '+', ' ');
        return url::percent_decode(value);
    }
    return std::nullopt;
}

std::optional<Answer> FakeWebmail::fault_for(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    // Each request uses up one queued answer. A used-up queue stays in the map empty, so it is
    // tested before `front`, and the permanent answer then takes over.
    if (auto it = scripted_.find({method, path}); it != scripted_.end() && !it->second.empty()) {
        Answer answer = std::move(it->second.front());
        it->second.erase(it->second.begin());
        return answer;
    }
    if (auto it = permanent_.find({method, path}); it != permanent_.end()) return it->second;
    return std::nullopt;
}

std::optional<FakeWebmail::Session> FakeWebmail::session_of(const RecordedRequest& request) const {
    auto authorization = request.header("Authorization");
    if (!authorization || !authorization->starts_with("Bearer ")) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(authorization->substr(7));
    // The mailbox header must name the mailbox the token was issued for. A missing header equals
    // no id, so it is refused just like an unknown token.
    if (it == sessions_.end() || request.header("X-Webmail-Mailbox") != it->second.mailbox_id) return std::nullopt;
    return it->second;
}

Answer FakeWebmail::dispatch(const RecordedRequest& request) {
    if (!request.path.starts_with(api_prefix)) return Answer::text(404, "not found");
    std::string path = request.path.substr(api_prefix.size());
    // Faults come before routing and the session check, so they also work for paths without a
    // route and for signed-out clients. No handler runs then, and the model stays unchanged.
    if (auto fault = fault_for(request.method, path)) return std::move(*fault);
    for (const auto& route : routes()) {
        if (route.method != request.method || !matches(route.path, path)) continue;
        // Stays default-constructed for a route that needs no session.
        Session session;
        if (route.needs_session) {
            auto found = session_of(request);
            if (!found) return session_refused();
            session = std::move(*found);
        }
        return (this->*route.handle)(request, session);
    }
    return json_answer(boost::json::object{{"error", "not_found"}}, 404);
}

Answer FakeWebmail::sign_in(const RecordedRequest& request, const Session&) {
    auto body = json::parse(request.body);
    const auto* email = body ? json::string_member(*body, "email") : nullptr;
    const auto* password = body ? json::string_member(*body, "password") : nullptr;
    if (!email || !password) return json_answer(boost::json::object{{"error", "bad_request"}}, 400);
    // Copied out under the lock, which ends with the block, because open_session further down
    // locks the mutex itself.
    Account account;
    {
        std::lock_guard lock(mutex_);
        auto it = accounts_.find(std::string(*email));
        // An unknown email and a wrong password give the same answer.
        if (it == accounts_.end() || it->second.password != *password)
            return json_answer(boost::json::object{{"code", "invalid_credentials"}}, 401);
        account = it->second;
    }
    // Asked only once the password is right. A missing code and a wrong one are told apart, so a
    // client can first prompt for the code and then report a bad one.
    if (account.otp) {
        const auto* otp = json::string_member(*body, "otp");
        if (!otp) return json_answer(boost::json::object{{"code", "otp_required"}}, 401);
        if (*otp != *account.otp) return json_answer(boost::json::object{{"code", "otp_invalid"}}, 401);
    }
    std::string token = open_session(std::string(*email));
    // Locked again for `expiry_`, which a test may be changing.
    std::lock_guard lock(mutex_);
    return json_answer(boost::json::object{
        {"token", token}, {"mailbox", {{"id", account.mailbox_id}, {"email", *email}}}, {"expiresAt", expiry_}});
}

Answer FakeWebmail::sign_out(const RecordedRequest& request, const Session&) {
    std::lock_guard lock(mutex_);
    // The header can be read without a test because the route needs a session: session_of has
    // already found it, with the 7 characters of "Bearer " in front of the token.
    sessions_.erase(request.header("Authorization")->substr(7));
    return json_answer(boost::json::object{{"ok", true}});
}

Answer FakeWebmail::splits(const RecordedRequest&, const Session&) {
    std::lock_guard lock(mutex_);
    return json_answer(splits_);
}

Answer FakeWebmail::message(const RecordedRequest& request, const Session&) {
    auto id = query_value(request, "id");
    std::lock_guard lock(mutex_);
    // A request without an id is treated like one with an unknown id, and both end in the 404.
    auto it = id ? documents_.find(*id) : documents_.end();
    if (it == documents_.end()) return json_answer(boost::json::object{{"error", "not_found"}}, 404);
    return json_answer(it->second);
}

void FakeWebmail::set_receipt_info(std::string id, boost::json::value answer) {
    std::lock_guard lock(mutex_);
    receipt_infos_[std::move(id)] = std::move(answer);
}

void FakeWebmail::set_invite(std::string id, boost::json::value answer) {
    std::lock_guard lock(mutex_);
    invites_[std::move(id)] = std::move(answer);
}

Answer FakeWebmail::receipt_info(const RecordedRequest& request, const Session&) {
    auto id = query_value(request, "id");
    std::lock_guard lock(mutex_);
    auto it = id ? receipt_infos_.find(*id) : receipt_infos_.end();
    // Unlike a message or an invite, an unknown id is no error here: the answer is 200 with an
    // empty object.
    return json_answer(it == receipt_infos_.end() ? boost::json::value(boost::json::object{}) : it->second);
}

Answer FakeWebmail::invite(const RecordedRequest& request, const Session&) {
    auto id = query_value(request, "id");
    std::lock_guard lock(mutex_);
    auto it = id ? invites_.find(*id) : invites_.end();
    if (it == invites_.end()) return json_answer(boost::json::object{{"error", "not_found"}}, 404);
    return json_answer(it->second);
}

// Serves the POSTs of both read receipts and invites. It reads no body and stores nothing, so a
// test checks the recorded request instead.
Answer FakeWebmail::accepted(const RecordedRequest&, const Session&) {
    return json_answer(boost::json::object{{"ok", true}});
}

Answer FakeWebmail::recipients(const RecordedRequest& request, const Session&) {
    // With `q` missing or empty, each entry that has an address or a name matches. Results keep
    // the order in which the entries were added.
    std::string query = query_value(request, "q").value_or("");
    boost::json::array items;
    std::lock_guard lock(mutex_);
    for (const auto& entry : directory_) {
        const auto* address = json::string_member(entry, "address");
        const auto* name = json::string_member(entry, "name");
        if ((address && contains_ignoring_case(*address, query)) || (name && contains_ignoring_case(*name, query)))
            items.push_back(entry);
    }
    return json_answer(boost::json::object{{"items", std::move(items)}});
}

Answer FakeWebmail::get_rules(const RecordedRequest& request, const Session&) {
    std::lock_guard lock(mutex_);
    // Works on a copy, so leaving out the folders for this answer does not remove them from the
    // stored rules.
    boost::json::object state = rules_;
    if (query_value(request, "folders") != "1") state.erase("folders");
    return json_answer(state);
}

// The caller holds the mutex. The number comes from a counter of its own and does not continue the
// version a test has set.
void FakeWebmail::bump_rules_version() { rules_["version"] = "v" + std::to_string(++rules_versions_); }

Answer FakeWebmail::save_rules(const RecordedRequest& request, const Session&) {
    auto body = json::parse(request.body);
    const auto* version = body ? json::string_member(*body, "version") : nullptr;
    const auto* section = body ? json::string_member(*body, "section") : nullptr;
    const auto* value = body ? json::member(*body, "value") : nullptr;
    // Limiting the section to these three names keeps a save from writing over "version" or
    // another member of the rules.
    if (!version || !section || !value || (*section != "filters" && *section != "senders" && *section != "vacation"))
        return json_answer(boost::json::object{{"error", "bad_request"}}, 400);
    std::lock_guard lock(mutex_);
    // A save must name the version it was based on. If the rules have changed since, or have no
    // version string, it gets 409 and changes nothing.
    const auto* current = rules_.if_contains("version");
    if (!current || !current->is_string() || current->get_string() != *version)
        return json_answer(boost::json::object{{"error", "version_conflict"}}, 409);
    rules_[*section] = *value;
    bump_rules_version();
    // The answer holds the new version, which the client needs for its next save.
    return json_answer(rules_);
}

Answer FakeWebmail::add_sender(const RecordedRequest& request, const Session&) {
    auto body = json::parse(request.body);
    const auto* entry = body ? json::string_member(*body, "entry") : nullptr;
    const auto* list = body ? json::string_member(*body, "list") : nullptr;
    if (!entry || !list || (*list != "allowed" && *list != "blocked"))
        return json_answer(boost::json::object{{"error", "bad_request"}}, 400);
    std::lock_guard lock(mutex_);
    // operator[] inserts null for a missing member, so the type test covers both a missing and a
    // wrongly typed value. The list below is handled the same way.
    auto& senders = rules_["senders"];
    if (!senders.is_object()) senders = boost::json::object{};
    auto& entries = senders.get_object()[*list];
    if (!entries.is_array()) entries = boost::json::array{};
    // Appends without looking for duplicates, so adding the same sender twice lists it twice.
    entries.get_array().emplace_back(*entry);
    // No version is asked for, yet the change makes a new one, so a save based on the earlier
    // version conflicts. It comes last because inserting "version" can move the members that
    // `senders` and `entries` refer to.
    bump_rules_version();
    return json_answer(boost::json::object{{"state", rules_}});
}

void FakeWebmail::add_snooze(boost::json::object entry) {
    std::lock_guard lock(mutex_);
    // Kept as given, without making up an id. An entry needs a string "id" of its own for
    // delete_snooze to find it.
    snoozes_.push_back(std::move(entry));
}

std::vector<boost::json::object> FakeWebmail::snoozes() const {
    std::lock_guard lock(mutex_);
    return snoozes_;
}

Answer FakeWebmail::list_snoozes(const RecordedRequest&, const Session&) {
    std::lock_guard lock(mutex_);
    boost::json::array entries;
    for (const auto& entry : snoozes_) entries.push_back(entry);
    return json_answer(boost::json::object{{"snoozes", std::move(entries)}});
}

Answer FakeWebmail::create_snooze(const RecordedRequest& request, const Session&) {
    auto body = json::parse(request.body);
    const auto* kind = body ? json::string_member(*body, "kind") : nullptr;
    const auto* until = body ? json::string_member(*body, "until") : nullptr;
    if (!kind || !until) return json_answer(boost::json::object{{"error", "bad_request"}}, 400);
    std::lock_guard lock(mutex_);
    const auto* thread_id = json::string_member(*body, "threadId");
    const auto* subject = json::string_member(*body, "subject");
    // The time is stored as sent, without parsing. A missing thread id or subject becomes an empty
    // string, so entries made here have all five members.
    boost::json::object entry{{"id", "sz" + std::to_string(++snoozes_created_)},
                              {"kind", *kind},
                              {"until", *until},
                              {"threadId", thread_id ? std::string_view(*thread_id) : std::string_view()},
                              {"subject", subject ? std::string_view(*subject) : std::string_view()}};
    // Stored as a copy first, since the answer then takes the original.
    snoozes_.push_back(entry);
    return json_answer(boost::json::object{{"snooze", std::move(entry)}});
}

Answer FakeWebmail::delete_snooze(const RecordedRequest& request, const Session&) {
    // The route's "*" has made sure that a non-empty segment follows the last slash. It is
    // compared as sent, without percent decoding.
    const std::string id = request.path.substr(request.path.rfind('/') + 1);
    std::lock_guard lock(mutex_);
    // Removes every entry with this id and passes over those without a string id. A second delete
    // of the same id therefore finds nothing and gets 404.
    const auto erased = std::erase_if(snoozes_, [&](const boost::json::object& entry) {
        const auto* own = entry.if_contains("id");
        return own && own->is_string() && own->get_string() == id;
    });
    if (erased == 0) return json_answer(boost::json::object{{"error", "not_found"}}, 404);
    return json_answer(boost::json::object{{"ok", true}});
}

namespace {

// The segment after "api/webmail/large-files/".
std::string upload_id(const RecordedRequest& request) {
    constexpr std::string_view prefix = "large-files/";
    std::string_view rest = std::string_view(request.path).substr(api_prefix.size() + prefix.size());
    return std::string(rest.substr(0, rest.find('/')));
}

Answer no_such_upload() { return json_answer(boost::json::object{{"error", "not_found"}}, 404); }

}  // namespace

Answer FakeWebmail::share_limits(const RecordedRequest&, const Session&) {
    std::lock_guard lock(mutex_);
    return json_answer(share_limits_);
}

Answer FakeWebmail::start_share(const RecordedRequest& request, const Session&) {
    auto body = json::parse(request.body);
    const auto* filename = body ? json::string_member(*body, "filename") : nullptr;
    auto size = body ? json::unsigned_member(*body, "size") : std::nullopt;
    if (!filename || !size) return json_answer(boost::json::object{{"error", "bad_request"}}, 400);
    std::lock_guard lock(mutex_);
    std::string id = std::to_string(++uploads_started_);
    // Pads the number to 13 digits, so upload 12 becomes "lf0000000000012" and ids keep one
    // length.
    id = "lf" + std::string(13 - id.size(), '0') + id;
    uploads_[id] = Upload{std::string(*filename), {}};
    // Rounds up: size 10 in parts of 4 gives (10 + 3) / 4 = 3. A part size of 0 gives a count of 0
    // instead of a division by zero. A count from set_share_parts goes first, even if it does not
    // fit the size.
    std::uint64_t count = part_count_.value_or(part_size_ ? (*size + part_size_ - 1) / part_size_ : 0);
    return json_answer(boost::json::object{{"id", id}, {"partSize", part_size_}, {"partCount", count}});
}

Answer FakeWebmail::share_part(const RecordedRequest& request, const Session&) {
    std::string_view path = request.path;
    // The part number is the last segment and must be numeric. It is not compared with the
    // announced count.
    std::uint64_t number = std::stoull(std::string(path.substr(path.rfind('/') + 1)));
    std::lock_guard lock(mutex_);
    auto it = uploads_.find(upload_id(request));
    if (it == uploads_.end()) return no_such_upload();
    // Sending the same number again replaces the earlier bytes, so a retried part is not counted
    // twice.
    it->second.parts[number] = request.body;
    return json_answer(boost::json::object{{"ok", true}});
}

Answer FakeWebmail::complete_share(const RecordedRequest& request, const Session&) {
    std::string id = upload_id(request);
    std::lock_guard lock(mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return no_such_upload();
    // Adds up the bytes that arrived, not the size announced at the start, so a part left out
    // shows as a smaller size. The upload stays in place, which lets shared_bytes read it
    // afterwards.
    std::uint64_t size = 0;
    for (const auto& [number, part] : it->second.parts) size += part.size();
    return json_answer(boost::json::object{{"token", "share-" + id},
                                           {"url", "https://files.example.test/s/" + id},
                                           {"filename", it->second.filename},
                                           {"size", size},
                                           {"expiresAt", "2031-01-01T00:00:00Z"}});
}

Answer FakeWebmail::delete_share(const RecordedRequest& request, const Session&) {
    std::lock_guard lock(mutex_);
    // `erase` returns how many uploads it removed, so an unknown id and a repeated delete both
    // give 404.
    if (uploads_.erase(upload_id(request)) == 0) return no_such_upload();
    return json_answer(boost::json::object{{"ok", true}});
}

Answer FakeWebmail::files_sent(const RecordedRequest&, const Session&) {
    return json_answer(boost::json::object{{"ok", true}});
}

}  // namespace velmor::test
