// The web reader in WebKitGTK: hostile mail shown in the conversation page runs nothing,
// navigates nowhere and reaches no server while remote content is blocked; once allowed, its
// images, fonts and style sheets come only through the program's own agent, and "Load images"
// loads only that message's images; keys typed in the page reach the program. Every address
// of the fixtures goes through a loopback proxy that records what reaches it, from the engine
// or the agent, but the TLS preconnect, pointed at a loopback listener counting connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>

#include "compose/markdown.h"
#include "mail_web.h"
#include "proxy.h"
#include "support/environment.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/ui/mounted_view.h"
#include "support/ui/screenshots.h"
#include "support/ui/x_events.h"
#include "ui/kit/native.h"
#include "ui/workspace/web_reader.h"

namespace velmor::ui::workspace {
namespace {

using test::pump_until;
using web_reader::ReaderEvent;

// Shows mail in a real web view and judges the outcome by three witnesses: the requests the proxy
// recorded, the events the reader handed on, and what scripts evaluated in the page answer. SetUp
// mounts the window first and then gives the host its reader. Showing messages is a round trip:
// the page is loaded, its ready message comes back as an event, and the event callback passes the
// number to the reader. Tests then send scripts or real X input, and poll for the result because
// the engine works asynchronously.
struct Host {
    explicit Host(kit::Context<Host>&) {}
    kit::Element render(kit::Window&, kit::Context<Host>&) {
        // The reader is created from the mounted window, so the first frames are drawn before
        // there is one.
        if (!reader) return kit::div().id("none");
        return kit::div().size_full().flex_col().child(kit::web_view(reader->view()).id("reader-web-view").size_full());
    }
    std::optional<WebReader> reader;
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The id becomes the article's data-id, by which the page scripts below find the message, so it
// must hold no quotes. Tests that care about the sender, recipients or preview overwrite them
// afterwards.
model::MailMessage mail(std::string id, std::string html) {
    model::MailMessage m;
    m.summary.id = std::move(id);
    m.summary.thread_id = "T";
    m.summary.subject = "Hostile";
    m.summary.unread = false;
    m.summary.from = {{.email = "eve@hostile.invalid", .name = "Eve"}};
    m.html = std::move(html);
    return m;
}

// A loopback listener that counts the connections made to it and closes each at once.
class ConnectionCounter {
public:
    // The address is zeroed, so it asks for port 0 and the system picks a free one. Only after
    // bind can getsockname tell which port that was.
    ConnectionCounter() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(address.sin_port);
        // Started last, when the listener and the port are set, since the thread uses the listener
        // from its first round.
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd ready{listener_, POLLIN, 0};
                // The timeout of 50 milliseconds bounds how long the destructor waits for the
                // thread to see the stop flag.
                if (poll(&ready, 1, 50) <= 0) continue;
                int connection = accept(listener_, nullptr, nullptr);
                if (connection < 0) continue;
                // Counted before anything is read: a preconnect may open the connection and send
                // nothing, and that already is contact.
                ++count_;
                close(connection);
            }
        });
    }
    // The order matters. Closing the listener before the join would leave the thread polling a
    // descriptor number that the system may have given to something else.
    ~ConnectionCounter() {
        stopping_ = true;
        thread_.join();
        close(listener_);
    }
    // The thread holds this, so the object has to stay where it was made. Declaring the copies
    // deleted also leaves the class without moves.
    ConnectionCounter(const ConnectionCounter&) = delete;
    ConnectionCounter& operator=(const ConnectionCounter&) = delete;

    std::uint16_t port() const { return port_; }
    int count() const { return count_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> count_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// What the recording proxy answers for a style sheet: the link's sheet imports another and
// names an image, relative to itself.
std::string sheet_for(std::string_view path) {
    // One link leads to a chain: link.css asks for nested.css and sheet-image.png, and nested.css
    // asks for nested-image.png. The names are relative, so each shows whether a sheet was
    // resolved against its own address.
    if (path.ends_with("/link.css")) return "@import \"nested.css\";body{background:url(sheet-image.png)}";
    if (path.ends_with("/nested.css")) return "html{background:url(nested-image.png)}";
    // Other sheets are empty, so a request for one leads to no further ones.
    return "";
}

// A one-pixel GIF.
const std::string pixel(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x01"
    "D\x00;",
    43);

// A test calls show first, then changes or questions the page through the helpers. The context and
// messages of the latest show stay in the fixture, because the page may ask for a body long after
// it was loaded.
class WebReaderInWebKit : public test::MountedView<Host> {
protected:
    void SetUp() override {
        // Whatever path is asked for gets an answer and is recorded, so an unexpected request
        // shows up in the list instead of failing unseen. Only gone.gif is refused, for the test
        // of failed images.
        proxy_server.otherwise([](const test::RecordedRequest& r) {
            test::Answer answer;
            if (r.path.ends_with("/gone.gif")) return test::Answer::text(404, "gone");
            answer.content_type = r.path.ends_with(".css") ? "text/css" : "image/gif";
            answer.body = r.path.ends_with(".css") ? sheet_for(r.path) : pixel;
            return answer;
        });
        // Skipping returns from SetUp with nothing mounted, yet TearDown still runs, which is why
        // it looks at the view first.
        if (!mount([](kit::Context<Host>& cx) { return Host(cx); }, window_options())) GTEST_SKIP() << "no display";
        // The client needs only a server address here. Names under .invalid are reserved and never
        // resolve in public DNS.
        auto client = std::make_shared<jmap::JmapClient>();
        client->server_url = *url::parse("https://mail.hostile.invalid/");
        // The reader does not count a page as ready by itself: the ready event has to be passed
        // back with its page number. Without that, ready_page would not advance and show would run
        // into its time limit.
        auto made = WebReader::create(*window, client, mail_web::reader_palette(false)[0], [this](ReaderEvent e) {
            if (auto* ready = std::get_if<ReaderEvent::Ready>(&e.kind))
                view.update([page = ready->page](Host& h, kit::Context<Host>&) { h.reader->page_ready(page); });
            // As the workspace does: an opened article's body comes from the messages shown.
            if (auto* asked = std::get_if<ReaderEvent::Body>(&e.kind)) send_body(asked->id);
            // Moved only after both looks above, since ready and asked point into the event.
            events.push_back(std::move(e));
            return true;
        });
        ASSERT_TRUE(made);
        // From here on the host owns the reader. A reader starts hidden, so it is made visible,
        // and the notify asks for a redraw that puts the web view in place of the empty element.
        view.update([&](Host& h, kit::Context<Host>& cx) {
            h.reader.emplace(std::move(*made));
            h.reader->set_visible(true);
            cx.notify();
        });
        ASSERT_TRUE(frames());
    }
    // The reader goes before the base class's teardown, because it was created from the window
    // that the base class mounted.
    void TearDown() override {
        if (view) view.update([](Host& h, kit::Context<Host>&) { h.reader.reset(); });
        MountedView::TearDown();
    }
    // Valid only once SetUp has given the host its reader; the optional is not checked here.
    const WebReader& reader() const { return *view.read().reader; }
    static kit::WindowOptions window_options() {
        kit::WindowOptions options;
        // The size is fixed because tests click at set places in the page, such as 400,400.
        options.width = 900;
        options.height = 700;
        return options;
    }

    // Loads the page of these messages under the allowance, every one open unless `expanded`
    // names them, and waits for its ready message.
    bool show(const std::vector<model::MailMessage>& messages, web_reader::Allowance allowance, bool dark = false,
              std::optional<std::unordered_set<std::string>> expanded = std::nullopt) {
        jmap::LoadedThread thread{"T", messages, 0};
        // Only a missing set means every message. An empty set is passed on as it is, with no
        // message named as open.
        if (!expanded) {
            expanded.emplace();
            for (const auto& m : messages) expanded->insert(m.id());
        }
        // Context and messages are stored before the page is loaded, since a request for a body is
        // answered from them by send_body.
        shown_context = {mail_web::theme_css(mail_web::reader_palette(dark), dark), &i18n::english_texts,
                         std::move(allowance), false};
        shown_messages = messages;
        auto page = web_reader::build_conversation_page(thread, *expanded, shown_context);
        view.update([&](Host& h, kit::Context<Host>&) {
            h.reader->load_page(std::move(page.html), page.inline_parts, std::move(page.remote_allowed));
        });
        // Read after load_page, which moves on to a new number. When a second page is shown,
        // ready_page still holds the first one's number, so the earlier ready cannot end this
        // wait. The result is false if the 20 seconds run out.
        const std::uint64_t number = reader().page();
        return pump_until([&] { return reader().ready_page() == number; }, std::chrono::seconds(20));
    }
    // Answers a closed message's request when it is opened. The body is built under the same
    // context as the page, so the allowance in force there holds for it as well. An id that is not
    // among the messages shown is ignored.
    void send_body(const std::string& id) {
        auto message = std::ranges::find(shown_messages, id, &model::MailMessage::id);
        if (message == shown_messages.end()) return;
        web_reader::ShownBody shown = web_reader::shown_body(*message, shown_context);
        view.update([&](Host& h, kit::Context<Host>&) {
            h.reader->run_script(
                id, shown.remote_allowed,
                mail_web::set_body_script(id, shown.body, shown.images_blocked, shown.remote_allowed, shown.themed));
        });
    }
    // Lets the page and its frames do whatever they would for a while.
    void linger(std::chrono::milliseconds time = std::chrono::milliseconds(2500)) {
        // The condition is never true, so the whole time passes while events are still handled.
        // Checks that something did not happen rest on this wait, as nothing signals an absence.
        pump_until([] { return false; }, time);
    }
    // The page's answer to a script as text; empty when it failed or gave nothing.
    std::string evaluate(const std::string& script) {
        struct Answer {
            bool done = false;
            std::string text;
        } answer;
        // The callback is a plain C function pointer and can capture nothing, so it reaches the
        // answer through the data pointer.
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(widget("reader-web-view")), script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                auto* a = static_cast<Answer*>(data);
                a->done = true;
                // A script that threw gives null here. As done is already set, the wait ends at
                // once with an empty text.
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                if (!value) return;
                // Only strings are passed on, so callers wrap numbers and booleans in String(...),
                // and an action ends in ", ''" to give an empty one.
                if (jsc_value_is_string(value)) {
                    char* text = jsc_value_to_string(value);
                    a->text = text;
                    // Both the text and, below, the value belong to the caller once WebKit has
                    // handed them out.
                    g_free(text);
                }
                g_object_unref(value);
            },
            &answer);
        pump_until([&] { return answer.done; }, std::chrono::seconds(10));
        return answer.text;
    }
    // What `script` answers once it answers something, within the time.
    std::string evaluate_until_answered(const std::string& script) {
        std::string text;
        // The script runs again on each poll, so it must only read the page. An empty string means
        // "not yet", and is also what comes back when the time is up.
        pump_until([&] { return !(text = evaluate(script)).empty(); }, std::chrono::seconds(10));
        return text;
    }
    // The fixtures, their TLS host pointed at the connection counter.
    std::vector<model::MailMessage> hostile_mails() {
        std::vector<model::MailMessage> mails;
        const std::string tls_host = "https://tls.hostile.invalid";
        // The port differs from run to run, so the fixtures carry a fixed host name that is
        // exchanged for it here.
        const std::string counted = "https://127.0.0.1:" + std::to_string(tls_listener.port());
        for (const auto& entry : std::filesystem::directory_iterator(test::data_dir() / "hostile_mail")) {
            if (entry.path().extension() != ".html") continue;
            std::string html = read_file(entry.path());
            // The search goes on from the place just replaced. That ends, because the replacement
            // does not contain the name searched for.
            for (std::size_t at = html.find(tls_host); at != std::string::npos; at = html.find(tls_host, at))
                html.replace(at, tls_host.size(), counted);
            mails.push_back(mail(entry.path().stem().string(), std::move(html)));
        }
        // Directory entries come in no fixed order; sorting by id gives the page the same order on
        // each run.
        std::ranges::sort(mails, {}, &model::MailMessage::id);
        return mails;
    }
    // An Open event is how a link or a new window asks to leave the reader, so a count of zero
    // means that no mail managed to ask.
    std::size_t opens() const {
        return std::ranges::count_if(
            events, [](const ReaderEvent& e) { return std::holds_alternative<ReaderEvent::Open>(e.kind); });
    }
    std::string page_uri() {
        // WebKit gives null while no address has been loaded.
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(widget("reader-web-view")));
        return uri ? uri : "";
    }
    // A request without a User-Agent counts as not the agent's, so it fails the checks instead of
    // slipping through.
    static bool from_agent(const test::RecordedRequest& r) {
        return r.header("User-Agent").value_or("").find("VelmorMail") != std::string::npos;
    }
    static bool is_image_path(std::string_view path) {
        for (const char* ext : {".png", ".gif", ".jpg", ".jpeg", ".svg", ".webp"})
            if (path.ends_with(ext)) return true;
        return false;
    }

    ConnectionCounter tls_listener;
    // Declared before the environment below, whose initialiser asks it for its address, and
    // therefore also destroyed after it.
    test::HttpServer proxy_server;
    // Both the engine and the agent choose their proxy from the environment when first used.
    test::ScopedEnvironment env{{{"ALL_PROXY", std::nullopt},
                                 {"all_proxy", std::nullopt},
                                 {"HTTPS_PROXY", proxy_server.url("")},
                                 {"https_proxy", std::nullopt},
                                 {"HTTP_PROXY", proxy_server.url("")},
                                 {"http_proxy", std::nullopt},
                                 {"NO_PROXY", std::nullopt},
                                 {"no_proxy", std::nullopt}}};
    proxy::testing::Override desktop{[](std::string_view) { return std::vector<std::string>{"direct://"}; }};
    std::vector<ReaderEvent> events;
    std::vector<model::MailMessage> shown_messages;
    web_reader::ReaderContext shown_context;
};

