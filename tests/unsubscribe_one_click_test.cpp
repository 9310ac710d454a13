// The one-click request against a loopback https endpoint that a test resolver gives the
// newsletter's name.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "platform/address.h"
#include "support/https_server.h"
#include "unsubscribe.h"

namespace velmor::unsubscribe {
namespace {

const std::string host = "news.example.com";

// Names other than host fail to resolve, so a request to a wrong name cannot leave the machine.
// The port argument is ignored; settings() sets the port to connect to.
address::Resolver loopback_resolver() {
    return [](const std::string& name, std::uint16_t) -> std::expected<std::vector<address::IpAddress>, std::string> {
        if (name != host) return std::unexpected(std::string("unknown name"));
        return std::vector{address::IpAddress::v4(127, 0, 0, 1)};
    };
}

bool any_address(const address::IpAddress&) { return true; }

// A port on which nothing listens.
std::uint16_t closed_port() {
    // Port 0 in the zeroed address lets the kernel pick a free port on bind; getsockname then
    // reads which one it was, and closing the socket leaves nobody behind it, so a connection is
    // refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The handler waits on members of this class, so they are declared before server and outlive it.
// The destructor calls release() before the members go, which lets a request still held at /stall
// finish before the server is torn down.
class OneClick : public ::testing::Test {
protected:
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;

    // "/status/N" answers N; "/stall" answers only once released.
    test::HttpsServer server{host, [this](const test::RecordedRequest& request) {
                                 if (request.path == "/stall") {
                                     std::unique_lock lock(mutex);
                                     // The predicate makes the order irrelevant: if release() came
                                     // first, the wait ends at once.
                                     released_cv.wait(lock, [&] { return released; });
                                     return test::HttpsServer::Reply{200, "late"};
                                 }
                                 // For "/status/204" the last slash is at index 7, so the text
                                 // from index 8 on, 204, becomes the status.
                                 const int status = std::stoi(request.path.substr(request.path.rfind('/') + 1));
                                 test::HttpsServer::Reply reply{status, "answer"};
                                 // Following this would end in a 500 and one more recorded
                                 // request, which the redirect test would notice.
                                 if (status == 302) reply.headers = {{"Location", "https://" + host + "/status/500"}};
                                 return reply;
                             }};

    // Starts from the settings the product code builds and changes only the trusted certificate
    // and the port, so a link without a port reaches the test server instead of 443.
    http::AgentSettings settings(address::AddressPolicy allowed = any_address) {
        auto out = one_click_agent_settings({loopback_resolver(), std::move(allowed)}, std::nullopt);
        out.ca_pem = server.certificate_pem();
        out.connect_port = server.port();
        return out;
    }

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        released_cv.notify_all();
    }
    ~OneClick() override { release(); }
};

TEST_F(OneClick, PostsTheOneClickBodyAndNothingOfTheMailbox) {
    EXPECT_EQ(one_click_unsubscribe("https://" + host + "/status/204?list=7&user=x", settings()),
              OneClickOutcome::accepted());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests.front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/status/204");
    EXPECT_EQ(sent.body, "List-Unsubscribe=One-Click");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.header("User-Agent"), "velmor-mail-unsubscribe/1");
    EXPECT_EQ(sent.header("Host"), host);
    std::set<std::string> names;
    for (const auto& [name, value] : sent.headers)
        if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) names.insert(name);
    // The exact set matters: a further header, such as a cookie or a referrer, makes the
    // comparison fail.
    EXPECT_EQ(names, (std::set<std::string>{"Accept", "Content-Length", "Content-Type", "Host", "User-Agent"}));
}

TEST_F(OneClick, AnswersFrom200To399AreAcceptedAndRedirectsNotFollowed) {
    struct Case {
        int status;
        OneClickOutcome expected;
    } cases[] = {
        {200, OneClickOutcome::accepted()},   {204, OneClickOutcome::accepted()},
        {302, OneClickOutcome::accepted()},   {399, OneClickOutcome::accepted()},
        {400, OneClickOutcome::refused(400)}, {404, OneClickOutcome::refused(404)},
        {500, OneClickOutcome::refused(500)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(one_click_unsubscribe("https://" + host + "/status/" + std::to_string(c.status), settings()),
                  c.expected)
            << c.status;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(cases)) << "the 302 to /status/500 was not followed";
}

TEST_F(OneClick, NoAnswerWithinTheLimitOrNoServerIsNotReached) {
    {
        http::ShortenTimeOuts quick(100);  // the 10 s limit becomes 100 ms
        EXPECT_EQ(one_click_unsubscribe("https://" + host + "/stall", settings()), OneClickOutcome::not_reached());
    }
    // Lets the stalled handler return, so it does not hold on to the server during the next
    // request.
    release();
    auto closed = settings();
    // The link is good and the address allowed, so the refused connection alone gives this
    // outcome.
    closed.connect_port = closed_port();
    EXPECT_EQ(one_click_unsubscribe("https://" + host + "/status/200", closed), OneClickOutcome::not_reached());
}

TEST_F(OneClick, UnsafeLinksAndPrivateAddressesGetNoRequest) {
    for (const std::string& url : std::vector<std::string>{
             "https://" + host + ":8443/status/200", "https://user@" + host + "/status/200",
             "http://" + host + "/status/200", "https://127.0.0.1/status/200", "https://news.example.local/status/200"})
        EXPECT_EQ(one_click_unsubscribe(url, settings()), OneClickOutcome::not_reached()) << url;
    // The name resolves to 127.0.0.1, which the public-address rule refuses.
    EXPECT_EQ(one_click_unsubscribe("https://" + host + "/status/200", settings(address::is_public_address)),
              OneClickOutcome::not_reached());
    // not_reached is also the outcome of a failed connection, so only the empty list shows that
    // these were turned down before a request arrived.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(OneClick, TheProductionGuardRefusesTheLoopbackAddress) {
    auto production = one_click_agent_settings(address::public_only_guard(), std::nullopt);
    production.ca_pem = server.certificate_pem();
    // The port is one where a server listens, and the agent is called directly without the link
    // check of one_click_unsubscribe, so the address guard is what stops the connection.
    production.connect_port = server.port();
    http::Request request;
    request.method = "POST";
    request.body = std::string(one_click_body);
    for (const char* url : {"https://localhost/status/200", "https://127.0.0.1/status/200"}) {
        request.url = url;
        auto answer = http::Agent(production).send(request);
        ASSERT_FALSE(answer) << url;
        EXPECT_EQ(answer.error().kind, http::ErrorKind::Connect) << url;
        EXPECT_FALSE(answer.error().sent);
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace velmor::unsubscribe
