#pragma once
// Whole messages and conversations as the reader opens them.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "jmap/session.h"
#include "model.h"

namespace velmor::jmap {

// A conversation as the reader opens it.
struct LoadedThread {
    std::string thread_id;  // as asked for
    std::vector<model::MailMessage> messages;  // oldest first, at most `thread_window`
    std::uint64_t earlier = 0;  // messages of the thread not loaded
};

// Earlier messages of an open conversation, and the number of ids its thread lists.
struct ThreadMessages {
    std::vector<model::MailMessage> messages;  // oldest first
    std::uint64_t total = 0;
};

// The newest messages loaded when a conversation opens, and the body limit they come with;
// above that limit every message is fetched alone.
inline constexpr std::uint64_t thread_window = 100;
inline constexpr std::uint64_t open_body_limit = 2'097'152;

// Which bodies an open asks for: all of them, or only those of the messages the reader shows
// open at first; the others come with `body_held` set, for `get_message_bodies` to fill.
enum class OpenBodies : std::uint8_t { all, shown_open };

// The properties of a full Email/get, and of its body parts.
const boost::json::array& full_message_properties();
const boost::json::array& body_part_properties();

// The full-message Email/get call "g"; `selector_key` is "ids" (an array of ids) or "#ids"
// (a result reference).
Json get_message(const JmapClient& client, std::string_view selector_key, Json selector_value,
                 std::uint64_t body_limit);
// The same call without body values: the messages' headers and parts only.
Json get_message_without_bodies(const JmapClient& client, std::string_view selector_key, Json selector_value);
// The messages the reader shows open at first: the unread ones and the newest, in list order.
std::vector<std::string> shown_open_ids(const std::vector<model::MailMessage>& messages);
// The messages of a full Email/get answer, oldest first (equal times keep the answer's order);
// long answers are read on several threads.
std::vector<model::MailMessage> read_full_messages(const Json& answer,
                                                   model::DisplayMarkup markup = model::DisplayMarkup::built);
// The newest messages of a thread. With a known size of 1 to 100, Thread/get and Email/get
// go in one request; otherwise, or when that does not serve, one request each.
std::expected<LoadedThread, JmapError> open_thread(JmapClient& client, std::string_view thread_id,
                                                   std::optional<std::uint64_t> known_count,
                                                   model::DisplayMarkup markup = model::DisplayMarkup::built,
                                                   OpenBodies bodies = OpenBodies::all);
// The messages among the thread's newest `window` ids that `loaded` does not hold.
std::expected<ThreadMessages, JmapError> get_thread_messages(JmapClient& client, std::string_view thread_id,
                                                             std::uint64_t window,
                                                             const std::unordered_set<std::string>& loaded,
                                                             std::uint64_t body_limit,
                                                             model::DisplayMarkup markup = model::DisplayMarkup::built);
// The messages again with another body limit, one request per id, in the order given.
std::expected<std::vector<model::MailMessage>, JmapError> get_messages_by_id(
    JmapClient& client, std::span<const std::string> ids, std::uint64_t body_limit,
    model::DisplayMarkup markup = model::DisplayMarkup::built);
// The held messages again with their bodies cut at `open_body_limit`, in batches of the
// client's chunk size; the first failure decides.
std::expected<std::vector<model::MailMessage>, JmapError> get_message_bodies(
    JmapClient& client, std::span<const std::string> ids, model::DisplayMarkup markup = model::DisplayMarkup::built);
// Gives each held message the body of its fetched twin; the ids filled, in list order.
std::vector<std::string> fill_held_bodies(std::vector<model::MailMessage>& messages,
                                          std::vector<model::MailMessage> fetched);

}  // namespace velmor::jmap
