/*
 * Turns a composed message into JMAP requests and back: it saves and reopens drafts, sends with an
 * optional delay, and clears up the copies these steps leave. A saved draft carries a marker
 * header, which open_draft reads to restore the writing mode and threading, and which the copy
 * cleanup reads to group saves of one composer by key. Sending creates the Email and its
 * submission in one batch, then sorts the answers into sent, not sent and unknown. Before a draft
 * message is destroyed here, it is read again or its marker, state or refused submission is
 * checked. No state is kept between calls except a cached property list.
 */
#include "jmap/outgoing.h"

#include <algorithm>
#include <tuple>

#include "compose/markdown.h"
#include "compose/replies.h"
#include "jmap/changes.h"
#include "jmap/email_json.h"
#include "jmap/identities.h"
#include "jmap/messages.h"
#include "jmap/patches.h"
#include "jmap/request.h"
#include "jmap/responses.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace velmor::jmap {

namespace bj = boost::json;

namespace {

// The same string is the property set on create and the one asked for on get, so a change here
// must hold for both, or reopened drafts lose their marker. The query filter in
// remove_draft_copies spells the bare header name separately.
constexpr std::string_view marker_header = "header:X-Dovrel-Draft:asText";
// open_draft asks for at most this much of each text body value, 2 MiB, and refuses a message that
// comes back truncated.
constexpr std::uint64_t max_draft_body_bytes = 2'097'152;

// Joins several lambdas into one object whose call operators overload each other, so that
// std::visit picks the one for the alternative held. A variant alternative without a matching
// lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Clang 16 does not deduce aggregate bases on its own.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The member reached through `keys`, or null.
const Json* member_at(const Json* value, std::initializer_list<std::string_view> keys) {
    // The null test runs before each step, so a missing level ends the walk instead of being
    // dereferenced. With {"created", "d", "id"}, an answer without "created" gives null at the
    // second key.
    for (std::string_view key : keys) {
        if (!value) return nullptr;
        value = json::member(*value, key);
    }
    return value;
}

// Null stands both for a missing path and for a value that is not a string, so callers need a
// single test.
const bj::string* string_at(const Json* value, std::initializer_list<std::string_view> keys) {
    const Json* found = member_at(value, keys);
    return found ? found->if_string() : nullptr;
}

bj::object part_reference(std::string_view part_id, std::string_view type) {
    return {{"partId", part_id}, {"type", type}};
}

bj::array sender(const model::Identity& identity) {
    return bj::array{bj::object{{"name", identity.name}, {"email", identity.email}}};
}

// The shape of one bodyValues entry. Its key there must equal the partId given to part_reference,
// which is how JMAP ties a part to its text.
bj::object text_value(std::string text) { return bj::object{{"value", std::move(text)}}; }

// To, Cc, Bcc, In-Reply-To and References, each only when not empty.
void add_recipients_and_threading(bj::object& email, const compose::ComposeDraft& draft) {
    if (!draft.to.empty()) email["to"] = addresses_json(draft.to);
    if (!draft.cc.empty()) email["cc"] = addresses_json(draft.cc);
    if (!draft.bcc.empty()) email["bcc"] = addresses_json(draft.bcc);
    if (!draft.in_reply_to.empty()) email["inReplyTo"] = bj::array(draft.in_reply_to.begin(), draft.in_reply_to.end());
    if (!draft.references.empty()) email["references"] = bj::array(draft.references.begin(), draft.references.end());
}

// Wraps `body` in a multipart of `type` with the parts after it; unchanged without parts.
bj::value wrap_parts(bj::value body, std::string_view type, bj::array parts) {
    // Returning the body as it is avoids a multipart with a single child. As the calls nest, a
    // draft with parts of both kinds becomes mixed[related[alternative[text, html], ...], ...],
    // while one without attachments stays a bare alternative.
    if (parts.empty()) return body;
    bj::array sub{std::move(body)};
    for (auto& part : parts) sub.push_back(std::move(part));
    return bj::object{{"type", type}, {"subParts", std::move(sub)}};
}

// Both conditions must hold: the message is in Drafts and still has the $draft keyword. A missing
// map counts as no, so a message whose state can't be established is never treated as a draft,
// which matters because callers destroy or reopen on a yes.
bool is_draft_of(const Json& email, std::string_view drafts_id) {
    const bj::object* mailboxes = json::object_member(email, "mailboxIds");
    const bj::object* keywords = json::object_member(email, "keywords");
    return mailboxes && json::is_true(mailboxes->if_contains(drafts_id)) && keywords &&
           json::is_true(keywords->if_contains("$draft"));
}

// Reads the error type the server gave for one creation id, falling back to "notCreated" when
// there is none or `arguments` is null. The caller passes the factory, since the same refusal
// means `refused` for a save and `not_sent` for a send.
JmapError refusal(const Json* arguments, std::string_view creation_id, JmapError (*make)(std::string)) {
    const bj::string* type = string_at(arguments, {"notCreated", creation_id, "type"});
    return make(type ? std::string(*type) : std::string("notCreated"));
}

}  // namespace

