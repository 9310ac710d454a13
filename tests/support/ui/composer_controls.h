#pragma once
// The ids of the composer's controls that several tests look for.
#include <array>

namespace velmor::test {

// The formatting toolbar and the preview switch: shown for a formatted message only.
inline constexpr std::array formatting_controls{"bold",     "italic", "link",    "bulleted",
                                                "numbered", "quote",  "picture", "preview"};

// Beside its fields and the formatting controls, what a formatted composer with a quote, one
// attachment and the send-later panel open shows in any mailbox.
inline constexpr std::array composer_controls{"composer",
                                              "format-formatted",
                                              "format-plain",
                                              "remove-quote",
                                              "quote-preview",
                                              "remove-attachment-0",
                                              "request-receipt",
                                              "later-tomorrow-morning",
                                              "later-tomorrow-afternoon",
                                              "later-monday",
                                              "later-typed",
                                              "send",
                                              "send-later",
                                              "attach",
                                              "pop-out",
                                              "close",
                                              "discard"};

}  // namespace velmor::test
