/*
 * Runs the update download, the installer start and the manifest request against local servers and
 * real files in temporary folders. The fixture serves one body and describes it with a fitting
 * size and hash; tests then spoil one property and look at the error and at what is left in the
 * folder. A saved file goes on to the installer start, which replaces an AppImage or hands the
 * path to an opener.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/crypto.h"
#include "platform/dirs.h"
#include "support/http_server.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "update.h"

namespace velmor::update {
namespace {

// Order matters among the members: the server needs the body, and the agent is built from the
// certificate of the running server. The body must also outlive the server, whose handler reads
// it.
class Download : public ::testing::Test {
protected:
    std::string body = std::string(100000, 'v') + "end";
    test::HttpsServer server{[this](const std::string& path) {
        if (path == "/missing") return test::HttpsServer::Reply{404, "no"};
        return test::HttpsServer::Reply{200, body};
    }};
    test::TempDir temp;
    std::filesystem::path folder = temp / "updates";
    http::Agent agent = [this] {
        http::AgentSettings settings;
        settings.redirects = http::Redirects::HttpsOnly;
        settings.ca_pem = server.certificate_pem();
        return http::Agent(settings);
    }();

    void SetUp() override { std::filesystem::create_directories(folder); }
    ReleaseFile release(std::string name = "velmor-mail.deb") const {
        // Size and hash are taken from the body being served, so this description passes until a
        // test alters it.
        return {"linux", "x64", "deb", std::move(name), server.url("/file"), crypto::sha256_hex(body), body.size()};
    }
    std::size_t files_in_folder() const {
        // A default-made iterator marks the end, so this counts the entries, unfinished downloads
        // included.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }
};

TEST_F(Download, SavesAVerifiedFileUnderItsSafeName) {
    auto file = release();
    // The hash in capitals must still match. The cast to unsigned char is needed because toupper
    // is undefined for negative values.
    for (char& c : file.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto saved = download_release(agent, file, folder);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder / "velmor-mail.deb");
    EXPECT_EQ(test::read_all(*saved), body);
    EXPECT_EQ(files_in_folder(), 1u);

    // Joined as it stands, this name would climb out of the folder.
    auto hostile = download_release(agent, release("../../x"), folder);
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->parent_path(), folder);
}

TEST_F(Download, AMismatchLeavesNoFile) {
    for (auto change : std::vector<std::function<void(ReleaseFile&)>>{
             [](ReleaseFile& f) { f.size += 1; }, [](ReleaseFile& f) { f.size -= 1; },
             [](ReleaseFile& f) { f.sha256[0] = f.sha256[0] == 'a' ? 'b' : 'a'; },
             [](ReleaseFile& f) { f.sha256.pop_back(); }}) {
        // A fresh description per turn keeps the changes from adding up.
        auto file = release();
        change(file);
        auto saved = download_release(agent, file, folder);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), UpdateError::Mismatch);
        EXPECT_EQ(files_in_folder(), 0u);
    }
}

TEST_F(Download, RefusedFilesAndFailures) {
    auto file = release();
    // Size and URL are judged as part of the description and give BadReleaseFile; a good
    // description whose transfer fails, as with the 404, gives Io.
    file.size = max_download_bytes + 1;
    EXPECT_EQ(download_release(agent, file, folder).error(), UpdateError::BadReleaseFile);
    file = release();
    file.url = "http://127.0.0.1:9/file";
    EXPECT_EQ(download_release(agent, file, folder).error(), UpdateError::BadReleaseFile);
    file = release();
    file.url = server.url("/missing");
    EXPECT_EQ(download_release(agent, file, folder).error(), UpdateError::Io);
    EXPECT_EQ(files_in_folder(), 0u);
}

TEST_F(Download, InstallerStart) {
    auto saved = download_release(agent, release("Velmor.AppImage"), folder);
    ASSERT_TRUE(saved);
    auto image = temp / "apps" / "Velmor.AppImage";
    std::filesystem::create_directories(image.parent_path());
    test::write_all(image, "old image");
    // With an image path given, that file is replaced, and the opener, which would report failure,
    // does not decide the result.
    auto replaced = launch_installer(*saved, image, [](const auto&) { return false; });
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, InstallOutcome::Replaced);
    EXPECT_EQ(test::read_all(image), body);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    std::filesystem::path opened;
    auto package = launch_installer(*saved, std::nullopt, [&](const auto& p) {
        opened = p;
        return true;
    });
    ASSERT_TRUE(package);
    EXPECT_EQ(*package, InstallOutcome::Opened);
    EXPECT_EQ(opened, *saved);
    EXPECT_EQ(launch_installer(*saved, std::nullopt, [](const auto&) { return false; }).error(), UpdateError::Io);
}

TEST(DownloadFolder, IsPrivateAndRefusesALink) {
    test::TempDir temp;
    dirs::Override folders{temp / "config", temp / "cache"};
    auto folder = download_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, temp / "cache" / "velmor-mail" / "updates");
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    // The mask leaves only the permission bits: 0700 is access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove(*folder);
    std::filesystem::create_directories(temp / "elsewhere");
    // The link leads to an existing directory, so the refusal is due to the link itself.
    std::filesystem::create_directory_symlink(temp / "elsewhere", *folder);
    EXPECT_EQ(download_folder().error(), UpdateError::Io);
}

TEST(FeedFetch, StatusesAndLimits) {
    test::HttpServer server;
    server.on("GET", "/ok", test::Answer::json(R"({"version":"0.12.0"})"));
    server.on("GET", "/304", test::Answer::text(304, ""));
    server.on("GET", "/404", test::Answer::text(404, ""));
    server.on("GET", "/500", test::Answer::text(500, ""));
    server.on("GET", "/bad", test::Answer::json(R"({"files":[]})"));
    test::Answer big = test::Answer::json("");
    big.generated_bytes = max_feed_bytes + 1;
    server.on("GET", "/big", big);
    // A chunked answer announces no length, so the limit has to hold while the bytes arrive.
    big.chunked = true;
    server.on("GET", "/big-chunked", big);
    http::Agent agent;
    auto ok = fetch_manifest(agent, server.url("/ok"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->version, "0.12.0");
    EXPECT_EQ(server.requests().back().header("Accept"), "application/json");
    for (const char* path : {"/304", "/404", "/500", "/bad", "/big", "/big-chunked"})
        EXPECT_EQ(fetch_manifest(agent, server.url(path)).error(), UpdateError::Io) << path;
}

}  // namespace
}  // namespace velmor::update
