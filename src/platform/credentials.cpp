/*
 * Stores and fetches secrets by (service, user) through one back end per process, which is
 * libsecret unless another was installed first. open obtains that back end, checks both names and
 * returns an Entry that passes its names along with every call. The outcome of the choice, even a
 * failure, is kept under a mutex, so an install has to come before the first open or
 * default_backend call. MemoryBackend answers the same interface from a map, with faults and hooks
 * that are consulted around each change.
 */
#include "platform/credentials.h"

#include <libsecret/secret.h>

namespace velmor::credentials {
namespace {

Error no_entry() { return {ErrorKind::NoEntry, "no matching entry found in secure storage"}; }

// Secret Service attributes are UTF-8 strings; anything else cannot be stored or looked up.
bool storable_name(std::string_view name) { return g_utf8_validate_len(name.data(), name.size(), nullptr); }

// ---- The default back end -------------------------------------------------------------------

struct DefaultChoice {
    std::mutex mutex;
    bool chosen = false;
    // Holds a placeholder error until chosen is true; read it only after that, with the mutex
    // held.
    std::expected<std::shared_ptr<Backend>, Error> backend = std::unexpected(Error{});
};

DefaultChoice& default_choice() {
    static DefaultChoice choice;
    return choice;
}

// ---- Secret Service through libsecret ------------------------------------------------------

const SecretSchema* credential_schema() {
    // The schema name takes part in matching because no flag turns that off, so changing it or the
    // attribute names would hide entries stored earlier. The null name ends the attribute list.
    static const SecretSchema schema = {
        "com.tamsel.mail.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorHolder = std::unique_ptr<GError, GErrorFree>;

Error from_gerror(const GError* e) {
    if (!e) return {ErrorKind::PlatformFailure, "the secret service failed"};
    // GError codes are numbered separately in each domain, so a code means something only together
    // with its domain. A locked collection and a cancelled request count as no access, like a
    // missing service.
    bool unreachable = (e->domain == G_DBUS_ERROR &&
                        (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                         e->code == G_DBUS_ERROR_NO_SERVER || e->code == G_DBUS_ERROR_SPAWN_FAILED)) ||
                       (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) ||
                       (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED);
    // The message is copied, so the Error stays valid after the GError is freed.
    return {unreachable ? ErrorKind::NoStorageAccess : ErrorKind::PlatformFailure, e->message ? e->message : ""};
}

class SecretServiceBackend final : public Backend {
public:
    std::expected<std::string, Error> get(std::string_view service, std::string_view user) override {
        // libsecret takes NUL-ended strings, which a string_view does not promise.
        std::string s(service), u(user);
        GError* raw = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &raw, "service",
                                                                s.c_str(), "user", u.c_str(), nullptr);
        ErrorHolder error(raw);
        // A null value can mean a failure or no match, so the error has to be looked at first.
        if (error) return std::unexpected(from_gerror(error.get()));
        if (!value) return std::unexpected(no_entry());
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Copied by length, so zero bytes inside the secret survive, and copied before the unref
        // below can free the memory.
        std::string secret(bytes, length);
        secret_value_unref(value);
        return secret;
    }

    std::expected<void, Error> set(std::string_view service, std::string_view user, std::string_view secret) override {
        std::string s(service), u(user);
        // The label is what a keyring program displays; lookups go by the two attributes alone.
        std::string label = s + " " + u;
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* raw = nullptr;
        gboolean stored =
            secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                              nullptr, &raw, "service", s.c_str(), "user", u.c_str(), nullptr);
        // The value is released here for success and failure alike, before either return.
        secret_value_unref(value);
        ErrorHolder error(raw);
        if (!stored) return std::unexpected(from_gerror(error.get()));
        return {};
    }

    std::expected<void, Error> remove(std::string_view service, std::string_view user) override {
        std::string s(service), u(user);
        GError* raw = nullptr;
        gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &raw, "service", s.c_str(), "user",
                                                      u.c_str(), nullptr);
        ErrorHolder error(raw);
        // The clear call returns false both when it fails and when nothing matched; only the error
        // tells the two apart.
        if (error) return std::unexpected(from_gerror(error.get()));
        if (!removed) return std::unexpected(no_entry());
        return {};
    }
};

}  // namespace

// ---- Entries ------------------------------------------------------------------------------

Entry::Entry(std::shared_ptr<Backend> backend, std::string service, std::string user)
    : backend_(std::move(backend)), service_(std::move(service)), user_(std::move(user)) {}

std::expected<std::string, Error> Entry::get_secret() const { return backend_->get(service_, user_); }

std::expected<void, Error> Entry::set_secret(std::string_view secret) const {
    return backend_->set(service_, user_, secret);
}

