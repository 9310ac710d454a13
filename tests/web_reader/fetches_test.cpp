#include "web_reader/fetches.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <tuple>

#include "mail_web.h"
#include "support/http_server.h"

namespace velmor::web_reader {
namespace {

using test::Answer;
using test::HttpServer;

// The page side of the origin: requests wait under a key, answers are collected.
struct Page {
    std::shared_ptr<ReaderShared> shared = std::make_shared<ReaderShared>();
    // Guards answers alone. The shared state has a mutex of its own, and a responder may be called
    // from a job's thread.
    std::mutex mutex;
    std::vector<ReaderAnswer> answers;

    // Joins or opens the waiting entry, as the origin does; true when a job must be made.
    bool request(const std::string& key) {
        std::lock_guard lock(shared->mutex);
        // An entry that is already there is kept, and fresh is then false: the caller joins it and
        // makes no job.
        auto [entry, fresh] = shared->waiting.try_emplace(key);
        // Set on a joined entry too. That is how a new page that asks for the same thing keeps a
        // running download wanted.
        entry->second.generation = shared->generation;
        // The responder points back to this Page, which therefore has to outlive any job that
        // holds the entry.
        entry->second.responders.push_back([this](ReaderAnswer answer) {
            std::lock_guard l(mutex);
            answers.push_back(std::move(answer));
        });
        return fresh;
    }
    void next_page() {
        std::lock_guard lock(shared->mutex);
        // Entries keep the generation they were asked under, so after this step a job can tell
        // that its page is gone.
        ++shared->generation;
    }
    std::vector<ReaderAnswer> taken() {
        std::lock_guard lock(mutex);
        // A copy that leaves the answers in place: later calls return the earlier ones too, and
        // tests count on that.
        return answers;
    }
};

const auto loopback = address::IpAddress::v4(127, 0, 0, 1);

// The shared agent's settings, with names under example.test pointed at the test server.
http::Agent test_agent() {
    http::AgentSettings settings;
    settings.user_agent = "Mozilla/5.0 (compatible; VelmorMail)";
    settings.timeout = std::chrono::seconds(20);
    // The guard is a resolver and a test of the resolved address. Here the resolver answers from
    // fixed rules instead of DNS, and the test lets through the loopback address alone, where the
    // server listens.
    settings.guard = address::AddressGuard{
        [](const std::string& host, std::uint16_t) -> std::expected<std::vector<address::IpAddress>, std::string> {
            // Has to come before the rule for the whole domain below, which this name would match
            // as well; the same goes for the next one.
            if (host == "private.example.test") return std::vector{address::IpAddress::v4(10, 0, 0, 1)};
            // Refused, yet a connection made to it anyway would reach the test server.
            if (host == "mapped.example.test") return std::vector{*address::parse("::ffff:127.0.0.1")};
            if (host.ends_with(".example.test")) return std::vector{loopback};
            return std::unexpected(std::string("unknown"));
        },
        [](const address::IpAddress& ip) { return ip == loopback; }};
    return http::Agent(settings);
}

// Each test gets its own server and agent, so the request counts below start at zero.
class RemoteImages : public ::testing::Test {
protected:
    // The host is a name that the agent's resolver maps to the test server; an address written as
    // a number would be refused before any connection.
    std::string at(std::string_view path, std::string_view host = "images.example.test") {
        return fmt::format("http://{}:{}{}", host, server.port(), path);
    }
    // One request for `url` (a style sheet's when `sheet`) and the job it makes; the answer it gets.
    ReaderAnswer fetch(const std::string& url, std::optional<SheetRequest> sheet = std::nullopt) {
        // A new Page for each call, so the job belongs to the current page and its entry is never
        // joined to an earlier one.
        Page page;
        EXPECT_TRUE(page.request("remote " + url));
        fetch_remote_resource({FetchTicket("remote " + url, page.shared), url, std::move(sheet)}, agent);
        auto answers = page.taken();
        EXPECT_EQ(answers.size(), 1u) << url;
        // The job has to remove its entry along with answering it, or the next request for this
        // address would join an entry nobody serves.
        EXPECT_TRUE(page.shared->waiting.empty());
        // An empty answer when none came, so that the failure above is reported instead of an
        // index beyond the end.
        return answers.empty() ? ReaderAnswer{} : answers[0];
    }

