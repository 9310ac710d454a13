/*
 * Cuts and decodes a message's raw source for display, fences text as a code block, derives a file
 * name from a subject and writes bytes to a new file. The text functions share no state and never
 * touch the disk. Only the last step does, and it either returns the path of a complete file or
 * removes what it began.
 */
#include "message_files.h"

#include <unistd.h>

#include <cerrno>

#include "platform/unicode.h"
#include "text.h"

namespace velmor::message_files {
namespace {

constexpr std::size_t eml_subject_chars = 80;
constexpr std::string_view fence = "```";

// A single write may take fewer bytes than offered, so the loop drops what was taken and goes on.
// An interrupted call is repeated; a result of zero counts as failure, which keeps the loop from
// spinning.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

CutSource cut_source_text(std::string_view raw) {
    return {unicode::valid_utf8(text::truncate_at_char_boundary(raw, source_shown_bytes)),
            raw.size() > source_shown_bytes};
}

std::string source_code_block(std::string_view text) {
    std::string out(fence);
    out += '\n';
    for (std::size_t at = 0;;) {
        const std::size_t run = text.find(fence, at);
        if (run == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, run - at));
        // Three backticks come out as two, a zero-width space and one.
        out += "``\u200B`";
        at = run + fence.size();
    }
    out += '\n';
    out += fence;
    return out;
}

std::string eml_file_name(std::string_view subject) {
    const std::string_view trimmed = unicode::trim(subject);
    const std::string stem = trimmed.empty() ? std::string("message") : text::take_chars(trimmed, eml_subject_chars);
    return text::safe_file_name(stem + ".eml");
}

std::expected<std::filesystem::path, jmap::JmapError> write_new_file(const std::filesystem::path& folder,
                                                                     std::string_view file_name,
                                                                     std::string_view bytes) {
    auto created = jmap::create_unique_file(folder, file_name);
    if (!created) return std::unexpected(jmap::JmapError::missing("file"));
    // The fsync brings out write errors that the system would otherwise report late or not at all.
    const bool written = write_all(created->file.get(), bytes) && ::fsync(created->file.get()) == 0;
    created->file.reset();
    if (written) return std::move(created->path);
    // The overload with an error code does not throw, so a failed removal still ends in the same
    // error.
    std::error_code ignored;
    std::filesystem::remove(created->path, ignored);
    return std::unexpected(jmap::JmapError::missing("file"));
}

}  // namespace velmor::message_files
