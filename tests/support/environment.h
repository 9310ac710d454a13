#pragma once
// Sets or unsets environment variables for one test and restores them afterwards.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

// The Cyrus peer that scripts/test-services started: its address and its first test user.
struct CyrusUser {
    std::string server;
    std::string email;
    std::string password;
};
// None when the peer's variables (VELMOR_CYRUS_SERVER, VELMOR_CYRUS_USERS) are not set.
std::optional<CyrusUser> first_cyrus_user();

class ScopedEnvironment {
public:
    // Each name with its value for the test; nothing unsets it.
    ScopedEnvironment(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, std::optional<std::string> value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velmor::test
