#pragma once
// File helpers: private folders (0700) and safe replacement of a file (0600) through a
// temporary name, a flush to disk and a rename, so readers see the old file or the new one.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmor::files {

// An open file descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Creates `folder` and its missing parents with mode 0700.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Writes `bytes` to `temporary` (created or emptied, mode 0600), flushes it to disk, renames it
// over `target`. On failure the temporary file is removed and the target is left as it was.
// `Flush::no` skips the flush to disk, for files that may be lost but must never be seen
// half-written (readers still see the old file or the new one).
enum class Flush { yes, no };
std::error_code replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                             std::string_view bytes, Flush flush = Flush::yes);

enum class ReadError { not_found, unreadable };
// Reads a whole regular file of at most `max_bytes`.
struct ReadResult {
    bool ok = false;
    ReadError error = ReadError::unreadable;
    std::string bytes;
};
ReadResult read_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace velmor::files
