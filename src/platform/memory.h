#pragma once
// The allocator's free memory handed back to the system.

namespace velmor::memory {

// Returns the free pages of every allocator arena to the system. glibc keeps what a thread
// freed in that thread's arena: a conversation loaded on a worker and dropped once its page is
// built would stay in the process's resident memory until that arena grows again.
void give_back_free_pages();

}  // namespace velmor::memory
