/*
 * Checks how requests to the reader origin are answered: pages, remote images, style sheets and
 * inline message parts. Each request test builds its own Origin, sends URIs through serve and
 * looks at the answers, the queued jobs and the waiting table in the shared state. A request is
 * either answered during the call or joined to a waiting entry whose job sits in the queue until
 * the test runs or drops it. Late answers therefore have to be read from the fixture, not from
 * what serve returned. The last test covers the host helper on its own.
 */
#include "web_reader/origin.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mail_web.h"

namespace velmor::web_reader {
namespace {

const std::string origin_text(mail_web::reader_origin);

model::Attachment part(std::string blob_id, std::string type) {
    model::Attachment attachment;
    attachment.blob_id = std::move(blob_id);
    attachment.type = std::move(type);
    return attachment;
}

// A page with one message whose remote content may load, its parts and one cached part;
// the jobs the origin queues are kept, not run.
struct Origin {
    // The message id holds a slash, so request paths must spell it m%2F1. "logo@x" is stored twice
    // with different blobs, and only b-logo is cached, so picking the wrong one would not give
    // "PNG". The icon is cached yet expected to be refused, which ties the refusal to its type and
    // not to missing bytes.
    Origin() {
        shared->page_html = std::make_shared<const std::string>("<p>page</p>");
        shared->remote_served = {"m/1"};
        shared->parts_by_message["m/1"]["logo@x"] = part("b-logo", "Image/PNG");
        shared->parts_by_cid["logo@x"] = part("b-other", "image/gif");
        // The key is "été" in UTF-8, in lower case like the other content ids here. The hex escape
        // ends before the "t" because that is not a hex digit.
        shared->parts_by_cid["\xC3\xA9t\xC3\xA9"] = part("b-summer", "image/jpeg");
        shared->parts_by_cid["icon"] = part("b-icon", "image/svg+xml");
        shared->parts_by_cid["report"] = part("b-report", "application/pdf");
        shared->parts_by_cid["bad"] = part("b-bad", "image/png\r\nX-Evil: 1");
        shared->part_cache["b-logo"] = std::make_shared<const std::string>("PNG");
        shared->part_cache["b-icon"] = std::make_shared<const std::string>("<svg/>");
        shared->part_cache["b-bad"] = std::make_shared<const std::string>("PNG");
        // The reader and the fixture point at the same state, so a test can change it between
        // requests and look at what a request left in it.
        reader.shared = shared;
        reader.parts_lane = "mail.example.com";
        // Captures this, so an Origin must stay where it was built and not be copied or moved.
        reader.queue = [this](std::string lane, FetchJob job) { queued.emplace_back(std::move(lane), std::move(job)); };
    }

    // Returns only the answers given by the time the call ends, and empties the list. An empty
    // result means the request is waiting; its responder still appends to answers when the job
    // runs or is thrown away.
    std::vector<ReaderAnswer> serve(std::string_view path) {
        serve_reader_request(reader, path.starts_with("/") ? origin_text + std::string(path) : std::string(path),
                             [this](ReaderAnswer answer) { answers.push_back(std::move(answer)); });
        return std::exchange(answers, {});
    }