// Builds the Email with an explicit bodyStructure, unlike build_outgoing_email, which uses
// textBody, htmlBody and attachments; JMAP doesn't allow the two styles in one Email. The marker
// header goes in here and is left out of outgoing mail.
Json build_draft_email(const compose::ComposeDraft& draft, std::string_view drafts_id,
                       const model::Identity& identity) {
    compose::Bodies bodies = compose::build_bodies(draft, false);
    // A formatted draft keeps its Markdown source, so that it opens again as it was typed.
    if (!draft.plain_text) bodies.text = compose::draft_text(draft);
    // The draft gets an HTML part in every case: when build_bodies made none, one is built from
    // the text with its trailing white space cut. This has to come before bodies.text is moved
    // into bodyValues below.
    std::string html = bodies.html
                           ? std::move(*bodies.html)
                           : compose::html_document(compose::text_to_html_lines(unicode::trim_end(bodies.text)));
    bj::value alternative =
        bj::object{{"type", "multipart/alternative"},
                   {"subParts", bj::array{part_reference("text", "text/plain"), part_reference("html", "text/html")}}};
    bj::value related =
        wrap_parts(std::move(alternative), "multipart/related", collect_attachment_part_values(draft.attachments));
    bj::value root = wrap_parts(std::move(related), "multipart/mixed", collect_draft_part_values(draft.attachments));
    bj::object email{{"mailboxIds", bj::object{{drafts_id, true}}},
                     {"keywords", bj::object{{"$draft", true}, {"$seen", true}}},
                     {"from", sender(identity)},
                     {"subject", draft.subject},
                     {std::string(marker_header), compose::draft_header(draft)},
                     {"bodyStructure", std::move(root)},
                     {"bodyValues",
                      bj::object{{"text", text_value(std::move(bodies.text))}, {"html", text_value(std::move(html))}}}};
    add_recipients_and_threading(email, draft);
    return email;
}

// The Email is created directly in `folder_id`. `in_drafts` adds $draft, which
// submission_arguments later removes along with the move to Sent; a message created straight in
// Sent must not have it, since nothing would take it off.
Json build_outgoing_email(const compose::ComposeDraft& draft, std::string_view folder_id, bool in_drafts,
                          const model::Identity& identity, const SendTiming& timing) {
    compose::Bodies bodies = compose::build_bodies(draft, true);
    const bool has_html = bodies.html.has_value();
    bj::object keywords{{"$seen", true}};
    if (in_drafts) keywords["$draft"] = true;
    bj::object values{{"text", text_value(std::move(bodies.text))}};
    // The "html" value and the htmlBody reference below are added under the same condition, so
    // that neither names a part the other lacks.
    if (has_html) values["html"] = text_value(std::move(*bodies.html));
    bj::object email{{"mailboxIds", bj::object{{folder_id, true}}},
                     {"keywords", std::move(keywords)},
                     {"from", sender(identity)},
                     {"subject", draft.subject},
                     {"textBody", bj::array{part_reference("text", "text/plain")}},
                     {"bodyValues", std::move(values)}};
    if (has_html) email["htmlBody"] = bj::array{part_reference("html", "text/html")};
    // A Message-ID fixed by the caller is what find_sent_message can look for later, when the
    // outcome of a send is unknown.
    if (draft.message_id) email["messageId"] = bj::array{bj::string(*draft.message_id)};
    // A scheduled message is dated with its release time rather than the moment it was handed
    // over. HoldFor sets no date of its own.
    if (auto until = std::get_if<SendTiming::HoldUntil>(&timing.kind)) email["sentAt"] = when::utc_text(until->at);
    add_recipients_and_threading(email, draft);
    if (draft.request_receipt)
        email["header:Disposition-Notification-To:asAddresses"] =
            bj::array{bj::object{{"name", nullptr}, {"email", identity.email}}};
    if (!draft.attachments.empty()) email["attachments"] = outgoing_attachments_json(draft.attachments, has_html);
    return email;
}

