// Blob uploads, downloads and saves against the fake JMAP server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <set>

#include "jmap.h"
#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/printers.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "text.h"

namespace velmor::jmap {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::client_for;

// Fills just the fields that make up a download address and leaves the size at its default. A
// missing name and an empty one are different inputs: the first is addressed as "attachment", the
// second as an empty segment.
model::Attachment blob(std::string id, std::optional<std::string> name, std::string type = "application/pdf") {
    model::Attachment a;
    a.blob_id = std::move(id);
    a.name = std::move(name);
    a.type = std::move(type);
    return a;
}

// Hidden entries are listed too, so comparing the whole set also reveals a leftover temporary file
// whose name starts with a dot.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Each test gets its own server, client and folder, so request counts and file lists start from
// nothing. The server is declared before the client because the client's initializer uses it.
// Blobs come from add_blob, while http().on sets the answer for one exact method and path, which
// is how tests replace normal behaviour with errors.
class Blobs : public ::testing::Test {
protected:
    test::FakeJmapServer server;
    std::shared_ptr<JmapClient> client = client_for(server);
    test::TempDir temp;

    // Returns the full path so that a test can write the file inside the call that uploads it.
    fs::path file(const std::string& name, const std::string& bytes) {
        test::write_all(temp / name, bytes);
        return temp / name;
    }
    std::size_t requests() { return server.http().request_count(); }
};

TEST_F(Blobs, UploadStreamsTheFileAndGivesItsLocalLength) {
    auto uploaded = upload_blob(*client, file("note.txt", "hello blob"), "text/plain");
    ASSERT_TRUE(uploaded) << uploaded.error().display();
    EXPECT_EQ(uploaded->size, 10u);
    EXPECT_EQ(server.blob(uploaded->blob_id), "hello blob");
    auto sent = server.blob_requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/jmap/upload/A1/");
    EXPECT_EQ(sent.header("Authorization"), client->authorization);
    EXPECT_EQ(sent.header("Content-Type"), "text/plain");
    EXPECT_EQ(sent.header("Content-Length"), "10");
    // An Expect header would ask the server for an interim answer before the body is sent.
    EXPECT_FALSE(sent.header("Expect"));

    // The size is the file's, whatever the server says.
    server.http().on("POST", "/jmap/upload/A1/", Answer::json(R"({"blobId":"b9","size":999})"));
    EXPECT_EQ(upload_blob(*client, temp / "note.txt", "text/plain"), (UploadedBlob{"b9", 10}));
}

TEST_F(Blobs, UploadLimitIsCheckedBeforeAnyRequest) {
    // The limit is inclusive: four bytes pass and five are refused.
    client->max_upload_size = 4;
    EXPECT_TRUE(upload_blob(*client, file("four", "1234"), "application/octet-stream"));
    const auto before = requests();
    // The refusal has the same form as one from the server, although the unchanged request count
    // shows that none was sent.
    EXPECT_EQ(upload_blob(*client, file("five", "12345"), "application/octet-stream").error(),
              JmapError::refused("tooLarge"));
    EXPECT_EQ(requests(), before);
}

TEST_F(Blobs, UploadRefusesWhatIsNotARegularFile) {
    // Opening a pipe for reading normally blocks until a writer appears, and there is none here,
    // so an upload that simply opened its path would hang.
    ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
    fs::create_directory(temp / "folder");
    for (const auto& path : {temp / "missing", temp / "folder", temp / "pipe"})
        EXPECT_EQ(upload_blob(*client, path, "text/plain").error(), JmapError::missing("file")) << path;
    // This is a total, not a difference, so it also shows that building the client sends nothing.
    EXPECT_EQ(requests(), 0u);
}

TEST_F(Blobs, UploadAnswerRules) {
    Answer too_big;
    // One byte more than 10 MiB (10 * 1024 * 1024 = 10485760). The expected error is the same as
    // for a body that cannot be parsed.
    too_big.generated_bytes = 10'485'761;
    struct Case {
        Answer answer;
        JmapError expected;
    } cases[] = {
        {Answer::text(200, "not json"), JmapError::unavailable("upload response is not JSON")},
        {too_big, JmapError::unavailable("upload response is not JSON")},
        {Answer::json(R"({"blobId":5})"), JmapError::unavailable("upload has no blobId")},
        {Answer::json(R"(["blobId"])"), JmapError::unavailable("upload has no blobId")},
        {Answer::text(413, "too large"), JmapError::unavailable("HTTP 413")},
        {Answer::text(401, "no"), JmapError::unauthorized()},
    };
    const auto path = file("a.bin", "abc");
    // Each round replaces the answer for the same route. The 401 case stands last, so no other
    // case runs on a client it has already marked as unauthorized.
    for (const auto& c : cases) {
        server.http().on("POST", "/jmap/upload/A1/", c.answer);
        EXPECT_EQ(upload_blob(*client, path, "application/octet-stream").error(), c.expected) << c.answer.body;
    }
    EXPECT_TRUE(client->is_unauthorized());
}

TEST_F(Blobs, AddressSegmentsAreEncoded) {
    // Path and query are encoded differently. In the path a space becomes %20, while in the accept
    // value it becomes a plus, so "text/plain; charset=utf-8" turns into
    // "text%2Fplain%3B+charset%3Dutf-8". Segments that are just "." or ".." get their dots
    // encoded, since URL normalization would otherwise remove them and change the path.
    struct Case {
        std::string account;
        model::Attachment attachment;
        std::string target;
    } cases[] = {
        {"a b", blob("x y", "a+b c.pdf", "image/png"), "/jmap/download/a%20b/x%20y/a%2Bb%20c.pdf?accept=image%2Fpng"},
        {"A1", blob("b/1", std::nullopt, "message/rfc822"),
         "/jmap/download/A1/b%2F1/attachment?accept=message%2Frfc822"},
        {"A1", blob("b1", "", "text/plain; charset=utf-8"),
         "/jmap/download/A1/b1/?accept=text%2Fplain%3B+charset%3Dutf-8"},
        {"A1", blob(".", ".."), "/jmap/download/A1/%2E/%2E%2E?accept=application%2Fpdf"},
        {"..", blob("b1", "报告.pdf"), "/jmap/download/%2E%2E/b1/%E6%8A%A5%E5%91%8A.pdf?accept=application%2Fpdf"},
    };
    // The results are ignored because most of these blobs do not exist on the server. What counts
    // is the target it recorded for each request.
    for (const auto& c : cases) {
        client->account_id = c.account;
        (void)download_blob(*client, c.attachment, [](std::string_view) { return true; });
    }
    client->account_id = "..";
    (void)upload_blob(*client, file("u", "u"), "text/plain");
    auto sent = server.blob_requests();
    // One request per case plus the final upload. It must hold before the loop below indexes the
    // list.
    ASSERT_EQ(sent.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(sent[i].target, cases[i].target);
    EXPECT_EQ(sent.back().target, "/jmap/upload/%2E%2E/");
}

TEST(BlobHeaders, AreTheOnesWrittenInTheirOrder) {
    // One canned answer serves both requests: the upload parses it as JSON and the download takes
    // it as content. The length of 14 is exactly that of the body, and has to change with it.
    test::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 14\r\nConnection: close\r\n\r\n{\"blobId\":\"b\"}");
    test::TempDir temp;
    test::write_all(temp / "f", "x");
    // The client is built by hand so that the credentials in the expected header text are fixed.
    JmapClient client;
    client.server_url = *normalize_server(raw.url("/"));
    client.authorization = "Basic eA==";
    client.account_id = "A1";
    ASSERT_TRUE(upload_blob(client, temp / "f", "image/png"));
    ASSERT_TRUE(download_blob(client, blob("b", "n"), [](std::string_view) { return true; }));
    auto heads = raw.heads();
    ASSERT_EQ(heads.size(), 2u);
    const auto& upload = heads[0];
    EXPECT_TRUE(upload.starts_with("POST /jmap/upload/A1/ HTTP/1.1\r\n")) << upload;
    EXPECT_LT(upload.find("\r\nAuthorization: Basic eA==\r\n"), upload.find("\r\nContent-Type: image/png")) << upload;
    const auto& download = heads[1];
    EXPECT_TRUE(download.starts_with("GET /jmap/download/A1/b/n?accept=application%2Fpdf HTTP/1.1\r\n")) << download;
    EXPECT_NE(download.find("\r\nAuthorization: Basic eA=="), std::string::npos) << download;
    // A GET has no body to describe. The wanted type travels in the accept parameter instead.
    EXPECT_EQ(download.find("Content-Type"), std::string::npos) << download;
}

TEST_F(Blobs, DownloadStatusRules) {
    std::string received;
    auto collect = [&](std::string_view chunk) {
        received.append(chunk);
        return true;
    };
    server.add_blob("b1", "contents");
    EXPECT_TRUE(download_blob(*client, blob("b1", "x"), collect));
    EXPECT_EQ(received, "contents");

    // Cleared once for both failures below, so the last check covers the bodies of the 404 and the
    // 403 together.
    received.clear();
    EXPECT_EQ(download_blob(*client, blob("unknown", "x"), collect).error(), JmapError::unavailable("HTTP 404"));
    // A missing blob says nothing about the sign-in, so the client stays usable. The 403 further
    // down does mark it, which is why this check has to come first.
    EXPECT_FALSE(client->is_unauthorized());
    server.http().on("GET", "/jmap/download/A1/b1/x", Answer::text(403, "forbidden body"));
    EXPECT_EQ(download_blob(*client, blob("b1", "x"), collect).error(), JmapError::unauthorized());
    EXPECT_TRUE(client->is_unauthorized());
    EXPECT_EQ(received, "") << "an error answer's body never reaches the sink";
}

TEST_F(Blobs, DownloadStopsAtTheCap) {
    Answer over;
    // One byte over the cap, the smallest size that must fail.
    over.generated_bytes = max_blob_bytes + 1;
    over.piece_bytes = 1 << 20;
    // With an announced length the download can be refused before its body is read. A chunked
    // answer has no length, so the excess shows only by counting what arrives.
    for (bool announced : {true, false}) {
        over.chunked = !announced;
        server.http().on("GET", "/jmap/download/A1/big/big.bin", over);
        std::uint64_t received = 0;
        auto got = download_blob(*client, blob("big", "big.bin"), [&](std::string_view chunk) {
            received += chunk.size();
            return true;
        });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), JmapError::Kind::Unavailable);
        // The sink may receive data before the failure, but never more than the cap in total.
        EXPECT_LE(received, max_blob_bytes);
    }
    // Refused at its announced length: nothing is written.
    over.chunked = false;
    server.http().on("GET", "/jmap/download/A1/big/big.bin", over);
    EXPECT_FALSE(download_to_file(*client, blob("big", "big.bin"), temp.path(), "big.bin"));
    EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST_F(Blobs, SavesNeverOverwriteAndLeaveNoTemporaryFile) {
    server.add_blob("b1", "first");
    test::write_all(temp / "report.pdf", "mine");
    auto saved = download_to_file(*client, blob("b1", "report.pdf"), temp.path(), "report.pdf");
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(*saved, temp / "report (1).pdf");
    EXPECT_EQ(test::read_all(*saved), "first");
    EXPECT_EQ(test::read_all(temp / "report.pdf"), "mine");
    // "report.pdf" and "report (1).pdf" are both taken by now, so the search goes on to 2.
    EXPECT_EQ(download_to_file(*client, blob("b1", "report.pdf"), temp.path(), "report.pdf"), temp / "report (2).pdf");
    // Comparing the full set, not just looking for the three names, is what shows that no
    // temporary file remains.
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"report.pdf", "report (1).pdf", "report (2).pdf"}));
    struct stat st {};
    ASSERT_EQ(::stat(saved->c_str(), &st), 0);
    // Saved mail content is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    server.add_blob("empty", "");
    // An empty blob is a valid download and still produces a file, even though there are no bytes
    // to write.
    auto empty = download_to_file(*client, blob("empty", "e"), temp.path(), "e");
    ASSERT_TRUE(empty);
    EXPECT_EQ(fs::file_size(*empty), 0u);
}

