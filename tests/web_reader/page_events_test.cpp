// The links the reader hands to the system, and the unsubscribe page that goes the same road.
#include "web_reader/page_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::web_reader {
namespace {

using M = unsubscribe::UnsubscribeMethod;

// Neither of these two methods carries a page, so the test below expects false for both without
// the opener being called.
const M one_click{M::OneClick{"https://news.example.com/u?id=7"}};
const M mail{M::Mailto{"leave@news.example.com", "Stop", ""}};

TEST(OpenUnsubscribePage, OnlyPagesTheReaderWouldOpen) {
    std::vector<std::string> opened;
    auto open = [&](std::string_view url) {
        opened.emplace_back(url);
        return true;
    };
    // The address reaches the opener in its original spelling; the check ignores case but rewrites
    // nothing.
    EXPECT_TRUE(open_unsubscribe_page(M{M::Page{"HTTPS://News.Example.com/p"}}, open));
    EXPECT_FALSE(open_unsubscribe_page(M{M::Page{"https://"}}, open));
    EXPECT_FALSE(open_unsubscribe_page(M{M::Page{"javascript:alert(1)"}}, open));
    EXPECT_FALSE(open_unsubscribe_page(one_click, open));
    EXPECT_FALSE(open_unsubscribe_page(mail, open));
    EXPECT_FALSE(open_unsubscribe_page(M{}, open));
    // Exactly one entry proves that the refused methods never reached the opener, not merely that
    // they returned false.
    EXPECT_EQ(opened, std::vector<std::string>{"HTTPS://News.Example.com/p"});
    // Here the address is acceptable and the opener itself fails, so its result must be passed on.
    EXPECT_FALSE(
        open_unsubscribe_page(M{M::Page{"https://news.example.com/p"}}, [](std::string_view) { return false; }));
}

TEST(IsOpenableLink, WebAndMailLinksOnly) {
    // Case and surrounding spaces do not matter, and something must follow the scheme: "MAILTO:x"
    // passes while "mailto:" alone does not. What follows is not checked to be a real mail
    // address.
    for (const char* yes : {"https://a", " HTTPS://a.example/ ", "http://x", "mailto:a@b.example", "MAILTO:x"})
        EXPECT_TRUE(is_openable_link(yes)) << yes;
    for (const char* no : {"https://", "http://", "http:/", "mailto:", "javascript:alert(1)", "file:///etc/passwd",
                           "data:text/html,x", "/relative", "ftp://a.example/", ""})
        EXPECT_FALSE(is_openable_link(no)) << no;
}

TEST(ParsePageMessage, ReadsEachKindAndDropsAnythingMalformed) {
    using E = ReaderEvent;
    // An event of nullopt means the message is dropped.
    struct Case {
        std::string text;
        std::optional<ReaderEvent> event;
    };
    // Unknown fields are ignored, but a required field that is missing or of the wrong type drops
    // the message. Numbers must be written as integers, so 1.0 and 1e0 fail, and a page may go up
    // to 18446744073709551615, with one more refused. An opened address keeps its spaces. For keys
    // the first flag is shift, the second ctrl and the fourth meta; a modifier that is not a
    // boolean counts as not pressed. Named keys are matched in their exact spelling before being
    // put in lower case: "Tab" gives "tab", while "tab" is dropped.
    const std::vector<Case> cases = {
        {R"({"t":"open","url":"  HTTPS://X.example/ ","extra":1})", E{E::Open{"  HTTPS://X.example/ "}}},
        {R"({"t":"Open","url":"https://x.example/"})", std::nullopt},
        {R"({"t":"open","url":7})", std::nullopt},
        {R"({"t":"download","id":"m1","index":1})", E{E::Download{"m1", 1}}},
        {R"({"t":"download","id":"m1","index":"1"})", std::nullopt},
        {R"({"t":"download","id":"m1","index":1.0})", std::nullopt},
        {R"({"t":"download","id":"m1","index":1e0})", std::nullopt},
        {R"({"t":"download","index":1})", std::nullopt},
        {R"({"t":"images","id":"m2"})", E{E::Images{"m2"}}},
        {R"({"t":"body","id":"m3"})", E{E::Body{"m3"}}},
        {R"({"t":"body","id":3})", std::nullopt},
        {R"({"t":"image","url":"https://x/i.png?a#b"})", E{E::Image{"https://x/i.png?a#b"}}},
        {R"({"t":"focus"})", E{E::Focus{}}},
        {R"({"t":"ready","page":18446744073709551615})", E{E::Ready{18446744073709551615ull}}},
        {R"({"t":"ready","page":-3})", std::nullopt},
        {R"({"t":"ready","page":18446744073709551616})", std::nullopt},
        {R"({"t":"key","key":"Escape","ctrl":true})", E{E::Key{"escape", false, true, false, false}}},
        {R"({"t":"key","key":"A","shift":true,"meta":true})", E{E::Key{"a", true, false, false, true}}},
        {R"({"t":"key","key":"F12","ctrl":"yes"})", E{E::Key{"f12", false, false, false, false}}},
        {R"({"t":"key","key":"F+5"})", E{E::Key{"f+5", false, false, false, false}}},
        {R"({"t":"key","key":"É"})", E{E::Key{"é", false, false, false, false}}},
        {R"({"t":"key","key":"F256"})", std::nullopt},
        {R"({"t":"key","key":"ArrowDown"})", std::nullopt},
        {R"({"t":"key","key":"Shift"})", std::nullopt},
        {R"({"t":"key","key":"tab"})", std::nullopt},
        {R"({"t":"key","key":""})", std::nullopt},
        {R"({"t":"key","key":"Tab"})", E{E::Key{"tab", false, false, false, false}}},
        {"not json", std::nullopt},
        {R"(["t","open"])", std::nullopt},
        {R"({"url":"https://x/"})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_page_message(c.text), c.event) << c.text;
}

// The cut is at whichever mark comes first. In "i.png#f?a" the question mark belongs to the
// fragment, so looking for "?" first would leave "#f" in the result.
TEST(LoggableUrl, StopsBeforeTheQueryOrTheFragment) {
    EXPECT_EQ(loggable_url("https://x/i.png?a=1#f"), "https://x/i.png");
    EXPECT_EQ(loggable_url("https://x/i.png#f?a"), "https://x/i.png");
    EXPECT_EQ(loggable_url("https://x/i.png"), "https://x/i.png");
}

}  // namespace
}  // namespace velmor::web_reader