TEST_F(WebReaderInWebKit, HostileMailRunsNothingNavigatesNowhereAndReachesNoServerWhileRemoteContentIsBlocked) {
    // The set in the allowance names the messages whose remote content may load, and true blocks
    // the rest. The default allowance in the next test blocks nothing.
    ASSERT_TRUE(show(hostile_mails(), {{}, std::nullopt, true}));
    linger();
    EXPECT_EQ(proxy_server.request_count(), 0u);
    // Adds the address of each request to the failure, since the count alone would not tell which
    // mail got through.
    for (const auto& r : proxy_server.requests()) ADD_FAILURE() << r.target;
    EXPECT_EQ(tls_listener.count(), 0);
    EXPECT_EQ(opens(), 0u);
    // The first page loaded has number 1, so this address shows that the view neither went
    // elsewhere nor moved on to another reader page.
    EXPECT_EQ(page_uri(), std::string(mail_web::reader_origin) + "/page/1");
}

TEST_F(WebReaderInWebKit, WithRemoteContentAllowedEveryLoadComesThroughTheProgramsAgent) {
    ASSERT_TRUE(show(hostile_mails(), {}));
    // Style sheets of every spelling, and what a fetched sheet imports and names.
    const std::vector<std::string> through_agent = {"/link.css",        "/import.css", "/import-escaped.css",
                                                    "/svg-import.css",  "/nested.css", "/sheet-image.png",
                                                    "/nested-image.png"};
    auto fetched = [&](const std::string& path) {
        return std::ranges::any_of(proxy_server.requests(), [&](const test::RecordedRequest& r) {
            return r.target == "http://hostile.invalid" + path && from_agent(r);
        });
    };
    // A fetched sheet's own references come a round later, behind the page's other fetches.
    pump_until([&] { return std::ranges::all_of(through_agent, fetched); }, std::chrono::seconds(40));
    // The wanted requests have come by now or timed out; this gives the unwanted ones their chance
    // to show as well.
    linger();
    std::size_t agent_images = 0;
    for (const auto& r : proxy_server.requests()) {
        EXPECT_EQ(r.target.find("/ran"), std::string::npos) << "mail script ran: " << r.target;
        EXPECT_TRUE(from_agent(r)) << "the engine loaded around the agent: " << r.target;
        EXPECT_EQ(r.target.find("192.168."), std::string::npos) << "a LAN address was asked for: " << r.target;
        for (std::string_view hint : {"/prefetch", "/preload", "/module", "/prerender", "/icon", "/stylesheet-preload"})
            EXPECT_EQ(r.target.find(hint), std::string::npos) << "a hint was followed: " << r.target;
        // Adds one for each image the agent fetched. The count must end above zero, or the loop
        // could pass without a single image having been loaded.
        agent_images += is_image_path(r.path) && from_agent(r);
    }
    EXPECT_GT(agent_images, 0u);
    // Allowing remote content does not extend to preconnects, so the listener must stay untouched
    // here too.
    EXPECT_EQ(tls_listener.count(), 0);
    // The result of the wait above is not used; checking each path again names the ones that are
    // missing.
    for (const auto& path : through_agent) EXPECT_TRUE(fetched(path)) << "not through the agent: " << path;
    EXPECT_EQ(opens(), 0u);
    EXPECT_EQ(page_uri(), std::string(mail_web::reader_origin) + "/page/1");
}

