#pragma once
// The settings pane's mailbox job: saving the signature on the sending identity.
#include <expected>
#include <string>

#include "jmap/session.h"

namespace velmor::ui::jobs {

using SignatureResult = std::expected<void, jmap::JmapError>;

// One Identity/set update of the identity: the text as its text signature and its HTML form.
SignatureResult save_signatures_job(jmap::JmapClient& client, const std::string& identity_id, const std::string& text);

}  // namespace velmor::ui::jobs
