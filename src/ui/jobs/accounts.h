#pragma once
// The account and application jobs: the bodies that sign mailboxes in and keep the credential
// store and the offline caches in step with the user's choices. Each runs on a "blocking"
// thread started by a view; none touches a view, logs or retries. They block, so they never
// run on the interface thread.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "jmap/session.h"

namespace velmor::ui::jobs {

// How long a sign-in waits for the session answer before it falls back to the offline copy.
inline constexpr std::chrono::seconds session_wait{4};

using SignInResult = std::expected<std::shared_ptr<jmap::JmapClient>, jmap::JmapError>;

// The sign-in with a stored password: none when no password is stored or any step fails.
std::shared_ptr<jmap::JmapClient> sign_in_saved(const std::string& server, const std::string& email);

std::shared_ptr<jmap::JmapClient> sign_in_saved_job(const std::string& server, const std::string& email);
std::optional<std::string> read_saved_password_job(const std::string& server, const std::string& email);
SignInResult sign_in_job(const std::string& server, const std::string& email, const std::string& password);

void forget_password_job(const std::string& server, const std::string& email);
// The stored password and the offline cache of a removed mailbox.
void forget_account_job(const std::string& server, const std::string& email);
void forget_offline_caches_job(const std::vector<config::SavedAccount>& accounts);
void clear_offline_cache_job(const std::shared_ptr<jmap::JmapClient>& client);

// What a typed sign-in leaves for the credential store: the current mailbox as it was before
// the sign-in was recorded, and the sign-in itself.
struct StorePassword {
    std::string previous_server;
    std::string previous_email;
    std::vector<config::SavedAccount> previous_accounts;
    std::string server;
    std::string email;
    std::string password;
    bool keep = true;
};

// Forgets the previous mailbox's password when that mailbox is neither this one nor still
// remembered, then saves this mailbox's password, or deletes it when `keep` is off.
void store_password_job(const StorePassword& record);

}  // namespace velmor::ui::jobs
