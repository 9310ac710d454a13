/*
 * Checks how a message body is made ready for the reader, either from a document WebMail delivered
 * or from the message's own HTML. Both ways run the HTML through prepare_html_body and wrap the
 * result in set_body_script, and the prepared body also carries the message id, a key and whether
 * remote content is allowed. The expected values are built with those same functions, so these
 * tests hold the wiring together and leave the rewriting rules to their own tests.
 */
#include "mail_web/reader_body.h"

#include <gtest/gtest.h>

#include "mail_web.h"
#include "mail_web/page.h"

namespace velmor::mail_web {
namespace {

// Blocked and allowed are opposites here, and the key is 0 or 1 to match. The image address
// differs from the ones in WebMail's document, so the two sources cannot be mistaken for each
// other.
BodyRequest request(bool blocked) {
    return {"m1", "<img src=\"http://e.com/own\">", blocked ? "0" : "1", blocked, !blocked};
}

// WebMail's own policy would go with every http-equiv; a script, a refresh and a preconnect
// that its sanitiser let through are caught as in a body of the program's own.
const std::string webmail_document =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"img-src data:\"><meta http-equiv=refresh "
    "content=\"0;url=https://e.com/go\"><link rel=preconnect href=https://e.com><img src=\"https://e.com/w\">"
    "<img src=\"cid:logo\">";

TEST(PrepareReaderBody, PreparesWebmailsDocumentAsABodyOfItsOwn) {
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked);
        PreparedBody body = prepare_reader_body(request(blocked), {webmail_document, 1, true});
        std::string document = prepare_html_body(webmail_document, reader_origin, "m1", !blocked);
        EXPECT_EQ(body, (PreparedBody{"m1", set_body_script("m1", document, blocked, !blocked, false),
                                      blocked ? "0" : "1", !blocked}));
        // The head has an http-equiv of its own, so the searches start behind it. The leading
        // space in the search text passes over names that were changed to begin with data-.
        const std::size_t head = wrap_document(reader_origin, !blocked).size();
        EXPECT_TRUE(document.starts_with(wrap_document(reader_origin, !blocked)));
        EXPECT_EQ(document.find(" http-equiv", head), std::string::npos) << document;
        EXPECT_EQ(document.find(" href=", head), std::string::npos) << document;
        EXPECT_NE(document.find(inline_part_prefix(reader_origin, "m1") + "logo"), std::string::npos) << document;
        // While blocked the address stays as written and the policy stops it; once allowed it is
        // rewritten, so the quoted original is gone.
        EXPECT_EQ(document.find("\"https://e.com/w\"") != std::string::npos, blocked) << document;
    }
    // The images bar follows the message's own HTML.
    EXPECT_EQ(prepare_reader_body(request(true), {"<p>plain</p>", 0, true}).script,
              set_body_script("m1", prepare_html_body("<p>plain</p>", reader_origin, "m1", false), true, false, false));
}

TEST(PrepareLocalReaderBody, PreparesTheOwnHtml) {
    BodyRequest allowed = request(false);
    EXPECT_EQ(
        prepare_local_reader_body(allowed),
        (PreparedBody{
            "m1", set_body_script("m1", prepare_html_body(allowed.html, reader_origin, "m1", true), false, true, false),
            "1", true}));
    BodyRequest blocked = request(true);
    EXPECT_EQ(prepare_local_reader_body(blocked),
              (PreparedBody{"m1",
                            set_body_script("m1", prepare_html_body(blocked.html, reader_origin, "m1", false), true,
                                            false, false),
                            "0", false}));
}

}  // namespace
}  // namespace velmor::mail_web
