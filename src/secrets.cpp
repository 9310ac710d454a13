/*
 * Stores, loads and deletes mailbox passwords and WebMail sessions as entries of the credential
 * store. An entry is found by a service name plus the user text from credential_user, so saving,
 * loading and deleting must be given an equivalent address and e-mail to reach the same entry. The
 * public functions open the entry and pass it to load_secret, save_secret or delete_secret, which
 * accept a null one. Sessions are stored as JSON text and read back through WebmailSession::parse.
 * Failures come back as an empty optional or false.
 */
#include "secrets.h"

#include <fmt/format.h>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "server_address.h"
#include "when.h"

namespace velmor::secrets {
namespace {

constexpr std::string_view log_target = "velmor_mail::secrets";

std::string_view without_trailing_slashes(std::string_view address) {
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    return address;
}

// Turns a failure to open into a null entry after logging it, so callers need no error handling of
// their own.
std::shared_ptr<credentials::Entry> open_logged(std::string_view service, std::string user) {
    auto entry = credentials::open(service, user);
    if (!entry) {
        log::warn(log_target, "no credential store: " + entry.error().text);
        return nullptr;
    }
    return *entry;
}

// The three steps every stored entry shares; a missing entry (refused address, no store)
// loads as none, saves as a failure and deletes as nothing.
std::optional<std::string> load_secret(const std::shared_ptr<credentials::Entry>& entry) {
    if (!entry) return std::nullopt;
    auto secret = entry->get_secret();
    // A failed read looks the same to the caller as no stored secret, and it is not logged.
    if (!secret) return std::nullopt;
    return std::move(*secret);
}

// The log line names the secret only by the description in what; the secret itself must stay out
// of it.
bool save_secret(const std::shared_ptr<credentials::Entry>& entry, std::string_view secret, std::string_view what) {
    if (!entry) return false;
    auto stored = entry->set_secret(secret);
    if (!stored) {
        log::warn(log_target, fmt::format("could not save {}: {}", what, stored.error().text));
        return false;
    }
    return true;
}

void delete_secret(const std::shared_ptr<credentials::Entry>& entry) {
    if (entry) (void)entry->delete_credential();
}

// RFC 3339 with "+00:00" and only the fractional digits needed (3, 6 or 9).
std::string format_rfc3339(Instant instant) {
    using namespace std::chrono;
    // Rounding down to the day keeps the time of day non-negative for instants before 1970 as
    // well.
    auto day_start = floor<days>(instant);
    year_month_day date{day_start};
    hh_mm_ss<nanoseconds> time{instant - day_start};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  time.hours().count(), time.minutes().count(), time.seconds().count());
    auto nanos = time.subseconds().count();
    if (nanos != 0) {
        // The shortest exact group is chosen: 500000000 ns is written ".500", 1500000 ns is
        // written ".001500", and a whole second gets no fraction.
        if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
        else out += fmt::format(".{:09}", nanos);
    }
    out += "+00:00";
    return out;
}

}  // namespace

// This text is the lookup key of the stored entries, so a change to its format would leave those
// already saved unreachable. Only the e-mail is lower-cased here; the case of the address counts.
std::string credential_user(std::string_view address, std::string_view email) {
    std::string user = unicode::lower(unicode::trim(email));
    user += ' ';
    user += without_trailing_slashes(address);
    return user;
}

// Strings go through append_quoted so that the result stays valid JSON whatever characters they
// hold. The member names must match those read by parse.
std::string WebmailSession::to_json() const {
    std::string out = "{\"token\":";
    json::append_quoted(out, token);
    out += ",\"mailboxId\":";
    json::append_quoted(out, mailboxId);
    out += ",\"expiresAt\":";
    json::append_quoted(out, format_rfc3339(expiresAt));
    out += '}';
    return out;
}

std::optional<WebmailSession> WebmailSession::parse(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    const auto* token = json::string_member(*value, "token");
    const auto* mailbox = json::string_member(*value, "mailboxId");
    const auto* expires = json::string_member(*value, "expiresAt");
    if (!token || !mailbox || !expires) return std::nullopt;
    auto instant = when::parse_rfc3339(*expires);
    if (!instant) return std::nullopt;
    return WebmailSession{std::string(*token), std::string(*mailbox), *instant};
}

// The address is the href of the base, so sessions must be saved under that text, give or take
// trailing slashes, for these keys to find them.
std::vector<WebmailSessionKey> webmail_session_keys(std::span<const url::Url> bases, std::string_view email) {
    std::vector<WebmailSessionKey> keys;
    keys.reserve(bases.size());
    for (const auto& base : bases) keys.push_back({base, base.href(), std::string(email)});
    return keys;
}

// Normalizes the server before building the user text, so that saving, loading and deleting all
// look under the same form of the address.
std::shared_ptr<credentials::Entry> mailbox_password_entry(std::string_view server, std::string_view email) {
    auto normalized = server_address::normalize(server);
    if (!normalized) return nullptr;
    return open_logged(mailbox_service, credential_user(normalized->href(), email));
}

// The address is not normalized here; apart from trailing slashes, a different spelling leads to a
// different entry.
std::shared_ptr<credentials::Entry> webmail_session_entry(std::string_view webmail, std::string_view email) {
    return open_logged(webmail_service, credential_user(webmail, email));
}

std::optional<std::string> load_mailbox_password(std::string_view server, std::string_view email) {
    auto secret = load_secret(mailbox_password_entry(server, email));
    if (!secret || secret->empty()) return std::nullopt;
    return secret;
}

bool save_mailbox_password(std::string_view server, std::string_view email, std::string_view password) {
    return save_secret(mailbox_password_entry(server, email), password, "the mailbox password");
}

void delete_mailbox_password(std::string_view server, std::string_view email) {
    delete_secret(mailbox_password_entry(server, email));
}

// Stored text that no longer parses counts as no session, and the entry is left in place.
std::optional<WebmailSession> load_webmail_session(std::string_view webmail, std::string_view email) {
    auto secret = load_secret(webmail_session_entry(webmail, email));
    if (!secret) return std::nullopt;
    return WebmailSession::parse(*secret);
}

bool save_webmail_session(std::string_view webmail, std::string_view email, const WebmailSession& session) {
    return save_secret(webmail_session_entry(webmail, email), session.to_json(), "the WebMail token");
}

void delete_webmail_session(std::string_view webmail, std::string_view email) {
    delete_secret(webmail_session_entry(webmail, email));
}

std::optional<std::pair<url::Url, WebmailSession>> reuse_webmail_session(const WebmailSessionKey& key) {
    // The system clock may tick in another unit than nanoseconds, so its time is cast before the
    // call.
    return reuse_webmail_session(
        key, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

// An expired session is passed over but not deleted. The base URL returned is the one from the
// key, since the stored text holds no address.
std::optional<std::pair<url::Url, WebmailSession>> reuse_webmail_session(const WebmailSessionKey& key, Instant now) {
    auto session = load_webmail_session(key.address, key.email);
    if (!session || !session->valid_at(now)) return std::nullopt;
    return std::pair{key.base, std::move(*session)};
}

}  // namespace velmor::secrets
