/*
 * Keeps loaded mail data on disk, one encrypted file per entry, in a folder per account whose key
 * lives in the credential store. A write is serialised into a buffer, sealed in place and renamed
 * over the old file; a read opens the file and parses it, and a failure of either is no more than
 * a miss. Loaded copies can be queued for a writer thread, which is started on first use.
 * writes_mutex_ guards that queue and disk_mutex_ the folder, and no thread holds both at once.
 * Pruning removes the oldest files once the count or the total size passes its limit.
 */
#include "cache.h"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>
#include <vector>

#include "platform/credentials.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "platform/unicode.h"
#include "secrets.h"
#include "server_address.h"

namespace velmor::cache {
namespace {

constexpr std::string_view log_target = "velmor_mail::cache";
// What a file holds beyond its plaintext: the nonce in front and the tag at the end.
constexpr std::size_t seal_overhead = crypto::gcm_nonce_size + crypto::gcm_tag_size;

// Hashing gives a file name of fixed length whatever the key text holds, and keeps that text out
// of the folder listing.
std::string entry_file_name(std::string_view key_text) { return crypto::sha256_hex(key_text); }

// Each write has a temporary file of its own: two writers of one key must not share one.
std::string temporary_name(const std::string& final_name) {
    static std::atomic<std::uint64_t> counter{0};
    // The process id keeps processes apart and the counter the writes within one.
    // is_stale_temporary reads the id back, so both must agree on this form.
    return fmt::format("{}.{}-{}.tmp", final_name, ::getpid(), counter.fetch_add(1, std::memory_order_relaxed));
}

// A temporary file whose writer is no longer running (killed between its write and its
// rename): it would never be renamed nor removed.
bool is_stale_temporary(std::string_view name) {
    if (!name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    const auto dot = name.rfind('.');
    const auto dash = name.rfind('-');
    if (dot == std::string_view::npos || dash == std::string_view::npos || dash < dot) return false;
    // The process id stands between the last dot and the last dash: "ab.412-7.tmp" gives 412.
    const std::string_view digits = name.substr(dot + 1, dash - dot - 1);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // Zero and negative ids must not reach kill, which takes them as process groups. Files of this
    // process may still be in use.
    if (error != std::errc{} || end != digits.data() + digits.size() || pid <= 0 || pid == ::getpid()) return false;
    // Signal 0 only asks whether the process exists. ESRCH alone proves that it is gone; EPERM
    // means it runs under another user.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void remove_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void delete_key(std::string_view account_key) {
    if (auto entry = credentials::open(secrets::cache_service, account_key)) (void)(*entry)->delete_credential();
}

// The 32 key bytes of a stored secret; nothing for anything else.
std::optional<std::array<std::uint8_t, crypto::AesKey::size>> decode_key(std::string_view secret) {
    auto decoded = crypto::base64_decode(unicode::trim(secret));
    if (!decoded) return std::nullopt;
    std::optional<std::array<std::uint8_t, crypto::AesKey::size>> key;
    if (decoded->size() == crypto::AesKey::size) {
        key.emplace();
        std::copy(decoded->begin(), decoded->end(), key->begin());
    }
    // The decoded bytes are wiped whether or not they had the right size.
    crypto::wipe(*decoded);
    return key;
}

// Reads or makes the mailbox's key as the credential store holds it.
std::optional<std::array<std::uint8_t, crypto::AesKey::size>> load_key(std::string_view account_key, bool create) {
    auto entry = credentials::open(secrets::cache_service, account_key);
    if (!entry) return std::nullopt;
    auto secret = (*entry)->get_secret();
    if (secret) {
        auto key = decode_key(*secret);
        crypto::wipe(*secret);
        // A secret that does not decode gives no key, and none is made in its place, even with
        // create set.
        return key;
    }
    // Only a missing entry may lead to a new key. After another error the store may still hold
    // one, and a new key would replace it and cost the files sealed with it.
    if (secret.error().kind != credentials::ErrorKind::NoEntry) {
        log::info(log_target, "no key for the mail kept offline: " + secret.error().text);
        return std::nullopt;
    }
    if (!create) return std::nullopt;
    std::array<std::uint8_t, crypto::AesKey::size> key{};
    if (!crypto::random_bytes(key)) return std::nullopt;
    std::string encoded = crypto::base64_encode(key);
    bool stored = (*entry)->set_secret(encoded).has_value();
    crypto::wipe(encoded);
    // A key that was not stored must not be used: its files could not be read after the next
    // start.
    if (!stored) {
        crypto::wipe(key);
        return std::nullopt;
    }
    // Files of an older key can never be read again.
    if (auto folder = cache_dir(account_key)) remove_folder(*folder);
    return key;
}

void start_prune_thread(std::filesystem::path folder) {
    // Without the thread the folder is pruned by later writes.
    (void)threads::start_detached("cache-prune", [folder = std::move(folder)] { prune_cache(folder); });
}

struct PruneItem {
    std::filesystem::file_time_type written;
    std::uintmax_t size;
    std::filesystem::path path;
};

// Both limits are inclusive: a folder with exactly max_files files is left alone.
bool within_limits(std::size_t count, std::uintmax_t total) { return count <= max_files && total <= max_total_bytes; }

}  // namespace

// The server is normalised first, so two spellings of one address share a key and a folder. An
// address that does not normalise has no cache.
std::optional<std::string> cache_account_key(std::string_view server, std::string_view email) {
    auto normalized = server_address::normalize(server);
    if (!normalized) return std::nullopt;
    return secrets::credential_user(normalized->href(), email);
}

std::optional<std::filesystem::path> cache_dir(std::string_view account_key) {
    auto local = dirs::local_folder();
    if (!local) return std::nullopt;
    // 32 hex digits are half of the hash, 128 bits, which is ample to keep accounts apart.
    return *local / "mail" / crypto::sha256_hex(account_key).substr(0, 32);
}

// Must hash the same text that put_session writes under, since prune_cache knows the session file
// by this name.
std::string session_file_name() { return entry_file_name("session"); }

void prune_cache(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<PruneItem> items;
    std::uintmax_t total = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        if (is_stale_temporary(it->path().filename().native()) && ::unlink(it->path().c_str()) == 0) continue;
        std::error_code time_error, size_error;
        auto written = it->last_write_time(time_error);
        auto size = it->file_size(size_error);
        // A file can vanish between listing and asking, as when a temporary is renamed; it is then
        // not counted.
        if (time_error || size_error) continue;
        items.push_back({written, size, it->path()});
        total += size;
    }
    // A failed increment leaves the end iterator, so the loop stops and the error shows here. No
    // entry is chosen for removal from a partial listing.
    if (ec) return;
    std::size_t count = items.size();
    if (within_limits(count, total)) return;

