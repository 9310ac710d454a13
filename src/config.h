#pragma once
// The settings file: one JSON record in the roaming folder, read whole by whoever needs a
// value and changed one key at a time by a read-modify-write of the file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmor::config {

struct SavedAccount {
    std::string server;
    std::string email;

    // Whether this account is the mailbox (server, email): e-mail addresses trimmed and
    // ASCII case-folded, servers compared after `normalize_server`.
    bool matches(std::string_view server, std::string_view email) const;
    bool operator==(const SavedAccount&) const = default;
};

struct Settings;

enum class SettingsReadKind { Loaded, NotFound, Unreadable, Malformed };

struct SettingsRead;

struct Settings {
    std::string server;
    std::string email;
    std::string webmail;
    std::uint32_t undo_seconds = 10;
    bool plain_text = false;
    std::string split;
    bool remote_images_ask = false;
    bool signature_new = true;
    bool signature_reply = true;
    bool keep_signed_in = true;
    bool notify_new_mail = true;
    bool unread_badge = true;
    bool check_updates = true;
    bool keep_offline = true;
    std::vector<SavedAccount> accounts;
    std::string proxy;
    bool read_receipt_request = false;

    bool operator==(const Settings&) const = default;

    static Settings load();
    static SettingsRead read(const std::filesystem::path& path);
    static std::error_code save(const Settings& settings, const std::filesystem::path& path);
    // The file's form: pretty-printed, all keys in order, no final line break.
    static std::string to_file_text(const Settings& settings);
    // Parses file bytes; nothing when they break a rule of the reader.
    static std::optional<Settings> parse(std::string_view bytes);

    // The remembered mailboxes, with the current one in front when the list lacks it.
    static std::vector<SavedAccount> known_accounts(const Settings& settings);

    // One read-modify-write of the file; failures are logged, never returned.
    static void update(const std::function<void(Settings&)>& change);
    static void record_sign_in(std::string_view server, std::string_view email, bool keep_signed_in);
    static void remove_account(std::string_view server, std::string_view email);
};

struct SettingsRead {
    SettingsReadKind kind;
    Settings settings;  // meaningful for Loaded only
};

// ".../velmor-mail/settings.json" in the roaming folder; nothing when there is no such folder.
std::optional<std::filesystem::path> settings_path();

// Maps undo delays other than 0, 5, 10, 20 and 30 to 10.
std::uint32_t map_undo_seconds(std::uint64_t value);

}  // namespace velmor::config
