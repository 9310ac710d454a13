/*
 * Builds the Inbox splits: each has a settings key and, except for All, a JMAP filter. Two OR
 * filters are the building blocks, one on list headers and one on sender words: Newsletters takes
 * the first without the second, Primary neither, Notifications the second alone. Elements that
 * read_split accepts follow the built-in splits in all_splits, and split_of_key finds a split
 * again by comparing the text key() makes.
 */
#include "splits.h"

#include <algorithm>

#include "platform/unicode.h"
#include "query_filter.h"

namespace velmor::splits {
namespace json = boost::json;

namespace {

// A JMAP header condition with one array element asks only that the header exists; a second
// element would ask for a value in it.
json::object header_condition(std::string_view header) {
    json::object condition;
    condition["header"] = json::array{json::string(header)};
    return condition;
}

}  // namespace

Split Split::custom(std::string id, std::string name, json::object filter) {
    Split split(Kind::Custom);
    split.id_ = std::move(id);
    split.name_ = std::move(name);
    split.custom_filter_ = std::move(filter);
    return split;
}

std::string Split::key() const {
    switch (kind_) {
    case Kind::All: return "all";
    case Kind::Primary: return "primary";
    case Kind::Newsletters: return "newsletters";
    case Kind::Notifications: return "notifications";
    case Kind::Custom: break;
    }
    // The prefix keeps custom keys apart from built-in ones: the id "all" gives "c_all".
    return "c_" + id_;
}

std::optional<json::object> Split::filter() const {
    switch (kind_) {
    case Kind::All: return std::nullopt;
    case Kind::Primary: return query_filter::filter_not({mailing_list_filter(), automated_sender_filter()});
    case Kind::Newsletters:
        // List mail from an automated sender belongs to Notifications, so the same message is not
        // shown under Newsletters too.
        return query_filter::filter_and({mailing_list_filter(), query_filter::filter_not({automated_sender_filter()})});
    case Kind::Notifications: return automated_sender_filter();
    case Kind::Custom: break;
    }
    return custom_filter_;
}

json::object mailing_list_filter() {
    return query_filter::filter_or({header_condition("List-Id"), header_condition("List-Unsubscribe")});
}

void from_conditions(json::array& conditions) {
    for (std::string_view word : automated_sender_words) {
        json::object condition;
        condition["from"] = word;
        conditions.emplace_back(std::move(condition));
    }
}

json::object automated_sender_filter() {
    json::array conditions;
    from_conditions(conditions);
    return query_filter::filter_or(std::move(conditions));
}

std::optional<Split> read_split(const json::value& value) {
    const json::object* object = value.if_object();
    if (!object) return std::nullopt;
    const json::value* filter = object->if_contains("filter");
    const json::value* id = object->if_contains("id");
    const json::value* name = object->if_contains("name");
    if (!filter || !filter->is_object() || !id || !id->is_string() || !name || !name->is_string()) {
        return std::nullopt;
    }
    // The id stays untrimmed because key() is built from it and must equal the stored setting.
    return Split::custom(std::string(id->get_string()), std::string(unicode::trim(name->get_string())),
                         filter->get_object());
}

std::vector<Split> all_splits(std::span<const Split> custom) {
    std::vector<Split> splits = {Split::all(), Split::primary(), Split::newsletters(), Split::notifications()};
    splits.insert(splits.end(), custom.begin(), custom.end());
    return splits;
}

Split split_of_key(std::span<const Split> custom, std::string_view key) {
    auto all = all_splits(custom);
    // The first match wins, so of two custom splits with one id only the earlier is found. The
    // list starts with the built-in splits, so front() exists and is All.
    auto found = std::ranges::find_if(all, [&](const Split& split) { return split.key() == key; });
    return found != all.end() ? *found : all.front();
}

}  // namespace velmor::splits
