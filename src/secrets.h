#pragma once
// The secrets of a signed-in mailbox in the credential store: the mailbox password, the
// WebMail session and (through the offline cache) the cache key. Every call blocks on the store
// and belongs on a worker thread.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/credentials.h"
#include "platform/url.h"
#include "when.h"

namespace velmor::secrets {

inline constexpr std::string_view mailbox_service = "com.tamsel.mail.mailbox";
inline constexpr std::string_view webmail_service = "com.tamsel.mail.webmail";
inline constexpr std::string_view cache_service = "com.tamsel.mail.cache";

// The e-mail trimmed and lower-cased (full Unicode), a space, the address without its
// trailing slashes.
std::string credential_user(std::string_view address, std::string_view email);

using Instant = when::Instant;

// The stored WebMail sign-in.
struct WebmailSession {
    std::string token;
    std::string mailboxId;
    Instant expiresAt;

    bool operator==(const WebmailSession&) const = default;

    // The stored form: {"token","mailboxId","expiresAt"} compactly, "expiresAt" in RFC 3339
    // with "+00:00" and only the fractional digits it needs (3, 6 or 9).
    std::string to_json() const;
    // Tolerates other members and any RFC 3339 offset; nothing when a member is missing or
    // of the wrong type.
    static std::optional<WebmailSession> parse(std::string_view text);
    // Usable only while the expiry is strictly later than `now`.
    bool valid_at(Instant now) const { return expiresAt > now; }
};

// One WebMail address whose stored session a disconnect ends.
struct WebmailSessionKey {
    url::Url base;
    std::string address;  // the base URL as text
    std::string email;
};

// One key per WebMail base address, in order, each with the mailbox's e-mail.
std::vector<WebmailSessionKey> webmail_session_keys(std::span<const url::Url> bases, std::string_view email);

// Entries: null when the server address is refused (silently) or when there is no credential
// store (logged as "no credential store: …").
std::shared_ptr<credentials::Entry> mailbox_password_entry(std::string_view server, std::string_view email);
std::shared_ptr<credentials::Entry> webmail_session_entry(std::string_view webmail, std::string_view email);

// An empty stored password loads as none.
std::optional<std::string> load_mailbox_password(std::string_view server, std::string_view email);
bool save_mailbox_password(std::string_view server, std::string_view email, std::string_view password);
void delete_mailbox_password(std::string_view server, std::string_view email);

std::optional<WebmailSession> load_webmail_session(std::string_view webmail, std::string_view email);
bool save_webmail_session(std::string_view webmail, std::string_view email, const WebmailSession& session);
void delete_webmail_session(std::string_view webmail, std::string_view email);

// The stored session of the key with the key's base address, while it is still valid.
std::optional<std::pair<url::Url, WebmailSession>> reuse_webmail_session(const WebmailSessionKey& key);
std::optional<std::pair<url::Url, WebmailSession>> reuse_webmail_session(const WebmailSessionKey& key, Instant now);

}  // namespace velmor::secrets
