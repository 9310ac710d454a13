// The push event stream: the reader of its lines and events, and one connection of it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "jmap.h"
#include "support/fake_jmap.h"
#include "support/json.h"
#include "support/printers.h"
#include "support/raw_server.h"

namespace velmor::jmap {
namespace {

using test::Answer;
using Kind = LiveEvent::Kind;

const LiveEvent connected{};
LiveEvent changed(bool mail, bool folders, bool submissions) {
    return {.kind = Kind::Changed, .mail = mail, .folders = folders, .submissions = submissions};
}

// The receiving side of a live channel, as the workspace holds it.
struct Listener {
    std::pair<LiveSender, channel::Receiver<LiveEvent>> channel = channel::unbounded<LiveEvent>();
    LiveSender& sender = channel.first;
    std::optional<channel::Receiver<LiveEvent>> receiver{std::move(channel.second)};

    std::vector<LiveEvent> received() {
        std::vector<LiveEvent> out;
        while (auto event = receiver->try_receive()) out.push_back(*event);
        return out;
    }
};

// Feeds the text whole, then byte by byte, and gives what each reading sent.
std::vector<LiveEvent> read_stream(std::string_view text) {
    Listener whole;
    EventStreamReader reader(whole.sender);
    EXPECT_FALSE(reader.feed(text)) << text;
    Listener bytes;
    EventStreamReader by_byte(bytes.sender);
    for (char c : text) EXPECT_FALSE(by_byte.feed(std::string_view(&c, 1)));
    auto events = whole.received();
    EXPECT_EQ(bytes.received(), events) << text;
    return events;
}

constexpr const char* two_accounts =
    R"(data: {"@type":"StateChange","changed":{"a":{"Email":"1","Thread":"2"},"b":{"Mailbox":"3"}}})";

TEST(EventStreamReader, Events) {
    const std::vector<LiveEvent> none;
    const std::vector<LiveEvent> mail{changed(true, false, false)};
    struct Case {
        std::string stream;
        std::vector<LiveEvent> events;
    } cases[] = {
        {std::string("event: state\n") + two_accounts + "\n\n", {changed(true, true, false)}},
        {std::string(two_accounts) + "\n\n", {changed(true, true, false)}},
        {"data: {\"changed\":{\"a\":{\"EmailSubmission\":\"1\",\"EmailDelivery\":\"2\"}}}\n\n",
         {changed(true, false, true)}},
        {"data: {\"changed\":{\"a\":{\"Identity\":\"1\"}}}\n\n", none},
        {"event: ping\ndata: {\"interval\":30}\n\n", none},
        {"event: ping\ndata: {\"changed\":{\"a\":{\"Email\":\"1\"}}}\n\n", none},
        {"event: state\n\n", none},
        {": keep-alive\n\n", none},
        // Data over two lines, joined with a line feed.
        {"data: {\"changed\":\n"
         "data: {\"a\":{\"Email\":\"1\"}}}\n\n",
         mail},
        // No blank after the colon, and a bare field name: an empty value.
        {"event:state\ndata\ndata:{\"changed\":{\"a\":{\"Email\":\"1\"}}}\n\n", mail},
        // Two blanks keep one: the event is then named " state".
        {"event:  state\ndata: {\"changed\":{\"a\":{\"Email\":\"1\"}}}\n\n", none},
        {"id: 7\nretry: 10\ndata: {\"changed\":{\"a\":{\"Email\":\"1\"}}}\n\n", mail},
        {"data: {\"@type\":\"Other\",\"changed\":{\"a\":{\"Email\":\"1\"}}}\n\n", none},
        {"data: {\"@type\":5,\"changed\":{\"a\":{\"Email\":\"1\"}}}\n\n", mail},
        {"data: {\"changed\":[\"Email\"]}\n\ndata: {\"changed\":{\"a\":\"Email\"}}\n\ndata: not json\n\n", none},
        {"event: state\r\ndata: {\"changed\":{\"a\":{\"Email\":\"1\"}}}\r\n\r\n", mail},
        // A lone carriage return ends no line.
        {"data: {\"changed\":{\"a\":{\"Email\":\"1\"}}}\r\r\n\r\n", mail},
        // The last event, without its blank line, is not dispatched.
        {"data: {\"changed\":{\"a\":{\"Email\":\"1\"}}}\n\ndata: {\"changed\":{\"a\":{\"Mailbox\":\"1\"}}}\n", mail},
        {"data: {\"changed\":{\"a\":{\"Email\":\"1\"}}}\n\ndata: {\"changed\":{\"b\":{\"Thread\":\"1\"}}}\n\n",
         {changed(true, false, false), changed(true, false, false)}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_stream(c.stream), c.events) << c.stream;
}

TEST(EventStreamReader, EndsOnBadInputAndOnAGoneReceiver) {
    const std::string long_line(max_event_line_bytes + 1, 'x');
    std::string long_data;
    for (std::size_t i = 0; i < 6; ++i) long_data += "data: " + std::string(max_event_data_bytes / 5, 'x') + "\n";
    struct Case {
        std::string stream;
        std::string error;
    } cases[] = {
        {long_line, "event stream line too long"},
        {long_data, "event data too large"},
        {"data: \xff\n", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        Listener listener;
        EventStreamReader reader(listener.sender);
        auto ended = reader.feed(c.stream);
        ASSERT_TRUE(ended) << c.error;
        ASSERT_FALSE(*ended);
        EXPECT_EQ(ended->error(), JmapError::unavailable(c.error));
    }
    // A line just within the bound is read.
    Listener within;
    EventStreamReader reader(within.sender);
    EXPECT_FALSE(reader.feed(":" + std::string(max_event_line_bytes - 2, 'x') + "\n"));

    Listener gone;
    EventStreamReader stopped(gone.sender);
    gone.receiver.reset();
    auto ended = stopped.feed(": ping\n");
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
}

TEST(CollectChangedTypes, AccountsThenKeysInOrder) {
    auto changed = test::js(R"({"b":{"Thread":"1","Email":"2"},"x":"s","a":{"Mailbox":"3"}})");
    EXPECT_EQ(collect_changed_types(changed.as_object()), (std::vector<std::string>{"Thread", "Email", "Mailbox"}));
}

Answer event_stream(std::string body, std::string type = "text/event-stream") {
    Answer answer;
    answer.content_type = std::move(type);
    answer.body = std::move(body);
    answer.chunked = true;
    return answer;
}

struct EventServer {
    test::FakeJmapServer server;
    std::shared_ptr<JmapClient> client = test::client_for(server);
    Listener listener;

    void answer(Answer answer) { server.http().on("GET", "/jmap/eventsource/", std::move(answer)); }
    std::expected<void, JmapError> listen() { return listen_events(*client, listener.sender); }
};

TEST(ListenEvents, ConnectsThenReportsEachChangeUntilTheStreamEnds) {
    EventServer s;
    s.answer(event_stream(std::string(": hello\n\nevent: state\n") + two_accounts +
                          "\n\nevent: state\ndata: {\"changed\":{\"a\":{\"Mailbox\":\"4\"}}}\n\n"));
    {
        std::lock_guard lock(s.client->failure_mutex);
        s.client->last_failure = clock::monotonic_now();
    }
    ASSERT_TRUE(s.listen());
    EXPECT_EQ(s.listener.received(),
              (std::vector<LiveEvent>{connected, changed(true, true, false), changed(false, true, false)}));
    EXPECT_FALSE(s.client->last_failure);

    auto requests = s.server.http().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/jmap/eventsource/?types=*&closeafter=no&ping=30");
    EXPECT_EQ(requests[0].header("Authorization"), s.client->authorization);
    EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
}

TEST(ListenEvents, TheSessionsEventSourceUrlIsUsedOnTheTypedOriginElseTheFixedPath) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/push?types={types}&closeafter={closeafter}&ping={ping}", "/push?types=*&closeafter=no&ping=30"},
        {"http://push.example.test/push?types={types}", "/jmap/eventsource/?types=*&closeafter=no&ping=30"},
        {"/push?types={types}&state={state}", "/jmap/eventsource/?types=*&closeafter=no&ping=30"},
    };
    for (const auto& [named, target] : cases) {
        EventServer s;
        s.client->session_base = *url::parse(s.server.server_address() + "/jmap/session");
        s.client->event_source_template = named;
        for (const char* path : {"/push", "/jmap/eventsource/"})
            s.server.http().on("GET", path, event_stream(": hi\n\n"));
        ASSERT_TRUE(s.listen()) << named;
        auto requests = s.server.http().requests();
        ASSERT_EQ(requests.size(), 1u) << named;
        EXPECT_EQ(requests[0].target, target) << named;
    }
}

TEST(ListenEvents, RefusedAnswers) {
    struct Case {
        Answer answer;
        JmapError error;
        bool unauthorized;
    } cases[] = {
        {Answer::text(401, "no"), JmapError::unauthorized(), true},
        {Answer::text(403, "no"), JmapError::unauthorized(), true},
        {Answer::text(500, "down"), JmapError::unavailable("HTTP 500"), false},
        {Answer::text(204, ""), JmapError::unavailable("no event stream"), false},
        {event_stream("data: x\n\n", "text/html"), JmapError::unavailable("no event stream"), false},
        {event_stream("data: x\n\n", "TEXT/EVENT-STREAM"), JmapError::unavailable("no event stream"), false},
        {event_stream("data: x\n\n", "text/event-strea"), JmapError::unavailable("no event stream"), false},
    };
    for (const auto& c : cases) {
        EventServer s;
        s.answer(c.answer);
        auto result = s.listen();
        ASSERT_FALSE(result) << c.error.display();
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(s.client->is_unauthorized(), c.unauthorized) << c.error.display();
        EXPECT_TRUE(s.listener.received().empty()) << c.error.display();
    }
}

TEST(ListenEvents, ContentTypeWithACharsetIsAccepted) {
    EventServer s;
    s.answer(event_stream("data: {\"changed\":{\"a\":{\"Email\":\"1\"}}}\n\n", "text/event-stream; charset=utf-8"));
    ASSERT_TRUE(s.listen());
    EXPECT_EQ(s.listener.received(), (std::vector<LiveEvent>{connected, changed(true, false, false)}));
}

TEST(ListenEvents, AnswerWithoutAContentTypeIsNoStream) {
    test::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto client = std::make_shared<JmapClient>();
    client->server_url = *normalize_server(raw.url("/"));
    Listener listener;
    auto result = listen_events(*client, listener.sender);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), JmapError::unavailable("no event stream"));
}

