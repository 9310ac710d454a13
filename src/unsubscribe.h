#pragma once
// How a message can be unsubscribed from, as its List-Unsubscribe headers offer it.
#include <string>
#include <variant>

namespace velmor::unsubscribe {

struct UnsubscribeMethod {
    // POST "List-Unsubscribe=One-Click" to this https address.
    struct OneClick {
        std::string url;
        bool operator==(const OneClick&) const = default;
    };
    // Send a plain-text mail from the user's mailbox.
    struct Mailto {
        std::string to;
        std::string subject;
        std::string body;
        bool operator==(const Mailto&) const = default;
    };
    // Open this http or https page in the browser.
    struct Page {
        std::string url;
        bool operator==(const Page&) const = default;
    };
    // Nothing is offered.
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<None, OneClick, Mailto, Page> method;

    bool operator==(const UnsubscribeMethod&) const = default;
};

// Where an unsubscribe goes, as the user is told: the host of a link (empty when the link
// does not parse or has no host), the recipient of a mail.
std::string unsubscribe_target_label(const UnsubscribeMethod& method);

}  // namespace velmor::unsubscribe
