/*
 * Moves one mailbox's password between the credential store and a JMAP sign-in, keyed throughout
 * by the server and email pair. A sign-in with a stored password reads it and then goes through
 * the same routine as a typed one, so both share one agent setup and one session wait. Nothing
 * here keeps state between calls.
 */
#include "ui/jobs/accounts.h"

#include <algorithm>

#include "cache.h"
#include "secrets.h"

namespace velmor::ui::jobs {

std::shared_ptr<jmap::JmapClient> sign_in_saved(const std::string& server, const std::string& email) {
    auto password = secrets::load_mailbox_password(server, email);
    if (!password) return nullptr;
    auto client = sign_in_job(server, email, *password);
    // The error is dropped here: null stands both for no stored password and for a failed sign-in.
    return client ? *client : nullptr;
}

std::shared_ptr<jmap::JmapClient> sign_in_saved_job(const std::string& server, const std::string& email) {
    return sign_in_saved(server, email);
}

std::optional<std::string> read_saved_password_job(const std::string& server, const std::string& email) {
    return secrets::load_mailbox_password(server, email);
}

SignInResult sign_in_job(const std::string& server, const std::string& email, const std::string& password) {
    auto agent = jmap::build_jmap_agent();
    return jmap::fetch_session(agent, jmap::Credentials{server, email, password}, server, email, session_wait);
}

void forget_password_job(const std::string& server, const std::string& email) {
    secrets::delete_mailbox_password(server, email);
}

void forget_account_job(const std::string& server, const std::string& email) {
    secrets::delete_mailbox_password(server, email);
    cache::OfflineCache::forget(server, email);
}

void forget_offline_caches_job(const std::vector<config::SavedAccount>& accounts) {
    for (const auto& account : accounts) cache::OfflineCache::forget(account.server, account.email);
}

void clear_offline_cache_job(const std::shared_ptr<jmap::JmapClient>& client) {
    if (client && client->offline_cache) client->offline_cache->clear();
}

void store_password_job(const StorePassword& record) {
    const config::SavedAccount previous{record.previous_server, record.previous_email};
    const bool same_mailbox = previous.matches(record.server, record.email);
    const bool still_remembered =
        std::ranges::any_of(record.previous_accounts, [&](const config::SavedAccount& account) {
            return account.matches(record.previous_server, record.previous_email);
        });
    // Switching from mailbox A to B deletes A's password if A is missing from previous_accounts,
    // and keeps it if A is listed. An empty previous server or email means there is no earlier
    // mailbox to forget.
    if (!same_mailbox && !still_remembered && !record.previous_server.empty() && !record.previous_email.empty())
        secrets::delete_mailbox_password(record.previous_server, record.previous_email);
    if (record.keep) {
        secrets::save_mailbox_password(record.server, record.email, record.password);
    } else {
        // Turning `keep` off also removes a password stored by an earlier sign-in to this mailbox.
        secrets::delete_mailbox_password(record.server, record.email);
    }
}

}  // namespace velmor::ui::jobs
