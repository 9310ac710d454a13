/*
 * Turns a path into a display name and builds, recognises and cuts the picture references of a
 * Markdown body. The id from picture_content_id goes into picture_reference, and
 * without_picture_reference finds the reference again by that same id. Only text is handled: no
 * state is kept and no file is opened.
 */
#include "compose/pictures.h"

#include <array>
#include <cstdio>

#include "platform/unicode.h"

namespace velmor::compose {

std::optional<std::string> file_name_of(const std::filesystem::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    // With the trailing slashes gone, "/a/b/" gives "b" instead of an empty last component.
    const std::string name = std::filesystem::path(text).filename().native();
    if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
    return unicode::valid_utf8(name);
}

bool is_picture_name(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string lower = unicode::ascii_lower(name);
    for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp"})
        if (std::string_view(lower).ends_with(ext)) return true;
    return false;
}

std::string image_alt_text(std::string_view name) {
    std::string alt;
    for (char c : name)
        if (c != '[' && c != ']' && c != '\r' && c != '\n') alt += c;
    return alt;
}

std::string picture_content_id(std::uint64_t local_id, std::uint64_t nanoseconds) {
    std::array<char, 20> hex{};
    // A 64-bit value needs at most 16 hex digits, so it fits with its closing null; 255 becomes
    // "ff".
    std::snprintf(hex.data(), hex.size(), "%llx", static_cast<unsigned long long>(nanoseconds));
    return "img" + std::to_string(local_id) + "." + hex.data() + "@velmor-mail";
}

std::string picture_reference(std::string_view alt, std::string_view content_id) {
    return "![" + std::string(alt) + "](cid:" + std::string(content_id) + ")";
}

std::optional<std::string> without_picture_reference(std::string_view body, std::string_view content_id) {
    const std::string target = "(cid:" + std::string(content_id) + ")";
    const auto at = body.find(target);
    if (at == std::string_view::npos) return std::nullopt;
    const auto end = at + target.size();
    // Searching backwards finds this picture's own opening, since image_alt_text lets no "[" into
    // the alt text. In "a![x](cid:i)b" the cut runs from 1 to 12 and leaves "ab".
    const auto start = body.substr(0, end).rfind("![");
    if (start == std::string_view::npos) return std::nullopt;
    return std::string(body.substr(0, start)) + std::string(body.substr(end));
}

}  // namespace velmor::compose
