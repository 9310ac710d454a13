#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "jmap.h"

namespace {

using velmor::jmap::LiveEvent;

struct Reading {
    std::vector<LiveEvent> events;
    bool ended = false;
};

// Reads the stream in pieces of `piece` bytes and gives what it sent and whether it ended.
Reading read(std::string_view stream, std::size_t piece) {
    auto [sender, receiver] = velmor::channel::unbounded<LiveEvent>();
    velmor::jmap::EventStreamReader reader(sender);
    Reading out;
    for (std::size_t at = 0; at < stream.size() && !out.ended; at += piece)
        out.ended = reader.feed(stream.substr(at, piece)).has_value();
    while (auto event = receiver.try_receive()) out.events.push_back(*event);
    return out;
}

}  // namespace

// However the stream is cut into chunks, the reader sends the same events and ends alike.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto whole = read(stream, stream.size() + 1);
    auto cut = read(stream, piece);
    if (whole.ended != cut.ended || whole.events != cut.events) __builtin_trap();
    return 0;
}
