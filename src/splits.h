#pragma once
// Inbox splits: the four built-in views of the Inbox and the custom ones kept by WebMail,
// each with its settings key and its JMAP Email/query filter.
#include <boost/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::splits {

// Words whose presence in From marks an automated sender, in filter order.
inline constexpr std::array<std::string_view, 12> automated_sender_words = {
    "noreply", "no-reply", "donotreply", "do-not-reply",  "notifications", "notification",
    "notify",  "alerts",   "alert",      "mailer-daemon", "postmaster",    "bounces",
};

class Split {
public:
    enum class Kind : std::uint8_t { All, Primary, Newsletters, Notifications, Custom };

    static Split all() { return Split(Kind::All); }
    static Split primary() { return Split(Kind::Primary); }
    static Split newsletters() { return Split(Kind::Newsletters); }
    static Split notifications() { return Split(Kind::Notifications); }
    // A split defined in WebMail; the id and filter are kept exactly as WebMail sent them.
    static Split custom(std::string id, std::string name, boost::json::object filter);

    Kind kind() const { return kind_; }
    // The custom split's data; empty for the built-in splits.
    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }

    // The value of the `split` setting: "all", "primary", …, or "c_" and the custom id.
    std::string key() const;
    // A new filter object on every call; nothing for All.
    std::optional<boost::json::object> filter() const;

    bool operator==(const Split&) const = default;

private:
    explicit Split(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::string id_;
    std::string name_;
    boost::json::object custom_filter_;
};

// All, Primary, Newsletters and Notifications, then copies of the custom splits in order:
// the splits the Inbox steps through.
std::vector<Split> all_splits(std::span<const Split> custom);
// The split of the `split` setting's value `key` among those splits, All when none has it.
Split split_of_key(std::span<const Split> custom, std::string_view key);

// {"operator": "OR", "conditions": [{"header": ["List-Id"]}, {"header": ["List-Unsubscribe"]}]}
boost::json::object mailing_list_filter();
// An OR of {"from": word} for every automated-sender word.
boost::json::object automated_sender_filter();
void from_conditions(boost::json::array& conditions);

// One element of WebMail's list of splits: an object with a string "id", a string "name"
// (trimmed here) and an object "filter"; anything else gives nothing.
std::optional<Split> read_split(const boost::json::value& value);

}  // namespace velmor::splits
