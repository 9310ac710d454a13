// The web-view element in WebKitGTK: pages come from the view's own scheme, reach the program
// through messages, and load nothing the view's policy or content filter refuses.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dirs.h"
#include "proxy.h"
#include "support/environment.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/ui/mounted_view.h"
#include "support/ui/screenshots.h"
#include "support/ui/x_events.h"
#include "ui/kit/web_view.h"

namespace velmor::ui::kit {
namespace {

using ::velmor::test::pump_until;

// Drives the real web view in a window and judges it by what comes back: messages posted by page
// scripts, the callbacks' records, requests reaching a local HTTP server, and the state of the GTK
// widgets. A test builds its settings from a table of pages, adjusts them, and hands them to
// show(), which creates the view and mounts it in the host. Loading is asynchronous, so tests wait
// for a message or a condition before they check anything. The callbacks share one record with the
// fixture. Two tests depend on the web engine not having been started yet and skip themselves
// otherwise.
constexpr const char* scheme = "velmor-test";

// Draws the view under the id "page" at 640 by 400, or a placeholder while there is none. Tests
// change the two flags through view.update to alter the tree or the sensitivity around the same
// view.
struct Host {
    explicit Host(Context<Host>&) {}
    Element render(Window&, Context<Host>&) {
        Element page = web ? web_view(web).id("page").w_px(640).h_px(400).disabled(disabled) : div().id("none");
        // A wrapped page is a different tree around the same view.
        if (wrapped) return div().flex_col().child(div().id("wrapper").flex_col().child(std::move(page)));
        return div().flex_col().child(std::move(page));
    }
    std::shared_ptr<WebView> web;
    bool wrapped = false;
    bool disabled = false;
};

// What the view's callbacks saw.
struct Seen {
    std::vector<std::string> messages;
    std::vector<std::string> refused;
    std::vector<std::string> windows;
    std::size_t requests = 0;
    bool has(const std::string& message) const { return std::ranges::find(messages, message) != messages.end(); }
};

WebAnswer html(std::string body) {
    return WebAnswer{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

// Owns the mounted host, the callback record and the threads a test starts. A test fills settings
// with settings_for, may replace single callbacks, then calls show() and waits with message().
class WebViewInWebKit : public ::velmor::test::MountedView<Host> {
protected:
    void SetUp() override {
        if (!mount([](Context<Host>& cx) { return Host(cx); })) GTEST_SKIP() << "no display";
    }
    void TearDown() override {
        // Threads are joined before the base class takes the window down; a std::thread destroyed
        // while still joinable would end the process.
        for (auto& t : workers) t.join();
        MountedView::TearDown();
    }

    // Settings whose scheme serves `pages` by path, and whose callbacks fill `seen`.
    WebViewSettings settings_for(std::map<std::string, std::string> pages) {
        WebViewSettings s;
        s.scheme = scheme;
        s.on_request = [this, pages = std::move(pages)](const WebRequest& request, WebResponder responder) {
            ++seen->requests;
            const std::string path = request.uri.substr(request.uri.find('/', std::string(scheme).size() + 3));
            auto it = pages.find(path);
            // A path missing from the table gets a 404 with no body, so a request is answered
            // either way.
            responder(it != pages.end() ? html(it->second) : WebAnswer{404, {}, {}});
        };
        // The callbacks hold their own shared_ptr to the record, so it lives as long as they do.
        s.on_message = [seen = seen](std::string_view m) { seen->messages.emplace_back(m); };
        // Allows the test scheme and about: addresses and records whatever else it turns down. A
        // test that installs its own handler loses this record.
        s.on_navigation = [seen = seen](std::string_view url) {
            const bool ours = url.starts_with("velmor-test:") || url.starts_with("about:");
            if (!ours) seen->refused.emplace_back(url);
            return ours;
        };
        s.on_new_window = [seen = seen](std::string_view url) { seen->windows.emplace_back(url); };
        return s;
    }

    // Marks the engine as made before creating the view, so later tests in the process see it even
    // if creation fails. The notify makes the host render again, and that render mounts the view.
    void show(WebViewSettings settings) {
        engine_made = true;
        auto made = WebView::create(*window, std::move(settings));
        ASSERT_TRUE(made) << made.error();
        view.update([&](Host& h, Context<Host>& cx) {
            h.web = *made;
            cx.notify();
        });
    }
    WebView& web() { return *view.read().web; }
    // Searches the whole record, so a message that arrived before the call counts as well. Gives
    // up after 20 seconds and returns false.
    bool message(const std::string& m) {
        return pump_until([&] { return seen->has(m); }, std::chrono::seconds(20));
    }
    std::string page_url(const std::string& path) { return std::string(scheme) + "://host" + path; }

    // The process's web engine takes the proxy choice when the first view is made.
    static inline bool engine_made = false;
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    std::vector<std::thread> workers;
};

// Moves the view's element into a different tree and checks that the native widget was carried
// over, not rebuilt: same pointer, new parent, no second request, and a script that still finds
// the page's content.
TEST_F(WebViewInWebKit, APageOfTheSchemePostsAMessageAndTheViewSurvivesARebuild) {
    auto s = settings_for(
        {{"/a", "<p style='font:20px sans-serif;color:#345'>a</p><script>window.ipc.postMessage('hello')</script>"}});
    s.background = Color::hex(0xf3f0e8);
    s.start_address = page_url("/a");
    show(std::move(s));
    ASSERT_TRUE(message("hello"));
    ASSERT_TRUE(frames(5));
    EXPECT_TRUE(::velmor::test::save_themed_screenshots(*app, *window, "web-view"));
    // Kept as an identity to compare with after the rebuild.
    GtkWidget* before = widget("page");
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(WEBKIT_IS_WEB_VIEW(before));

    view.update([](Host& h, Context<Host>& cx) {
        h.wrapped = true;
        cx.notify();
    });
    ASSERT_TRUE(frames());
    EXPECT_EQ(widget("page"), before);
    EXPECT_EQ(gtk_widget_get_parent(before), widget("wrapper"));
    // The page was not loaded again, and still runs what the view sends it.
    EXPECT_EQ(seen->requests, 1u);
    // The paragraph holds "a", so a page that is still alive answers "still a"; a blank or
    // reloading one could not.
    web().run_script("window.ipc.postMessage('still ' + document.querySelector('p').textContent)");
    EXPECT_TRUE(message("still a"));
}

TEST_F(WebViewInWebKit, TheWebProcessGoesThroughTheProgramsProxy) {
    if (engine_made) GTEST_SKIP() << "a web view was made before in this process (run the test on its own)";
    ::velmor::test::TempDir dir;
    dirs::Override folders(dir / "config", dir / "cache");
    ::velmor::test::HttpServer proxy_server;
    proxy_server.otherwise([](const auto&) { return ::velmor::test::Answer::text(200, "proxied"); });
    ::velmor::test::ScopedEnvironment env({{"ALL_PROXY", std::nullopt},
                                           {"all_proxy", std::nullopt},
                                           {"HTTPS_PROXY", std::nullopt},
                                           {"https_proxy", std::nullopt},
                                           {"HTTP_PROXY", proxy_server.url("")},
                                           {"http_proxy", std::nullopt}});
    // The desktop's setting says to connect directly, so a request that shows up at the proxy
    // server got there through HTTP_PROXY.
    proxy::testing::Override desktop([](std::string_view) { return std::vector<std::string>{"direct://"}; });
    auto s = settings_for({});
    // The handler from settings_for would refuse an http address, and the load would end before
    // any proxy was involved.
    s.on_navigation = [](std::string_view) { return true; };
    s.start_address = "http://mail.example.test/outside";
    show(std::move(s));
    ASSERT_TRUE(pump_until([&] { return proxy_server.request_count() > 0; }, std::chrono::seconds(20)));
    // A client talking to a proxy puts the whole address in the request line. A direct request
    // would carry just "/outside", so the full target proves the proxy was used as one.
    EXPECT_EQ(proxy_server.requests().front().target, "http://mail.example.test/outside");
}

// The web processes below this one: WebKitGTK's, in its sandbox or not.
std::set<int> web_processes() {
    // Reads a process's parent from its stat file. If the process has ended and the file cannot be
    // read, the result is 0, which stops the walk further down.
    auto parent_of = [](int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself contain spaces or a closing
        // parenthesis, so fields are counted from the last one. For "812 (a b) S 640 1" the rest
        // is " S 640 1", giving state S and parent 640.
        const auto end = line.rfind(')');
        int parent = 0;
        char state = 0;
        if (end != std::string::npos) std::istringstream(line.substr(end + 1)) >> state >> parent;
        return parent;
    };
    std::set<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // /proc also holds entries that are not processes; a name made of digits is a process id,
        // which stoi below relies on.
        if (!std::ranges::all_of(name, ::isdigit)) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        // Linux keeps 15 characters of a command name, so WebKitWebProcess, which has 16, appears
        // without its last letter.
        if (!command.starts_with("WebKitWebProces")) continue;
        const int pid = std::stoi(name);
        // Climbs the whole chain of parents, since a sandbox can put helper processes between the
        // web process and this one. It stops at process 1, at the 0 of an unreadable parent, or
        // once the id has been recorded. Web processes of other programs never reach this process
        // and are left out.
        for (int up = parent_of(pid); up > 1 && !found.contains(pid); up = parent_of(up))
            if (up == ::getpid()) found.insert(pid);
    }
    return found;
}

TEST_F(WebViewInWebKit, TheFirstViewLoadsInTheWebProcessStartedAhead) {
    if (engine_made) GTEST_SKIP() << "a web view was made before in this process (run the test on its own)";
    // The engine is started here without show(), so the flag that other tests look at has to be
    // set by hand.
    engine_made = true;
    start_web_engine_when_idle(*window);
    // The loop has not run since the call above, so an idle start cannot have happened yet.
    EXPECT_TRUE(web_processes().empty()) << "the engine waits for the loop to be idle";
    ASSERT_TRUE(pump_until([] { return !web_processes().empty(); }, std::chrono::seconds(20)));
    const std::set<int> started = web_processes();
    auto s = settings_for({{"/a", "<script>window.ipc.postMessage('hello ' + location.href)</script>"}});
    s.start_address = page_url("/a");
    show(std::move(s));
    ASSERT_TRUE(message("hello " + page_url("/a")));
    // Comparing the sets of process ids shows that the page loaded in the process already running:
    // a second one, or a replacement, would make them differ.
    EXPECT_EQ(web_processes(), started);
}

// A disabled view keeps its page and its size but takes no click and no focus until enabled.
TEST_F(WebViewInWebKit, ADisabledViewTakesNoClickUntilEnabled) {
    if (!::velmor::test::x::available()) GTEST_SKIP() << "no xdotool";
    // The body fills the viewport, so a click on the widget lands on it and the mousedown listener
    // reports "down". "ready" is posted after the listener has been added.
    auto s = settings_for({{"/a",
                            "<body style='height:100vh;margin:0'><script>"
                            "addEventListener('mousedown', () => window.ipc.postMessage('down'));"
                            "window.ipc.postMessage('ready')</script></body>"}});
    s.start_address = page_url("/a");
    // Set before the view exists and without a notify: the one in show() renders the flag and the
    // view together, so the view is disabled from its first frame.
    view.update([](Host& h, Context<Host>&) { h.disabled = true; });
    show(std::move(s));
    ASSERT_TRUE(message("ready"));
    ASSERT_TRUE(frames(5));
    GtkWidget* page = widget("page");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(page));
    EXPECT_EQ(gtk_widget_get_width(page), 640);
    ASSERT_TRUE(::velmor::test::x::click(page));
    // The condition never holds, so this runs the loop for the full half second. A click that
    // wrongly got through has that time to be reported before its absence is checked.
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(seen->has("down"));

    view.update([](Host& h, Context<Host>& cx) {
        h.disabled = false;
        cx.notify();
    });
    // Sensitivity changes when the host is rendered again, so a frame has to pass before it is
    // checked and the second click is sent.
    ASSERT_TRUE(frames());
    EXPECT_TRUE(gtk_widget_get_sensitive(page));
    ASSERT_TRUE(::velmor::test::x::click(page));
    EXPECT_TRUE(message("down"));
}

TEST_F(WebViewInWebKit, AResponderAnsweredFromAWorkerLaterCompletesTheRequest) {
    auto s = settings_for({});
    // Replaces the table of pages. The responder moves into the thread and outlives this callback;
    // left behind here, it would be dropped on return and answer 503.
    s.on_request = [this](const WebRequest&, WebResponder responder) {
        workers.emplace_back([r = std::move(responder)]() mutable {
            // The delay lets the callback return well before the answer arrives from the other
            // thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            r(html("<script>window.ipc.postMessage('late')</script>"));
        });
    };
    s.start_address = page_url("/slow");
    show(std::move(s));
    EXPECT_TRUE(message("late"));
}

TEST_F(WebViewInWebKit, ARefusedNavigationKeepsThePageAndReachesNoServer) {
    ::velmor::test::HttpServer server;
    server.otherwise([](const auto&) { return ::velmor::test::Answer::text(200, "away"); });
    const std::string away = server.url("/away");
    // The page tries to leave for the server at once, then reports its own address after 500 ms. A
    // navigation that succeeded would replace the page and its timer, and "stayed" would not
    // arrive.
    auto s =
        settings_for({{"/a",
                       "<p id=p>here</p><script>"
                       "location.href='" +
                           away +
                           "';"
                           "setTimeout(function(){window.ipc.postMessage('stayed ' + location.href)}, 500)</script>"}});
    s.start_address = page_url("/a");
    show(std::move(s));
    ASSERT_TRUE(message("stayed " + page_url("/a")));
    // One entry means that the policy was asked about the address a single time and turned it
    // down.
    EXPECT_EQ(seen->refused, std::vector<std::string>{away});
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(WebViewInWebKit, TheContentFilterLetsOnlyTheSchemeAndDataThrough) {
    ::velmor::test::HttpServer server;
    server.otherwise([](const auto&) { return ::velmor::test::Answer::text(200, "x"); });
    // A one-pixel GIF.
    const std::string pixel = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
    // Three loads aim at the server: a style sheet, an image and a fetch. The inline pixel is the
    // counterpart that has to succeed, so a filter that blocked everything would fail the test as
    // well.
    auto s = settings_for({{"/a", "<link rel=stylesheet href='" + server.url("/s.css") +
                                      "'>"
                                      "<img src='" +
                                      server.url("/i.png") +
                                      "'>"
                                      "<img src='" +
                                      pixel +
                                      "' onload=\"window.ipc.postMessage('data image')\">"
                                      "<script>fetch('" +
                                      server.url("/f") +
                                      "').then("
                                      "function(){window.ipc.postMessage('fetched')},"
                                      "function(){window.ipc.postMessage('fetch refused')})</script>"}});
    // Navigation is allowed throughout, so what is refused here is refused by the filter and not
    // by the policy.
    s.on_navigation = [](std::string_view) { return true; };
    s.content_filter = ContentFilter{{{scheme, {}}, {"data", {}}}};
    s.start_address = page_url("/a");
    show(std::move(s));
    // The fetch reports either outcome, so a filter that let it through would post "fetched" and
    // this wait would run out.
    ASSERT_TRUE(message("fetch refused"));
    ASSERT_TRUE(message("data image"));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(WebViewInWebKit, ABlankTargetLinkOpensNoWindow) {
    if (!::velmor::test::x::available()) GTEST_SKIP() << "no xdotool";
    const std::string other = page_url("/other");
    // The link covers the whole viewport, so a click on the widget hits it without any need to
    // know its position.
    auto s = settings_for({{"/a",
                            "<style>a{display:block;position:fixed;inset:0}</style>"
                            "<a target=_blank href='" +
                                other +
                                "'>open</a>"
                                "<script>window.ipc.postMessage('shown')</script>"}});
    s.start_address = page_url("/a");
    show(std::move(s));
    ASSERT_TRUE(message("shown"));
    ASSERT_TRUE(frames());
    ASSERT_TRUE(::velmor::test::x::click(widget("page")));
    ASSERT_TRUE(pump_until([&] { return !seen->windows.empty(); }));
    EXPECT_EQ(seen->windows, std::vector<std::string>{other});
    ASSERT_TRUE(frames());
    // The program's toplevels should still be the main window alone. The list belongs to the
    // caller but the windows in it do not, so just the list is freed.
    GList* toplevels = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(toplevels), 1u);
    g_list_free(toplevels);
    // The single request is the page itself: the link's address was reported to the callback but
    // not loaded in this view either.
    EXPECT_EQ(seen->requests, 1u);
}

TEST_F(WebViewInWebKit, ADownloadTheViewRefusesWritesNothing) {
    ::velmor::test::TempDir dir;
    ::velmor::test::ScopedEnvironment env({{"XDG_DOWNLOAD_DIR", dir.path().string()}});
    ::velmor::test::HttpServer server;
    // WebKit does not display this content type, so the response becomes a download instead of a
    // page.
    server.otherwise([](const auto&) {
        auto a = ::velmor::test::Answer::text(200, "bytes");
        a.content_type = "application/octet-stream";
        return a;
    });
    std::vector<std::string> offers;
    auto s = settings_for({{"/a", "<script>location.href='" + server.url("/file") + "'</script>"}});
    // The address has to pass the policy first, or the download callback would not be reached.
    s.on_navigation = [](std::string_view) { return true; };
    // Returning no path refuses the download. The offer is noted before that, so the test can tell
    // a refusal from an offer that never came.
    s.on_download = [&](const DownloadOffer& offer) -> std::optional<std::filesystem::path> {
        offers.push_back(offer.url);
        return std::nullopt;
    };
    s.start_address = page_url("/a");
    show(std::move(s));
    ASSERT_TRUE(pump_until([&] { return !offers.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(offers, std::vector<std::string>{server.url("/file")});
    ASSERT_TRUE(frames());
    // The temporary directory was named as the download folder, so a file saved there by default
    // would show up here.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(WebViewInWebKit, PrintingToPdfWritesAFile) {
    auto s = settings_for({{"/a", "<h1>Printed</h1><script>window.ipc.postMessage('shown')</script>"}});
    s.start_address = page_url("/a");
    show(std::move(s));
    ASSERT_TRUE(message("shown"));
    ::velmor::test::TempDir dir;
    // Tells three states apart: empty while printing runs, a value on success, and an error text
    // on failure. The callback writes to it by reference, so it has to stay in scope until the
    // wait below is over.
    std::optional<std::expected<void, std::string>> done;
    web().print_to_pdf(dir / "page.pdf", [&](std::expected<void, std::string> r) { done = r; });
    ASSERT_TRUE(pump_until([&] { return done.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(*done) << done->error();
    // A PDF file begins with these characters, so this rules out an empty file or one of another
    // kind.
    EXPECT_TRUE(::velmor::test::read_all(dir / "page.pdf").starts_with("%PDF"));
}

}  // namespace
}  // namespace velmor::ui::kit
