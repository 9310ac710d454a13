#pragma once
// Sending against the fake server: the model keeps no submissions a send asks for, so a
// script answers the sends, and tests count what reached the server.
#include <boost/json.hpp>

#include <cstddef>
#include <string>

#include "support/fake_jmap.h"

namespace velmor::test {

// Inbox, Drafts and Sent, in that order: the folders a mailbox writes and sends mail with.
void add_mail_folders(FakeJmapServer& server);

// A send request: the Email/set of the message, then its EmailSubmission/set.
bool is_send(const boost::json::array& calls);

// Answers every send, as submission "S1" of Email "E1", or refused with a SetError of type
// `refusal`; the other requests go to the model.
FakeJmapServer::Script answer_sends(std::string refusal = {});

// How many send requests reached the server.
std::size_t count_sends(const FakeJmapServer& server);

}  // namespace velmor::test
