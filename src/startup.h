#pragma once
// What start-up reads before any interface exists: the logging variables and the one
// command-line argument that has a meaning, a mailto link; and how the process ends.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::startup {

inline constexpr const char* log_filter_variable = "VELMOR_MAIL_LOG";
inline constexpr const char* log_style_variable = "VELMOR_MAIL_LOG_STYLE";

// Sets up the process-wide logger from the two variables: the filter ("warn" when unset) and
// the colour style ("always", "never", otherwise automatic).
void configure_logging();

// At least 7 bytes whose first 7 are "mailto:" with ASCII letters compared without case.
bool is_mailto_argument(std::string_view argument);

// The first argument after the program path that passes `is_mailto_argument`, unchanged.
std::optional<std::string> mailto_argument(std::span<const char* const> arguments);

// Blocks of 64 KiB and more get mappings of their own, given back to the system when freed.
// The allocator's default raises that bound to the largest block freed, up to 32 MiB, so
// a big conversation, its page and its answer stay resident in the worker threads' heaps
// long after they are gone.
void return_large_blocks_to_system();

// True when `dri` holds a DRM render node ("renderD…"): the machine has a GPU to draw with.
bool has_render_node(const std::filesystem::path& dri);

// Without a GPU, GL is software GL: GTK's GL renderer then draws slower than cairo, and it and
// the web engine's GL buffers hold far more memory; GDK's probe of GL when it opens the display
// alone loads the software driver (about 60 MiB and 70-90 ms of a start). There the program picks
// cairo for GTK, no GL in GDK and shared-memory drawing for the web engine (GSK_RENDERER=cairo,
// GDK_DEBUG=gl-disable, WEBKIT_DISABLE_DMABUF_RENDERER=1) before any thread or library starts; a
// variable the user set stays as it is.
void choose_rendering_path(const std::filesystem::path& dri = "/dev/dri");

// Makes GIO's default settings backend. GLib 2.74 deadlocks when one thread makes it (as
// libadwaita's start does) while another makes a default that loads GIO's modules and reads
// settings while made (the desktop proxy resolver, as the start's sign-in does): each holds
// the lock the other waits for. Made before any worker starts, the backend is there for both.
void make_settings_backend();

// Ends the process with `status` once the interface is gone and its drafts are saved, without
// the libraries' exit handlers: detached workers may still be finishing a request, and a
// library freeing its state under them (OpenSSL does at exit) crashes the process.
[[noreturn]] void end_process(int status);

}  // namespace velmor::startup
