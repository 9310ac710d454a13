#include "mail_web/reader_body.h"

#include <gtest/gtest.h>

#include "mail_web.h"
#include "mail_web/page.h"

namespace velmor::mail_web {
namespace {

BodyRequest request(bool blocked) {
    return {"m1", "<img src=\"http://e.com/own\">", blocked ? "0" : "1", blocked, !blocked};
}

const std::string webmail_document =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"img-src data:; img-src data:\"><img "
    "src=\"https://e.com/w\">";

TEST(PrepareReaderBody, OpensWebmailsPolicyToTheReaderOrigin) {
    std::string opened =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"img-src data: " + std::string(reader_origin) +
        "; img-src data:\">";
    std::string rewritten =
        opened + "<img src=\"" + remote_path_prefix(reader_origin, "m1") + "https%3A%2F%2Fe.com%2Fw\">";
    EXPECT_EQ(prepare_reader_body(request(false), {webmail_document, 1, true}),
              (PreparedBody{"m1", set_body_script("m1", rewritten, false, true), "1", true}));
    // Held back: the images bar follows the message's own HTML, and WebMail's document stays as sent.
    EXPECT_EQ(
        prepare_reader_body(request(true), {webmail_document, 1, true}),
        (PreparedBody{"m1", set_body_script("m1", opened + "<img src=\"https://e.com/w\">", true, false), "0", false}));
    EXPECT_EQ(prepare_reader_body(request(true), {"<p>plain</p>", 0, true}).script,
              set_body_script("m1", "<p>plain</p>", true, false));
}

TEST(PrepareLocalReaderBody, PreparesTheOwnHtml) {
    BodyRequest allowed = request(false);
    EXPECT_EQ(prepare_local_reader_body(allowed),
              (PreparedBody{
                  "m1", set_body_script("m1", prepare_html_body(allowed.html, reader_origin, "m1", true), false, true),
                  "1", true}));
    BodyRequest blocked = request(true);
    EXPECT_EQ(prepare_local_reader_body(blocked),
              (PreparedBody{
                  "m1", set_body_script("m1", prepare_html_body(blocked.html, reader_origin, "m1", false), true, false),
                  "0", false}));
}

}  // namespace
}  // namespace velmor::mail_web
