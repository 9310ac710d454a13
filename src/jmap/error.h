#pragma once
// The error of every JMAP operation.
#include <string>
#include <string_view>

namespace velmor::jmap {

// The error of every JMAP operation. Kinds keep the design's order; `text` is the payload
// of Unavailable, Refused, NotSent and Missing.
class JmapError {
public:
    enum class Kind { Unauthorized, InvalidServer, Unavailable, Refused, NotSent, Missing, OutcomeUnknown };

    static JmapError unauthorized() { return {Kind::Unauthorized, {}}; }
    static JmapError invalid_server() { return {Kind::InvalidServer, {}}; }
    static JmapError unavailable(std::string text) { return {Kind::Unavailable, std::move(text)}; }
    // Unavailable, from a transport failure before any byte of the request went out: the
    // server cannot have acted on it.
    static JmapError unavailable_unsent(std::string text) {
        JmapError error{Kind::Unavailable, std::move(text)};
        error.unsent_ = true;
        return error;
    }
    static JmapError refused(std::string text) { return {Kind::Refused, std::move(text)}; }
    static JmapError not_sent(std::string text) { return {Kind::NotSent, std::move(text)}; }
    static JmapError missing(std::string text) { return {Kind::Missing, std::move(text)}; }
    static JmapError outcome_unknown() { return {Kind::OutcomeUnknown, {}}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    bool request_unsent() const { return unsent_; }
    // The log text: "unauthorized", "server unavailable: …", "refused: …", …
    std::string display() const;
    // The kind alone, without the server's text: "unauthorized", "refused", …
    std::string_view kind_name() const;

    bool operator==(const JmapError&) const = default;

private:
    JmapError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    bool unsent_ = false;
};

}  // namespace velmor::jmap