    std::shared_ptr<ReaderShared> shared = std::make_shared<ReaderShared>();
    ReaderOrigin reader;
    // Each pair is the lane a job was queued on and the job itself.
    std::vector<std::pair<std::string, FetchJob>> queued;
    std::vector<ReaderAnswer> answers;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The order of the pairs matters, since the tests compare whole vectors. The policy header is
// expected on inline parts that are served, but not on pages or refusals.
Headers headers(std::string type, bool csp) {
    Headers out = {
        {"Content-Type", std::move(type)}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    if (csp) out.emplace_back("Content-Security-Policy", "sandbox; default-src 'none'");
    return out;
}

TEST(ServeReaderRequest, AnswersAtOnceWhatNeedsNoFetch) {
    struct Row {
        std::string uri;  // a path is under the reader origin
        std::uint16_t status;
        Headers headers;
        std::string body;
    };
    const Headers plain = headers("text/plain", false);
    // Page paths need the slash after "page", but what follows it is not checked: /page/17?x#y
    // gives the same page as /page/0. Message ids are case sensitive, so M/1 is refused, while
    // content ids are not: LOGO@x finds logo@x. The stored type goes out in its own spelling,
    // Image/PNG. The report is not cached, yet it gets 404 at once and no fetch is queued for it.
    const std::vector<Row> rows = {
        {"/page/0", 200, headers("text/html; charset=utf-8", false), "<p>page</p>"},
        {"/page/17?x#y", 200, headers("text/html; charset=utf-8", false), "<p>page</p>"},
        {"/page/", 200, headers("text/html; charset=utf-8", false), "<p>page</p>"},
        {"/page", 404, plain, ""},
        {"/", 404, plain, ""},
        {origin_text, 404, plain, ""},
        {"/remote", 404, plain, ""},
        {"/cid", 404, plain, ""},
        {"/Page/0", 404, plain, ""},
        {"/favicon.ico", 404, plain, ""},
        // Another host, port or scheme is not the reader origin, whatever the path.
        {"velmor-reader://elsewhere/cid/m%2F1/logo@x", 404, plain, ""},
        {"velmor-reader://READER.localhost/page/0", 404, plain, ""},
        {"velmor-reader://reader.localhost:80/page/0", 404, plain, ""},
        {"velmor-reader:/page/0", 404, plain, ""},
        {"http://reader.localhost/page/0", 404, plain, ""},
        {"not a uri", 404, plain, ""},
        // Remote images only for a message whose remote content may load, and only with "u=".
        {"/remote/m%2F1", 403, plain, ""},
        {"/remote/m%2F1?x=1&ux=2", 403, plain, ""},
        {"/remote/M%2F1?u=http%3A%2F%2Fe.com%2Fa", 403, plain, ""},
        {"/remote/m2?u=http%3A%2F%2Fe.com%2Fa", 403, plain, ""},
        // Inline parts: by message and content id, else by content id alone.
        {"/cid/m%2F1/LOGO@x", 200, headers("Image/PNG", true), "PNG"},
        {"/cid/m%2F1", 404, plain, ""},
        {"/cid/unknown/nothing", 404, plain, ""},
        {"/cid/m%2F1/icon", 404, plain, ""},
        {"/cid//report", 404, plain, ""},
        // A stored type that cannot be a header value fails like a fetch.
        {"/cid//bad", 502, plain, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        // A new fixture for each row, so the checks on the queue and the waiting table concern
        // that row alone.
        Origin origin;
        auto answers = origin.serve(row.uri);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, row.status);
        EXPECT_EQ(answers[0].headers, row.headers);
        EXPECT_EQ(answers[0].body, row.body);
        EXPECT_TRUE(origin.queued.empty());
        EXPECT_TRUE(origin.shared->waiting.empty());
    }
}

TEST(ServeReaderRequest, PagesAreAnsweredWithThePageOfTheMoment) {
    Origin origin;
    EXPECT_EQ(origin.serve("/page/0")[0].body, "<p>page</p>");
    // Replaces the pointer, not the string behind it. The second request must read the pointer
    // again to see the new page.
    origin.shared->page_html = std::make_shared<const std::string>("<p>next</p>");
    EXPECT_EQ(origin.serve("/page/0")[0].body, "<p>next</p>");
}

TEST(ServeReaderRequest, EqualRemoteImagesShareOneQueuedFetch) {
    Origin origin;
    // The two requests differ only in x=1, which is not part of the key. The key keeps the decoded
    // address as written, with its capitals and with "+" left as a plus; only the lane has the
    // host in lower case.
    EXPECT_TRUE(origin.serve("/remote/m%2F1?x=1&u=http%3A%2F%2FImages.Example.com%2Fa+b").empty());
    origin.shared->generation = 4;
    EXPECT_TRUE(origin.serve("/remote/m%2F1?u=http%3A%2F%2FImages.Example.com%2Fa+b").empty());
    ASSERT_EQ(origin.queued.size(), 1u);
    EXPECT_EQ(origin.queued[0].first, "images.example.com");
    // A reference into the waiting table. It must not be used once the queue is cleared below,
    // because the entry is gone by then. The generation is 4 because the second request brought
    // the entry up to date when it joined.
    const auto& entry = origin.shared->waiting.at("remote http://Images.Example.com/a+b");
    EXPECT_EQ(entry.responders.size(), 2u);
    EXPECT_EQ(entry.generation, 4u);
    // A job the queue throws away answers its requests itself.
    origin.queued.clear();
    ASSERT_EQ(origin.answers.size(), 2u);
    EXPECT_EQ(origin.answers[0].status, 502);
    EXPECT_TRUE(origin.shared->waiting.empty());
}

// A style sheet names its message and level in what it is served with: requests share a fetch
// only with requests of the same message and level, and a level past the deepest is refused.
TEST(ServeReaderRequest, StyleSheetsAreFetchedPerMessageAndLevelUpToTheDeepest) {
    Origin origin;
    origin.shared->remote_served.insert("m2");
    // Five requests give five keys: levels 1, 2 and 4 for m/1, level 1 for m2, and one without a
    // level. Level 4 is the deepest that is accepted.
    for (auto path : {"/remote/m%2F1?d=1&u=http%3A%2F%2Fe.com%2Fs.css",
                      "/remote/m%2F1?d=2&u=http%3A%2F%2Fe.com%2Fs.css", "/remote/m2?d=1&u=http%3A%2F%2Fe.com%2Fs.css",
                      "/remote/m%2F1?u=http%3A%2F%2Fe.com%2Fs.css", "/remote/m%2F1?d=4&u=http%3A%2F%2Fe.com%2Fs.css"})
        EXPECT_TRUE(origin.serve(path).empty()) << path;
    EXPECT_EQ(origin.queued.size(), 5u);
    EXPECT_TRUE(origin.shared->waiting.contains("sheet 1 m%2F1 http://e.com/s.css"));
    EXPECT_TRUE(origin.shared->waiting.contains("sheet 1 m2 http://e.com/s.css"));
    // Without "d" the key is that of a plain image and names no message.
    EXPECT_TRUE(origin.shared->waiting.contains("remote http://e.com/s.css"));
    // Refused are 5, 0, 12, an empty level, and a message whose remote content may not load. The
    // 12 shows that the whole value counts, since its first digit alone would pass.
    for (auto path :
         {"/remote/m%2F1?d=5&u=http%3A%2F%2Fe.com%2Fs.css", "/remote/m%2F1?d=0&u=http%3A%2F%2Fe.com%2Fs.css",
          "/remote/m%2F1?d=12&u=http%3A%2F%2Fe.com%2Fs.css", "/remote/m%2F1?d=&u=http%3A%2F%2Fe.com%2Fs.css",
          "/remote/m3?d=1&u=http%3A%2F%2Fe.com%2Fs.css"}) {
        auto answers = origin.serve(path);
        ASSERT_EQ(answers.size(), 1u) << path;
        EXPECT_EQ(answers[0].status, 403) << path;
    }
    EXPECT_EQ(origin.queued.size(), 5u);
}

TEST(ServeReaderRequest, AnEmptyImageUrlIsQueuedAndItsFetchFails) {
    Origin origin;
    // "u=" is present though empty, so this is not the 403 given when "u" is missing. An empty
    // address has no host, hence the empty lane.
    EXPECT_TRUE(origin.serve("/remote/m%2F1?u=").empty());
    ASSERT_EQ(origin.queued.size(), 1u);
    EXPECT_EQ(origin.queued[0].first, "");
    origin.queued[0].second();
    ASSERT_EQ(origin.answers.size(), 1u);
    EXPECT_EQ(origin.answers[0].status, 502);
}

TEST(ServeReaderRequest, AnUncachedPartIsDownloadedOnTheServersLane) {
    Origin origin;
    std::vector<std::string> downloaded;
    origin.reader.download =
        [&](const model::Attachment& part,
            const std::function<bool()>& still_wanted) -> std::expected<std::string, jmap::JmapError> {
        EXPECT_TRUE(still_wanted());
        downloaded.push_back(part.blob_id);
        return std::string("JPEG");
    };
    origin.shared->part_cache_epoch = 3;
    // ÉTÉ and été fold to the same content id, beyond ASCII letters. Neither message has that part
    // of its own, so both requests fall back to the content id alone and share one download of
    // b-summer.
    EXPECT_TRUE(origin.serve("/cid/m%2F1/%C3%89T%C3%89").empty());
    EXPECT_TRUE(origin.serve("/cid/other/%C3%A9t%C3%A9").empty());
    ASSERT_EQ(origin.queued.size(), 1u);
    EXPECT_EQ(origin.queued[0].first, "mail.example.com");
    origin.queued[0].second();
    EXPECT_EQ(downloaded, std::vector<std::string>{"b-summer"});
    ASSERT_EQ(origin.answers.size(), 2u);
    for (const ReaderAnswer& answer : origin.answers) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers, headers("image/jpeg", true));
        EXPECT_EQ(answer.body, "JPEG");
    }
    EXPECT_EQ(*origin.shared->part_cache.at("b-summer"), "JPEG");
    // The finished download is in the cache now, so a third request is answered within the call.
    EXPECT_EQ(origin.serve("/cid/x/%C3%A9t%C3%A9")[0].body, "JPEG");
}

TEST(LowercaseUrlHost, GivesTheParsersHostInLowerCase) {
    // The port and path are dropped, the brackets of an IPv6 host stay, and a URL without a host
    // gives an empty string.
    EXPECT_EQ(lowercase_url_host("https://Mail.Example.COM:8443/jmap/"), "mail.example.com");
    EXPECT_EQ(lowercase_url_host("http://[::1]/x"), "[::1]");
    EXPECT_EQ(lowercase_url_host("mailto:a@b"), "");
    EXPECT_EQ(lowercase_url_host(""), "");
}

}  // namespace
}  // namespace velmor::web_reader
