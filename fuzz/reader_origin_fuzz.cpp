#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web_reader/origin.h"

namespace {

using namespace velmor;

constexpr std::string_view page = "<!doctype html><p>the page</p>";

struct Part {
    const char* message;
    const char* cid;
    const char* type;
    bool image;  // as the reader may show it
};

// Inline parts as a conversation lists them, images and others, their content ids lower-cased
// as the reader keys them.
constexpr Part parts[] = {
    {"m1", "logo@x", "image/png", true},
    {"m1", "photo@x", "IMAGE/JPEG; name=\"a b.jpg\"", true},
    {"m1", "page@x", "text/html", false},
    {"m1", "drawing@x", "image/svg+xml", false},
    {"m1", "script@x", "application/javascript", false},
    {"m1", "spaced@x", " Image/SVG+XML ; charset=utf-8", false},
    {"m1", "broken@x", "image/png\r\nSet-Cookie: a=b", true},
    {"m2", "\xc3\xbc\xc3\xb1\xc3\xad@x", "image/gif", true},
    {"m2", "a b%2f<c>", "image/webp", true},
    {"m2", "plain", "text/plain", false},
    {"m 3/\xe4\xb8\xad", "logo@x", "application/octet-stream", false},
};

std::string bytes_of(std::string_view blob_id) { return "bytes of " + std::string(blob_id); }

std::shared_ptr<web_reader::ReaderShared> shared_state() {
    auto shared = std::make_shared<web_reader::ReaderShared>();
    shared->page_html = std::make_shared<const std::string>(page);
    int n = 0;
    for (const Part& p : parts) {
        model::Attachment part;
        part.blob_id = "blob" + std::to_string(n++);
        part.type = p.type;
        part.cid = p.cid;
        shared->parts_by_message[p.message].try_emplace(p.cid, part);
        shared->parts_by_cid.try_emplace(p.cid, part);
    }
    // A cached copy is served without a download, as it is for the second request of a page.
    shared->part_cache["blob0"] = std::make_shared<const std::string>(bytes_of("blob0"));
    shared->part_cache["blob2"] = std::make_shared<const std::string>(bytes_of("blob2"));
    shared->remote_served = {"m1", "m 3/\xe4\xb8\xad"};
    shared->generation = 1;
    return shared;
}

bool is_image_blob(std::string_view body) {
    for (std::size_t i = 0; i < std::size(parts); ++i)
        if (body == bytes_of("blob" + std::to_string(i))) return parts[i].image;
    return false;
}

}  // namespace

// Each line is one request of the web view. Every request is answered exactly once, and a 200
// answer is the page or the bytes of an inline part that is an image (never of a part of
// another type, whatever its content id or message). Parts are downloaded at once; remote
// fetches are dropped unrun, as a full queue would, so nothing goes to the network.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    web_reader::ReaderOrigin origin;
    origin.shared = shared_state();
    origin.parts_lane = "parts lane";  // no host a URL can name
    origin.download = [](const model::Attachment& part, const std::function<bool()>&) {
        return std::expected<std::string, jmap::JmapError>(bytes_of(part.blob_id));
    };
    origin.queue = [&origin](std::string lane, web_reader::FetchJob job) {
        if (lane == origin.parts_lane) job();
    };
    while (true) {
        std::size_t cut = input.find('\n');
        std::string_view uri = input.substr(0, cut);
        auto answers = std::make_shared<std::vector<web_reader::ReaderAnswer>>();
        web_reader::serve_reader_request(
            origin, uri, [answers](web_reader::ReaderAnswer answer) { answers->push_back(std::move(answer)); });
        if (answers->size() != 1) __builtin_trap();
        const auto& answer = answers->front();
        if (answer.status == 200 && answer.body != page && !is_image_blob(answer.body)) __builtin_trap();
        if (cut == std::string_view::npos) break;
        input.remove_prefix(cut + 1);
    }
    return 0;
}