TEST_F(WebReaderInWebKit, LoadImagesLoadsThatMessagesImagesAndNoOthers) {
    // The number is part of the image's address, so a request tells which message it came from:
    // html(1) asks for m1.gif.
    auto html = [](int n) {
        return "<p>Message " + std::to_string(n) + "</p><img src=\"http://hostile.invalid/m" + std::to_string(n) +
               ".gif\">";
    };
    const std::vector<model::MailMessage> mails = {mail("m0", html(0)), mail("m1", html(1))};
    ASSERT_TRUE(show(mails, {{}, std::nullopt, true}));
    linger(std::chrono::milliseconds(1000));
    // With nothing asked for so far, each later request must come from the script sent below.
    EXPECT_EQ(proxy_server.request_count(), 0u);
    // What the workspace does for the Images event of m1.
    web_reader::BodyHtml body = web_reader::message_body_html({{"m1"}, std::nullopt, true}, mails[1], false);
    // The true given to run_script puts m1 among the ids whose remote content the reader origin
    // serves. The new body alone would not do, since the origin answers 403 for an id that is not
    // served.
    view.update([&](Host& h, kit::Context<Host>&) {
        h.reader->run_script("m1", true, mail_web::set_body_script("m1", body.body, body.images_blocked, true, false));
    });
    ASSERT_TRUE(pump_until([&] { return proxy_server.request_count() > 0; }, std::chrono::seconds(20)));
    linger(std::chrono::milliseconds(1000));
    // Each recorded request has to be for m1.gif, so a single one for m0's image fails the test.
    for (const auto& r : proxy_server.requests()) {
        EXPECT_EQ(r.target, "http://hostile.invalid/m1.gif");
        EXPECT_TRUE(from_agent(r));
    }
}