// The SMTP parameters that make the server hold a message, or nothing for an immediate send.
// send_message also uses this to tell whether a send is held, so both decisions stay in step.
// Values are strings, as JMAP envelope parameters require; a hold of 10 seconds gives HOLDFOR
// "15", and the widening to 64 bits comes before the addition so that the sum can't wrap in a
// narrower type.
std::optional<bj::object> future_release_params(const SendTiming& timing) {
    return std::visit(Overloaded{
                          [](const SendTiming::Now&) -> std::optional<bj::object> { return std::nullopt; },
                          [](const SendTiming::HoldFor& hold) -> std::optional<bj::object> {
                              // Five seconds past the undo delay, so the undo always comes first.
                              return bj::object{{"HOLDFOR", std::to_string(std::uint64_t{hold.seconds} + 5)}};
                          },
                          [](const SendTiming::HoldUntil& until) -> std::optional<bj::object> {
                              return bj::object{{"HOLDUNTIL", when::utc_text(until.at)}};
                          },
                      },
                      timing.kind);
}

// `answer` is the result of an Email/get. An id missing from its list, such as one deleted
// meanwhile, counts as no draft.
bool is_draft_in_drafts(const Json& answer, std::string_view id, std::string_view drafts_id) {
    const Json* email = find_by_id(id, json::array_member(answer, "list"));
    return email && is_draft_of(*email, drafts_id);
}

// Creates the new draft before touching the old one, so a failed save leaves the previous copy in
// place. Once the new id is known the save counts as successful; trouble with the old draft is
// reported only through `previous_left`.
std::expected<SavedDraft, JmapError> save_draft(JmapClient& client, const compose::ComposeDraft& draft,
                                                std::string_view drafts_id, const model::Identity& identity) {
    MethodCalls calls(client.account_id);
    calls.invoke("Email/set", {{"create", bj::object{{"d", build_draft_email(draft, drafts_id, identity)}}}}, "s");
    // Read after the create, so the old draft's state is the one the new draft replaces.
    if (draft.draft_id) calls.add(email_state_get_call(client, *draft.draft_id));
    auto answers = send_batch(client, calls.take());
    if (!answers) return std::unexpected(answers.error());
    // Only a failure of the create, the first call, fails the save. The second answer is judged
    // further down, where an error merely means that the old draft's state is unknown.
    if (!answers->empty() && !answers->front()) return std::unexpected(answers->front().error());
    const Json* created = answers->empty() ? nullptr : &*answers->front();
    const bj::string* new_id = string_at(created, {"created", "d", "id"});
    if (!new_id) return std::unexpected(refusal(created, "d", &JmapError::refused));
    SavedDraft saved{std::string(*new_id)};
    const auto& old_id = draft.draft_id;
    if (!old_id || *old_id == saved.id) return saved;
    const bool state_read = answers->size() > 1 && (*answers)[1];
    // The old message was read but is gone, moved or no longer a draft, perhaps because it was
    // sent, so it isn't ours to destroy and isn't reported as left behind.
    if (state_read && !is_draft_in_drafts(*(*answers)[1], *old_id, drafts_id)) return saved;
    // Short-circuits on purpose: without a state to go by, nothing is destroyed and the old draft
    // is reported as left. Otherwise the flag tells whether the destroy failed.
    saved.previous_left = !state_read || !destroy_emails(client, std::vector<std::string>{*old_id});
    return saved;
}

std::expected<void, JmapError> discard_draft_if_unchanged(JmapClient& client, std::string_view id,
                                                          std::string_view drafts_id) {
    auto answer = send_one(client, email_state_get_call(client, id));
    if (!answer) return std::unexpected(answer.error());
    // A message that is gone or no longer a draft in Drafts is success, since there is nothing
    // left to discard. Only a failed read or destroy is an error.
    if (!is_draft_in_drafts(*answer, id, drafts_id)) return {};
    return destroy_emails(client, std::vector<std::string>{std::string(id)});
}

