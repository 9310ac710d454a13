/*
 * Checks the icon source that the interface draws from: own drawings win over the kit's, other
 * paths fall through to the kit, and a listing joins both sets. A load can fail, succeed without
 * an asset, or succeed with bytes, so the tests look at the outer result before the inner one. The
 * own path list drives the first test, so a path added there is checked without further edits.
 */
#include "ui/icons.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmor::ui {
namespace {

TEST(IconAssets, EveryOwnIconIsEmbeddedInTheCommonLineForm) {
    const IconAssets assets;
    for (std::string_view path : icon_asset_paths) {
        auto svg = assets.load(path);
        ASSERT_TRUE(svg && *svg) << path;
        for (std::string_view attribute :
             {"width=\"24\"", "height=\"24\"", "viewBox=\"0 0 24 24\"", "fill=\"none\"", "stroke=\"currentColor\"",
              "stroke-width=\"2\"", "stroke-linecap=\"round\"", "stroke-linejoin=\"round\""})
            EXPECT_NE((*svg)->find(attribute), std::string_view::npos) << path << " lacks " << attribute;
        EXPECT_TRUE((*svg)->starts_with("<svg ")) << path;
    }
    // Loading twice hands out the same static bytes.
    EXPECT_EQ(assets.load("icons/mail.svg")->value().data(), assets.load("icons/mail.svg")->value().data());
}

TEST(IconAssets, OwnDrawingsComeFirstAndOtherPathsGoToTheKit) {
    const IconAssets assets;
    auto star = assets.load("icons/star.svg");
    ASSERT_TRUE(star && *star);
    // Both sources have a drawing at this path, so differing bytes show that the own one was
    // taken.
    EXPECT_NE(**star, **kit::kit_assets().load("icons/star.svg"));

    auto none = assets.load("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto capital = assets.load("icons/Star.svg");
    // Paths match exactly: a capital letter or a leading "./" is enough to miss, and the error
    // ends with the path as asked for.
    ASSERT_FALSE(capital);
    EXPECT_TRUE(capital.error().ends_with(" \"icons/Star.svg\"")) << capital.error();
    EXPECT_TRUE(capital.error().starts_with("could not find asset at path "));
    EXPECT_FALSE(assets.load("./icons/star.svg"));
}

TEST(IconAssets, ListingPutsTheOwnPathsFirstWithoutDuplicates) {
    const IconAssets assets;
    auto folders = assets.list("icons/folder");
    ASSERT_TRUE(folders);
    // The argument is a plain string prefix, not a directory. The order is not alphabetical by
    // bytes, where "folder-input.svg" would precede "folder.svg".
    EXPECT_EQ(*folders,
              (std::vector<std::string>{"icons/folder.svg", "icons/folder-input.svg", "icons/folder-plus.svg"}));

    auto all = assets.list("");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 34u);  // the kit's 11 paths are all among the own ones
    EXPECT_TRUE(std::equal(icon_asset_paths.begin(), icon_asset_paths.end(), all->begin()));
    EXPECT_TRUE(assets.list("nothing/")->empty());
}

}  // namespace
}  // namespace velmor::ui