    HttpServer server;
    http::Agent agent = test_agent();
};

// Gives any content type, not just images; the tests use it for fonts, sheets and HTML as well.
Answer image(std::string type, std::string body = "PNGDATA") {
    Answer a = Answer::text(200, std::move(body));
    a.content_type = std::move(type);
    return a;
}

// The whole content type is lowercased, parameters included. The other headers are the origin's
// own: no storing, no guessing of types, and a policy that lets the content load nothing.
TEST_F(RemoteImages, AnImageIsServedWithItsTypeLowercasedAndTheOriginsHeaders) {
    server.on("GET", "/a.png", image("Image/PNG; Charset=X"));
    auto answer = fetch(at("/a.png"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "PNGDATA");
    EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Content-Type", "image/png; charset=x"},
                                  {"Cache-Control", "no-store"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Content-Security-Policy", "sandbox; default-src 'none'"}}));
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.header("Accept"), "image/*");
    EXPECT_EQ(seen.header("User-Agent"), "Mozilla/5.0 (compatible; VelmorMail)");
}

// A refused address gets an empty 502 of type text/plain, and the server sees nothing of it.
TEST_F(RemoteImages, RefusedHopsAnswer502WithoutARequest) {
    // Any path would get a good image, so an address that slipped through would show as a 200 and
    // in the request count.
    server.otherwise([](const test::RecordedRequest&) { return image("image/png"); });
    const std::string port = std::to_string(server.port());
    // The groups are texts that are no address, other schemes, a user name, names without a dot,
    // localhost names in any case and with trailing dots, and numeric hosts of every kind, public
    // ones included. 2130706433 is 127 × 2^24 + 1, the loopback address as one number; the next
    // two write it with a hexadecimal and an octal first part.
    for (const std::string& url : std::vector<std::string>{
             std::string("not a url"),
             std::string(""),
             "ftp://images.example.test:" + port + "/a.png",
             "data:image/png;base64,AAAA",
             "http://user@images.example.test:" + port + "/a.png",
             "http://user:pw@images.example.test:" + port + "/a.png",
             "http://intranet:" + port + "/a.png",
             "http://intranet.:" + port + "/a.png",
             "http://img.localhost:" + port + "/a.png",
             "http://img.LOCALHOST..:" + port + "/a.png",
             "http://localhost:" + port + "/a.png",
             "http://127.0.0.1:" + port + "/a.png",
             "http://2130706433:" + port + "/a.png",
             "http://0x7f.0.0.1:" + port + "/a.png",
             "http://0177.0.0.1:" + port + "/a.png",
             "http://10.1.2.3:" + port + "/a.png",
             "http://192.168.1.1:" + port + "/a.png",
             "http://169.254.169.254/latest",
             "http://192.0.2.1:" + port + "/a.png",
             "http://[::1]:" + port + "/a.png",
             "http://[::ffff:127.0.0.1]:" + port + "/a.png",
             "http://[::ffff:8.8.8.8]/a.png",
             "http://[fe80::1]/a.png",
             // Passes the hop checks, but its name resolves to a private address.
             "http://private.example.test:" + port + "/a.png",
         }) {
        auto answer = fetch(url);
        EXPECT_EQ(answer.status, 502) << url;
        EXPECT_TRUE(answer.body.empty()) << url;
        EXPECT_EQ(answer.headers.at(0).second, "text/plain") << url;
    }
    EXPECT_EQ(server.request_count(), 0u);
    // A password alone is not refused.
    EXPECT_EQ(fetch("http://:pw@images.example.test:" + port + "/a.png").status, 200);
}

// An address may lead through three redirects, and each new address passes the same checks as the
// first. Refusing a target costs the one request that named it.
TEST_F(RemoteImages, RedirectsAreFollowedUpToThreeAndCheckedOnEveryHop) {
    const std::string port = std::to_string(server.port());
    server.on("GET", "/r1", Answer::redirect(302, "/r2"));
    // Goes to another host by a full address, while /r1 redirects by path and /r3 by a bare name,
    // which is resolved against its own address.
    server.on("GET", "/r2", Answer::redirect(301, at("/r3", "cdn.example.test")));
    server.on("GET", "/r3", Answer::redirect(307, "r4"));
    server.on("GET", "/r4", image("image/gif"));
    server.on("GET", "/r0", Answer::redirect(308, "/r1"));
    // The targets on this server would be answered with a good image at /r4, so following one that
    // should be refused would turn the answer into a 200.
    server.on("GET", "/to-loopback", Answer::redirect(302, "http://127.0.0.1:" + port + "/r4"));
    server.on("GET", "/to-localhost", Answer::redirect(302, "http://localhost:" + port + "/r4"));
    server.on("GET", "/to-private", Answer::redirect(302, at("/r4", "private.example.test")));
    server.on("GET", "/to-file", Answer::redirect(302, "file:///etc/passwd"));
    server.on("GET", "/control", Answer::redirect(302, "/r4\x01"));
    // A redirect that names no target.
    server.on("GET", "/nowhere", Answer::text(302, ""));

    EXPECT_EQ(fetch(at("/r1")).status, 200);
    // /r1, /r2, /r3 and /r4: three redirects and the image.
    EXPECT_EQ(server.request_count(), 4u);
    EXPECT_EQ(server.requests().at(2).header("Host"), "cdn.example.test:" + port);
    // Starting one step earlier, /r0 to /r3 are requested and the redirect to /r4 is the fourth,
    // so four more requests make 8.
    EXPECT_EQ(fetch(at("/r0")).status, 502) << "a fourth redirect";
    EXPECT_EQ(server.request_count(), 8u);
    for (auto path : {"/to-loopback", "/to-localhost", "/to-private", "/to-file", "/control", "/nowhere"})
        EXPECT_EQ(fetch(at(path)).status, 502) << path;
    // 8 and one for each of the six paths.
    EXPECT_EQ(server.request_count(), 14u) << "no refused hop was requested";
}

// Only a 200 with an accepted image type is passed on. Other successes such as 204 and 206 are
// refused too, since they bring no content or a part of it.
TEST_F(RemoteImages, OnlyAWholeImageAnswerIsServed) {
    server.on("GET", "/empty", Answer::text(204, ""));
    server.on("GET", "/partial", [](const test::RecordedRequest&) {
        // image() gives a 200, so the status is changed while type and body stay acceptable; the
        // refusal can only come from the 206.
        Answer a = image("image/png");
        a.status = 206;
        return a;
    });
    server.on("GET", "/missing", image("image/png"));
    server.on("GET", "/svg", image("image/svg+xml"));
    server.on("GET", "/html", image("text/html"));
    server.on("GET", "/untyped", image(""));
    server.on("GET", "/gone", Answer::text(404, ""));
    for (auto path : {"/empty", "/partial", "/svg", "/html", "/untyped", "/gone"})
        EXPECT_EQ(fetch(at(path)).status, 502) << path;
}

// A body must stay below max_image_bytes; one of exactly that size is refused. The chunked form
// announces no length, so there the limit has to hold while the bytes arrive.
TEST_F(RemoteImages, TheSizeLimitIsEightMebibytesLessOne) {
    for (bool chunked : {false, true}) {
        for (std::uint64_t size : {max_image_bytes - 1, max_image_bytes}) {
            Answer a = image("image/jpeg");
            a.generated_bytes = size;
            a.chunked = chunked;
            // Registered anew in each round under the same path, so every fetch meets the size and
            // form set just above.
            server.on("GET", "/big", a);
            auto answer = fetch(at("/big"));
            EXPECT_EQ(answer.status, size < max_image_bytes ? 200 : 502) << size << (chunked ? " chunked" : "");
            if (answer.status == 200) {
                EXPECT_EQ(answer.body.size(), size);
            }
        }
    }
}

// The route serves fonts besides images, and style sheets only to a sheet's request, each
// type below its own limit.
TEST_F(RemoteImages, FontsAndStyleSheetsAreServedEachBelowItsLimit) {
    // The message id and the depth of the sheet. Passing it is what turns a fetch into a sheet's
    // request.
    const SheetRequest sheet{"m", 1};
    // No row is true in both columns: a sheet is refused to a plain request, and an image or font
    // to a sheet's. font/collection and unnamed binary data are refused to both.
    struct TypeCase {
        std::string type;
        bool as_resource;
        bool as_sheet;
    };
    for (const TypeCase& c : std::vector<TypeCase>{{"font/woff2", true, false},
                                                   {"Font/WOFF; q=1", true, false},
                                                   {"font/ttf", true, false},
                                                   {"font/otf", true, false},
                                                   {"application/font-woff2", true, false},
                                                   {"application/x-font-ttf", true, false},
                                                   {"font/collection", false, false},
                                                   {"application/octet-stream", false, false},
                                                   {"text/css", false, true},
                                                   {"TEXT/CSS; charset=utf-8", false, true},
                                                   {"text/html", false, false},
                                                   {"image/png", true, false}}) {
        // The same body under each type, so nothing but the type and the kind of request decides.
        server.on("GET", "/typed", image(c.type, "a{}"));
        EXPECT_EQ(fetch(at("/typed")).status, c.as_resource ? 200 : 502) << c.type;
        EXPECT_EQ(fetch(at("/typed"), sheet).status, c.as_sheet ? 200 : 502) << c.type << " as a sheet";
    }
    // As with images, the limit itself is already too large; limit - 1 is the largest body served.
    for (auto [type, limit] : {std::pair{"font/woff", max_font_bytes}, std::pair{"text/css", max_sheet_bytes}}) {
        for (std::uint64_t size : {limit - 1, limit}) {
            Answer a = image(type);
            a.generated_bytes = size;
            server.on("GET", "/big", a);
            // A sheet has to be asked for as one, or its type would refuse it before its size
            // mattered.
            auto wanted = std::string_view(type) == "text/css" ? std::optional(sheet) : std::nullopt;
            EXPECT_EQ(fetch(at("/big"), wanted).status, size < limit ? 200 : 502) << type << " " << size;
        }
    }
    // The second request is the first row's fetch as a sheet. It asks for text/css, although a
    // font came back and was refused.
    EXPECT_EQ(server.requests().at(1).header("Accept"), "text/css");
}

// A sheet comes back as UTF-8 with its references resolved against where it was found and
// pointed at the reader origin, its imports one level deeper; the hop checks and the guard
// refuse a sheet on this machine before any connection.
TEST_F(RemoteImages, AFetchedSheetIsServedWithItsReferencesThroughTheOrigin) {
    const std::string port = std::to_string(server.port());
    // The sheet is found in another folder than the one asked for. References are resolved against
    // the final address, so b.css becomes /css/b.css and ../i.png becomes /i.png.
    server.on("GET", "/moved.css", Answer::redirect(302, "/css/a.css"));
    // The sheet has a plain import, one with its "i" written as the escape \69, one that points at
    // the reader's own origin, a relative picture, a Latin-1 byte in a comment and a font held in
    // a data address.
    server.on("GET", "/css/a.css",
              image("text/css; charset=ISO-8859-1",
                    "@import 'b.css';@\\69mport url(//other.example.test/c.css);"
                    "@import 'velmor-reader://reader.localhost/remote/m?d=1&u=x';"
                    "p{background:url(../i.png)}/*\xE9*/@font-face{src:url(data:font/woff2,AA)}"));
    // The id has a blank to show that it is encoded, as m%201, and depth 2 becomes d=3 in the
    // imports. The picture's address carries no depth.
    auto answer = fetch(at("/moved.css", "sheets.example.test"), SheetRequest{"m 1", 2});
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.at(0).second, "text/css; charset=utf-8");
    const std::string o(mail_web::reader_origin);
    const std::string host = "http%3A%2F%2Fsheets.example.test%3A" + port;
    // Addresses are replaced while the text around them stays, escape included. The import of the
    // reader's own origin becomes about:invalid, the data address is kept, and the byte E9 comes
    // out as the two bytes C3 A9.
    EXPECT_EQ(answer.body, "@import \"" + o + "/remote/m%201?d=3&u=" + host + "%2Fcss%2Fb.css\";@\\69mport url(\"" + o +
                               "/remote/m%201?d=3&u=http%3A%2F%2Fother.example.test%2Fc.css\");"
                               "@import \"about:invalid\";p{background:url(\"" +
                               o + "/remote/m%201?u=" + host +
                               "%2Fi.png\")}/*\xC3\xA9*/"
                               "@font-face{src:url(data:font/woff2,AA)}");
    // The redirect and the sheet itself. Its imports and picture are only rewritten here, not
    // fetched.
    EXPECT_EQ(server.request_count(), 2u);
    // A numeric host, a name that resolves to the loopback address in its IPv6-mapped form, and a
    // localhost name. The first and last fail the hop checks, the second the guard.
    for (const std::string& url : {"http://127.0.0.1:" + port + "/css/a.css", at("/css/a.css", "mapped.example.test"),
                                   at("/css/a.css", "sheets.localhost")})
        EXPECT_EQ(fetch(url, SheetRequest{"m", 1}).status, 502) << url;
    EXPECT_EQ(server.request_count(), 2u) << "a refused sheet was requested";
}

// A byte order mark decides first, even against the type; then the charset in the content type,
// then the @charset rule, and UTF-8 is the default. A rule naming utf-16 is read as UTF-8, and so
// is an unknown charset. Each byte that is invalid becomes the replacement character EF BF BD.
TEST(SheetText, DecodesByMarkTypeAndRuleToValidUtf8) {
    // The UTF-16 row gives its length, 2 bytes of mark and 6 of text, because the literal contains
    // zero bytes and would otherwise end at the first.
    for (auto [bytes, type, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"\xEF\xBB\xBF"
              "a{}",
              "text/css; charset=iso-8859-1", "a{}"},
             {std::string("\xFF\xFE"
                          "a\0{\0}\0",
                          8),
              "text/css", "a{}"},
             {"\xE9", "text/css;charset=\"latin1\"", "\xC3\xA9"},
             {"@charset \"iso-8859-1\";\xE9", "text/css", "@charset \"iso-8859-1\";\xC3\xA9"},
             {"@charset \"utf-16\";\xC3\xA9", "text/css", "@charset \"utf-16\";\xC3\xA9"},
             {"\xE9\xFF", "text/css", "\xEF\xBF\xBD\xEF\xBF\xBD"},
             {"\xE9", "text/css; charset=no-such-set", "\xEF\xBF\xBD"},
         })
        EXPECT_EQ(sheet_text(bytes, type), text) << bytes;
}

TEST_F(RemoteImages, AStalledBodyEndsAtTheTimeLimit) {
    http::ShortenTimeOuts shorter(200);  // 20 s become 100 ms
    Answer a = image("image/png", std::string(1000, 'x'));
    // Ten of the 1000 bytes are sent before the server stops, so headers and a first piece have
    // arrived when the time runs out.
    a.stall_after = 10;
    server.on("GET", "/stalled", a);
    EXPECT_EQ(fetch(at("/stalled")).status, 502);
    // Released after the answer was checked, so it was the time limit that ended the download and
    // not the server.
    server.release_stalled();
}

// The second request joins the waiting entry and makes no job. One fetch then calls both
// responders with equal answers.
TEST_F(RemoteImages, EqualRequestsShareOneFetch) {
    server.on("GET", "/a.png", image("image/png"));
    Page page;
    const std::string url = at("/a.png");
    ASSERT_TRUE(page.request("remote " + url));
    ASSERT_FALSE(page.request("remote " + url));
    fetch_remote_resource({FetchTicket("remote " + url, page.shared), url}, agent);
    auto answers = page.taken();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, "PNGDATA");
    EXPECT_EQ(answers[0].headers, answers[1].headers);
    EXPECT_EQ(answers[0].body, answers[1].body);
}

