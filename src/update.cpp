/*
 * Reads a JSON release feed, compares version numbers, picks the file for this machine, downloads
 * it and starts or replaces the program. The feed is fetched and turned into a Manifest; the
 * caller then asks is_newer_version and pick_release_file, and hands the chosen entry to
 * download_update_job. Downloaded bytes are hashed while they stream into a temporary file, which
 * gets its final name once size and SHA-256 match the feed's entry. Failures travel back as
 * std::expected errors or empty results. No state is kept between calls, apart from the files on
 * disk.
 */
#include "update.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "platform/crypto.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/unicode.h"
#include "proxy.h"
#include "text.h"

#ifndef VELMOR_UPDATES_FEED_URL
// A build may define this address beforehand; at run time feed_address lets an environment
// variable take its place.
#define VELMOR_UPDATES_FEED_URL "https://downloads.velmor.example/desktop/latest.json"
#endif
#ifndef VELMOR_DOWNLOAD_PAGE_URL
#define VELMOR_DOWNLOAD_PAGE_URL "https://velmor.example/download/"
#endif

namespace velmor::update {
namespace {

namespace bj = boost::json;

// The first six keys are strings, in the order in which read_release_file fills its fields, so the
// order here must change together with that array. "size" comes last because it is read separately
// as a number.
constexpr std::string_view file_keys[] = {"platform", "arch", "kind", "name", "url", "sha256", "size"};

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string wrong_type(std::string_view key) { return "invalid type or value for `" + std::string(key) + "`"; }

std::expected<std::string, std::string> read_string(const bj::object& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::unexpected(missing(key));
    auto s = it->value().if_string();
    if (!s) return std::unexpected(wrong_type(key));
    return std::string(s->data(), s->size());
}

// Stops at the first missing or mistyped key and returns its message. Keys outside file_keys are
// ignored, so the feed can gain new ones without breaking this reader.
std::expected<ReleaseFile, std::string> read_release_file(const bj::value& value) {
    auto obj = value.if_object();
    if (!obj) return std::unexpected(std::string("invalid type for an element of `files`"));
    ReleaseFile file;
    // Paired by index with file_keys: fields[4] is the url because file_keys[4] is "url".
    std::string* fields[] = {&file.platform, &file.arch, &file.kind, &file.name, &file.url, &file.sha256};
    for (std::size_t i = 0; i < 6; ++i) {
        auto text = read_string(*obj, file_keys[i]);
        if (!text) return std::unexpected(text.error());
        *fields[i] = std::move(*text);
    }
    auto size = obj->find("size");
    if (size == obj->end()) return std::unexpected(missing("size"));
    auto bytes = json::unsigned_value(&size->value());
    if (!bytes) return std::unexpected(wrong_type("size"));
    file.size = *bytes;
    return file;
}

bool is_known_file_key(std::string_view key) {
    for (auto k : file_keys)
        if (k == key) return true;
    return false;
}

// Works on the raw bytes, since a parsed object holds one value per key and would hide the
// repetition. An empty path is the top level; a two-step path starting with "files" is an element
// of that array. Repeated keys that the reader doesn't use are let through.
std::optional<std::string> repeated_known_key(std::string_view bytes) {
    for (const auto& dup : json::duplicate_keys(bytes)) {
        if (dup.path.empty() && (dup.key == "version" || dup.key == "files")) return dup.key;
        if (dup.path.size() == 2 && std::get_if<std::string>(&dup.path[0]) &&
            *std::get_if<std::string>(&dup.path[0]) == "files" && is_known_file_key(dup.key))
            return dup.key;
    }
    return std::nullopt;
}

// One optional '+', then ASCII digits only, fitting in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    for (char c : piece)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    // from_chars accepts no leading plus, which is why it was removed above. A value of
    // 18446744073709551616 is one too large for 64 bits, sets an error and yields no number.
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece. The
// pieces are views into `text`, so they must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto pos = text.find(sep, start);
        out.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) return out;
        start = pos + 1;
    }
}