// A frame's zoom and height, once its document is fitted: "zoom height" (zoom empty at 1).
std::string fitted_frame(std::string_view id) {
    // Answers an empty string until the frame's document is complete and the page has given the
    // frame a height. After that it is a text such as " 832" for an unzoomed mail, or "0.5 416"
    // for one at half size.
    return "(function(){var f=document.querySelector('article[data-id=\"" + std::string(id) +
           "\"] iframe');var d=f&&f.contentDocument;"
           "if(!d||!d.body||d.readyState!=='complete'||f.style.height==='')return '';"
           "return d.documentElement.style.zoom+' '+parseFloat(f.style.height);})()";
}

TEST_F(WebReaderInWebKit, AMailWiderThanItsFrameIsZoomedOutToHalfAtMost) {
    // Mails sized against their frame's viewport, 800 pixels high.
    auto sized = [](std::string id, std::string width) {
        return mail(std::move(id), "<div style=\"width:" + width + ";height:800px;background:#ccc\"></div>");
    };
    // A mail of 125vw fits at 100/125, or 0.8, and its margins take that a little lower, hence the
    // range from 0.7 to 0.8. One of 300vw would need a third, but zooming stops at 0.5, so it ends
    // like the one of 200vw.
    ASSERT_TRUE(
        show({sized("fits", "50vw"), sized("wider", "125vw"), sized("twice", "200vw"), sized("thrice", "300vw")}, {}));
    struct Case {
        std::string id;
        double min_zoom, max_zoom;
    };
    for (const Case& c :
         {Case{"fits", 1, 1}, Case{"wider", 0.7, 0.8}, Case{"twice", 0.5, 0.5}, Case{"thrice", 0.5, 0.5}}) {
        // A frame is fitted again as its document lays out: it is read until it holds the
        // whole mail, for a few seconds at most.
        const auto read_fit = [&] {
            std::istringstream fitted(evaluate_until_answered(fitted_frame(c.id)));
            std::string zoom_text;
            double height = 0;
            // At zoom 1 the text holds only the height. Reading a zoom first would take that
            // height for it, so the field is read only where one is expected.
            if (c.max_zoom < 1) fitted >> zoom_text;
            fitted >> height;
            // No zoom text stands for 1, also when the frame gave no answer. The height is then 0,
            // which sends the loop below round again.
            return std::pair{zoom_text.empty() ? 1 : std::stod(zoom_text), height};
        };
        auto [zoom, height] = read_fit();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Reaching the deadline is no failure in itself: the loop leaves the last reading, and the
        // checks below judge it.
        while (height < 800 * zoom && std::chrono::steady_clock::now() < deadline) {
            linger(std::chrono::milliseconds(100));
            std::tie(zoom, height) = read_fit();
        }
        EXPECT_GE(zoom, c.min_zoom) << c.id;
        EXPECT_LE(zoom, c.max_zoom) << c.id;
        // The frame holds the zoomed mail and its zoomed margins, no more.
        EXPECT_GE(height, 800 * zoom) << c.id;
        // At half size the limit is 832 * 0.5 + 1, or 417. The extra pixel allows for rounding of
        // the height.
        EXPECT_LE(height, (800 + 2 * 16) * zoom + 1) << c.id;
    }
}