// The entry still carries the old generation when the job starts, so the job answers 502 without
// connecting.
TEST_F(RemoteImages, AJobOfAnOldPageDoesNoNetworkWork) {
    server.on("GET", "/a.png", image("image/png"));
    Page page;
    const std::string url = at("/a.png");
    page.request("remote " + url);
    page.next_page();
    fetch_remote_resource({FetchTicket("remote " + url, page.shared), url}, agent);
    EXPECT_EQ(server.request_count(), 0u);
    ASSERT_EQ(page.taken().size(), 1u);
    EXPECT_EQ(page.taken()[0].status, 502);
    EXPECT_TRUE(page.shared->waiting.empty());

    // A ticket dropped unrun answers too.
    page.request("remote other");
    { FetchTicket dropped("remote other", page.shared); }
    // The second answer comes from the ticket's destructor: a job thrown away before it ran still
    // answers its page.
    EXPECT_EQ(page.taken().size(), 2u);
    EXPECT_EQ(page.taken()[1].status, 502);
}

// A running download checks whether its entry is still wanted. In the first round the page moves
// on and the answer is 502; in the second the new page asks again under the same key, and both
// requests get the whole image.
TEST_F(RemoteImages, AnotherPageStopsTheDownloadUnlessItAsksForTheSameImage) {
    // Twenty pieces, 10 ms apart: the page moves on while the first ones arrive.
    Answer slow = image("image/png");
    slow.generated_bytes = 2000;
    // 2000 bytes in pieces of 100 take about 200 ms, which leaves time to change the page before
    // the last one.
    slow.piece_bytes = 100;
    slow.piece_delay = std::chrono::milliseconds(10);
    server.on("GET", "/slow.png", slow);
    const std::string url = at("/slow.png");
    for (bool asked_again : {false, true}) {
        Page page;
        page.request("remote " + url);
        // On a thread of its own, so the page can change meanwhile. It uses the Page by reference
        // and is joined before that goes out of scope.
        std::thread job([&] { fetch_remote_resource({FetchTicket("remote " + url, page.shared), url}, agent); });
        // The server counts across both rounds: the first round's request is number one, so the
        // second waits for number two.
        ASSERT_TRUE(server.wait_for_requests(asked_again ? 2 : 1));
        page.next_page();
        if (asked_again) page.request("remote " + url);
        job.join();
        auto answers = page.taken();
        ASSERT_EQ(answers.size(), asked_again ? 2u : 1u);
        for (const auto& answer : answers) EXPECT_EQ(answer.status, asked_again ? 200 : 502);
        if (asked_again) {
            EXPECT_EQ(answers[0].body.size(), 2000u);
        }
    }
    // The first download stopped; the second went on (or began again) for the new page.
    EXPECT_LE(server.request_count(), 3u);
}

