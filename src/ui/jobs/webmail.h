#pragma once
// The workspace's WebMail jobs: reading the rules state and saving one of its sections. Each
// runs on a "blocking" thread with its own reference to the WebMail client and returns the
// call's error kind unchanged.
#include <boost/json.hpp>

#include <string>
#include <string_view>

#include "dovrel.h"
#include "dovrel/rules.h"

namespace velmor::ui::jobs {

using RulesResult = dovrel::Result<dovrel::RulesState>;

// The state with the mailbox's folders; an answer that is no rules state is Unreachable.
RulesResult load_rules_job(const dovrel::WebmailClient& client);
// The section's new value with the version of the state it was made from; Changed when the
// rules were changed since.
RulesResult save_rules_job(const dovrel::WebmailClient& client, const std::string& version, std::string_view section,
                           boost::json::value value);

}  // namespace velmor::ui::jobs
