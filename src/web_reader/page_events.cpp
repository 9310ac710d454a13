/*
 * Turns the JSON text posted by the page into a typed event, and decides which links may be handed
 * to the system. The kind in field "t" selects the fields that must be present, and a missing or
 * mistyped one discards the whole message. Key events also pass through a name table, so a key
 * without a name there yields no event. The link check stands apart from the parsing and is
 * applied before an unsubscribe page is opened.
 */
#include "web_reader/page_events.h"

#include <algorithm>

#include <charconv>
#include <string>
#include <variant>

#include "desktop.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace velmor::web_reader {
namespace {

// Returns a copy, so the event can outlive the parsed document.
std::optional<std::string> read_text_field(const boost::json::object& message, std::string_view name) {
    const auto* value = message.if_contains(name);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string(value->as_string());
}

// A whole number written without a fraction or an exponent, in 64 bits.
std::optional<std::uint64_t> read_count_field(const boost::json::object& message, std::string_view name) {
    const auto* value = message.if_contains(name);
    if (!value) return std::nullopt;
    // Boost.JSON stores a whole number as int64 when it fits and as uint64 only above that, so
    // both must be tried: 5 arrives as int64, while -1 and 1.0 give nothing.
    if (value->is_uint64()) return value->as_uint64();
    if (value->is_int64() && value->as_int64() >= 0) return static_cast<std::uint64_t>(value->as_int64());
    return std::nullopt;
}

// A missing or non-boolean flag reads as false, so a key event without its modifiers is still
// accepted.
bool read_flag(const boost::json::object& message, std::string_view name) {
    const auto* value = message.if_contains(name);
    return value && value->is_bool() && value->as_bool();
}

// "F" and 0 to 255, digits only with one leading plus allowed.
bool is_function_key(std::string_view key) {
    if (key.size() < 2 || key[0] != 'F') return false;
    std::string_view digits = key.substr(1);
    // from_chars takes no plus sign, so it is removed first. "F12" and "F255" pass; "F256", "F+"
    // and a number too large for unsigned do not.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return false;
    unsigned number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size() && number <= 255;
}

bool is_one_character(std::string_view text) {
    if (text.empty()) return false;
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte gives the UTF-8 length, which must equal the whole text: "é" is C3 A9, so 2 of
    // 2 bytes passes, while "Shift" has 5 bytes where 1 is expected.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    return text.size() == length;
}

std::optional<ReaderEvent> parse_kind(const boost::json::object& message, std::string_view kind) {
    using E = ReaderEvent;
    if (kind == "open" || kind == "image") {
        auto url = read_text_field(message, "url");
        if (!url) return std::nullopt;
        return kind == "open" ? E{E::Open{std::move(*url)}} : E{E::Image{std::move(*url)}};
    }
    if (kind == "images" || kind == "body") {
        auto id = read_text_field(message, "id");
        if (!id) return std::nullopt;
        return kind == "images" ? E{E::Images{std::move(*id)}} : E{E::Body{std::move(*id)}};
    }
    if (kind == "download") {
        auto id = read_text_field(message, "id");
        auto index = read_count_field(message, "index");
        if (!id || !index) return std::nullopt;
        return E{E::Download{std::move(*id), *index}};
    }
    if (kind == "ready") {
        auto page = read_count_field(message, "page");
        if (!page) return std::nullopt;
        return E{E::Ready{*page}};
    }
    if (kind == "focus") return E{E::Focus{}};
    if (kind == "key") {
        auto posted = read_text_field(message, "key");
        auto name = posted ? page_key_name(*posted) : std::nullopt;
        // Covers both a missing "key" field and a key the program has no name for.
        if (!name) return std::nullopt;
        return E{E::Key{std::move(*name), read_flag(message, "shift"), read_flag(message, "ctrl"),
                        read_flag(message, "alt"), read_flag(message, "meta")}};
    }
    return std::nullopt;
}

}  // namespace

std::optional<ReaderEvent> parse_page_message(std::string_view text) {
    auto parsed = json::parse(text);
    // Must precede as_object, which needs an object; an array or a bare value ends here.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& message = parsed->as_object();
    auto kind = read_text_field(message, "t");
    if (!kind) return std::nullopt;
    return parse_kind(message, *kind);
}

std::optional<std::string> page_key_name(std::string_view key) {
    for (auto [posted, name] : {std::pair{"Tab", "tab"},
                                {"Enter", "enter"},
                                {"Escape", "escape"},
                                {"Delete", "delete"},
                                {"Backspace", "backspace"}})
        if (key == posted) return std::string(name);
    // Function keys are tried before single characters, so "F5" becomes "f5", while a lone "F"
    // falls through and becomes "f".
    if (is_function_key(key)) return unicode::ascii_lower(key);
    if (is_one_character(key)) return unicode::lower(key);
    return std::nullopt;
}

// With neither mark present find_first_of gives npos and the whole URL is kept. The result is a
// view into the caller's text.
std::string_view loggable_url(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

bool is_openable_link(std::string_view url) {
    const std::string link = unicode::ascii_lower(unicode::trim(url));
    if (link.size() < 8) return false;
    return (link.starts_with("https://") && link.size() > 8) || link.starts_with("http://") ||
           link.starts_with("mailto:");
}

bool open_unsubscribe_page(const unsubscribe::UnsubscribeMethod& method, const LinkOpener& open) {
    const auto* page = std::get_if<unsubscribe::UnsubscribeMethod::Page>(&method.method);
    // The order matters: open runs only for a Page method whose link passed the check, and its own
    // result is returned.
    return page && is_openable_link(page->url) && open(page->url);
}

bool open_unsubscribe_page(const unsubscribe::UnsubscribeMethod& method) {
    return open_unsubscribe_page(method, desktop::open_url);
}

}  // namespace velmor::web_reader
