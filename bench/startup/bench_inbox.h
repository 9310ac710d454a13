#pragma once
// The mailbox the start-up, scrolling and open benchmarks run against: the six standard folders
// and an Inbox of one-message conversations on the fake JMAP server, below which the open
// benchmark adds long conversations at the top.
#include <cstddef>
#include <string_view>

#include "support/fake_jmap.h"

namespace velmor::bench {

// Conversations of `messages` plain-text messages of `body_bytes` each.
struct LongConversations {
    std::size_t count = 0;
    std::size_t messages = 100;
    std::size_t body_bytes = 4096;
};

// The folders and `count` conversations in the Inbox, newest first, one minute apart; the long
// conversations, if any, are newer than all of them: the list's first rows. The long ones' messages,
// sent to `me`, are read out field for field as the Cyrus peer reads its copy of them after
// scripts/cyrus/bench-seed, so that both servers answer an open with the same mail. The
// one-message ones carry what the list shows: with every field and Cyrus's long ids the fake
// server's answers over 50,000 of them took 40 % longer, which measured the fake.
void fill_bench_mailbox(test::FakeJmapServer& server, std::string_view me, std::size_t count,
                        const LongConversations& long_ones = {});

}  // namespace velmor::bench
