/*
 * Wraps Boost.JSON for strict parsing, duplicate-key detection, tolerant member lookup and compact
 * writing. Finding repeated keys needs a pass of its own over the raw text, because a parsed value
 * no longer shows them; an event handler follows the nesting and records where each repeat occurs.
 * The lookup helpers build on one another, and a null result passes through them, so calls chain
 * without checks in between. The pointers and spans they return refer into the caller's value and
 * last only while it stays alive and unmodified.
 */
#include "platform/json.h"

#include <boost/json/basic_parser_impl.hpp>

#include <set>

namespace velmor::json {

// Syntax errors, trailing text and nesting beyond the depth limit arrive through the error code
// instead of an exception, and all of them become an empty result.
std::optional<boost::json::value> parse(std::string_view text, boost::json::storage_ptr storage) {
    boost::json::parse_options options;
    options.max_depth = max_depth;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec, std::move(storage), options);
    if (ec) return std::nullopt;
    return value;
}

namespace {

// One open object or array. Objects use only the key set, arrays only the index.
struct Frame {
    bool object = false;
    std::size_t index = 0;  // next element index of an array
    std::set<std::string> keys;
};

// Receives the parser's events without building a value. For {"a":[{"b":1,"b":2}]} the path grows
// to "a", then 0, and the second "b" is recorded with that path.
class DuplicateHandler {
public:
    // The parser requires these four limits; the largest size_t leaves sizes unbounded, so only
    // depth is restricted.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    std::vector<DuplicateKey> found;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code&) {
        enter();
        frames_.push_back({true, 0, {}});
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) { return leave(); }
    bool on_array_begin(boost::system::error_code&) {
        enter();
        frames_.push_back({false, 0, {}});
        return true;
    }
    bool on_array_end(std::size_t, boost::system::error_code&) { return leave(); }
    bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
        key_ += s;
        return true;
    }
    bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
        key_ += s;
        auto& frame = frames_.back();
        // Every occurrence after the first adds an entry, so a key written three times is reported
        // twice. The path is copied because it changes as parsing goes on.
        if (!frame.keys.insert(key_).second) found.push_back({current_path(), key_});
        // Kept for enter(), which needs the key if the member's value turns out to be a container.
        // The next key overwrites it.
        pending_key_ = std::move(key_);
        key_.clear();
        return true;
    }
    // Pieces of strings and numbers are ignored; only the final event calls scalar(), so a split
    // value advances the array index once.
    bool on_string_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string(std::string_view, std::size_t, boost::system::error_code&) { return scalar(); }
    bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return scalar(); }
    bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return scalar(); }
    bool on_double(double, std::string_view, boost::system::error_code&) { return scalar(); }
    bool on_bool(bool, boost::system::error_code&) { return scalar(); }
    bool on_null(boost::system::error_code&) { return scalar(); }
    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }

private:
    // While containers are open, path_ holds one entry fewer than frames_, since the root has no
    // place in a parent.
    std::vector<Frame> frames_;
    std::vector<std::variant<std::string, std::size_t>> path_;
    std::string key_;
    std::string pending_key_;

    std::vector<std::variant<std::string, std::size_t>> current_path() const { return path_; }

    // A container begins as a member or element of its parent: its place joins the path.
    void enter() {
        if (frames_.empty()) return;
        auto& parent = frames_.back();
        if (parent.object) path_.emplace_back(pending_key_);
        else path_.emplace_back(parent.index++);
    }
    // The frame goes first: if none is left, the root has just closed and there is no path entry
    // to remove.
    bool leave() {
        frames_.pop_back();
        if (!frames_.empty()) path_.pop_back();
        return true;
    }
    // Keeps array indices right when scalars precede a container: in [7,{}] the object gets index
    // 1.
    bool scalar() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
};

}  // namespace

// The error code is not passed on: for malformed text the result holds the repeats met before
// parsing stopped.
std::vector<DuplicateKey> duplicate_keys(std::string_view text) {
    boost::json::parse_options options;
    options.max_depth = max_depth;
    boost::json::basic_parser<DuplicateHandler> parser(options);
    boost::system::error_code ec;
    parser.write_some(false, text.data(), text.size(), ec);
    return std::move(parser.handler().found);
}

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes would be negative and pass the control-character test
        // below; as unsigned they are copied unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

std::string quote(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

std::string write(const boost::json::value& value) { return boost::json::serialize(value); }

const boost::json::value* member(const boost::json::value& value, std::string_view key) {
    const boost::json::object* object = value.if_object();
    if (!object) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->value();
}

const boost::json::string* string_member(const boost::json::value& value, std::string_view key) {
    const boost::json::value* found = member(value, key);
    return found ? found->if_string() : nullptr;
}

const boost::json::object* object_member(const boost::json::value& value, std::string_view key) {
    const boost::json::value* found = member(value, key);
    return found ? found->if_object() : nullptr;
}

// The parser stores an integer as int64 when it fits and as uint64 only above that range, so both
// are tried: 5 comes through the second test, 9223372036854775808 through the first.
std::optional<std::uint64_t> unsigned_value(const boost::json::value* value) {
    if (!value) return std::nullopt;
    if (const std::uint64_t* u = value->if_uint64()) return *u;
    if (const std::int64_t* i = value->if_int64(); i && *i >= 0) return std::uint64_t(*i);
    return std::nullopt;
}

std::optional<std::uint64_t> unsigned_member(const boost::json::value& value, std::string_view key) {
    return unsigned_value(member(value, key));
}

bool is_true(const boost::json::value* value) { return value && value->is_bool() && value->get_bool(); }

bool true_member(const boost::json::value& value, std::string_view key) { return is_true(member(value, key)); }

std::span<const boost::json::value> elements(const boost::json::value* value) {
    const boost::json::array* array = value ? value->if_array() : nullptr;
    if (!array) return {};
    return {array->data(), array->size()};
}

std::span<const boost::json::value> array_member(const boost::json::value& value, std::string_view key) {
    return elements(member(value, key));
}

// The serializer keeps a pointer to the value and resumes where it stopped, so a long text is
// written over several rounds.
void append_written(std::string& out, const boost::json::value& value) {
    boost::json::serializer serializer;
    serializer.reset(&value);
    while (!serializer.done()) {
        // The serializer writes straight into the free room, which is never filled in first.
        const std::size_t used = out.size();
        // Each round offers at least 4096 free bytes, and the returned count sets the new length.
        // With 100 bytes used and capacity 120, the buffer is opened to 4196; if 300 bytes are
        // written, the size becomes 400.
        out.resize_and_overwrite(std::max(out.capacity(), used + 4096), [&](char* data, std::size_t room) {
            return used + serializer.read(data + used, room - used).size();
        });
    }
}

}  // namespace velmor::json