namespace {

// Bounds the query in marked_copies, so its callers judge at most this many messages of Drafts at
// a time.
constexpr std::uint64_t max_draft_copies_read = 1000;

// The arguments of every answer to `calls`, sent as one request: a method error fails it all,
// and so does an answer with fewer than `count` responses.
std::expected<std::vector<Json>, JmapError> send_answered(JmapClient& client, MethodCalls& calls, std::size_t count) {
    auto answers = send_batch(client, calls.take());
    if (!answers) return std::unexpected(answers.error());
    std::vector<Json> arguments;
    for (auto& answer : *answers) {
        if (!answer) return std::unexpected(answer.error());
        arguments.push_back(std::move(*answer));
    }
    // With this check, callers may index the result up to `count` - 1 without testing. Responses
    // beyond `count` are kept.
    if (arguments.size() < count) return std::unexpected(JmapError::unavailable("unexpected response count"));
    return arguments;
}

// An untouched draft in Drafts saved by a composer, as its marker tells.
struct MarkedCopy {
    std::string id;
    // marked_copies drops markers without a save_key, so code that holds a MarkedCopy may
    // dereference the key without a test.
    compose::DraftMarker marker;
    // Empty when the server sent no date or one that didn't parse. An empty optional compares
    // lower than any time, so such a copy sorts as the older one among equals.
    std::optional<when::Instant> received_at;
};

// The Drafts messages under `filter` that are untouched drafts with a composer's key, from a
// query of Drafts and the get of its results.
std::expected<std::vector<MarkedCopy>, JmapError> marked_copies(JmapClient& client, std::string_view drafts_id,
                                                                bj::object filter) {
    MethodCalls calls(client.account_id);
    CallRef query = calls.invoke("Email/query", {{"filter", std::move(filter)}, {"limit", max_draft_copies_read}}, "q");
    // The get takes its ids from the query's result through a back-reference, so both run in one
    // request. Their answers come as index 0 for the query and index 1 for the get, which is the
    // one read below.
    calls.invoke("Email/get",
                 {{"#ids", result_of(query, "/ids")},
                  {"properties", bj::array{"id", "mailboxIds", "keywords", "receivedAt", bj::string(marker_header)}}},
                 "g");
    auto answers = send_answered(client, calls, 2);
    if (!answers) return std::unexpected(answers.error());
    std::vector<MarkedCopy> copies;
    for (const auto& email : json::array_member((*answers)[1], "list")) {
        const bj::string* id = json::string_member(email, "id");
        const bj::string* header = json::string_member(email, marker_header);
        auto marker = header ? compose::parse_draft_header(*header) : std::nullopt;
        // The state is tested again on the fetched message, so one without the $draft keyword is
        // skipped even though it lies in Drafts and has a marker.
        if (!id || !marker || !marker->save_key || !is_draft_of(email, drafts_id)) continue;
        const bj::string* received = json::string_member(email, "receivedAt");
        copies.push_back(
            {std::string(*id), std::move(*marker), received ? when::parse_rfc3339(*received) : std::nullopt});
    }
    return copies;
}

// The ids of the Drafts messages whose marker names `key`.
std::expected<std::vector<std::string>, JmapError> drafts_marked(JmapClient& client, std::string_view drafts_id,
                                                                 std::string_view key, bj::object filter) {
    auto copies = marked_copies(client, drafts_id, std::move(filter));
    if (!copies) return std::unexpected(copies.error());
    std::vector<std::string> ids;
    for (auto& copy : *copies)
        if (copy.marker.save_key == key) ids.push_back(std::move(copy.id));
    return ids;
}

}  // namespace

// Destroys the drafts saved under `key`, except `keep` when given, and returns how many were
// destroyed. Finding none is success with 0, and no destroy request is sent then.
std::expected<std::size_t, JmapError> remove_draft_copies(JmapClient& client, std::string_view drafts_id,
                                                          std::string_view key,
                                                          const std::optional<std::string>& keep) {
    bj::object in_drafts{{"inMailbox", drafts_id}};
    bj::object marked{{"header", bj::array{"X-Dovrel-Draft", bj::string("k=" + std::string(key))}}};
    // `in_drafts` is copied into the combined filter, not moved, because the fallback below may
    // need it again.
    auto found = drafts_marked(client, drafts_id, key, filter_and(bj::array{in_drafts, std::move(marked)}));
    // Only a server that can't filter by header gets the second, wider query, which reads Drafts
    // without the header condition. Any other error is returned as it is.
    if (!found && found.error() == JmapError::refused("unsupportedFilter"))
        found = drafts_marked(client, drafts_id, key, std::move(in_drafts));
    if (!found) return std::unexpected(found.error());
    if (keep) std::erase(*found, *keep);
    if (found->empty()) return 0;
    if (auto destroyed = destroy_emails(client, *found); !destroyed) return std::unexpected(destroyed.error());
    return found->size();
}

