#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jmap/responses.h"
#include "model.h"
#include "platform/json.h"

namespace {

// Every reader over every element: none may crash, and a message's summary must be the
// list row of the same object.
void read_everything(const boost::json::value& value) {
    auto list = velmor::json::elements(&value);
    auto messages = velmor::model::collect_mail_messages(list);
    auto rows = velmor::model::collect_message_summaries(list);
    if (messages.size() != rows.size()) __builtin_trap();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!(messages[i].summary == rows[i])) __builtin_trap();

    auto folders = velmor::model::collect_folders(list);
    std::size_t count = folders.size();
    velmor::model::arrange_folders(folders);
    if (folders.size() != count) __builtin_trap();

    (void)velmor::model::collect_message_flags(list);
    (void)velmor::model::collect_identities(list);
    (void)velmor::model::collect_attachments(list);
    auto emails = velmor::jmap::collect_item_ids(list);
    (void)velmor::jmap::collect_pending_scheduled_sends(list, emails, velmor::when::Instant{});
    (void)velmor::jmap::collect_thread_email_ids(list, 3);
    auto summaries = velmor::jmap::index_summaries_by_id(list);
    auto ids = velmor::jmap::collect_json_str_refs(list);
    (void)velmor::jmap::collect_listed_summaries(ids, summaries, velmor::jmap::thread_sizes(list));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A date-time that reads must write back as the same whole second.
    if (auto instant = velmor::when::parse_rfc3339(bytes)) {
        auto again = velmor::when::parse_rfc3339(velmor::when::utc_text(*instant));
        if (!again || *again != std::chrono::floor<std::chrono::seconds>(*instant)) __builtin_trap();
    }
    auto value = velmor::json::parse(bytes);
    if (!value) return 0;
    read_everything(*value);
    // A single object is read as a one-element list too.
    boost::json::value one(boost::json::array{*value});
    read_everything(one);
    return 0;
}
