#include "ui/jobs/webmail.h"

#include <utility>

namespace velmor::ui::jobs {

RulesResult load_rules_job(const dovrel::WebmailClient& client) { return dovrel::load_rules(client); }

RulesResult save_rules_job(const dovrel::WebmailClient& client, const std::string& version, std::string_view section,
                           boost::json::value value) {
    return dovrel::save_rules(client, version, section, std::move(value));
}

}  // namespace velmor::ui::jobs