// -1, 0 or 1 as `a` ranks below, equal to or above `b`.
int compare_identifier(const PrereleaseIdentifier& a, const PrereleaseIdentifier& b) {
    // A number ranks below a word whatever their values, so 1.0.0-7 is older than 1.0.0-beta.
    if (a.numeric != b.numeric) return a.numeric ? -1 : 1;
    if (a.numeric) return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
    int c = a.text.compare(b.text);  // std::string compares bytes as unsigned char
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// One bad entry rejects the whole manifest rather than being skipped. "files" may be absent, which
// leaves the list empty, but "version" is required.
std::expected<Manifest, std::string> Manifest::deserialize(std::string_view bytes) {
    auto value = json::parse(bytes);
    if (!value) return std::unexpected(std::string("syntax error or trailing characters"));
    if (auto key = repeated_known_key(bytes)) return std::unexpected(duplicate(*key));
    auto obj = value->if_object();
    if (!obj) return std::unexpected(std::string("invalid type: expected an object"));
    Manifest manifest;
    auto files = obj->find("files");
    if (files != obj->end()) {
        auto arr = files->value().if_array();
        if (!arr) return std::unexpected(wrong_type("files"));
        for (const auto& element : *arr) {
            auto file = read_release_file(element);
            if (!file) return std::unexpected(file.error());
            manifest.files.push_back(std::move(*file));
        }
    }
    auto version = read_string(*obj, "version");
    if (!version) return std::unexpected(version.error());
    manifest.version = std::move(*version);
    return manifest;
}

// "1.4.0-beta.2" becomes 1, 4, 0 with the identifiers "beta" (text) and 2 (number). "1.4" gives
// nothing, because exactly three numbers are needed before the dash.
std::optional<Version> parse_version(std::string_view text) {
    text = unicode::trim(text);
    // The first dash ends the release numbers; later ones stay inside the identifiers, so
    // "1.0.0-rc-1" has the single identifier "rc-1".
    auto dash = text.find('-');
    auto release = split(text.substr(0, dash), '.');
    if (release.size() != 3) return std::nullopt;
    std::uint64_t numbers[3];
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = parse_number(release[i]);
        if (!n) return std::nullopt;
        numbers[i] = *n;
    }
    Version version{numbers[0], numbers[1], numbers[2], std::nullopt};
    if (dash != std::string_view::npos) {
        std::vector<PrereleaseIdentifier> pre;
        for (auto piece : split(text.substr(dash + 1), '.')) {
            if (auto n = parse_number(piece)) pre.push_back({true, *n, {}});
            else pre.push_back({false, 0, std::string(piece)});
        }
        version.pre = std::move(pre);
    }
    return version;
}

// If either text can't be parsed the answer is false, so an odd feed or local version offers no
// update. Equal versions are not newer either.
bool is_newer_version(std::string_view candidate_text, std::string_view current_text) {
    auto candidate = parse_version(candidate_text);
    auto current = parse_version(current_text);
    if (!candidate || !current) return false;
    const std::uint64_t a[] = {candidate->major, candidate->minor, candidate->patch};
    const std::uint64_t b[] = {current->major, current->minor, current->patch};
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    // With equal numbers a finished release beats its pre-releases: 1.4.0 is newer than
    // 1.4.0-beta, but not the reverse. Two finished releases are equal here and give false.
    if (!candidate->pre || !current->pre) return !candidate->pre && current->pre;
    const auto& x = *candidate->pre;
    const auto& y = *current->pre;
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        if (int c = compare_identifier(x[i], y[i])) return c > 0;
    // All shared identifiers were equal, so the longer list wins: beta.1 is newer than beta.
    return x.size() > y.size();
}

std::string this_processor() {
    utsname info{};
    if (::uname(&info) != 0) return "x86_64";
    return info.machine;
}

// The first match in feed order wins, so a "universal" entry listed ahead of the exact
// architecture is taken. The result points into `files` and is valid while that vector is
// unchanged; it is null for an unknown platform or when nothing fits.
const ReleaseFile* pick_release_file(const std::vector<ReleaseFile>& files, std::string_view platform,
                                     std::string_view processor, bool appimage) {
    // uname's machine names are translated to the feed's; others pass through unchanged.
    std::string arch = processor == "aarch64" ? "arm64" : processor == "x86_64" ? "x64" : std::string(processor);
    std::string_view kind;
    if (platform == "windows") kind = "exe";
    else if (platform == "macos") kind = "dmg";
    else if (platform == "linux") kind = appimage ? "AppImage" : "deb";
    else return nullptr;
    for (const auto& file : files) {
        if (file.platform == platform && file.kind == kind && (file.arch == arch || file.arch == "universal") &&
            file.url.size() >= 8 && file.url.starts_with("https://"))
            return &file;
    }
    return nullptr;
}