// Returns the ids of superseded copies and destroys nothing itself. For one key with generations
// 3, 2 and 2, the copy at 3 is kept and both at 2 are stray; two at 3 with different arrival times
// leave only the later one.
std::expected<std::vector<std::string>, JmapError> stray_draft_copies(JmapClient& client, std::string_view drafts_id) {
    auto copies = marked_copies(client, drafts_id, bj::object{{"inMailbox", drafts_id}});
    if (!copies) return std::unexpected(copies.error());
    // Newest first within each key: the later save, then the later arrival.
    auto order = [](const MarkedCopy& copy) {
        // The tuple refers to the key and the time inside the copy instead of copying them, so it
        // must not outlive that copy. Putting the key first makes copies of one composer adjacent
        // after the sort, which the single pass below depends on.
        return std::tuple<const std::string&, std::uint64_t, const std::optional<when::Instant>&>(
            *copy.marker.save_key, copy.marker.save_generation, copy.received_at);
    };
    std::ranges::sort(*copies, [&](const MarkedCopy& a, const MarkedCopy& b) { return order(a) > order(b); });
    std::vector<std::string> stray;
    const MarkedCopy* newest = nullptr;
    for (const MarkedCopy& copy : *copies) {
        // The first copy of each key becomes the one the rest of its group is compared with. The
        // pointer stays valid because `copies` isn't changed after the sort.
        if (!newest || *copy.marker.save_key != *newest->marker.save_key) newest = &copy;
        // Two copies that nothing tells apart are both kept: either may be the last one typed.
        else if (order(copy) != order(*newest)) stray.push_back(copy.id);
    }
    return stray;
}

namespace {

// The full-message properties, then the two only a draft needs.
const bj::array& draft_properties() {
    // Built on the first call and shared afterwards, so callers must copy the array if they want
    // to add to it.
    static const bj::array properties = [] {
        bj::array all = full_message_properties();
        all.push_back("bcc");
        all.push_back(bj::string(marker_header));
        return all;
    }();
    return properties;
}

// Restores the reply or forward threading from the original; a deleted original leaves the
// draft a new message.
std::expected<void, JmapError> restore_threading(JmapClient& client, const compose::DraftMarker& marker,
                                                 compose::ComposeDraft& draft) {
    // The caller must have checked that the marker has an original_id. A failed request fails the
    // whole opening, whereas an original that is merely absent leaves the mode and threading as
    // they were.
    const std::string& original_id = *marker.original_id;
    bj::object arguments{{"ids", bj::array{bj::string(original_id)}},
                         {"properties", bj::array{"id", "messageId", "references", "inReplyTo"}}};
    auto answer = send_one(client, method_call(client.account_id, "Email/get", std::move(arguments), "o"));
    if (!answer) return std::unexpected(answer.error());
    const Json* original = find_by_id(original_id, json::array_member(*answer, "list"));
    if (!original) return {};
    std::vector<std::string> message_ids = array_items(*original, "messageId");
    // A forward refers to the original but doesn't answer it, so it gets References and no
    // In-Reply-To.
    if (marker.mode == compose::DraftMarker::Mode::Forward) {
        draft.mode.kind = compose::ComposeMode::Forward{original_id};
        draft.references = std::move(message_ids);
        return {};
    }
    // A reply's References are the original's chain followed by its own Message-ID: [a, b] with
    // Message-ID c gives [a, b, c], and In-Reply-To [c]. An original without References lends its
    // In-Reply-To instead, and an id already in the chain isn't added twice. `message_ids` is
    // moved only after the loop has used it.
    std::vector<std::string> references = array_items(*original, "references");
    if (references.empty()) references = array_items(*original, "inReplyTo");
    for (const auto& id : message_ids)
        if (std::ranges::find(references, id) == references.end()) references.push_back(id);
    draft.mode.kind = compose::ComposeMode::Reply{original_id};
    draft.in_reply_to = std::move(message_ids);
    draft.references = std::move(references);
    return {};
}

}  // namespace