// Parts come from a download stand-in: the cache rules do not depend on the transfer.
struct Parts {
    Page page;
    int downloads = 0;

    // By default the job carries the current cache epoch. Passing an older one stands for a job
    // made before the cache was cleared.
    ReaderAnswer fetch(const std::string& blob_id, std::uint64_t size, std::optional<std::uint64_t> epoch = {}) {
        page.request("part " + blob_id);
        model::Attachment part;
        part.blob_id = blob_id;
        part.type = "Image/PNG";
        part.size = size;
        std::uint64_t job_epoch = epoch.value_or(page.shared->part_cache_epoch);
        PartDownload download =
            [this, size](const model::Attachment&,
                         const std::function<bool()>& wanted) -> std::expected<std::string, jmap::JmapError> {
            ++downloads;
            // Asks before delivering, as a real transfer would, so a part that is no longer wanted
            // turns into an error.
            if (!wanted()) return std::unexpected(jmap::JmapError::unavailable("no longer wanted"));
            return std::string(size, 'p');
        };
        fetch_inline_part({FetchTicket("part " + blob_id, page.shared), part, download, job_epoch});
        // This Page is kept across calls because it holds the cache, so its answers pile up and
        // the latest is the last.
        return page.taken().back();
    }
    bool cached(const std::string& blob_id) { return page.shared->part_cache.contains(blob_id); }
};

