#include "platform/json.h"

#include <gtest/gtest.h>

namespace velmor::json {
namespace {

TEST(Json, AppendWrittenMatchesWriteAcrossPieces) {
    boost::json::array list;
    for (int i = 0; i < 500; ++i)
        list.push_back(boost::json::object{{"id", i}, {"name", "caf\xC3\xA9 \"" + std::to_string(i)}});
    const boost::json::value value = std::move(list);
    std::string out = "prefix,";
    append_written(out, value);
    EXPECT_GT(out.size(), 8192u);
    EXPECT_EQ(out, "prefix," + write(value));
}

TEST(Json, ParseCanBuildInAnArena) {
    auto storage = boost::json::make_shared_resource<boost::json::monotonic_resource>();
    auto value = json::parse(R"({"a":[1,"two",{"b":null}]})", storage);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->storage(), storage);
    EXPECT_EQ(write(*value), R"({"a":[1,"two",{"b":null}]})");
    EXPECT_FALSE(json::parse("[1,", storage));
}

}  // namespace
}  // namespace velmor::json