// A remote image that is blocked, or fails once allowed, keeps the size its markup gives, by
// attributes or inline style, or else takes no space.
TEST_F(WebReaderInWebKit, AFailedImageKeepsTheSizeItsMarkupGivesOrTakesNone) {
    // The cases share one address, which the proxy answers with 404. What differs is the markup,
    // and whether the message is allowed to ask at all.
    auto image = [](std::string id, std::string attributes) {
        return mail(std::move(id), "<img src=\"http://hostile.invalid/gone.gif\" " + attributes + ">");
    };
    struct Case {
        std::string id, attributes, box;
    };
    const std::vector<Case> cases = {
        {"sized", "width=\"568\" height=\"120\" alt=\"Example Digest\"", "568x120"},
        {"styled", "style=\"width:200px;height:50px\"", "200x50"},
        {"bare", "", "0x0"},
        {"allowed", "width=\"568\" height=\"120\" alt=\"Example Digest\"", "568x120"},
    };
    std::vector<model::MailMessage> mails;
    for (const Case& c : cases) mails.push_back(image(c.id, c.attributes));
    // Only the message with the id "allowed" may load its image, so that one fails at the server
    // while the others are blocked before any request.
    ASSERT_TRUE(show(mails, {{"allowed"}, std::nullopt, true}));
    for (const Case& c : cases) {
        const std::string box = "(function(){var f=document.querySelector('article[data-id=\"" + c.id +
                                "\"] iframe');var d=f&&f.contentDocument;var i=d&&d.images[0];"
                                "if(!i||d.readyState!=='complete'||!i.complete)return '';"
                                "var r=i.getBoundingClientRect();return r.width+'x'+r.height;})()";
        // Read until the engine has given up on the image and the page has had its say.
        std::string measured;
        // The size can change while the engine and the page deal with the failure, so it is read
        // until it matches. On a timeout, measured keeps the last size for the message below.
        pump_until([&] { return (measured = evaluate(box)) == c.box; }, std::chrono::seconds(10));
        EXPECT_EQ(measured, c.box) << c.id;
    }
    // Shows that the allowed case really was a failed load. Had its image been blocked, the size
    // checks alone would pass just the same.
    EXPECT_TRUE(std::ranges::any_of(proxy_server.requests(), [](const test::RecordedRequest& r) {
        return r.target == "http://hostile.invalid/gone.gif" && from_agent(r);
    })) << "the allowed image was asked for";
}

