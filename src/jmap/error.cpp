/*
 * Puts errors into words for logs and messages: display() appends the stored text for the kinds
 * that carry one, while kind_name() leaves it out.
 */
#include "jmap/error.h"

namespace velmor::jmap {

std::string JmapError::display() const {
    // The switch has no default, so a compiler can warn when a new Kind is not handled; the empty
    // result below is only for values outside the enum.
    switch (kind_) {
    case Kind::Unauthorized: return "unauthorized";
    case Kind::InvalidServer: return "invalid server address";
    case Kind::Unavailable: return "server unavailable: " + text_;
    case Kind::Refused: return "refused: " + text_;
    case Kind::NotSent: return "not sent: " + text_;
    case Kind::Missing: return "missing " + text_;
    case Kind::OutcomeUnknown: return "outcome unknown";
    }
    return {};
}

std::string_view JmapError::kind_name() const {
    switch (kind_) {
    case Kind::Unauthorized: return "unauthorized";
    case Kind::InvalidServer: return "invalid server";
    case Kind::Unavailable: return "unavailable";
    case Kind::Refused: return "refused";
    case Kind::NotSent: return "not sent";
    case Kind::Missing: return "missing";
    case Kind::OutcomeUnknown: return "outcome unknown";
    }
    return {};
}

}  // namespace velmor::jmap
