/*
 * Reads and writes the mail settings kept as one JSON file. Text goes through parse, which takes
 * either an object with named keys or an array in the order of the key table, and gives nothing at
 * all when one known value is bad. read adds the reason for a failure, load turns a failure into
 * defaults, and update joins read and save into one change of the file, on which record_sign_in
 * and remove_account are built. Nothing is cached here, so a change reaches a later reader only
 * through the file.
 */
#include "config.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "server_address.h"

namespace velmor::config {
namespace {

constexpr std::string_view target = "velmor_mail::config";
constexpr std::size_t max_file_bytes = 16 * 1024 * 1024;

namespace bj = boost::json;

// A key's position is also its place in the array form and its case number in read_field, and the
// 14 of "accounts" appears again in repeats_a_known_key. Inserting a key before the end would
// shift the meaning of existing array files, so new keys belong at the end.
constexpr std::array<std::string_view, 17> keys = {
    "server",
    "email",
    "webmail",
    "undo_seconds",
    "plain_text",
    "split",
    "remote_images_ask",
    "signature_new",
    "signature_reply",
    "keep_signed_in",
    "notify_new_mail",
    "unread_badge",
    "check_updates",
    "keep_offline",
    "accounts",
    "proxy",
    "read_receipt_request",
};

bool read_text(const bj::value& v, std::string& out) {
    auto s = v.if_string();
    if (!s) return false;
    out.assign(s->data(), s->size());
    return true;
}

bool read_flag(const bj::value& v, bool& out) {
    auto b = v.if_bool();
    if (!b) return false;
    out = *b;
    return true;
}

// The range check comes before the cast because the cast would wrap: 4294967301 would turn into 5
// and pass as an allowed delay. A number beyond 32 bits fails the whole parse, while an odd delay
// such as 7 is accepted and mapped later.
bool read_undo(const bj::value& v, std::uint32_t& out) {
    auto n = json::unsigned_value(&v);
    if (!n || *n > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(*n);
    return true;
}

// An account is either the pair [server, email] or an object with both names, whose other members
// are ignored. On failure out may already hold the server, so the caller must drop it.
bool read_account(const bj::value& v, SavedAccount& out) {
    if (auto arr = v.if_array()) {
        return arr->size() == 2 && read_text((*arr)[0], out.server) && read_text((*arr)[1], out.email);
    }
    auto obj = v.if_object();
    if (!obj) return false;
    auto server = obj->find("server");
    auto email = obj->find("email");
    return server != obj->end() && email != obj->end() && read_text(server->value(), out.server) &&
           read_text(email->value(), out.email);
}

// One bad element fails the whole list, and with it the parse, instead of being skipped.
bool read_accounts(const bj::value& v, std::vector<SavedAccount>& out) {
    auto arr = v.if_array();
    if (!arr) return false;
    out.clear();
    for (const auto& element : *arr) {
        SavedAccount account;
        if (!read_account(element, account)) return false;
        out.push_back(std::move(account));
    }
    return true;
}

// A JSON null fails here like any other wrong type. A setting keeps its default only when its key
// or array position is absent.
bool read_field(std::size_t index, const bj::value& v, Settings& s) {
    switch (index) {
    case 0: return read_text(v, s.server);
    case 1: return read_text(v, s.email);
    case 2: return read_text(v, s.webmail);
    case 3: return read_undo(v, s.undo_seconds);
    case 4: return read_flag(v, s.plain_text);
    case 5: return read_text(v, s.split);
    case 6: return read_flag(v, s.remote_images_ask);
    case 7: return read_flag(v, s.signature_new);
    case 8: return read_flag(v, s.signature_reply);
    case 9: return read_flag(v, s.keep_signed_in);
    case 10: return read_flag(v, s.notify_new_mail);
    case 11: return read_flag(v, s.unread_badge);
    case 12: return read_flag(v, s.check_updates);
    case 13: return read_flag(v, s.keep_offline);
    case 14: return read_accounts(v, s.accounts);
    case 15: return read_text(v, s.proxy);
    case 16: return read_flag(v, s.read_receipt_request);
    }
    return false;
}

bool is_known_key(std::string_view key) {
    for (auto k : keys)
        if (k == key) return true;
    return false;
}

// A known key twice at the top, or "server"/"email" twice in an account object.
bool repeats_a_known_key(std::string_view bytes) {
    // The raw bytes are searched because a parsed object holds one value per key, so a repeat can
    // no longer be seen there.
    for (const auto& dup : json::duplicate_keys(bytes)) {
        if (dup.path.empty() && is_known_key(dup.key)) return true;
        // The path leads to the object that holds the repeat. For a second "email" in the first
        // account it is "accounts", 0 in the object form and 14, 0 in the array form.
        if (dup.path.size() == 2 && (dup.key == "server" || dup.key == "email")) {
            const auto* name = std::get_if<std::string>(&dup.path[0]);
            const auto* position = std::get_if<std::size_t>(&dup.path[0]);
            if ((name && *name == "accounts") || (position && *position == 14)) return true;
        }
    }
    return false;
}

void append_indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void append_flag(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

std::uint32_t map_undo_seconds(std::uint64_t value) {
    switch (value) {
    case 0:
    case 5:
    case 10:
    case 20:
    case 30: return static_cast<std::uint32_t>(value);
    default: return 10;
    }
}

std::optional<std::filesystem::path> settings_path() {
    auto folder = dirs::roaming_folder();
    if (!folder) return std::nullopt;
    return *folder / "settings.json";
}

std::optional<Settings> Settings::parse(std::string_view bytes) {
    auto value = json::parse(bytes);
    if (!value) return std::nullopt;
    Settings s;
    if (auto arr = value->if_array()) {
        // A shorter array is fine: with three elements only server, email and webmail are set and
        // the rest keep their defaults. Extra elements have no field to go to, so a longer array
        // is refused.
        if (arr->size() > keys.size()) return std::nullopt;
        for (std::size_t i = 0; i < arr->size(); ++i)
            if (!read_field(i, (*arr)[i], s)) return std::nullopt;
    } else if (auto obj = value->if_object()) {
        // Looking up the known keys, instead of walking the object, means that unknown keys are
        // ignored. They are not kept either, since the next save writes only known ones.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            auto it = obj->find(keys[i]);
            if (it != obj->end() && !read_field(i, it->value(), s)) return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (repeats_a_known_key(bytes)) return std::nullopt;
    // The mapping happens on reading only. A 7 set in memory is written as 7 and comes back as 10.
    s.undo_seconds = map_undo_seconds(s.undo_seconds);
    return s;
}

SettingsRead Settings::read(const std::filesystem::path& path) {
    auto file = files::read_file(path, max_file_bytes);
    // A missing file is told apart from other read errors because update may start from defaults
    // for the first but must not overwrite the file for the others.
    if (!file.ok)
        return {file.error == files::ReadError::not_found ? SettingsReadKind::NotFound : SettingsReadKind::Unreadable,
                {}};
    auto parsed = parse(file.bytes);
    if (!parsed) return {SettingsReadKind::Malformed, {}};
    return {SettingsReadKind::Loaded, std::move(*parsed)};
}

// A failure of any kind gives defaults and leaves the file alone, unlike update, which moves a
// malformed file aside. A caller that needs the reason uses read.
Settings Settings::load() {
    auto path = settings_path();
    if (!path) return {};
    auto result = read(*path);
    return result.kind == SettingsReadKind::Loaded ? std::move(result.settings) : Settings{};
}

// Each entry ends with a comma except read_receipt_request, which closes the object. A key added
// after it must take over that role, or parse could not read the text back.
std::string Settings::to_file_text(const Settings& s) {
    std::string out = "{\n";
    auto key = [&out](std::string_view name) {
        append_indent(out, 1);
        json::append_quoted(out, name);
        out += ": ";
    };
    auto text = [&](std::string_view name, const std::string& value) {
        key(name);
        json::append_quoted(out, value);
        out += ",\n";
    };
    auto flag = [&](std::string_view name, bool value) {
        key(name);
        append_flag(out, value);
        out += ",\n";
    };
    text("server", s.server);
    text("email", s.email);
    text("webmail", s.webmail);
    key("undo_seconds");
    out += std::to_string(s.undo_seconds) + ",\n";
    flag("plain_text", s.plain_text);
    text("split", s.split);
    flag("remote_images_ask", s.remote_images_ask);
    flag("signature_new", s.signature_new);
    flag("signature_reply", s.signature_reply);
    flag("keep_signed_in", s.keep_signed_in);
    flag("notify_new_mail", s.notify_new_mail);
    flag("unread_badge", s.unread_badge);
    flag("check_updates", s.check_updates);
    flag("keep_offline", s.keep_offline);
    key("accounts");
    if (s.accounts.empty()) {
        out += "[],\n";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < s.accounts.size(); ++i) {
            append_indent(out, 2);
            out += "{\n";
            append_indent(out, 3);
            out += "\"server\": ";
            json::append_quoted(out, s.accounts[i].server);
            out += ",\n";
            append_indent(out, 3);
            out += "\"email\": ";
            json::append_quoted(out, s.accounts[i].email);
            out += "\n";
            append_indent(out, 2);
            out += i + 1 < s.accounts.size() ? "},\n" : "}\n";
        }
        append_indent(out, 1);
        out += "],\n";
    }
    text("proxy", s.proxy);
    key("read_receipt_request");
    append_flag(out, s.read_receipt_request);
    out += "\n}";
    return out;
}

std::error_code Settings::save(const Settings& settings, const std::filesystem::path& path) {
    if (auto ec = files::create_private_folders(path.parent_path())) return ec;
    auto temporary = path;
    // settings.json gives settings.json.tmp in the same folder, so the replacement never has to
    // cross file systems. The folder must exist before that file can be created.
    temporary.replace_extension("json.tmp");
    return files::replace_file(path, temporary, to_file_text(settings));
}

std::vector<SavedAccount> Settings::known_accounts(const Settings& s) {
    auto list = s.accounts;
    // A half-filled current account, such as a server without an email, is not added.
    if (s.server.empty() || s.email.empty()) return list;
    for (const auto& account : list)
        if (account.matches(s.server, s.email)) return list;
    list.insert(list.begin(), SavedAccount{s.server, s.email});
    return list;
}

bool SavedAccount::matches(std::string_view other_server, std::string_view other_email) const {
    if (!unicode::equal_ignoring_ascii_case(unicode::trim(email), unicode::trim(other_email))) return false;
    // Different spellings of a server count as one when they normalize to the same address. If
    // only one side can be normalized, the accounts differ.
    auto mine = server_address::normalize(server);
    auto theirs = server_address::normalize(other_server);
    if (mine && theirs) return mine->href() == theirs->href();
    return !mine && !theirs;
}

void Settings::update(const std::function<void(Settings&)>& change) {
    auto path = settings_path();
    if (!path) return;
    Settings current;
    auto result = read(*path);
    switch (result.kind) {
    case SettingsReadKind::Loaded: current = std::move(result.settings); break;
    case SettingsReadKind::NotFound: break;
    // Returning before change runs keeps a file that exists but cannot be read at the moment from
    // being replaced by defaults.
    case SettingsReadKind::Unreadable: log::warn(target, "could not read settings; leaving them as they are"); return;
    case SettingsReadKind::Malformed: {
        auto quarantine = *path;
        quarantine.replace_extension("json.bad");
        // The bad file's content stays available as settings.json.bad, and current remains at the
        // defaults. Once the file is moved, the stat below finds none, so a new one is written
        // even if change alters nothing.
        std::rename(path->c_str(), quarantine.c_str());
        break;
    }
    }
    // The copy must be taken before change runs, since comparing with it is what avoids a needless
    // write.
    const Settings before = current;
    change(current);
    struct stat st {};
    const bool file_exists = ::stat(path->c_str(), &st) == 0;
    if (current == before && file_exists) return;
    if (auto ec = save(current, *path)) log::warn(target, "could not save settings: " + ec.message());
}

void Settings::record_sign_in(std::string_view server, std::string_view email, bool keep_signed_in) {
    update([&](Settings& s) {
        s.server = std::string(server);
        s.email = std::string(email);
        s.keep_signed_in = keep_signed_in;
        // The return leaves only the lambda, so update still saves the three fields set above. An
        // account already in the list is not added a second time.
        for (const auto& account : s.accounts)
            if (account.matches(server, email)) return;
        s.accounts.push_back({std::string(unicode::trim(server)), std::string(unicode::trim(email))});
    });
}

void Settings::remove_account(std::string_view server, std::string_view email) {
    update([&](Settings& s) {
        std::erase_if(s.accounts, [&](const SavedAccount& a) { return a.matches(server, email); });
        // The erase comes first, so front() is the first account that remains. With A and B listed
        // and A current, removing A makes B current, while removing B leaves A. The test for an
        // empty list guards front(), which needs an element.
        SavedAccount current{s.server, s.email};
        if (current.matches(server, email) && !s.accounts.empty()) {
            s.server = s.accounts.front().server;
            s.email = s.accounts.front().email;
        }
    });
}

}  // namespace velmor::config