// A closed message's body is not in the page: opened, it shows the body delivered meanwhile, or
// else the one the page asks of the program.
TEST_F(WebReaderInWebKit, AClosedMessageHasNoFrameDocumentUntilItIsOpenedWithItsLatestBody) {
    // Only m1 starts open, so one frame is expected, and m0 and m2 are left for the two ways a
    // closed message gets its body.
    ASSERT_TRUE(show({mail("m0", "<p>First</p>"), mail("m1", "<p>Second</p>"), mail("m2", "<p>Third</p>")}, {}, false,
                     std::unordered_set<std::string>{"m1"}));
    EXPECT_EQ(evaluate("String(document.querySelectorAll('iframe').length)"), "1");
    // An empty body counts as no answer yet, so this waits until the text has arrived in the
    // frame.
    const auto body_text_of = [&](const std::string& id) {
        return evaluate_until_answered("(function(){var f=document.querySelector('article[data-id=\"" + id +
                                       "\"] iframe');var d=f&&f.contentDocument;"
                                       "return d&&d.body?d.body.textContent:'';})()");
    };
    const auto bodies_asked = [&] {
        return std::ranges::count_if(
            events, [](const ReaderEvent& e) { return std::holds_alternative<ReaderEvent::Body>(e.kind); });
    };
    // The text differs from the "First" that the page was built with, so the frame shows which of
    // the two bodies it was given.
    web_reader::BodyHtml body = web_reader::message_body_html({}, mail("m0", "<p>Delivered later</p>"), false);
    view.update([&](Host& h, kit::Context<Host>&) {
        h.reader->run_script("m0", false,
                             mail_web::set_body_script("m0", body.body, body.images_blocked, false, false));
    });
    linger(std::chrono::milliseconds(300));
    // Delivering a body to a closed message must not open a frame for it.
    EXPECT_EQ(evaluate("String(document.querySelectorAll('iframe').length)"), "1");
    evaluate("document.querySelector('article[data-id=\"m0\"] header').click(), ''");
    EXPECT_EQ(body_text_of("m0"), "Delivered later");
    EXPECT_EQ(evaluate("String(document.querySelectorAll('iframe').length)"), "2");
    EXPECT_EQ(bodies_asked(), 0) << "the body delivered was at hand";

    // Nothing was delivered for m2, so opening it sends a Body event. The fixture's callback
    // answers through send_body with the text from shown_messages.
    evaluate("document.querySelector('article[data-id=\"m2\"] header').click(), ''");
    EXPECT_EQ(body_text_of("m2"), "Third");
    EXPECT_EQ(bodies_asked(), 1);
    EXPECT_EQ(evaluate("String(document.querySelectorAll('iframe').length)"), "3");
}

TEST_F(WebReaderInWebKit, KeysTypedInThePageReachTheProgram) {
    if (!test::x::available()) GTEST_SKIP() << "no xdotool";
    ASSERT_TRUE(show({mail("m0", "<p>Press a key</p>")}, {}));
    GtkWidget* web = widget("reader-web-view");
    ASSERT_TRUE(test::x::focus_window(web));
    // The window has the focus already; the click puts it inside the page, where the keys are to
    // be typed.
    ASSERT_TRUE(test::x::click(web, 1, 40, 40));
    ASSERT_TRUE(test::x::key("ctrl+Escape"));
    ASSERT_TRUE(test::x::key("shift+a"));
    ASSERT_TRUE(pump_until(
        [&] {
            // Key events come back from the page asynchronously, so both must have arrived before
            // they are read by index below.
            return std::ranges::count_if(events, [](const ReaderEvent& e) {
                       return std::holds_alternative<ReaderEvent::Key>(e.kind);
                   }) >= 2;
        },
        std::chrono::seconds(10)));
    std::vector<ReaderEvent::Key> keys;
    for (const auto& e : events)
        if (auto* k = std::get_if<ReaderEvent::Key>(&e.kind)) keys.push_back(*k);
    // The first flag stands for shift and the second for control. The key's name is in lower case,
    // also when shift is held, as the next line shows with "a".
    EXPECT_EQ(keys[0], (ReaderEvent::Key{"escape", false, true, false, false}));
    EXPECT_EQ(keys[1], (ReaderEvent::Key{"a", true, false, false, false}));
}

