/*
 * Starts detached threads that carry a name and log the exceptions that escape their body.
 * start_detached packs name and body into a heap-allocated Start and hands it to run, which names
 * the thread before calling the body, so that the log lines can quote the name.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "platform/log.h"

namespace velmor::threads {
namespace {

struct Start {
    std::string name;
    std::move_only_function<void()> body;
};

void* run(void* data) {
    // Takes ownership first, so the Start is freed on every way out.
    std::unique_ptr<Start> start(static_cast<Start*>(data));
    name_current(start->name);
    try {
        start->body();
        start->body = nullptr;
    } catch (const std::exception& e) {
        log::error(log_target, fmt::format("thread '{}' failed: {}", current_name(), e.what()));
    } catch (...) {
        log::error(log_target, fmt::format("thread '{}' failed: unknown exception", current_name()));
    }
    return nullptr;
}

}  // namespace

void name_current(std::string_view name) {
    // The cut steps back while the first byte left out is a continuation byte: with a two-byte
    // character at bytes 14 and 15, it moves from 15 to 14.
    std::size_t end = std::min(name.size(), max_name_bytes);
    // A cut never leaves the first bytes of a character without the rest.
    if (end < name.size())
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    ::pthread_setname_np(::pthread_self(), std::string(name.substr(0, end)).c_str());
}

std::string current_name() {
    char name[max_name_bytes + 1] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

std::error_code start_detached(std::string_view name, std::move_only_function<void()> body, std::size_t stack_bytes) {
    auto start = std::make_unique<Start>(std::string(name), std::move(body));
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes)) return {error, std::system_category()};
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Zero keeps the default size; a refused size skips creation and is returned as the error.
    int error = stack_bytes ? ::pthread_attr_setstacksize(&attributes, stack_bytes) : 0;
    pthread_t thread;
    // Ownership passes to run only if creation succeeds; on an error the unique_ptr still destroys
    // the body here.
    if (!error) error = ::pthread_create(&thread, &attributes, run, start.get());
    ::pthread_attr_destroy(&attributes);
    if (error) return {error, std::system_category()};
    start.release();  // the thread owns it now
    return {};
}

}  // namespace velmor::threads
