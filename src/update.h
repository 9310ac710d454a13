#pragma once
// Updates: the release feed, version ranking, the choice of the release file for this system,
// the verified download and the installer start. Everything here runs headless; the interface
// keeps the application-wide update state.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

namespace velmor::update {

inline constexpr std::string_view running_version = VELMOR_VERSION;
inline constexpr std::uint64_t max_download_bytes = 536870912;  // 512 MiB
inline constexpr std::size_t max_feed_bytes = 1048576;  // 1 MiB

struct ReleaseFile {
    std::string platform;
    std::string arch;
    std::string kind;
    std::string name;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const ReleaseFile&) const = default;
};

struct Manifest {
    std::string version;
    std::vector<ReleaseFile> files;
    bool operator==(const Manifest&) const = default;

    // The strict feed reader; the error names what was wrong ("missing field `url`", …).
    static std::expected<Manifest, std::string> deserialize(std::string_view bytes);
};

struct PrereleaseIdentifier {
    bool numeric = false;
    std::uint64_t value = 0;
    std::string text;
};

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::optional<std::vector<PrereleaseIdentifier>> pre;
};

std::optional<Version> parse_version(std::string_view text);
// True only when both parse and the candidate ranks strictly above the current version.
bool is_newer_version(std::string_view candidate, std::string_view current);

enum class UpdateError : std::uint8_t { Io = 0, Mismatch = 1, BadReleaseFile = 2 };
enum class InstallOutcome : std::uint8_t { Started = 0, Opened = 1, Replaced = 2 };

// This system as the feed names it.
inline constexpr std::string_view this_platform = "linux";
std::string this_processor();

// The first file for the platform, processor and kind (AppImage or deb on Linux) with an
// https address; nothing when none fits.
const ReleaseFile* pick_release_file(const std::vector<ReleaseFile>& files, std::string_view platform,
                                     std::string_view processor, bool appimage);

// The feed address: VELMOR_MAIL_UPDATES_URL when it holds anything but white space (taken
// untrimmed), else the built-in address.
std::string feed_address();
std::string download_page_address();

// Whether `body` has the announced size and SHA-256 (hex, any letter case, trimmed).
bool matches_release(std::string_view body, const ReleaseFile& file);
bool matches_release(std::uint64_t size, std::string_view sha256_hex, const ReleaseFile& file);

// The release feed over the shared update agent; every failure is Io.
std::expected<Manifest, UpdateError> fetch_manifest();
std::expected<Manifest, UpdateError> fetch_manifest(const http::Agent& agent, const std::string& address);

// ".../velmor-mail/updates" in the local data folder, created 0700 and checked to be a real
// folder of this user; a private temporary folder when there is no local data folder.
std::expected<std::filesystem::path, UpdateError> download_folder();

// Downloads the file into `folder` and checks its size and SHA-256 before it gets its name:
// what does not match never appears under the final name.
std::expected<std::filesystem::path, UpdateError> download_release(const ReleaseFile& file,
                                                                   const std::filesystem::path& folder);
std::expected<std::filesystem::path, UpdateError> download_release(const http::Agent& agent, const ReleaseFile& file,
                                                                   const std::filesystem::path& folder);

// Starts the saved installer: under an AppImage the running image (`appimage`) is replaced
// (Replaced); otherwise the package opens with the system's installer (Opened).
using Opener = std::function<bool(const std::filesystem::path&)>;
std::expected<InstallOutcome, UpdateError> launch_installer(const std::filesystem::path& saved,
                                                            const std::optional<std::filesystem::path>& appimage,
                                                            const Opener& open_with_system);
// The system's opener for a file (its default application).
bool open_with_default_application(const std::filesystem::path& file);
// The running AppImage, from APPIMAGE.
std::optional<std::filesystem::path> running_appimage();
bool appimage_flag();

// The worker body of an update: download, verify, then start the installer.
std::expected<InstallOutcome, UpdateError> download_update_job(const ReleaseFile& file,
                                                               const std::filesystem::path& folder);

}  // namespace velmor::update