// A reply that joins the conversation shown goes into the page as it stands: the message the
// user opened with the pointer stays open, the page keeps the place the wheel scrolled it to,
// and the reply shows its body below the others.
TEST_F(WebReaderInWebKit, AJoinedReplyIsAddedToThePageAsItStandsLightAndDark) {
    if (!test::x::available()) GTEST_SKIP() << "no xdotool";
    std::string notes = "<p>Here are the notes from Tuesday.</p>";
    // Thirty paragraphs make the page taller than the 700 pixels of the window; otherwise the
    // wheel would have nothing to scroll.
    for (int i = 1; i <= 30; ++i) notes += "<p>Point " + std::to_string(i) + " of the plan.</p>";
    std::vector<model::MailMessage> mails = {mail("m0", "<p>Shall we meet?</p>"), mail("m1", notes)};
    mails[0].summary.from = {{.email = "ann@example.com", .name = "Ann Lee"}};
    mails[0].summary.preview = "Shall we meet?";
    mails[1].summary.from = {{.email = "bob@example.com", .name = "Bob"}};
    model::MailMessage reply = mail("m2", "<p>Thanks, <b>Tuesday</b> works for me.</p>");
    reply.summary.from = {{.email = "me@example.test", .name = "Me"}};
    const auto open_of = [&](const std::string& id) {
        return evaluate("String(document.querySelector('article[data-id=\"" + id + "\"]').classList.contains('open'))");
    };
    for (bool dark : {false, true}) {
        if (dark) kit::force_appearance(*app, kit::Appearance::dark);
        // m0 starts closed so that it can be opened with the pointer. Its state then exists only
        // in the page, and loading the page anew would lose it.
        ASSERT_TRUE(show(mails, {}, dark, std::unordered_set<std::string>{"m1"}));
        ASSERT_TRUE(frames(3));
        GtkWidget* web = widget("reader-web-view");
        ASSERT_TRUE(test::x::focus_window(web));
        ASSERT_TRUE(test::x::click(web, 1, 200, 22)) << "m0's header";
        ASSERT_TRUE(pump_until([&] { return open_of("m0") == "true"; }, std::chrono::seconds(10)));
        // Button 5 is a wheel step down in X.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(test::x::click(web, 5, 400, 400)) << "the wheel";
        // The wheel scrolls smoothly: its place is read once it stays.
        std::string scrolled, before;
        ASSERT_TRUE(pump_until(
            [&] {
                // The exchange moves the last reading to before and stores a new one. The wait
                // ends when two readings 200 milliseconds apart agree; ruling out "0" keeps a page
                // that has not begun to scroll from passing as settled.
                before = std::exchange(scrolled, evaluate("String(window.scrollY)"));
                linger(std::chrono::milliseconds(200));
                return scrolled == before && scrolled != "0";
            },
            std::chrono::seconds(10)));
        // Taken before the reply joins. Each page load has its own number in the address, so an
        // unchanged address shows that nothing was reloaded.
        const std::string page = page_uri();

        web_reader::ReaderContext context{
            mail_web::theme_css(mail_web::reader_palette(dark), dark), &i18n::english_texts, {}, false};
        view.update([&](Host& h, kit::Context<Host>&) {
            h.reader->add_article("m2", web_reader::joined_article(reply, {"m1", "m2"}, context, std::nullopt));
        });
        EXPECT_EQ(evaluate_until_answered("(function(){var f=document.querySelector('article[data-id=\"m2\"] iframe');"
                                          "var d=f&&f.contentDocument;return d&&d.body?d.body.textContent:'';})()"),
                  "Thanks, Tuesday works for me.");
        EXPECT_EQ(evaluate("Array.prototype.map.call(document.querySelectorAll('article'),"
                           "function(a){return a.getAttribute('data-id');}).join(' ')"),
                  "m0 m1 m2");
        EXPECT_EQ(open_of("m0"), "true") << "opened by the user, still open";
        // Must come before the scroll to the end below, which moves the page for the picture.
        EXPECT_EQ(evaluate("String(window.scrollY)"), scrolled) << "the page stays where it was scrolled to";
        EXPECT_EQ(page_uri(), page) << "no page was loaded";
        evaluate("window.scrollTo(0, document.body.scrollHeight), ''");
        linger(std::chrono::milliseconds(500));
        ASSERT_TRUE(frames(5));
        // The picture is not compared with anything; the test checks only that it was written.
        auto written =
            kit::save_png(*window, test::screenshot_path(dark ? "web-reader-joined-dark" : "web-reader-joined-light"));
        EXPECT_TRUE(written) << (dark ? "dark" : "light");
    }
    kit::force_appearance(*app, kit::Appearance::light);
}