// The limit for caching includes its own value: a part of exactly max_cached_part_bytes is stored,
// one byte more is served but not stored. The type goes out as the message gave it, not lowercased
// as for remote images.
TEST(InlineParts, PartsUpToOneMebibyteAreCachedAndAllAreServed) {
    Parts parts;
    auto exact = parts.fetch("exact", max_cached_part_bytes);
    EXPECT_EQ(exact.status, 200);
    EXPECT_EQ(exact.headers.at(0).second, "Image/PNG");
    EXPECT_EQ(exact.body.size(), max_cached_part_bytes);
    EXPECT_TRUE(parts.cached("exact"));
    auto over = parts.fetch("over", max_cached_part_bytes + 1);
    EXPECT_EQ(over.status, 200);
    EXPECT_EQ(over.body.size(), max_cached_part_bytes + 1);
    EXPECT_FALSE(parts.cached("over"));
    EXPECT_EQ(parts.page.shared->part_cache_bytes, max_cached_part_bytes);
}

// Sixteen parts of 1 MiB fill the cache exactly, and nothing is dropped at that point. One more
// byte drops the oldest part whole.
TEST(InlineParts, TheCacheKeepsTheNewestSixteenMebibytes) {
    Parts parts;
    for (int i = 0; i < 16; ++i) parts.fetch("p" + std::to_string(i), max_cached_part_bytes);
    EXPECT_EQ(parts.page.shared->part_cache_bytes, max_part_cache_bytes);
    EXPECT_TRUE(parts.cached("p0"));
    parts.fetch("p16", 1);
    EXPECT_FALSE(parts.cached("p0"));
    EXPECT_TRUE(parts.cached("p1"));
    // 16 MiB less the dropped part, plus the new byte: 16777216 - 1048576 + 1 = 15728641.
    EXPECT_EQ(parts.page.shared->part_cache_bytes, max_part_cache_bytes - max_cached_part_bytes + 1);
    // Still sixteen entries, p1 to p16, with the next one to go at the front.
    EXPECT_EQ(parts.page.shared->part_cache_order.size(), 16u);
    EXPECT_EQ(parts.page.shared->part_cache_order.front(), "p1");
}

