#pragma once
// A message's raw source as the source pane shows it, and new files for saved messages: the
// file name of a message saved as .eml and writing bytes under a name that is still free.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "jmap.h"

namespace velmor::message_files {

// How much of a source the pane shows.
inline constexpr std::size_t source_shown_bytes = 524'288;

struct CutSource {
    std::string text;  // valid UTF-8
    bool cut = false;  // the source is longer than what `text` shows
};

// The first `source_shown_bytes` of the raw source, cut at a character's start and decoded
// with U+FFFD for every invalid sequence.
CutSource cut_source_text(std::string_view raw);

// The text as one fenced code block: a run of three backticks inside cannot close it.
std::string source_code_block(std::string_view text);

// "{subject}.eml" from the trimmed subject's first 80 characters ("message" for none), made
// safe to save under.
std::string eml_file_name(std::string_view subject);

// Writes the bytes into a new file in `folder` under `file_name`, else "stem (n).ext"; an
// existing file is never touched. Missing "file" when nothing could be written, and then no
// file stays behind.
std::expected<std::filesystem::path, jmap::JmapError> write_new_file(const std::filesystem::path& folder,
                                                                     std::string_view file_name,
                                                                     std::string_view bytes);

}  // namespace velmor::message_files
