/*
 * Changes environment variables for a test and puts them back in its destructor, and reads the
 * Cyrus peer's first user from the environment. Each change first records the old value, which
 * makes the list of saved values an undo log.
 */
#include "support/environment.h"

#include <cstdlib>
#include <sstream>

namespace velmor::test {
namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

}  // namespace

std::optional<CyrusUser> first_cyrus_user() {
    const char* server = std::getenv("VELMOR_CYRUS_SERVER");
    const char* users = std::getenv("VELMOR_CYRUS_USERS");
    if (!server || !users) return std::nullopt;
    // Takes the first blank-separated entry and splits it at its first colon: "a@x:p:q b@x:r"
    // gives a@x with the password "p:q".
    std::string first;
    std::istringstream(users) >> first;
    const auto colon = first.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return CyrusUser{server, first.substr(0, colon), first.substr(colon + 1)};
}

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) set(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    // Undoes the newest change first. If a name was set twice, its oldest saved value is applied
    // last and so is the one that stays.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
}

void ScopedEnvironment::set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before the change, which may overwrite its storage.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
}

}  // namespace velmor::test