// A job stores its part only if the epoch it was made under is still the current one. Otherwise
// content from before the clearing would come back into the cache.
TEST(InlineParts, APartDownloadedAcrossAClearingIsServedButNotStored) {
    Parts parts;
    std::uint64_t before = parts.page.shared->part_cache_epoch;
    parts.page.shared->part_cache_epoch += 1;  // the reader was cleared meanwhile
    auto answer = parts.fetch("late", 10, before);
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(parts.cached("late"));
}

model::Attachment part_named(std::string blob_id) {
    model::Attachment part;
    part.blob_id = std::move(blob_id);
    return part;
}

// Both ways of getting no content end in a 502, so the page's request is never left open.
TEST(InlineParts, AFailedDownloadAnswers502AndAStaleOneDownloadsNothing) {
    Parts parts;
    parts.page.request("part broken");
    PartDownload failing = [](const model::Attachment&,
                              const std::function<bool()>&) -> std::expected<std::string, jmap::JmapError> {
        return std::unexpected(jmap::JmapError::unavailable("reset"));
    };
    fetch_inline_part({FetchTicket("part broken", parts.page.shared), part_named("broken"), failing, 0});
    EXPECT_EQ(parts.page.taken().back().status, 502);

    parts.page.request("part old");
    // The page moves on before the job starts, so the download function must not be called even
    // once.
    parts.page.next_page();
    int called = 0;
    PartDownload counting = [&](const model::Attachment&,
                                const std::function<bool()>&) -> std::expected<std::string, jmap::JmapError> {
        return std::string(++called, 'x');
    };
    fetch_inline_part({FetchTicket("part old", parts.page.shared), part_named("old"), counting, 0});
    EXPECT_EQ(called, 0);
    EXPECT_EQ(parts.page.taken().back().status, 502);
}

