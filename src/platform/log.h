#pragma once
// Levelled log records to standard error. Targets are the program's module paths
// ("velmor_mail::config", ...). Tests can capture records instead of printing them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::log {

enum class Level { trace, debug, info, warn, error };

struct Record {
    Level level;
    std::string target;
    std::string message;
};

// Reads the filter ("warn" when unset; a level name, optionally "target=level" pairs
// separated by commas) and the colour style ("always", "never", otherwise automatic).
void configure(std::string_view filter, std::string_view style);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::debug, target, message); }

// While alive, every record (whatever the filter) goes to this capture instead of standard error.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<Record> records() const;
    std::vector<std::string> messages(Level level) const;
};

}  // namespace velmor::log
