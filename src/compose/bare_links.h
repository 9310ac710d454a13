#pragma once
// Web addresses written without angle brackets ("https://…", "www.…"), found in a text the way
// GitHub-flavoured Markdown finds them. md4c's own finder slows down with the square of a
// paragraph's length, this one is a single pass.
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmor::compose {

struct BareLink {
    std::size_t begin;
    std::size_t end;
    bool needs_scheme;  // "www." addresses link to "http://" followed by the text
};

// The first address that starts at or after `from`.
std::optional<BareLink> next_bare_link(std::string_view text, std::size_t from);

}  // namespace velmor::compose
