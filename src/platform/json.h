#pragma once
// JSON on top of Boost.JSON: one program-wide depth limit, strict whole-text parsing,
// detection of repeated keys (which Boost.JSON silently folds), and compact writing.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmor::json {

inline constexpr std::size_t max_depth = 256;

// One value with nothing but JSON white space around it; nothing on any syntax error.
// The value's memory comes from `storage` (the default heap when none is given).
std::optional<boost::json::value> parse(std::string_view text, boost::json::storage_ptr storage = {});

// A key that an object holds more than once: where the object is (keys and array indices
// from the root) and the key.
struct DuplicateKey {
    std::vector<std::variant<std::string, std::size_t>> path;
    std::string key;
};
std::vector<DuplicateKey> duplicate_keys(std::string_view text);

// A JSON string literal with quotes: '"', '\\' and control characters escaped, everything
// else (non-ASCII included) written as it is.
std::string quote(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// Compact serialisation keeping member order.
std::string write(const boost::json::value& value);
// The same, appended to `out` without an intermediate text.
void append_written(std::string& out, const boost::json::value& value);

// Tolerant reading of outside JSON: a key looked up in a non-object, or a missing key,
// gives nothing, and a member of the wrong type counts as missing.
const boost::json::value* member(const boost::json::value& value, std::string_view key);
const boost::json::string* string_member(const boost::json::value& value, std::string_view key);
const boost::json::object* object_member(const boost::json::value& value, std::string_view key);
// A number written as a non-negative integer that fits 64 bits (no fraction, no exponent).
std::optional<std::uint64_t> unsigned_value(const boost::json::value* value);
std::optional<std::uint64_t> unsigned_member(const boost::json::value& value, std::string_view key);
// Exactly the JSON value true.
bool is_true(const boost::json::value* value);
bool true_member(const boost::json::value& value, std::string_view key);
// The elements of an array; none for anything else.
std::span<const boost::json::value> elements(const boost::json::value* value);
std::span<const boost::json::value> array_member(const boost::json::value& value, std::string_view key);

// Given an object, the readers above would read a temporary copy of it and hand back
// pointers into that copy: pass the value that holds the object.
const boost::json::value* member(const boost::json::object&, std::string_view) = delete;
const boost::json::string* string_member(const boost::json::object&, std::string_view) = delete;
const boost::json::object* object_member(const boost::json::object&, std::string_view) = delete;
std::span<const boost::json::value> array_member(const boost::json::object&, std::string_view) = delete;

}  // namespace velmor::json