// Rebuilds the composer's state from a stored message. It refuses one that isn't a draft in
// Drafts, so that sent or received mail is not opened for editing and then replaced by the next
// save.
std::expected<compose::ComposeDraft, JmapError> open_draft(JmapClient& client, std::string_view id,
                                                           std::string_view drafts_id) {
    bj::object arguments{{"ids", bj::array{bj::string(id)}},
                         {"properties", draft_properties()},
                         {"bodyProperties", body_part_properties()},
                         {"fetchTextBodyValues", true},
                         {"maxBodyValueBytes", max_draft_body_bytes}};
    auto answer = send_one(client, method_call(client.account_id, "Email/get", std::move(arguments), "g"));
    if (!answer) return std::unexpected(answer.error());
    const Json* email = find_by_id(id, json::array_member(*answer, "list"));
    if (!email) return std::unexpected(JmapError::refused("notFound"));
    if (!is_draft_of(*email, drafts_id)) return std::unexpected(JmapError::refused("notADraft"));
    auto message = model::read_email(*email);
    if (!message) return std::unexpected(JmapError::refused("notFound"));
    // Opening a cut-off body would lose the rest for good, because the next save_draft destroys
    // the message it came from.
    if (message->truncated) return std::unexpected(JmapError::refused("tooLarge"));

    compose::ComposeDraft draft;
    draft.to = message->summary.to;
    draft.cc = message->cc;
    draft.bcc = model::collect_email_addresses(json::array_member(*email, "bcc"));
    draft.subject = message->summary.subject;
    draft.body = std::string(unicode::trim_end(message->text));
    draft.attachments = copy_draft_attachments(message->attachments);
    // Makes the next save_draft replace this message instead of adding a second copy.
    draft.draft_id = std::string(id);
    if (!message->summary.from.empty())
        draft.from_address = drop_if_own_username(message->summary.from.front().email, client.session_username);

    const bj::string* header = json::string_member(*email, marker_header);
    auto marker = header ? compose::parse_draft_header(*header) : std::nullopt;
    // The marker tells the mode it was written in; with "body=markdown" its text part is the
    // Markdown source it was typed as.
    if (marker) draft.plain_text = !marker->markdown_body;
    if (marker && marker->original_id) {
        if (auto threaded = restore_threading(client, *marker, draft); !threaded)
            return std::unexpected(threaded.error());
    }
    return draft;
}

// Looks for `code` as a whole word, with words split at white space, commas and parentheses, and
// trailing dots dropped. "550 5.5.4. Rejected" mentions 5.5.4, but "5.5.41" and "15.5.4" don't.
// Only five-character codes can match.
bool mentions_status_code(std::string_view text, std::string_view code) {
    std::size_t start = 0;
    auto word_matches = [&](std::size_t end) {
        std::string_view word = text.substr(start, end - start);
        while (word.ends_with('.')) word.remove_suffix(1);
        return word.size() == 5 && word == code;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 1;
        const char32_t c = unicode::decode_at(text, pos, length);
        if (unicode::is_white_space(c) || c == U',' || c == U'(' || c == U')') {
            if (word_matches(pos)) return true;
            // The next word starts after the full length of the separator, which may take several
            // bytes in UTF-8.
            start = pos + length;
        }
        pos += length;
    }
    // The last word has no separator after it, so the loop never tests it.
    return word_matches(text.size());
}

