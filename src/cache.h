#pragma once
// The offline cache of one mailbox: the server's answers, each sealed with AES-256-GCM in a
// file of its own under the local data folder, named by the SHA-256 of the entry's key. The
// 32-byte key lives in the credential store. Any thread may read and write at the same time;
// every failure reads as an absent entry.
#include <boost/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/crypto.h"

namespace velmor::cache {

// Pruning holds a cache folder to these.
inline constexpr std::size_t max_files = 3000;
inline constexpr std::uintmax_t max_total_bytes = 512ull * 1024 * 1024;
// The largest plaintext kept: a JMAP answer is never longer than this.
inline constexpr std::size_t max_entry_bytes = 64ull * 1024 * 1024;
// The most answers waiting for the writer thread.
inline constexpr std::size_t max_pending_writes = 8;

// The e-mail trimmed and lower-cased, a space, the normalised server without its final "/";
// nothing for a refused server address.
std::optional<std::string> cache_account_key(std::string_view server, std::string_view email);

// ".../velmor-mail/mail/" and the first 32 hexadecimal digits of the account key's SHA-256.
std::optional<std::filesystem::path> cache_dir(std::string_view account_key);

// Deletes the temporary files of writers that are no longer running, then the least recently
// written files (never the session entry) until the folder holds at most `max_files` files
// and `max_total_bytes` bytes.
void prune_cache(const std::filesystem::path& folder);

// The file name of the session entry.
std::string session_file_name();

class OfflineCache {
public:
    // Nothing when there is no account key, no credential store, no key (and `create` is
    // false), a stored key that is not 32 bytes of Base64, or no folder. Creating a key empties
    // the mailbox's old folder. Starts one pruning pass on a thread of its own.
    static std::shared_ptr<OfflineCache> open(std::string_view server, std::string_view email, bool create);

    // The value stored under the key text (the compact JSON of the caller's key). Its memory is
    // one arena per entry, freed when the last part of it goes: read what you need into your
    // own records rather than keeping parts of the tree for long.
    std::optional<boost::json::value> get(std::string_view key_text) const;
    // The stored elements when the stored value is an array.
    std::optional<boost::json::array> get_array(const boost::json::value& key) const;
    // Stores `values` as one array under the key; failures are silent.
    void put(const boost::json::value& key, std::span<const boost::json::value> values);
    // The same on the cache's writer thread, in the order asked, so that an answer being read
    // waits for no disk. A write still waiting when the cache is cleared or goes is dropped:
    // a miss, as a lost file is.
    void put_later(boost::json::value key, std::vector<boost::json::value> values);
    // Returns once the writes asked for so far are done.
    void wait_for_writes();
    // While held, the writer takes no write from the queue; for tests of the queue's bound.
    void hold_writer(bool held);

    // The JMAP session and the address that answered it (against which its relative URLs
    // resolve; empty in entries written before it was kept), usable only with the password it
    // was stored with.
    struct Session {
        boost::json::value session;
        std::string address;
    };
    void put_session(const boost::json::value& session, std::string_view address, std::string_view password);
    std::optional<Session> get_session(std::string_view password) const;

    // Deletes a mailbox's folder and key, open or not.
    static void forget(std::string_view server, std::string_view email);
    // Turns this cache off for good and deletes its folder and key.
    void clear();
    // False once `clear` has turned it off.
    bool enabled() const { return enabled_.load(); }

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& account_key() const { return account_key_; }

    // A cache over a given key and folder, without the credential store or the pruning thread
    // (`open` builds it so; tests and benchmarks use it directly).
    OfflineCache(crypto::AesKey key, std::filesystem::path folder, std::string account_key);
    ~OfflineCache();
    OfflineCache(const OfflineCache&) = delete;
    OfflineCache& operator=(const OfflineCache&) = delete;

private:
    struct PendingWrite {
        boost::json::value key;
        std::vector<boost::json::value> values;
    };
    void write_entry(std::string_view key_text, std::string& buffer);
    void run_writer();
    std::string session_check(std::string_view password) const;

    crypto::AesKey key_;
    std::filesystem::path folder_;
    std::string account_key_;
    std::atomic<std::uint64_t> write_count_{0};
    std::atomic<bool> enabled_{true};
    std::mutex disk_mutex_;  // a file written and `clear` never overlap
    std::mutex writes_mutex_;
    std::condition_variable writes_changed_;
    std::deque<PendingWrite> writes_;
    bool writing_ = false;  // the writer holds one taken from the queue
    bool stopping_ = false;
    bool writer_held_ = false;
    std::thread writer_;
};

}  // namespace velmor::cache