// A content type with a control character cannot go into a header, as a line break would start a
// new one. The answer then becomes a 502 with an empty body instead of being sent with a cleaned
// type.
TEST(ReaderResponse, AnAnswerThatCannotBeSentFailsAs502) {
    auto answer = [](std::uint16_t status, std::string_view type) {
        ReaderAnswer seen;
        // The responder is called before reader_response returns, so seen is filled by the next
        // line.
        reader_response([&](ReaderAnswer a) { seen = std::move(a); }, status, type, true, "bytes");
        return seen;
    };
    const std::vector<std::pair<std::string, std::string>> failed = {
        {"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    // The row with a zero byte gives its length, 9 characters and the zero, since a view made from
    // the bare literal would stop before it.
    for (std::string_view type : std::vector<std::string_view>{"image/png\r\nX-Evil: 1", "image/png\n", "image/\rpng",
                                                               std::string_view("image/png\0", 10), "image/png\x01",
                                                               "image/png\x1F", "image/png\x7F"}) {
        ReaderAnswer seen = answer(200, type);
        EXPECT_EQ(seen.status, 502) << type;
        EXPECT_EQ(seen.headers, failed);
        EXPECT_TRUE(seen.body.empty());
    }
    // A status must have three digits; 99 and 1000 lie just outside.
    EXPECT_EQ(answer(99, "image/png").status, 502);
    EXPECT_EQ(answer(1000, "image/png").status, 502);
    // A tab and a byte above 7F are allowed in the value. The answer has four headers where a
    // failed one has three.
    ReaderAnswer sent = answer(200, "image/png;\tq=\"\x80\"");
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(sent.headers.size(), 4u);
    EXPECT_EQ(sent.body, "bytes");
}

// Blanks, letter case and parameters are ignored, and anything after "image/" is accepted, even
// nothing, unless it names SVG. The slash counts: "imagex/png" is refused.
TEST(IsAllowedImageType, TakesImagesButNeverSvg) {
    for (auto [type, allowed] : std::vector<std::pair<std::string, bool>>{{"image/png", true},
                                                                          {" IMAGE/JPEG ; q=1", true},
                                                                          {"image/", true},
                                                                          {"image/svg+xml", false},
                                                                          {"IMAGE/SVG", false},
                                                                          {"text/html", false},
                                                                          {"imagex/png", false},
                                                                          {"", false}})
        EXPECT_EQ(is_allowed_image_type(type), allowed) << type;
}

}  // namespace
}  // namespace velmor::web_reader
