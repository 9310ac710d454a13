/*
 * Hands the identity and its text to the JMAP call and passes the outcome straight back.
 */
#include "ui/jobs/settings.h"

#include "jmap/identities.h"

namespace velmor::ui::jobs {

SignatureResult save_signatures_job(jmap::JmapClient& client, const std::string& identity_id, const std::string& text) {
    return jmap::set_signature(client, identity_id, text);
}

}  // namespace velmor::ui::jobs
