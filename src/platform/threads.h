#pragma once
// Threads of the program's own: named, so that a debugger or `top -H` tells them apart, and
// guarded, so that an exception escaping one is logged and ends only that thread.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmor::threads {

inline constexpr std::string_view log_target = "velmor_mail::threads";

// Linux keeps 15 bytes of a thread's name.
inline constexpr std::size_t max_name_bytes = 15;

// Names the calling thread; a longer name is cut to `max_name_bytes`, before a character that
// would not fit whole.
void name_current(std::string_view name);
std::string current_name();

// Starts `body` on a new detached thread named `name`, with a stack of `stack_bytes` when that
// is not zero. An exception escaping `body` is logged at error level with the thread's name
// and ends only that thread; its captures are dropped there too. When the thread cannot
// start, gives the error and drops `body` here, unrun.
std::error_code start_detached(std::string_view name, std::move_only_function<void()> body,
                               std::size_t stack_bytes = 0);

}  // namespace velmor::threads
