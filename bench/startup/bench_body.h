#pragma once
// The message body of the open benchmark's long conversations, shared by the mailbox and by
// the bare reader that loads a page of the same size.
#include <cstddef>
#include <string>

namespace velmor::bench {

// A plain message body of about `bytes`, in lines as people write them.
inline std::string bench_body(std::size_t bytes) {
    const std::string line = "A line of a long message body, as people write them, with a few words more.\n";
    std::string body;
    while (body.size() + line.size() <= bytes) body += line;
    return body;
}

}  // namespace velmor::bench
