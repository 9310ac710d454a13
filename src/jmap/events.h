#pragma once
// Push over the event source: the live stream of state changes.
#include <boost/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jmap/session.h"
#include "platform/channel.h"

namespace velmor::jmap {

// Push over the event source: what the live thread tells its workspace.
struct LiveEvent {
    enum class Kind { Connected, Changed, Disconnected };
    Kind kind = Kind::Connected;
    // Of Changed: which kinds of data the server says have changed.
    bool mail = false;
    bool folders = false;
    bool submissions = false;

    bool operator==(const LiveEvent&) const = default;
};

using LiveSender = channel::Sender<LiveEvent>;

inline constexpr std::size_t max_event_line_bytes = 1 << 20;
inline constexpr std::size_t max_event_data_bytes = 4 << 20;

// Reads an event-source stream as its chunks arrive: whole lines, the "state" events among
// them, and a Changed for each state change that touches mail, folders or submissions.
class EventStreamReader {
public:
    explicit EventStreamReader(const LiveSender& events) : events_(events) {}

    // Nothing while reading goes on; otherwise how it ended: success when the receiver is
    // gone, an error for a line that is not UTF-8 or passes the bounds above.
    std::optional<std::expected<void, JmapError>> feed(std::string_view bytes);

private:
    std::optional<std::expected<void, JmapError>> take_line(std::string_view line);
    bool dispatch();

    const LiveSender& events_;
    std::string pending_;  // a line still without its line feed
    std::string event_;
    std::string data_;
};

// One connection to the session's event-source URL where it lies on the server's origin, else
// to "jmap/eventsource/": sends Connected once the stream is accepted, then a
// Changed per state change. Returns when the server closes the stream or the receiver is gone;
// nothing here retries.
std::expected<void, JmapError> listen_events(JmapClient& client, const LiveSender& events);
// Connected for no list, else Changed when the type names set a flag; false when the
// receiver is gone.
bool report_push_change(const LiveSender& events, const std::optional<std::vector<std::string>>& types);
// The type names of a state change's "changed" object: each account's keys, in order.
std::vector<std::string> collect_changed_types(const boost::json::object& changed);

}  // namespace velmor::jmap
