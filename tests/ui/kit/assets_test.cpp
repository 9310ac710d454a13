/*
 * Checks that kit_assets() tells three lookups apart: a known path gives its bytes, an empty path
 * succeeds with no asset, and an unknown path fails with an error naming it.
 */
#include "ui/kit/assets.h"

#include <gtest/gtest.h>

namespace velmor::ui::kit {
namespace {

TEST(KitAssets, LoadsItsOwnIconsAndNamesAMissingPath) {
    auto star = kit_assets().load("icons/star.svg");
    ASSERT_TRUE(star && *star);
    EXPECT_NE((*star)->find("stroke=\"currentColor\""), std::string_view::npos);
    auto none = kit_assets().load("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Paths are case-sensitive: the capital S is the one difference from the path loaded above.
    auto missing = kit_assets().load("icons/Star.svg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "could not find asset at path \"icons/Star.svg\"");
    EXPECT_EQ(*kit_assets().list("icons/st"), (std::vector<std::string>{"icons/star.svg", "icons/star-off.svg"}));
    EXPECT_EQ(kit_assets().list("")->size(), 11u);
}

}  // namespace
}  // namespace velmor::ui::kit
