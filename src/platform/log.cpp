/*
 * Filters log records by target and level, then prints them through spdlog or, while a capture is
 * active, keeps them in memory. A single State holds the filter, the logger and the capture
 * pointer; configure replaces the first two, and write reads all of them. The public functions
 * lock the State's mutex, and since it is not recursive, nothing running under it may call them
 * again.
 */
#include "platform/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <optional>

namespace velmor::log {
namespace {

struct TargetLevel {
    std::string target;
    Level level;
};

// The mutex also guards the captured records. A null logger means that none has been built yet; a
// non-null capture overrides both the levels and the logger.
struct State {
    std::mutex mutex;
    Level default_level = Level::warn;
    std::vector<TargetLevel> targets;
    std::shared_ptr<spdlog::logger> logger;
    std::vector<Record>* capture = nullptr;
};

// Never destroyed: detached workers may still log while the process exits.
State& state() {
    static State& s = *new State;
    return s;
}

// Matches the lower-case names exactly, so "WARN" gives nothing and configure skips the item.
std::optional<Level> parse_level(std::string_view text) {
    static constexpr std::pair<std::string_view, Level> names[] = {
        {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
        {"warn", Level::warn},   {"error", Level::error},
    };
    for (auto [name, level] : names)
        if (text == name) return level;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    }
    return spdlog::level::err;
}

std::shared_ptr<spdlog::logger> make_logger(std::string_view style) {
    auto mode = style == "always"  ? spdlog::color_mode::always
                : style == "never" ? spdlog::color_mode::never
                                   : spdlog::color_mode::automatic;
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    auto logger = std::make_shared<spdlog::logger>("velmor_mail", sink);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S%z %^%l%$ %v");
    // Lets every level through, because write has already applied the filter; spdlog's own default
    // of info would drop debug and trace records.
    logger->set_level(spdlog::level::trace);
    return logger;
}

// Picks the level of the longest entry that equals the target or is followed in it by "::", else
// the default. An entry "a::b" covers "a::b" and "a::b::c" but not "a::bc". The caller holds the
// mutex.
Level threshold(const State& s, std::string_view target) {
    Level level = s.default_level;
    std::size_t best = 0;
    for (const auto& t : s.targets) {
        bool prefix = target.substr(0, t.target.size()) == t.target &&
                      (target.size() == t.target.size() || target.substr(t.target.size(), 2) == "::");
        // Matches of equal length are the same target given twice, and `>=` lets the later entry
        // win.
        if (prefix && t.target.size() >= best) {
            best = t.target.size();
            level = t.level;
        }
    }
    return level;
}

}  // namespace

// Starts again from warn with no targets, so nothing of an earlier filter survives. Items with an
// unknown level are skipped: "info,a=debug,b=loud" sets the default to info and only `a` to debug.
void configure(std::string_view filter, std::string_view style) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.default_level = Level::warn;
    s.targets.clear();
    while (!filter.empty()) {
        auto comma = filter.find(',');
        auto item = trim(filter.substr(0, comma));
        filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(item)) s.default_level = *level;
        } else if (auto level = parse_level(trim(item.substr(eq + 1)))) {
            s.targets.push_back({std::string(trim(item.substr(0, eq))), *level});
        }
    }
    s.logger = make_logger(style);
}

bool enabled(Level level, std::string_view target) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // A capture takes records of every level, so callers that ask first must still produce them.
    return s.capture || level >= threshold(s, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.capture) {
        s.capture->push_back({level, std::string(target), std::string(message)});
        return;
    }
    if (level < threshold(s, target)) return;
    if (!s.logger) s.logger = make_logger("auto");
    s.logger->log(to_spdlog(level), "{}: {}", target, message);
}

namespace {
std::vector<Record>& captured() {
    static std::vector<Record> records;
    return records;
}
}  // namespace

// Captures share one vector and do not nest: a new one discards the earlier records, and the end
// of either stops capturing.
Capture::Capture() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    captured().clear();
    s.capture = &captured();
}

Capture::~Capture() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.capture = nullptr;
}

// Copies under the lock, so that other threads can go on writing while the caller reads.
std::vector<Record> Capture::records() const {
    std::lock_guard lock(state().mutex);
    return captured();
}

std::vector<std::string> Capture::messages(Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
        if (r.level == level) out.push_back(r.message);
    return out;
}

}  // namespace velmor::log
