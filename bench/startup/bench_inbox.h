#pragma once
// The mailbox the start-up and scrolling benchmarks run against: the six standard folders and
// an Inbox of one-message conversations on the fake JMAP server.
#include <cstddef>

#include "support/fake_jmap.h"

namespace velmor::bench {

// The folders and `count` conversations in the Inbox, newest first, one minute apart.
void fill_bench_mailbox(test::FakeJmapServer& server, std::size_t count);

}  // namespace velmor::bench
