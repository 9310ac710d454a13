/*
 * Creates owner-only folders, replaces files by writing a temporary one and renaming it, and reads
 * whole files up to a size limit. The first two return an error code taken mostly from errno,
 * while reading reports through its result, whose bytes are complete only when ok is set.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmor::files {
namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }
}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::error_code create_private_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return {};
    // The recursion ends at an existing folder, at the root, or at a relative name without a
    // parent.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent_error = create_private_folders(folder.parent_path())) return parent_error;
    }
    // Another process may create the folder after the check above, so EEXIST passes here and the
    // next check tells a folder from a file.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    if (!std::filesystem::is_directory(folder, ec)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::error_code replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                             std::string_view bytes, Flush flush) {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return last_error();
    // Callers pass last_error() as the argument, so errno is captured before close and unlink can
    // change it.
    auto fail = [&](std::error_code ec) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return ec;
    };
    // The mode given to open applies only to a newly created file; this also covers a leftover
    // one.
    if (::fchmod(fd, 0600) != 0) return fail(last_error());
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        written += static_cast<std::size_t>(n);
    }
    // Flushing must precede the rename, or a crash could leave the target's name on data that
    // never reached the disk.
    if (flush == Flush::yes && ::fsync(fd) != 0) return fail(last_error());
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(last_error());
    ::close(fd);
    return {};
}

namespace {

// Reads to the end of `fd` straight into `bytes`: first the `expected` bytes and one more,
// which shows the end without a second read, then in growing pieces for a file that grew.
// False on a read error or past `max_bytes`.
bool read_to_end(int fd, std::size_t expected, std::size_t max_bytes, std::string& bytes) {
    while (bytes.size() <= max_bytes) {
        const std::size_t used = bytes.size();
        // With 100 expected, the first read asks for 101 bytes; once 100 have come, the next asks
        // for 1 and gets 0, the end.
        const std::size_t wanted = used <= expected ? expected + 1 - used : std::max<std::size_t>(used, 65536);
        // One byte above the limit may be read, which tells a file of exactly max_bytes from a
        // longer one.
        const std::size_t room = std::min(wanted, max_bytes + 1 - used);
        ssize_t n = 0;
        bytes.resize_and_overwrite(used + room, [&](char* data, std::size_t) {
            do n = ::read(fd, data + used, room);
            while (n < 0 && errno == EINTR);
            return used + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0) return false;
        if (n == 0) return true;
    }
    return false;
}

}  // namespace

ReadResult read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    ReadResult result;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular-file check
    // then rejects it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        result.error = (errno == ENOENT || errno == ENOTDIR) ? ReadError::not_found : ReadError::unreadable;
        return result;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return result;
    // An early refusal only: the file can still grow, so read_to_end enforces the limit again.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return result;
    if (!read_to_end(fd.get(), static_cast<std::size_t>(st.st_size), max_bytes, result.bytes)) {
        result.bytes.clear();
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace velmor::files
