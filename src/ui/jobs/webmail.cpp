/*
 * Adapts the WebMail calls to what the workspace's jobs have at hand. Loading and saving rules are
 * plain hand-overs, while connecting assembles one input from the typed request, the mailbox
 * password and a sign-in agent. Disconnecting works out the addresses first, then the session keys
 * from them, and ends the sessions last.
 */
#include "ui/jobs/webmail.h"

#include <utility>

namespace velmor::ui::jobs {

RulesResult load_rules_job(const dovrel::WebmailClient& client) { return dovrel::load_rules(client); }

RulesResult save_rules_job(const dovrel::WebmailClient& client, const std::string& version, std::string_view section,
                           boost::json::value value) {
    return dovrel::save_rules(client, version, section, std::move(value));
}

dovrel::Result<dovrel::Connected> connect_webmail_job(const ConnectRequest& request, std::string mailbox_password,
                                                      const std::atomic<bool>& cancel) {
    // key_address is the text of the same base address the sign-in uses; a different spelling here
    // would store the session under a key that the disconnect does not look for.
    const dovrel::ConnectInput input{.agent = dovrel::signin_agent(),
                                     .base = request.base,
                                     .webmail_password = request.webmail_password,
                                     .code = request.code,
                                     .email = request.email,
                                     .mailbox_password = std::move(mailbox_password),
                                     .reuse = request.reuse,
                                     .key_address = request.base.href()};
    return dovrel::connect_webmail(input, cancel);
}

void disconnect_webmail_job(std::string_view saved_address, std::string_view email,
                            const std::optional<url::Url>& pending,
                            std::shared_ptr<const dovrel::WebmailClient> client) {
    const auto bases = dovrel::webmail_disconnect_urls(saved_address, pending);
    const auto keys = secrets::webmail_session_keys(bases, email);
    // The client is held by value for the whole call, so this raw pointer stays valid until the
    // call returns.
    dovrel::end_webmail_sessions(client.get(), keys);
}

}  // namespace velmor::ui::jobs
