#pragma once
// The credential-store facility: secrets addressed by (service, user) texts in a back end
// chosen once per process. The program's default is the Secret Service (GNOME Keyring,
// KWallet) through libsecret; the in-memory back end serves the unit tests.
//
// Every call blocks on the back end and belongs on a worker thread. Secrets never appear in
// error texts or log lines.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmor::credentials {

enum class ErrorKind {
    NoEntry,  // nothing stored under this (service, user)
    NoStorageAccess,  // the store cannot be reached or is locked
    Invalid,  // a name the store cannot hold
    PlatformFailure,  // any other failure of the store
};

struct Error {
    ErrorKind kind;
    std::string text;  // what the store said; never holds a secret

    bool operator==(const Error&) const = default;
};

// What every back end offers. Implementations are safe to call from several threads.
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::expected<std::string, Error> get(std::string_view service, std::string_view user) = 0;
    virtual std::expected<void, Error> set(std::string_view service, std::string_view user,
                                           std::string_view secret) = 0;
    // NoEntry when nothing was stored.
    virtual std::expected<void, Error> remove(std::string_view service, std::string_view user) = 0;
};

// One opened (service, user) of a back end.
class Entry {
public:
    Entry(std::shared_ptr<Backend> backend, std::string service, std::string user);
    const std::string& service() const { return service_; }
    const std::string& user() const { return user_; }

    // NoEntry tells a missing entry apart from other failures.
    std::expected<std::string, Error> get_secret() const;
    std::expected<void, Error> set_secret(std::string_view secret) const;
    std::expected<void, Error> delete_credential() const;

private:
    std::shared_ptr<Backend> backend_;
    std::string service_;
    std::string user_;
};

// Opens (service, user) in the default back end. Fails when there is no default back end or
// when the names cannot be stored (they must be UTF-8 without NUL).
std::expected<std::shared_ptr<Entry>, Error> open(std::string_view service, std::string_view user);

// The default back end, chosen on first use (by whichever thread comes first) and never
// replaced: the one installed before, else the Secret Service when it can be reached.
std::expected<std::shared_ptr<Backend>, Error> default_backend();

// Makes `backend` the default; false when the default was already chosen.
bool install_default_backend(std::shared_ptr<Backend> backend);

// The Secret Service of the session bus; an error when the bus cannot be reached.
std::expected<std::shared_ptr<Backend>, Error> secret_service_backend();

// Secrets kept in memory for the life of the object, with failures that tests can set.
class MemoryBackend final : public Backend {
public:
    struct Faults {
        std::optional<Error> get = {};
        std::optional<Error> set = {};
        std::optional<Error> remove = {};
        // Runs on every set, before it takes effect (a test's way to act at that moment).
        std::function<void()> on_set = {};
        // Runs after every set and remove of the service has taken effect or failed (a test's
        // way to wait for a change made on another thread).
        std::function<void(std::string_view service)> after_change = {};
    };

    std::expected<std::string, Error> get(std::string_view service, std::string_view user) override;
    std::expected<void, Error> set(std::string_view service, std::string_view user, std::string_view secret) override;
    std::expected<void, Error> remove(std::string_view service, std::string_view user) override;

    void set_faults(Faults faults);
    void clear();
    std::size_t size() const;

private:
    std::expected<void, Error> store(std::string_view service, std::string_view user, std::string_view secret);
    std::expected<void, Error> erase(std::string_view service, std::string_view user);
    void changed(std::string_view service) const;

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
    Faults faults_;
};

}  // namespace velmor::credentials