namespace {

// The EmailSubmission/set arguments: the submission of "#draft" and, when the Email was
// created in Drafts, its move to Sent once submitted.
bj::object submission_arguments(const compose::ComposeDraft& draft, const std::optional<std::string>& drafts_id,
                                std::string_view sent_id, const model::Identity& identity, const SendTiming& timing) {
    // "#draft" points to the Email created under "draft" in the same request. It and the creation
    // id "send" must match the names that send_message uses to build the batch and read its
    // answers.
    bj::object submission{{"identityId", identity.id}, {"emailId", "#draft"}};
    if (auto parameters = future_release_params(timing)) {
        // The hold parameters belong to mailFrom, so a held send needs an explicit envelope, and
        // the server then no longer derives recipients from the headers; they must be listed here.
        // An immediate send leaves the envelope to the server.
        const auto recipients = compose::envelope_recipients(draft);
        submission["envelope"] =
            bj::object{{"mailFrom", bj::object{{"email", identity.email}, {"parameters", std::move(*parameters)}}},
                       {"rcptTo", rcpt_to_entries(recipients)}};
    }
    bj::object arguments{{"create", bj::object{{"send", std::move(submission)}}}};
    if (drafts_id) {
        // In a JMAP patch null removes an entry and true adds one, so this takes the message out
        // of Drafts, puts it in Sent and drops $draft. The server applies it only if the
        // submission succeeds, and without a Drafts folder the Email is already in Sent.
        bj::object patch;
        patch[mailbox_path(*drafts_id)] = nullptr;
        patch[mailbox_path(sent_id)] = true;
        patch["keywords/$draft"] = nullptr;
        arguments["onSuccessUpdateEmail"] = bj::object{{"#send", std::move(patch)}};
    }
    return arguments;
}

// Separates failures after which the message surely didn't go from those where it may have. If the
// request was on its way when the connection failed, the server may have acted on it, so the
// outcome is unknown and the caller must not take it as unsent.
JmapError not_sent_from(const JmapError& error) {
    if (error.kind() == JmapError::Kind::Unavailable)
        return error.request_unsent() ? JmapError::not_sent("unreachable") : JmapError::outcome_unknown();
    if (error.kind() == JmapError::Kind::Refused) return JmapError::not_sent(error.text());
    return error;
}

// What a refused submission means, or nothing when it is worth sending again at once: a
// server that will not hold it for the undo delay.
std::optional<JmapError> submission_refusal(const Json& refused, const SendTiming& timing) {
    const bj::string* type_text = json::string_member(refused, "type");
    const std::string type = type_text ? std::string(*type_text) : std::string("notCreated");
    const bj::string* described = json::string_member(refused, "description");
    const std::string_view description = described ? std::string_view(*described) : std::string_view{};
    if (type != "forbiddenMailFrom") return JmapError::not_sent(type);
    if (mentions_status_code(description, "4.4.5")) return JmapError::not_sent("dailyLimit");
    if (!mentions_status_code(description, "5.5.4")) return JmapError::not_sent(type);
    // Nothing tells send_message to repeat the send with Now. For Now this function always returns
    // an error, so there is at most one repeat.
    if (std::holds_alternative<SendTiming::HoldFor>(timing.kind)) return std::nullopt;
    if (std::holds_alternative<SendTiming::HoldUntil>(timing.kind)) {
        // Separates a server without delayed sending from one that refused the time. "5.5.4
        // FUTURERELEASE not supported" gives scheduleUnsupported, while a 5.5.4 without that word
        // gives scheduleTooFar.
        const bool unsupported = unicode::ascii_lower(description).find("futurerelease") != std::string::npos;
        return JmapError::not_sent(unsupported ? "scheduleUnsupported" : "scheduleTooFar");
    }
    return JmapError::not_sent(type);
}

}  // namespace

// Creates the Email and submits it in one batch. Success means that the submission was created,
// whether or not the move to Sent worked; the submission id is returned only for a held send.
std::expected<SendOutcome, JmapError> send_message(JmapClient& client, const compose::ComposeDraft& draft,
                                                   const std::optional<std::string>& drafts_id,
                                                   std::string_view sent_id, const model::Identity& identity,
                                                   const SendTiming& timing) {
    const std::string_view folder_id = drafts_id ? std::string_view(*drafts_id) : sent_id;
    MethodCalls calls(client.account_id);
    calls.invoke(
        "Email/set",
        {{"create",
          bj::object{{"draft", build_outgoing_email(draft, folder_id, drafts_id.has_value(), identity, timing)}}}},
        "c");
    calls.invoke("EmailSubmission/set", submission_arguments(draft, drafts_id, sent_id, identity, timing), "s");
    auto answers = send_batch(client, calls.take());
    if (!answers) return std::unexpected(not_sent_from(answers.error()));
    // Only the Email and the submission decide; the server's extra answer for the move to Sent
    // comes after the submission was made, so its failure leaves the message sent.
    for (std::size_t i = 0; i < answers->size(); ++i) {
        if ((*answers)[i]) continue;
        // Returning on an error in either of the first two answers is also what lets the code
        // below dereference them without another test.
        if (i < 2) return std::unexpected(not_sent_from((*answers)[i].error()));
        log::warn("velmor_mail::jmap", "sent, but moving it to Sent failed: " + (*answers)[i].error().display());
    }
    const Json* created = answers->size() > 0 ? &*(*answers)[0] : nullptr;
    const Json* submitted = answers->size() > 1 ? &*(*answers)[1] : nullptr;
    const bj::string* email_id = string_at(created, {"created", "draft", "id"});
    if (!email_id) return std::unexpected(refusal(created, "draft", &JmapError::not_sent));
    if (member_at(submitted, {"created", "send"})) {
        SendOutcome outcome{std::string(*email_id), std::nullopt};
        const bj::string* submission_id = string_at(submitted, {"created", "send", "id"});
        if (submission_id && future_release_params(timing)) outcome.submission_id = std::string(*submission_id);
        return outcome;
    }
    // Without a clear refusal the Email is left where it is and the outcome is unknown. Only an
    // explicit refusal lets the created copy be destroyed, and that happens before any repeat,
    // which creates its own copy.
    const Json* refused = member_at(submitted, {"notCreated", "send"});
    if (!refused || !refused->is_object()) return std::unexpected(JmapError::outcome_unknown());
    (void)destroy_emails(client, std::vector<std::string>{std::string(*email_id)});
    if (auto reason = submission_refusal(*refused, timing)) return std::unexpected(*reason);
    return send_message(client, draft, drafts_id, sent_id, identity, SendTiming{SendTiming::Now{}});
}