TEST(ListenEvents, ConnectedComesBeforeTheFirstByteOfTheBody) {
    EventServer s;
    Answer stalled = event_stream(": first\n\n");
    stalled.stall_after = 0;
    s.answer(stalled);
    std::mutex mutex;
    std::condition_variable arrived;
    bool got = false;
    s.listener.receiver->on_arrival([&] {
        std::lock_guard lock(mutex);
        got = true;
        arrived.notify_all();
    });
    std::thread listening([&] { (void)s.listen(); });
    bool in_time = false;
    {
        std::unique_lock lock(mutex);
        in_time = arrived.wait_for(lock, std::chrono::seconds(10), [&] { return got; });
    }
    EXPECT_TRUE(in_time);
    EXPECT_EQ(s.listener.received(), std::vector<LiveEvent>{connected});
    s.server.http().release_stalled();
    listening.join();
}

TEST(ListenEvents, AGoneReceiverEndsTheStreamAtTheNextPing) {
    EventServer s;
    std::string pings;
    for (int i = 0; i < 2000; ++i) pings += ": ping\n";
    Answer answer = event_stream(pings);
    answer.piece_bytes = 7;
    answer.piece_delay = std::chrono::milliseconds(5);
    s.answer(answer);
    // Closing the channel as Connected arrives: the listener has to notice on a later line.
    s.listener.receiver->on_arrival([&] { s.listener.receiver.reset(); });
    EXPECT_TRUE(s.listen());
}

TEST(ListenEvents, AStreamThatBreaksOrStallsIsAnError) {
    http::ShortenTimeOuts shorter(1000);
    EventServer s;
    Answer stalled = event_stream(": ping\n: ping\n");
    stalled.stall_after = 7;
    s.answer(stalled);
    auto result = s.listen();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), JmapError::Kind::Unavailable);
    EXPECT_EQ(s.listener.received(), std::vector<LiveEvent>{connected});

    EventServer endless;
    Answer line;
    line.content_type = "text/event-stream";
    line.chunked = true;
    line.generated_bytes = 2 * max_event_line_bytes;
    endless.answer(line);
    auto too_long = endless.listen();
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), JmapError::unavailable("event stream line too long"));
}

TEST(ListenEvents, UnreachableServer) {
    auto client = std::make_shared<JmapClient>();
    client->server_url = *normalize_server("http://127.0.0.1:1/");
    Listener listener;
    auto result = listen_events(*client, listener.sender);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), JmapError::Kind::Unavailable);
    EXPECT_TRUE(listener.received().empty());
}

}  // namespace
}  // namespace velmor::jmap