std::expected<void, Error> Entry::delete_credential() const { return backend_->remove(service_, user_); }

std::expected<std::shared_ptr<Entry>, Error> open(std::string_view service, std::string_view user) {
    // Asked for first, so when there is no back end that error is reported even if a name is bad
    // as well.
    auto backend = default_backend();
    if (!backend) return std::unexpected(backend.error());
    // The check also refuses NUL bytes, which would cut a name short when it is passed on as a C
    // string.
    if (!storable_name(service) || !storable_name(user))
        return std::unexpected(Error{ErrorKind::Invalid, "the entry's name is not UTF-8 text"});
    return std::make_shared<Entry>(*backend, std::string(service), std::string(user));
}

std::expected<std::shared_ptr<Backend>, Error> default_backend() {
    auto& choice = default_choice();
    std::lock_guard lock(choice.mutex);
    if (!choice.chosen) {
        // Runs with the lock held, so threads arriving meanwhile wait and share the result. A
        // failure is stored as well and is not tried again.
        choice.backend = secret_service_backend();
        choice.chosen = true;
    }
    return choice.backend;
}

bool install_default_backend(std::shared_ptr<Backend> backend) {
    auto& choice = default_choice();
    std::lock_guard lock(choice.mutex);
    // Also refuses when the earlier choice ended in an error.
    if (choice.chosen) return false;
    choice.backend = std::move(backend);
    choice.chosen = true;
    return true;
}

std::expected<std::shared_ptr<Backend>, Error> secret_service_backend() {
    GError* raw = nullptr;
    // Only finds out whether the service can be reached. The reference is dropped below, since the
    // back end holds no proxy and its calls let libsecret use its own.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorHolder error(raw);
    if (!service) {
        Error e = from_gerror(error.get());
        // Whatever the cause, failing at this point means there is no store to use, so the kind is
        // overridden while the text is kept.
        e.kind = ErrorKind::NoStorageAccess;
        return std::unexpected(std::move(e));
    }
    g_object_unref(service);
    return std::make_shared<SecretServiceBackend>();
}

// ---- In memory ------------------------------------------------------------------------------

std::expected<std::string, Error> MemoryBackend::get(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    // A set fault wins over the map, even when the secret exists.
    if (faults_.get) return std::unexpected(*faults_.get);
    auto it = secrets_.find(std::pair{std::string(service), std::string(user)});
    if (it == secrets_.end()) return std::unexpected(no_entry());
    return it->second;
}

std::expected<void, Error> MemoryBackend::set(std::string_view service, std::string_view user,
                                              std::string_view secret) {
    auto result = store(service, user, secret);
    // Called after store has released the mutex, and after a failed store too, so the hook may
    // read the back end.
    changed(service);
    return result;
}

std::expected<void, Error> MemoryBackend::remove(std::string_view service, std::string_view user) {
    auto result = erase(service, user);
    changed(service);
    return result;
}

std::expected<void, Error> MemoryBackend::store(std::string_view service, std::string_view user,
                                                std::string_view secret) {
    std::function<void()> on_set;
    {
        std::lock_guard lock(mutex_);
        // The hook is copied under the lock and called without it, so it can use this object
        // without a deadlock. The set fault is read only afterwards, so a fault that the hook
        // installs already applies to this very call.
        on_set = faults_.on_set;
    }
    if (on_set) on_set();
    std::lock_guard lock(mutex_);
    if (faults_.set) return std::unexpected(*faults_.set);
    secrets_.insert_or_assign(std::pair{std::string(service), std::string(user)}, std::string(secret));
    return {};
}

std::expected<void, Error> MemoryBackend::erase(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    // With a fault set, the entry stays in the map.
    if (faults_.remove) return std::unexpected(*faults_.remove);
    if (secrets_.erase(std::pair{std::string(service), std::string(user)}) == 0) return std::unexpected(no_entry());
    return {};
}

void MemoryBackend::changed(std::string_view service) const {
    std::function<void(std::string_view)> after;
    {
        std::lock_guard lock(mutex_);
        // Copied for the same reason as on_set: the hook may call back into this object or replace
        // the faults while it runs.
        after = faults_.after_change;
    }
    if (after) after(service);
}

void MemoryBackend::set_faults(Faults faults) {
    std::lock_guard lock(mutex_);
    // Replaces the whole set, so a field left empty switches off an earlier fault or hook.
    faults_ = std::move(faults);
}

void MemoryBackend::clear() {
    std::lock_guard lock(mutex_);
    secrets_.clear();
    // Hooks and faults go too, so a test that clears between steps has to set them again.
    faults_ = {};
}

std::size_t MemoryBackend::size() const {
    std::lock_guard lock(mutex_);
    return secrets_.size();
}

}  // namespace velmor::credentials
