#pragma once
// Readable test failure output for the program's value types.
#include <ostream>

#include "dovrel.h"
#include "jmap.h"

namespace velmor::jmap {
inline void PrintTo(const JmapError& error, std::ostream* os) { *os << '"' << error.display() << '"'; }
}  // namespace velmor::jmap

namespace velmor::dovrel {
inline void PrintTo(WebmailError error, std::ostream* os) { *os << error_name(error); }
}  // namespace velmor::dovrel
