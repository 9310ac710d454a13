/*
 * Checks the helpers behind inline pictures in a Markdown draft: telling a picture by its file
 * name, deriving display and alt text, building a content id, and writing or removing the
 * reference that points to it. The id ties writing and removal together, so the alt text can be
 * edited without losing the link.
 */
#include "compose/pictures.h"

#include <gtest/gtest.h>

namespace velmor::compose {
namespace {

TEST(Pictures, PictureNamesGoByTheirEndingOnly) {
    struct Case {
        const char* name;
        bool picture;
    } cases[] = {{"Photo.PNG", true}, {"a.jpeg", true}, {"b.webp", true},         {".gif", true},   {"x.JpG", true},
                 {"gif", false},      {"png", false},   {"photo.png.txt", false}, {"c.pdf", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_picture_name(c.name), c.picture) << c.name;
}

TEST(Pictures, FileNamesAreTheLastComponentAsText) {
    EXPECT_EQ(file_name_of("/home/u/Photo.PNG"), "Photo.PNG");
    EXPECT_EQ(file_name_of("/home/u/dir/"), "dir");
    // The byte 0xff is not valid UTF-8, so U+FFFD (EF BF BD) stands in for it.
    EXPECT_EQ(file_name_of("/home/u/\xff.png"), "\xEF\xBF\xBD.png");
    for (const char* none : {"/", "", ".", "/home/..", "a/."}) EXPECT_FALSE(file_name_of(none)) << none;
}

TEST(Pictures, TheReferenceAndItsRemovalGoByTheContentId) {
    EXPECT_EQ(image_alt_text("x[1].png"), "x1.png");
    // Line breaks and brackets are dropped, since they could end the alt text early.
    EXPECT_EQ(image_alt_text("a\r\nb].gif"), "ab.gif");
    EXPECT_EQ(picture_content_id(3, 0x17f2a3b4c5d6e7f8), "img3.17f2a3b4c5d6e7f8@velmor-mail");
    EXPECT_EQ(picture_content_id(0, 0), "img0.0@velmor-mail");
    EXPECT_EQ(picture_reference("Photo.PNG", "img0.1@velmor-mail"), "![Photo.PNG](cid:img0.1@velmor-mail)");

    const std::string cid = "img1.a@velmor-mail";
    EXPECT_EQ(without_picture_reference("Hi\n![renamed](cid:" + cid + ")\nBye", cid), "Hi\n\nBye");
    // img1.a is a prefix of img1.ab, so the match has to reach the closing parenthesis.
    EXPECT_EQ(without_picture_reference("![a](cid:img1.ab@velmor-mail) ![b](cid:" + cid + ")", cid),
              "![a](cid:img1.ab@velmor-mail) ")
        << "the whole id, up to its parenthesis";
    EXPECT_FALSE(without_picture_reference("Hi\n![a](cid:img1.b@velmor-mail)", cid));
    EXPECT_FALSE(without_picture_reference("text (cid:" + cid + ")", cid)) << "no \"![\" before it";
}

}  // namespace
}  // namespace velmor::compose
