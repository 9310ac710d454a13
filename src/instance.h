#pragma once
// One running copy per user: a later start hands its request to the running owner over a
// loopback connection and ends; otherwise it becomes the owner, listening on 127.0.0.1 and
// recording its port and token in the "instance" file of the settings folder. The owner holds
// a lock on "instance.lock" beside it for its whole life, so a start that cannot reach it
// never takes its place.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/channel.h"

namespace velmor::instance {

// "activate", or a mailto URL; any other text is treated as "activate".
using AppRequest = std::string;
using RequestSender = channel::Sender<AppRequest>;

struct InstanceFile {
    std::uint16_t port = 0;
    std::string token;
    std::optional<std::uint32_t> pid;

    // "PORT TOKEN PID\n" (or "PORT TOKEN\n" without a process id).
    std::string to_text() const;
    static std::optional<InstanceFile> parse_text(std::string_view text);
    static std::optional<InstanceFile> parse(const std::filesystem::path& path);
    bool operator==(const InstanceFile&) const = default;
};

std::optional<std::filesystem::path> instance_file_path();
// "instance.lock" beside the instance file.
std::optional<std::filesystem::path> instance_lock_path();

enum class HandOver {
    handed_over,  // a running owner accepted the request: end the process at once
    go_on,  // this process took the lock (or none can be had) and goes on, as the owner when
            // its listener could be started
    owner_silent,  // another process holds the lock and took no request within 5 s: end
};

// Offers the request to the running owner; without the lock, retries for up to 5 s.
HandOver hand_over(const std::optional<std::string>& mailto, const RequestSender& sender);

// The owner's side of one connection: the request text, or nothing to drop the connection.
std::optional<std::string> read_instance_request(int connection, std::string_view token,
                                                 std::chrono::milliseconds timeout);

// Deletes the instance file at quit, only while it still names this process's port and token.
void remove_instance_file();

// 32 lower-case hexadecimal digits from the system's random source.
std::string make_token();

}  // namespace velmor::instance
