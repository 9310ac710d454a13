#pragma once
// Readable test failure output for the program's value types.
#include <ostream>

#include "jmap.h"

namespace velmor::jmap {
inline void PrintTo(const JmapError& error, std::ostream* os) { *os << '"' << error.display() << '"'; }
}  // namespace velmor::jmap