namespace {

// How many of the newest messages of Sent and of Drafts are read for a send's Message-ID.
constexpr std::uint64_t newest_read_for_send = 100;

bool carries_message_id(const Json& email, std::string_view message_id) {
    const std::vector<std::string> ids = array_items(email, "messageId");
    return std::ranges::find(ids, message_id) != ids.end();
}

}  // namespace

// Settles a send whose outcome was unknown. It returns the id when the message is in Sent; nothing
// means it wasn't found there, and matching copies still in Drafts have then been destroyed.
std::expected<std::optional<std::string>, JmapError> find_sent_message(JmapClient& client, std::string_view message_id,
                                                                       std::string_view sent_id,
                                                                       std::string_view drafts_id) {
    MethodCalls calls(client.account_id);
    // Each folder adds a query and a get, so the four answers are Sent's query and get at 0 and 1,
    // then Drafts' at 2 and 3. Changing the folder order would swap the two lists read below.
    for (std::string_view folder : {sent_id, drafts_id}) {
        CallRef query =
            calls.invoke("Email/query",
                         {{"filter", bj::object{{"inMailbox", folder}}},
                          {"sort", bj::array{bj::object{{"property", "receivedAt"}, {"isAscending", false}}}},
                          {"limit", newest_read_for_send}},
                         "q");
        calls.invoke("Email/get",
                     {{"#ids", result_of(query, "/ids")},
                      {"properties", bj::array{"id", "messageId", "mailboxIds", "keywords"}}},
                     "g");
    }
    auto answers = send_answered(client, calls, 4);
    if (!answers) return std::unexpected(answers.error());
    // It reaches Sent only once its submission was made.
    for (const auto& email : json::array_member((*answers)[1], "list")) {
        const bj::object* mailboxes = json::object_member(email, "mailboxIds");
        const bj::string* id = json::string_member(email, "id");
        if (id && mailboxes && json::is_true(mailboxes->if_contains(sent_id)) && carries_message_id(email, message_id))
            return std::string(*id);
    }
    // Still a draft: its submission was refused, and the copy goes as a refused send's does.
    std::vector<std::string> unsent;
    for (const auto& email : json::array_member((*answers)[3], "list")) {
        const bj::string* id = json::string_member(email, "id");
        if (id && is_draft_of(email, drafts_id) && carries_message_id(email, message_id)) unsent.emplace_back(*id);
    }
    // The result is ignored because a leftover copy in Drafts doesn't change the answer that the
    // message wasn't found in Sent.
    if (!unsent.empty()) (void)destroy_emails(client, unsent);
    return std::nullopt;
}

// Picks the keyword to put on the original once the message is sent. A new message has no original
// and gives nothing.
std::optional<OriginalMark> original_mark(const compose::ComposeMode& mode) {
    if (auto reply = std::get_if<compose::ComposeMode::Reply>(&mode.kind))
        return OriginalMark{reply->original_id, "$answered"};
    if (auto forward = std::get_if<compose::ComposeMode::Forward>(&mode.kind))
        return OriginalMark{forward->original_id, "$forwarded"};
    return std::nullopt;
}

// Both steps are tidying after a send that already succeeded, so their errors are dropped and a
// failure of the first doesn't stop the second. The saved draft goes only if it is still a draft
// in Drafts.
void finish_sent_message(JmapClient& client, const std::optional<OriginalMark>& original,
                         const std::optional<std::string>& draft_id, const std::optional<std::string>& drafts_id) {
    if (original) (void)set_keyword(client, std::vector<std::string>{original->email_id}, original->keyword, true);
    if (draft_id && drafts_id) (void)discard_draft_if_unchanged(client, *draft_id, *drafts_id);
}

}  // namespace velmor::jmap