TEST_F(Blobs, BrokenSavesLeaveNothingBehind) {
    Answer truncated = Answer::text(200, std::string(300000, 'z'));
    // The connection ends after 100000 of the 300000 bytes. That has to be an error, because a
    // short file would look like a complete save.
    truncated.truncate_after = 100000;
    server.http().on("GET", "/jmap/download/A1/b1/cut.txt", truncated);
    auto cut = download_to_file(*client, blob("b1", "cut.txt"), temp.path(), "cut.txt");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), JmapError::Kind::Unavailable);
    EXPECT_EQ(download_to_file(*client, blob("none", "x"), temp.path(), "x").error(),
              JmapError::unavailable("HTTP 404"));
    // Checked after both failures, so it covers the save that broke midway and the one that never
    // got a body.
    EXPECT_TRUE(names_in(temp.path()).empty());

    server.add_blob("b2", "data");
    // A folder that does not exist is reported, not created.
    EXPECT_EQ(download_to_file(*client, blob("b2", "x"), temp / "no-such-folder", "x").error(),
              JmapError::missing("file"));
}

TEST_F(Blobs, HostileNamesSaveInsideTheFolder) {
    server.add_blob("b1", "data");
    std::string chinese;
    // This character takes three bytes in UTF-8, so the name is 900 bytes long, well over the 255
    // that common file systems allow. Limits here count bytes, not characters.
    for (int i = 0; i < 300; ++i) chinese += "文";
    // The target is a folder inside the temporary one, so that a file escaping by one level would
    // show up in the listing after the loop.
    const fs::path folder = temp / "Downloads";
    fs::create_directory(folder);
    const std::vector<std::string> proposals{
        "a/b.txt", "..",  "../../escape.txt", "x\x01y\x7f.txt", chinese + ".pdf", chinese,
        "",        "...", "a\\b:c*?\"<>|.txt"};
    for (const auto& proposed : proposals) {
        // The proposed name is turned into a bare file name first. download_to_file does not do
        // this itself: further down it is given such names directly and refuses them.
        auto saved = download_to_file(*client, blob("b1", proposed), folder, text::safe_file_name(proposed));
        ASSERT_TRUE(saved) << proposed << ": " << saved.error().display();
        EXPECT_EQ(saved->parent_path(), folder) << proposed;
        EXPECT_LE(saved->filename().string().size(), 255u);
        EXPECT_EQ(test::read_all(*saved), "data");
    }
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"Downloads"}));
    // Names that are not bare names are refused rather than followed.
    for (const std::string_view name : {"a/b", "..", ".", ""})
        EXPECT_EQ(download_to_file(*client, blob("b1", "x"), folder, name).error(), JmapError::missing("file")) << name;
    EXPECT_FALSE(fs::exists(temp / "b"));
}