TEST_F(WebReaderInWebKit, TheShownConversationPrintsIntoAPdf) {
    ASSERT_TRUE(show({mail("m0", "<h1>Printed plans</h1><p>Hello.</p>"), mail("m1", "<p>Thanks.</p>")}, {}));
    test::TempDir dir;
    // The outer optional tells whether printing has finished, the inner value whether it
    // succeeded.
    std::optional<std::expected<void, std::string>> done;
    reader().view()->print_to_pdf(dir / "conversation.pdf", [&](std::expected<void, std::string> r) { done = r; });
    ASSERT_TRUE(pump_until([&] { return done.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(*done) << done->error();
    // PDF files begin with these characters, so an empty file or one of another kind fails here.
    EXPECT_TRUE(test::read_all(dir / "conversation.pdf").starts_with("%PDF"));
}

// What the engine draws each card in: a plain-text body and our own Markdown follow the dark
// theme; HTML that sets its own colours keeps the light card it was written for.
TEST_F(WebReaderInWebKit, APlainTextCardFollowsTheDarkThemeAndColouredHtmlKeepsItsLightCard) {
    model::MailMessage plain = mail("plain", "");
    // The html is removed, not left empty, so that the message has only its text to show.
    plain.html.reset();
    plain.text = "Plain words, as typed.\n\n> and a quoted line";
    plain.summary.from = {{.email = "ann@example.com", .name = "Ann Lee"}};
    std::vector<model::MailMessage> mails = {
        plain, mail("markdown", compose::render_markdown("Some **bold** words\n\n> quoted\n\n- one\n- two").html),
        mail("coloured", "<div style=\"background:#fff7d6;color:#333;padding:8px\">A newsletter's own colours</div>")};
    struct Card {
        std::string frame, page, text;
    };
    // The strings are written as the engine reports computed colours: the frame element's
    // background, then the background and the text colour of the body inside it.
    const Card light_card{"rgb(255, 255, 255)", "rgb(255, 255, 255)", "rgb(17, 17, 17)"};
    const Card dark_card{"rgb(37, 37, 32)", "rgb(37, 37, 32)", "rgb(240, 240, 234)"};
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark) kit::force_appearance(*app, kit::Appearance::dark);
        ASSERT_TRUE(show(mails, {}, dark));
        for (const auto& [id, themed] : {std::pair{"plain", true}, {"markdown", true}, {"coloured", false}}) {
            // In the dark round "coloured" still expects the light card. Its text colour is the
            // body's rgb(17, 17, 17), not the #333 that the mail sets on its own div.
            const Card expected = dark && themed ? dark_card : light_card;
            // A frame's first document is the empty one it starts with, without the body's sheet.
            const std::string colours = evaluate_until_answered(
                std::string("(function(){var f=document.querySelector('article[data-id=\"") + id +
                "\"] iframe');var d=f&&f.contentDocument;"
                "if(!d||d.readyState!=='complete'||!d.body||!d.querySelector('style'))return '';"
                "var s=d.defaultView.getComputedStyle(d.body);"
                "return getComputedStyle(f).backgroundColor+'|'+s.backgroundColor+'|'+s.color;})()");
            EXPECT_EQ(colours, expected.frame + "|" + expected.page + "|" + expected.text) << id;
        }
        linger(std::chrono::milliseconds(800));
        ASSERT_TRUE(frames(5));
        EXPECT_TRUE(kit::save_png(
            *window, test::screenshot_path(dark ? "web-reader-kinds-dark.png" : "web-reader-kinds-light.png")));
    }
    kit::force_appearance(*app, kit::Appearance::light);
}

// In a reading column as narrow as the smallest window leaves it, a card keeps the sender's
// name and the date whole (the date goes under the name) and its files inside.
TEST_F(WebReaderInWebKit, ANarrowColumnKeepsTheSenderTheDateAndTheFilesWhole) {
    auto m = mail("m0", "<p>Hello</p>");
    m.summary.from = {{.email = "erin@example.com", .name = "Erin Example"}};
    model::Attachment file;
    // The name is long on purpose: at full length it would hardly fit the narrow card.
    file.blob_id = "b1", file.name = "quarterly-figures-for-the-board.csv", file.type = "text/csv", file.size = 8;
    m.attachments.push_back(file);
    ASSERT_TRUE(show({m}, {}));
    // Narrows the body to 258 pixels and measures in the same script, since reading a box makes
    // the engine lay the page out first. Text is cut when its content is wider than its box by
    // more than a pixel, and an element sticks out when it passes the card's inner edge by more
    // than half a pixel. The answer lists what went wrong, so a failure explains itself.
    const std::string probe =
        "(function(){document.body.style.width='258px';var a=document.querySelector('article');"
        "var cut=function(e){return e.scrollWidth>e.clientWidth+1;};"
        "var s=a.querySelector('.sender'),d=a.querySelector('.date'),f=a.querySelector('.file');"
        "if(!s||!d||!f)return 'not drawn';"
        "var end=a.getBoundingClientRect().right-parseFloat(getComputedStyle(a).paddingRight)+0.5;"
        "var out=[];if(cut(s))out.push('sender cut');if(cut(d))out.push('date cut');"
        "if(d.getBoundingClientRect().right>end)out.push('date past the card');"
        "if(f.getBoundingClientRect().right>end)out.push('file past the card');"
        "return out.length?out.join(', '):'whole';})()";
    EXPECT_EQ(evaluate_until_answered(probe), "whole");
    ASSERT_TRUE(frames(5));
    // The body still has the narrow width set by the probe, so the picture shows the layout that
    // was measured.
    EXPECT_TRUE(kit::save_png(*window, test::screenshot_path("web-reader-narrow")));
}

TEST_F(WebReaderInWebKit, AConversationLightAndDark) {
    const std::string body =
        "<h2 style='margin:0 0 8px'>Quarterly plans</h2><p>Hello team,</p><p>Here are the notes from Tuesday. "
        "The <b>budget</b> is agreed; the launch moves to <i>March</i>.</p><ul><li>Design review</li>"
        "<li>Beta feedback</li></ul><p>Regards,<br>Ann</p>";
    std::vector<model::MailMessage> mails = {mail("m0", body), mail("m1", "<p>Thanks, that works for me.</p>")};
    mails[0].summary.from = {{.email = "ann@example.com", .name = "Ann Lee"}};
    mails[0].summary.to = {{.email = "team@example.com", .name = "Team"}};
    mails[0].summary.preview = "Hello team, here are the notes";
    mails[1].summary.from = {{.email = "bob@example.com", .name = "Bob"}};
    mails[1].summary.preview = "Thanks, that works for me.";
    for (bool dark : {false, true}) {
        if (dark) kit::force_appearance(*app, kit::Appearance::dark);
        // Loads the page anew for each appearance, since the theme's colours are built into the
        // page by show.
        ASSERT_TRUE(show(mails, {}, dark));
        // Ready comes before the frames have settled at their final height, so the picture waits a
        // little longer.
        linger(std::chrono::milliseconds(800));
        ASSERT_TRUE(frames(5));
        auto written = kit::save_png(*window, test::screenshot_path(dark ? "web-reader-dark" : "web-reader-light"));
        EXPECT_TRUE(written) << (dark ? "dark" : "light");
    }
    // The second round leaves the program dark, so the light appearance is set again at the end.
    kit::force_appearance(*app, kit::Appearance::light);
}

}  // namespace
}  // namespace velmor::ui::workspace
