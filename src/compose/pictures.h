#pragma once
// Files the composer adds by path: the name a file goes by, and the pictures that sit in the
// body as "![alt](cid:…)" references to attachments carrying that content id.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::compose {

// The path's last component as text, bytes that are not UTF-8 replaced; none for a path that
// ends in a root, "." or "..".
std::optional<std::string> file_name_of(const std::filesystem::path& path);

// Whether the name ends, ASCII case ignored, in .png, .jpg, .jpeg, .gif or .webp.
bool is_picture_name(std::string_view name);

// The name without "[", "]", CR and LF, so that it cannot end the reference's alt text.
std::string image_alt_text(std::string_view name);

// "img", the local id, ".", the time in lower-case hex nanoseconds, "@velmor-mail".
std::string picture_content_id(std::uint64_t local_id, std::uint64_t nanoseconds);

// "![alt](cid:id)".
std::string picture_reference(std::string_view alt, std::string_view content_id);

// The body without the reference to `content_id`: from the last "![" before the first
// "(cid:id)" to its end; none when there is no such reference.
std::optional<std::string> without_picture_reference(std::string_view body, std::string_view content_id);

}  // namespace velmor::compose
