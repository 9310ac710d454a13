#include "platform/memory.h"

// Says whether the C library is glibc.
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmor::memory {

void give_back_free_pages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace velmor::memory
