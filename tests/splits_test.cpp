/*
 * Pins down the keys, the filters and the parsing of mail splits. Filters are compared as
 * serialised JSON, so member order and nesting count as much as content. The texts expected for
 * the built-in splits are put together from two shared fragments, one for automated senders and
 * one for list headers, which shows how those splits divide the mail between them.
 */
#include <gtest/gtest.h>

#include "platform/json.h"
#include "splits.h"

namespace velmor::splits {
namespace {
namespace bj = boost::json;

const std::string automated =
    R"({"operator":"OR","conditions":[{"from":"noreply"},{"from":"no-reply"},{"from":"donotreply"},)"
    R"({"from":"do-not-reply"},{"from":"notifications"},{"from":"notification"},{"from":"notify"},)"
    R"({"from":"alerts"},{"from":"alert"},{"from":"mailer-daemon"},{"from":"postmaster"},{"from":"bounces"}]})";
const std::string lists = R"({"operator":"OR","conditions":[{"header":["List-Id"]},{"header":["List-Unsubscribe"]}]})";

// The word for a split without a filter can't be mistaken for an empty filter, which is written as
// {}.
std::string filter_text(const Split& split) {
    auto filter = split.filter();
    return filter ? json::write(*filter) : "none";
}

TEST(Splits, KeysAndFilters) {
    EXPECT_EQ(Split::all().key(), "all");
    EXPECT_EQ(Split::primary().key(), "primary");
    EXPECT_EQ(Split::newsletters().key(), "newsletters");
    EXPECT_EQ(Split::notifications().key(), "notifications");
    EXPECT_EQ(Split::custom("abc", "Work", {}).key(), "c_abc");
    // The prefix stays even before an empty id.
    EXPECT_EQ(Split::custom("", "Work", {}).key(), "c_");

    EXPECT_EQ(filter_text(Split::all()), "none");
    EXPECT_EQ(filter_text(Split::notifications()), automated);
    EXPECT_EQ(filter_text(Split::primary()), R"({"operator":"NOT","conditions":[)" + lists + "," + automated + "]}");
    // A message with a List-Id header from a noreply sender fails the inner NOT, so it counts as a
    // notification and not as a newsletter.
    EXPECT_EQ(filter_text(Split::newsletters()), R"({"operator":"AND","conditions":[)" + lists +
                                                     R"(,{"operator":"NOT","conditions":[)" + automated + "]}]}");
}

TEST(Splits, CustomFilterIsAFreshCopyEachTime) {
    bj::object filter;
    filter["inMailbox"] = "m1";
    Split split = Split::custom("id", "Work", filter);
    auto first = split.filter();
    auto second = split.filter();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    (*first)["inMailbox"] = "changed";
    // The write to the first copy must not reach the filter that the split keeps.
    EXPECT_EQ(json::write(*split.filter()), R"({"inMailbox":"m1"})");
    EXPECT_EQ(*Split::primary().filter(), *Split::primary().filter());
}

TEST(Splits, ReadSplitTakesWellFormedElementsOnly) {
    // The parse result is dereferenced unchecked, so each text has to be valid JSON; what varies
    // is its shape.
    auto read = [](std::string_view text) { return read_split(*json::parse(text)); };
    auto work = read(R"({"id": "s1", "name": "  Work \u3000", "filter": {}, "colour": 3})");
    ASSERT_TRUE(work);
    EXPECT_EQ(work->kind(), Split::Kind::Custom);
    EXPECT_EQ(work->id(), "s1");
    EXPECT_EQ(work->name(), "Work");
    EXPECT_EQ(filter_text(*work), "{}");

    // The id is kept byte for byte, while a name of blanks is trimmed to nothing and still
    // accepted.
    auto kept = read(R"({"id": "a/b ~", "name": " ", "filter": {"operator": "OR", "conditions": []}})");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id(), "a/b ~");
    EXPECT_EQ(kept->name(), "");
    EXPECT_EQ(filter_text(*kept), R"({"operator":"OR","conditions":[]})");

    // Wrong types, absent members and elements that are no object must all be turned down.
    for (std::string_view bad : {R"({"id": "s", "name": "n", "filter": []})", R"({"id": 7, "name": "n", "filter": {}})",
                                 R"({"name": "n", "filter": {}})", R"({"id": "s", "filter": {}})",
                                 R"({"id": "s", "name": null, "filter": {}})", R"({"id": "s", "name": "n"})",
                                 R"(["s", "n", {}])", R"("split")", "null"}) {
        EXPECT_FALSE(read(bad)) << bad;
    }
}

}  // namespace
}  // namespace velmor::splits