TEST(CreateUniqueFile, PicksTheFirstFreeName) {
    test::TempDir temp;
    test::write_all(temp / "photo.jpg", "a");
    test::write_all(temp / "photo (1).jpg", "b");
    // The cases depend on their order, since each one creates a file that the next may collide
    // with. The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar (1).gz".
    // A leading dot does not start an extension, which gives ".profile (1)", and a trailing dot
    // stays at the end, as in "letter (1).".
    struct Case {
        std::string name;
        std::string created;
    } cases[] = {
        {"photo.jpg", "photo (2).jpg"},
        {".profile", ".profile"},
        {".profile", ".profile (1)"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"letter.", "letter."},
        {"letter.", "letter (1)."},
        {"notes", "notes"},
        {"notes", "notes (1)"},
    };
    for (const auto& c : cases) {
        auto created = create_unique_file(temp.path(), c.name);
        ASSERT_TRUE(created) << c.name;
        EXPECT_EQ(created->path, temp / c.created);
        EXPECT_TRUE(created->file);
    }
    EXPECT_EQ(test::read_all(temp / "photo.jpg"), "a");

    // A link under the name is a taken name, never followed.
    fs::create_symlink(temp / "elsewhere", temp / "link");
    EXPECT_EQ(create_unique_file(temp.path(), "link")->path, temp / "link (1)");
    EXPECT_FALSE(fs::exists(temp / "elsewhere"));

    // A missing folder gives the system's own error code, unlike running out of names.
    EXPECT_EQ(create_unique_file(temp / "missing", "x").error(),
              std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(CreateUniqueFile, GivesUpAfterTenThousandNames) {
    test::TempDir temp;
    test::write_all(temp / "n.txt", "");
    // Together with the plain name this takes 10000 names, so even " (9999)" is no longer free.
    for (int n = 1; n <= 9999; ++n) test::write_all(temp / ("n (" + std::to_string(n) + ").txt"), "");
    EXPECT_EQ(create_unique_file(temp.path(), "n.txt").error(), std::make_error_code(std::errc::file_exists));
}

TEST_F(Blobs, BytesInMemoryAskWhetherTheyAreStillWanted) {
    // At 1 MiB the content is large enough to need more than one read, which the case with one
    // wanted read below depends on.
    server.add_blob("b1", std::string(1 << 20, 'q'));
    auto whole = download_blob_bytes(*client, blob("b1", "x"), [] { return true; });
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 1u << 20);

    for (int wanted_reads : {0, 1}) {
        int asked = 0;
        // With 0 the first question is already answered no, so it is asked once. With 1 the first
        // read goes ahead and the second question stops it, so it is asked twice. The exact counts
        // show that nothing is asked after a no.
        auto stopped = download_blob_bytes(*client, blob("b1", "x"), [&] { return asked++ < wanted_reads; });
        EXPECT_EQ(stopped.error(), JmapError::unavailable("no longer wanted"));
        EXPECT_EQ(asked, wanted_reads + 1);
    }
    server.add_blob("empty", "");
    // The question comes before the first read, so even a blob with no bytes can be stopped by it.
    EXPECT_EQ(download_blob_bytes(*client, blob("empty", "x"), [] { return false; }).error(),
              JmapError::unavailable("no longer wanted"));
}

// The server sends the head and then holds the body back: only a download that asks before
// its first read can end without waiting for it.
TEST_F(Blobs, AnUnwantedDownloadReadsNothing) {
    Answer held = Answer::text(200, "body");
    held.stall_after = 0;
    server.http().on("GET", "/jmap/download/A1/held/x", held);
    int asked = 0;
    // Runs on its own thread so that a download stuck on the held body fails the time check below
    // and does not hang the test.
    auto download = std::async(std::launch::async, [&] {
        return download_blob_bytes(*client, blob("held", "x"), [&] { return ++asked, false; });
    });
    const bool ended_at_once = download.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Must come before get(): a download that is still waiting for the body could not finish
    // otherwise, and get() would block with it.
    server.http().release_stalled();
    EXPECT_TRUE(ended_at_once);
    EXPECT_EQ(download.get().error(), JmapError::unavailable("no longer wanted"));
    // Read after get(), when the other thread has finished with the counter.
    EXPECT_EQ(asked, 1);

    // An answer without a body to read keeps its own error.
    server.http().on("GET", "/jmap/download/A1/gone/x", Answer::text(404, ""));
    EXPECT_EQ(download_blob_bytes(*client, blob("gone", "x"), [] { return false; }).error(),
              JmapError::unavailable("HTTP 404"));
}

TEST_F(Blobs, WholeMessagesDownloadAsEml) {
    test::FakeEmail email;
    email.id = "m1";
    // Deliberately not the length of the blob added below, which is 21 bytes. The expected 551
    // therefore shows that the attachment's size is taken from Email/get and not from the content.
    email.size = 551;
    server.add_email(email);
    server.add_blob("Bm1", "Subject: hi\r\n\r\nbody\r\n");

    auto attachment = message_as_attachment(*client, "m1");
    ASSERT_TRUE(attachment) << attachment.error().display();
    EXPECT_EQ(*attachment, (model::Attachment{"Bm1", "message.eml", "message/rfc822", 551, std::nullopt}));
    // Looks at the latest call, so it has to stay ahead of the "nope" lookup, which makes another
    // one.
    EXPECT_EQ(json::write(server.api_calls().back()),
              R"([["Email/get",{"accountId":"A1","ids":["m1"],"properties":["blobId","size"]},"g"]])");
    EXPECT_EQ(message_as_attachment(*client, "nope").error(), JmapError::refused("notFound"));

    // Combines both steps: it looks up the message's blob id and then downloads that blob into
    // memory, as the recorded target shows.
    auto source = get_message_source(*client, "m1");
    ASSERT_TRUE(source) << source.error().display();
    EXPECT_EQ(*source, "Subject: hi\r\n\r\nbody\r\n");
    EXPECT_EQ(server.blob_requests().back().target, "/jmap/download/A1/Bm1/message.eml?accept=message%2Frfc822");

    auto saved = download_to_file(*client, *attachment, temp.path(), "message.eml");
    ASSERT_TRUE(saved);
    EXPECT_EQ(test::read_all(*saved), "Subject: hi\r\n\r\nbody\r\n");
}

}  // namespace
}  // namespace velmor::jmap