std::string feed_address() {
    const char* value = std::getenv("VELMOR_MAIL_UPDATES_URL");
    if (value && unicode::is_valid_utf8(value) && !unicode::trim(value).empty()) return value;
    return VELMOR_UPDATES_FEED_URL;
}

std::string download_page_address() { return VELMOR_DOWNLOAD_PAGE_URL; }

bool matches_release(std::string_view body, const ReleaseFile& file) {
    return matches_release(body.size(), crypto::sha256_hex(body), file);
}

// The feed's hash may be in upper case or have white space around it; the size must be exact.
bool matches_release(std::uint64_t size, std::string_view sha256_hex, const ReleaseFile& file) {
    return size == file.size && unicode::equal_ignoring_ascii_case(sha256_hex, unicode::trim(file.sha256));
}

std::expected<Manifest, UpdateError> fetch_manifest() {
    return fetch_manifest(proxy::shared_update_agent(), feed_address());
}

// Transport failures, statuses outside 200 to 299 and unreadable manifests all end as Io, so the
// parser's message text is dropped here.
std::expected<Manifest, UpdateError> fetch_manifest(const http::Agent& agent, const std::string& address) {
    http::Request request;
    request.url = address;
    request.headers = {{"Accept", "application/json"}};
    request.body_limit = max_feed_bytes;
    auto response = agent.send(request);
    if (!response || response->status < 200 || response->status > 299) return std::unexpected(UpdateError::Io);
    auto manifest = Manifest::deserialize(response->body);
    if (!manifest) return std::unexpected(UpdateError::Io);
    // The parser's result has a string as its error type, so the manifest is moved out into the
    // type returned here.
    return std::move(*manifest);
}

namespace {

// lstat doesn't follow links, so a symbolic link in the folder's place fails the directory test.
// The folder must belong to the effective user; if others have rights, as with 0755 (0755 & 0077
// is 0055), they are taken away, and failure to do so counts as not private.
bool is_own_private_folder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 0077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// A temporary file beside the final name; removed unless `keep` is called.
class PartialFile {
public:
    explicit PartialFile(const std::filesystem::path& folder) {
        std::string pattern = (folder / ".download-XXXXXX").string();
        // mkostemp writes the chosen name into `pattern`, so the path is copied afterwards. Being
        // in the target's folder lets keep use a plain rename, which doesn't work across file
        // systems.
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0) path_ = pattern;
    }
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Flushes, sets the mode and gives the file its final name.
    bool keep(const std::filesystem::path& target) {
        // The data is flushed before the rename, so the final name isn't given to contents still
        // waiting to be written. An existing file of that name is replaced. On failure kept_ stays
        // false and the destructor removes the temporary file.
        if (::fsync(fd_) != 0 || ::fchmod(fd_, 0700) != 0 || ::rename(path_.c_str(), target.c_str()) != 0) return false;
        kept_ = true;
        return true;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
    bool kept_ = false;
};

}  // namespace

