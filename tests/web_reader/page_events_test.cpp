// The links the reader hands to the system, and the unsubscribe page that goes the same road.
#include "web_reader/page_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::web_reader {
namespace {

using M = unsubscribe::UnsubscribeMethod;

const M one_click{M::OneClick{"https://news.example.com/u?id=7"}};
const M mail{M::Mailto{"leave@news.example.com", "Stop", ""}};

TEST(OpenUnsubscribePage, OnlyPagesTheReaderWouldOpen) {
    std::vector<std::string> opened;
    auto open = [&](std::string_view url) {
        opened.emplace_back(url);
        return true;
    };
    EXPECT_TRUE(open_unsubscribe_page(M{M::Page{"HTTPS://News.Example.com/p"}}, open));
    EXPECT_FALSE(open_unsubscribe_page(M{M::Page{"https://"}}, open));
    EXPECT_FALSE(open_unsubscribe_page(M{M::Page{"javascript:alert(1)"}}, open));
    EXPECT_FALSE(open_unsubscribe_page(one_click, open));
    EXPECT_FALSE(open_unsubscribe_page(mail, open));
    EXPECT_FALSE(open_unsubscribe_page(M{}, open));
    EXPECT_EQ(opened, std::vector<std::string>{"HTTPS://News.Example.com/p"});
    EXPECT_FALSE(
        open_unsubscribe_page(M{M::Page{"https://news.example.com/p"}}, [](std::string_view) { return false; }));
}

TEST(IsOpenableLink, WebAndMailLinksOnly) {
    for (const char* yes : {"https://a", " HTTPS://a.example/ ", "http://x", "mailto:a@b.example", "MAILTO:x"})
        EXPECT_TRUE(is_openable_link(yes)) << yes;
    for (const char* no : {"https://", "http://", "http:/", "mailto:", "javascript:alert(1)", "file:///etc/passwd",
                           "data:text/html,x", "/relative", "ftp://a.example/", ""})
        EXPECT_FALSE(is_openable_link(no)) << no;
}

}  // namespace
}  // namespace velmor::web_reader