    // Oldest write first; reading an entry does not renew it. Size and path only settle ties, so
    // the order is fixed.
    std::sort(items.begin(), items.end(), [](const PruneItem& a, const PruneItem& b) {
        if (a.written != b.written) return a.written < b.written;
        if (a.size != b.size) return a.size < b.size;
        return a.path < b.path;
    });
    const std::string session = session_file_name();
    for (const auto& item : items) {
        if (within_limits(count, total)) break;
        // The session file stays even when it is the oldest, though it counts towards both limits.
        if (item.path.filename() == session) continue;
        // A file that could not be removed still counts, so the loop goes on to newer ones.
        if (::unlink(item.path.c_str()) != 0) continue;
        --count;
        total -= std::min(total, item.size);
    }
}

OfflineCache::OfflineCache(crypto::AesKey key, std::filesystem::path folder, std::string account_key)
    : key_(std::move(key)), folder_(std::move(folder)), account_key_(std::move(account_key)) {}

// Waiting writes are dropped, but one under way is finished, since join waits for it. The lock is
// released before the join because the writer needs it to see stopping_.
OfflineCache::~OfflineCache() {
    {
        std::lock_guard lock(writes_mutex_);
        stopping_ = true;
        writes_.clear();
    }
    writes_changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

// Takes over the values and returns without touching the disk; the writer thread serialises and
// seals them later.
void OfflineCache::put_later(boost::json::value key, std::vector<boost::json::value> values) {
    if (!enabled_.load()) return;
    std::lock_guard lock(writes_mutex_);
    if (stopping_) return;
    // A disk slower than the answers coming must not hold their copies without end: the oldest
    // waiting one goes, a miss.
    if (writes_.size() >= max_pending_writes) writes_.pop_front();
    writes_.push_back({std::move(key), std::move(values)});
    // Started under the lock, so two callers cannot both start a writer. The thread waits for the
    // lock before it looks at the queue.
    if (!writer_.joinable()) writer_ = std::thread([this] { run_writer(); });
    writes_changed_.notify_all();
}

void OfflineCache::run_writer() {
    threads::name_current("cache-writer");
    std::unique_lock lock(writes_mutex_);
    while (true) {
        writes_changed_.wait(lock, [&] { return stopping_ || (!writes_.empty() && !writer_held_); });
        if (stopping_) return;
        PendingWrite next = std::move(writes_.front());
        writes_.pop_front();
        // Set before the lock is released, or wait_for_writes could find the queue empty and
        // return while this entry is still unwritten.
        writing_ = true;
        lock.unlock();
        // Nothing may escape the writer's thread: a copy that could not be made is a miss.
        try {
            put(next.key, next.values);
        } catch (const std::exception& e) {
            log::warn(log_target, std::string("a loaded copy was not kept offline: ") + e.what());
        } catch (...) {
            log::warn(log_target, "a loaded copy was not kept offline");
        }
        // The copies are freed before the lock is taken again, so that releasing a large tree does
        // not hold up put_later.
        next = {};
        lock.lock();
        writing_ = false;
        writes_changed_.notify_all();
    }
}

// Holding stops the next write from starting; one already under way goes on, and put_later still
// fills the queue.
void OfflineCache::hold_writer(bool held) {
    {
        std::lock_guard lock(writes_mutex_);
        writer_held_ = held;
    }
    writes_changed_.notify_all();
}

void OfflineCache::wait_for_writes() {
    std::unique_lock lock(writes_mutex_);
    // With the writer held and entries waiting, this blocks until another thread lets the writer
    // go.
    writes_changed_.wait(lock, [&] { return stopping_ || (writes_.empty() && !writing_); });
}

// Gives null whenever a step fails, and also when no key is stored and create is false. load_key
// must run before the folder is made, since making a new key removes the old folder.
std::shared_ptr<OfflineCache> OfflineCache::open(std::string_view server, std::string_view email, bool create) {
    auto account_key = cache_account_key(server, email);
    if (!account_key) return nullptr;
    auto key_bytes = load_key(*account_key, create);
    if (!key_bytes) return nullptr;
    crypto::AesKey key(*key_bytes);
    // The AES key object has what it needs by now, so the raw bytes need not stay on the stack.
    crypto::wipe(*key_bytes);
    auto folder = cache_dir(*account_key);
    if (!folder) return nullptr;
    start_prune_thread(*folder);
    if (files::create_private_folders(*folder)) return nullptr;
    return std::make_shared<OfflineCache>(std::move(key), std::move(*folder), std::move(*account_key));
}

std::optional<boost::json::value> OfflineCache::get(std::string_view key_text) const {
    if (!enabled_.load()) return std::nullopt;
    auto file = files::read_file(folder_ / entry_file_name(key_text), max_entry_bytes + seal_overhead);
    // A file shorter than nonce and tag together would make the spans below run out of range.
    if (!file.ok || file.bytes.size() < seal_overhead) return std::nullopt;
    auto bytes = crypto::as_writable_bytes(file.bytes);
    auto nonce = bytes.first<crypto::gcm_nonce_size>();
    auto tag = bytes.last<crypto::gcm_tag_size>();
    auto sealed = bytes.subspan(crypto::gcm_nonce_size, bytes.size() - seal_overhead);
    // Opens in place, so `sealed` holds the plaintext afterwards. The account key is authenticated
    // along with it: a file brought in from another account's folder does not open.
    if (!crypto::gcm_open(key_, nonce, crypto::as_bytes(account_key_), sealed, tag)) return std::nullopt;
    // One arena per entry: the parsed tree is built and freed in one piece.
    std::string_view plain(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    return json::parse(plain, boost::json::make_shared_resource<boost::json::monotonic_resource>(plain.size()));
}

std::optional<boost::json::array> OfflineCache::get_array(const boost::json::value& key) const {
    auto value = get(json::write(key));
    if (!value || !value->is_array()) return std::nullopt;
    // The moved array stays on the entry's arena, which it keeps alive.
    return std::move(value->as_array());
}

void OfflineCache::put(const boost::json::value& key, std::span<const boost::json::value> values) {
    std::string key_text = json::write(key);
    if (!enabled_.load()) return;
    // Room for the nonce goes in first, so write_entry can seal the text where it stands without a
    // second copy.
    std::string buffer(crypto::gcm_nonce_size, '\0');
    buffer += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) buffer += ',';
        json::append_written(buffer, values[i]);
    }
    buffer += ']';
    write_entry(key_text, buffer);
}

void OfflineCache::put_session(const boost::json::value& session, std::string_view address, std::string_view password) {
    if (!enabled_.load()) return;
    std::string buffer(crypto::gcm_nonce_size, '\0');
    buffer += "{\"session\":";
    json::append_written(buffer, session);
    buffer += ",\"address\":";
    json::append_written(buffer, boost::json::string(address));
    buffer += ",\"check\":\"";
    // The check is hex digits, so it needs no escaping between the quotes.
    buffer += session_check(password);
    buffer += "\"}";
    // Entries of put cannot collide with this name: their key text is JSON, where the same word
    // would carry quotes.
    write_entry("session", buffer);
}

// The session is given back only for the password it was stored with. A missing session member
// reads as null and a missing address as empty.
std::optional<OfflineCache::Session> OfflineCache::get_session(std::string_view password) const {
    auto stored = get("session");
    if (!stored || !stored->is_object()) return std::nullopt;
    const boost::json::string* check = json::string_member(*stored, "check");
    if (!check || !crypto::constant_time_equal(*check, session_check(password))) return std::nullopt;
    const boost::json::value* session = json::member(*stored, "session");
    const boost::json::string* address = json::string_member(*stored, "address");
    return Session{session ? *session : boost::json::value(nullptr), address ? std::string(*address) : std::string()};
}

// `buffer` holds room for the nonce, then the plaintext; it is sealed in place.
void OfflineCache::write_entry(std::string_view key_text, std::string& buffer) {
    if (buffer.size() - crypto::gcm_nonce_size > max_entry_bytes) return;
    auto nonce = crypto::as_writable_bytes(buffer).first<crypto::gcm_nonce_size>();
    // Each write needs a fresh nonce, even for the same entry: GCM loses its protection when a
    // nonce repeats under one key.
    if (!crypto::random_bytes(nonce)) return;
    std::size_t plain_size = buffer.size() - crypto::gcm_nonce_size;
    buffer.resize(buffer.size() + crypto::gcm_tag_size);
    // Taken anew because the resize may have moved the buffer, which leaves the earlier span
    // dangling.
    auto bytes = crypto::as_writable_bytes(buffer);
    if (!crypto::gcm_seal(key_, bytes.first<crypto::gcm_nonce_size>(), crypto::as_bytes(account_key_),
                          bytes.subspan(crypto::gcm_nonce_size, plain_size), bytes.last<crypto::gcm_tag_size>()))
        return;
    const std::string name = entry_file_name(key_text);
    std::lock_guard disk(disk_mutex_);
    // Asked again under the disk lock: clear may have run during the sealing, and this write would
    // bring back a file it removed.
    if (!enabled_.load()) return;
    // A lost file is only a miss, so the write skips the flush to disk.
    (void)files::replace_file(folder_ / name, folder_ / temporary_name(name), buffer, files::Flush::no);
    // fetch_add gives the count before this write, so the 64th, 128th and so on prune, still under
    // the disk lock.
    if (write_count_.fetch_add(1) % 64 == 63) prune_cache(folder_);
}

std::string OfflineCache::session_check(std::string_view password) const {
    // With the account key in front, one password gives different checks for different accounts.
    std::string text = account_key_;
    text += '\n';
    text += password;
    std::string check = crypto::sha256_hex(text);
    crypto::wipe(text);
    return check;
}

// Needs no open cache and does not read the key, so it also works for an account whose key is
// damaged.
void OfflineCache::forget(std::string_view server, std::string_view email) {
    auto account_key = cache_account_key(server, email);
    if (!account_key) return;
    if (auto folder = cache_dir(*account_key)) remove_folder(*folder);
    delete_key(*account_key);
}

void OfflineCache::clear() {
    // Switched off first, so that put_later and put turn new work away while the queue and the
    // folder are emptied.
    enabled_.exchange(false);
    {
        std::lock_guard lock(writes_mutex_);
        writes_.clear();
    }
    // A write under way ends before the folder goes, and none starts after.
    std::lock_guard disk(disk_mutex_);
    remove_folder(folder_);
    delete_key(account_key_);
}

}  // namespace velmor::cache