// When a local folder is known but can't be made private, this fails instead of falling back to
// the temporary directory. Without one, mkdtemp creates a new folder, open to the user alone, on
// each call.
std::expected<std::filesystem::path, UpdateError> download_folder() {
    if (auto local = dirs::local_folder()) {
        auto folder = *local / "updates";
        if (files::create_private_folders(folder) || !is_own_private_folder(folder))
            return std::unexpected(UpdateError::Io);
        return folder;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-mail-updates-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(UpdateError::Io);
    return std::filesystem::path(pattern);
}

std::expected<std::filesystem::path, UpdateError> download_release(const ReleaseFile& file,
                                                                   const std::filesystem::path& folder) {
    return download_release(proxy::desktop_agent(std::chrono::seconds(1800)), file, folder);
}

std::expected<std::filesystem::path, UpdateError> download_release(const http::Agent& agent, const ReleaseFile& file,
                                                                   const std::filesystem::path& folder) {
    // Checked before a file is created or a request sent, since this function takes entries that
    // pick_release_file may not have chosen.
    if (!file.url.starts_with("https://") || file.size > max_download_bytes)
        return std::unexpected(UpdateError::BadReleaseFile);
    PartialFile partial(folder);
    if (!partial.ok()) return std::unexpected(UpdateError::Io);
    crypto::Sha256 hash;
    std::uint64_t received = 0;
    auto write_to_file = http::file_sink(partial.fd());
    http::Request request;
    request.url = file.url;
    request.body_limit = max_download_bytes;
    // Hashing each chunk as it arrives saves reading the file back. The lambda refers to locals,
    // so they must live until send returns.
    request.sink = [&](std::string_view chunk) {
        hash.update(chunk);
        received += chunk.size();
        return write_to_file(chunk);
    };
    auto response = agent.send(request);
    if (!response || response->status < 200 || response->status > 299) return std::unexpected(UpdateError::Io);
    // Must come before keep: on a mismatch the early return lets the destructor delete the partial
    // file, and the final name is not touched.
    if (!matches_release(received, hash.finish_hex(), file)) return std::unexpected(UpdateError::Mismatch);
    // The name comes from the feed, and joining an absolute path with `/` would discard the
    // folder, so it goes through safe_file_name first.
    auto target = folder / text::safe_file_name(file.name);
    if (!partial.keep(target)) return std::unexpected(UpdateError::Io);
    return target;
}

// The AppImage runtime sets this variable to the path of the image file. An empty or relative
// value counts as not running from an image.
std::optional<std::filesystem::path> running_appimage() {
    const char* image = std::getenv("APPIMAGE");
    if (!image || image[0] != '/') return std::nullopt;
    return std::filesystem::path(image);
}

// Tests presence alone, a looser check than running_appimage, which also needs an absolute path.
bool appimage_flag() { return std::getenv("APPIMAGE") != nullptr; }

// The GFile, the address string and the error are owned here and released on both outcomes. True
// means that an application was launched, not that it has finished.
bool open_with_default_application(const std::filesystem::path& file) {
    GFile* g_file = g_file_new_for_path(file.c_str());
    char* uri = g_file_get_uri(g_file);
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    if (error) g_error_free(error);
    g_free(uri);
    g_object_unref(g_file);
    return opened;
}

std::expected<InstallOutcome, UpdateError> launch_installer(const std::filesystem::path& saved,
                                                            const std::optional<std::filesystem::path>& appimage,
                                                            const Opener& open_with_system) {
    if (!appimage) {
        if (!open_with_system(saved)) return std::unexpected(UpdateError::Io);
        return InstallOutcome::Opened;
    }
    // Copy beside the running image, then rename over it: the image is replaced whole or not at all.
    auto temporary = *appimage;
    // For /opt/App.AppImage the copy is /opt/App.AppImage.update, in the same directory so that
    // the rename stays within one file system.
    temporary += ".update";
    std::error_code ec;
    std::filesystem::copy_file(saved, temporary, std::filesystem::copy_options::overwrite_existing, ec);
    // The copy is reopened just to flush it, as copy_file gives no descriptor. A failed copy
    // leaves fd at -1 and so reaches the cleanup below.
    int fd = ec ? -1 : ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    // The steps run in order and stop at the first failure, with the rename last, so the old image
    // stays in place until the copy is flushed and executable. A process running from the old
    // image keeps its open file after the rename.
    if (!flushed || ::chmod(temporary.c_str(), 0755) != 0 || ::rename(temporary.c_str(), appimage->c_str()) != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(UpdateError::Io);
    }
    return InstallOutcome::Replaced;
}

// The installer step is reached only with a file that passed the size and hash check; a download
// error is returned unchanged.
std::expected<InstallOutcome, UpdateError> download_update_job(const ReleaseFile& file,
                                                               const std::filesystem::path& folder) {
    auto saved = download_release(file, folder);
    if (!saved) return std::unexpected(saved.error());
    return launch_installer(*saved, running_appimage(), open_with_default_application);
}

}  // namespace velmor::update
