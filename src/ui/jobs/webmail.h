#pragma once
// The workspace's WebMail jobs: reading the rules state and saving one of its sections,
// connecting and disconnecting. Each runs on a "blocking" thread with its own reference to the
// WebMail client and returns the call's error kind unchanged.
#include <boost/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dovrel.h"
#include "dovrel/rules.h"
#include "platform/url.h"

namespace velmor::ui::jobs {

using RulesResult = dovrel::Result<dovrel::RulesState>;

// The state with the mailbox's folders; an answer that is no rules state is Unreachable.
RulesResult load_rules_job(const dovrel::WebmailClient& client);
// The section's new value with the version of the state it was made from; Changed when the
// rules were changed since.
RulesResult save_rules_job(const dovrel::WebmailClient& client, const std::string& version, std::string_view section,
                           boost::json::value value);

// What a connect sends: the WebMail address, the typed password and code when given, the
// mailbox's address and password (the password is read on the worker, never copied to the
// interface thread), whether a stored session may be reused.
struct ConnectRequest {
    url::Url base;
    std::optional<std::string> webmail_password;
    std::optional<std::string> code;
    std::string email;
    bool reuse = false;
};

// Signs in (or reuses the stored session) on a fresh agent; the session is stored under the
// base address's text and the mailbox's address, the key the disconnect deletes.
dovrel::Result<dovrel::Connected> connect_webmail_job(const ConnectRequest& request, std::string mailbox_password,
                                                      const std::atomic<bool>& cancel);

// Deletes the stored sessions of the saved WebMail address and of a pending connect's, and
// ends the session on the service: the client's, or each still valid stored one's.
void disconnect_webmail_job(std::string_view saved_address, std::string_view email,
                            const std::optional<url::Url>& pending,
                            std::shared_ptr<const dovrel::WebmailClient> client);

}  // namespace velmor::ui::jobs
