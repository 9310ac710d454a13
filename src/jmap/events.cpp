/*
 * Listens to the server's event stream and turns its state changes into LiveEvents. listen_events
 * opens the connection and checks the answer's head; from then on each body chunk goes to
 * EventStreamReader::feed, which cuts it into lines for take_line, and a blank line makes dispatch
 * report the collected event through report_push_change. An optional result runs back up the same
 * path: empty means keep reading, a value ends the transfer, as success when the receiver is gone
 * or as an error.
 */
#include "jmap/events.h"

#include <algorithm>
#include <limits>

#include "platform/json.h"
#include "platform/unicode.h"

namespace velmor::jmap {

namespace bj = boost::json;
using namespace std::chrono_literals;

namespace {

// The request asks for a ping every 30 seconds, so a live stream stays well within this limit:
// four ping intervals must pass in silence before the connection counts as dead.
constexpr auto event_read_limit = 120s;

std::optional<std::expected<void, JmapError>> stream_error(std::string text) {
    return std::expected<void, JmapError>(std::unexpected(JmapError::unavailable(std::move(text))));
}

// "text/event-stream", lower case, maybe with parameters, in visible ASCII and tabs.
bool is_event_stream(std::optional<std::string_view> type) {
    constexpr std::string_view wanted = "text/event-stream";
    if (!type || type->size() < wanted.size() || !type->starts_with(wanted)) return false;
    return std::ranges::all_of(*type, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Why an answer is no stream to read, setting the unauthorized flag for refused credentials.
std::optional<JmapError> stream_refusal(JmapClient& client, std::uint64_t request, long status,
                                        const http::Headers& headers) {
    // The status comes first: an error answer usually has another content type too, and would
    // otherwise be reported as a missing event stream instead of its real cause.
    if (auto refused = check_status(client, request, status); !refused) return refused.error();
    if (!is_event_stream(headers.find("Content-Type"))) return JmapError::unavailable("no event stream");
    return std::nullopt;
}

// Works on a copy of the client's settings, so the long read limit applies to the stream alone and
// ordinary requests keep their own timeouts.
http::Agent event_agent(const http::Agent& agent) {
    http::AgentSettings settings = agent.settings();
    settings.no_progress_timeout = event_read_limit;
    settings.timeout = 0ms;
    // The stream keeps its connection to itself; there is nothing to hand on afterwards.
    settings.share_connections = false;
    return http::Agent(std::move(settings));
}

}  // namespace

// Names can repeat across accounts: {"a": {"Email": "1", "Mailbox": "2"}, "b": {"Email": "7"}}
// gives Email, Mailbox, Email. Account values that are not objects are skipped.
std::vector<std::string> collect_changed_types(const bj::object& changed) {
    std::vector<std::string> types;
    for (const auto& [account, value] : changed)
        if (auto kinds = value.if_object())
            for (const auto& [type, state] : *kinds) types.emplace_back(type);
    return types;
}

bool report_push_change(const LiveSender& events, const std::optional<std::vector<std::string>>& types) {
    if (!types) return events.send(LiveEvent{});
    LiveEvent change{.kind = LiveEvent::Kind::Changed};
    for (const auto& type : *types) {
        change.mail = change.mail || type == "Email" || type == "EmailDelivery" || type == "Thread";
        change.folders = change.folders || type == "Mailbox";
        change.submissions = change.submissions || type == "EmailSubmission";
    }
    // Nothing is sent for types nobody here follows, so true means "go on" and does not prove that
    // the receiver still exists.
    if (!change.mail && !change.folders && !change.submissions) return true;
    return events.send(change);
}

// Chunks may break anywhere, so a line's beginning waits in pending_ until its line feed arrives.
// For "data: a" followed by "b\n\n", the first call only stores, and the second completes "data:
// ab" and then takes the blank line. Once a line ends the stream, the rest of the chunk is
// dropped.
std::optional<std::expected<void, JmapError>> EventStreamReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        auto end = bytes.find('\n');
        std::string_view piece = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
        bytes.remove_prefix(piece.size());
        // Checked before appending, so pending_ cannot grow past the limit even if no line feed
        // ever comes.
        if (pending_.size() + piece.size() > max_event_line_bytes) return stream_error("event stream line too long");
        if (end == std::string_view::npos) {
            pending_.append(piece);
            break;
        }
        std::optional<std::expected<void, JmapError>> ended;
        if (pending_.empty()) {
            ended = take_line(piece);
        } else {
            pending_.append(piece);
            // The line passed on is a view into pending_, which therefore may be cleared only
            // after take_line returns.
            ended = take_line(pending_);
            pending_.clear();
        }
        if (ended) return ended;
    }
    return std::nullopt;
}

std::optional<std::expected<void, JmapError>> EventStreamReader::take_line(std::string_view line) {
    // Validity is tested on a whole line because a chunk can end in the middle of a multi-byte
    // character.
    if (!unicode::is_valid_utf8(line)) return stream_error("stream did not contain valid UTF-8");
    // Checked on every line, pings too, so a closed workspace ends the stream within a ping.
    if (events_.receiver_gone()) return std::expected<void, JmapError>{};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return dispatch() ? std::nullopt : std::optional(std::expected<void, JmapError>{});
    if (line.front() == ':') return std::nullopt;
    auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "event") {
        event_.assign(value);
    } else if (field == "data") {
        // The extra one allows for the line feed that joins several data lines of the same event.
        if (data_.size() + value.size() + 1 > max_event_data_bytes) return stream_error("event data too large");
        if (!data_.empty()) data_.push_back('\n');
        data_.append(value);
    }
    return std::nullopt;
}

bool EventStreamReader::dispatch() {
    // Both fields are emptied before any return, so an ignored event leaves nothing behind for the
    // next one. An event without a name is treated like "state".
    std::string event = std::exchange(event_, {});
    std::string data = std::exchange(data_, {});
    if (data.empty() || (event != "state" && !event.empty())) return true;
    auto parsed = json::parse(data);
    // Unreadable or unrelated data is skipped rather than ending the stream; a missing "@type" is
    // accepted as long as "changed" is an object.
    if (!parsed) return true;
    auto type = json::member(*parsed, "@type");
    if (type && type->is_string() && type->get_string() != "StateChange") return true;
    auto changed = json::member(*parsed, "changed");
    if (!changed || !changed->is_object()) return true;
    auto types = collect_changed_types(changed->get_object());
    std::ranges::sort(types);
    types.erase(std::unique(types.begin(), types.end()), types.end());
    if (types.empty()) return true;
    return report_push_change(events_, types);
}

std::expected<void, JmapError> listen_events(JmapClient& client, const LiveSender& events) {
    auto endpoint =
        session_endpoint(client, client.event_source_template, {{"types", "*"}, {"closeafter", "no"}, {"ping", "30"}});
    if (!endpoint) {
        endpoint = url::parse("jmap/eventsource/", &client.server_url);
        if (!endpoint) return std::unexpected(JmapError::invalid_server());
        endpoint->query = "types=*&closeafter=no&ping=30";
    }
    http::Request request;
    request.url = endpoint->href();
    request.headers = {
        {"Authorization", client.authorization}, {"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    // The body grows for as long as the connection lives, so a finite limit would cut off a
    // healthy stream.
    request.body_limit = std::numeric_limits<std::uint64_t>::max();

    std::optional<JmapError> refusal;
    std::optional<std::expected<void, JmapError>> ended;
    bool accepted = false;
    EventStreamReader reader(events);
    const std::uint64_t number = client.unauthorized->begin_request();
    request.on_head = [&](long status, const http::Headers& headers) {
        refusal = stream_refusal(client, number, status, headers);
        if (refusal) return false;
        accepted = true;
        forget_failure(client);
        if (!report_push_change(events, std::nullopt)) ended = std::expected<void, JmapError>{};
        return !ended;
    };
    request.sink = [&](std::string_view bytes) {
        ended = reader.feed(bytes);
        return !ended;
    };
    auto response = event_agent(client.http_agent).send(request);
    // What the callbacks recorded is looked at before the response, since stopping the transfer
    // from a callback may itself make send report a failure.
    if (refusal) return std::unexpected(*refusal);
    if (ended) return *ended;
    if (!response) return std::unexpected(JmapError::unavailable(response.error().display()));
    if (!accepted) {
        // An answer whose head never reached the check, such as one without a body.
        if (auto late = stream_refusal(client, number, response->status, response->headers))
            return std::unexpected(*late);
    }
    return {};
}

}  // namespace velmor::jmap
