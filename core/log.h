// The program log: one process-wide logger, safe to call from any thread.
// Each record is one line "YYYY-MM-DD HH:MM:SS - LEVEL - message"; a record
// written with a trace is followed by the trace's lines.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vantorix::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40 };

const char* level_name(Level level);

// Writes records of `min_level` and above to standard error.
void configure_stderr(Level min_level);

// Writes records of `min_level` and above to the file at `path`, created or
// emptied now. Throws vantorix::Error when the file cannot be opened.
void configure_file(const std::string& path, Level min_level);

// Closes any file destination; records are dropped until configured again.
void shutdown();

void debug(const std::string& message);
void info(const std::string& message);
void warning(const std::string& message);
void error(const std::string& message);
// An ERROR record followed by the trace of `failure` (default: the one being
// handled).
void exception(const std::string& message, std::exception_ptr failure = std::current_exception());

// Formats one record as it is written, without the trailing line break.
std::string format_record(Level level, const std::string& message);

// Observes every record (whatever the level filter) before it is written;
// for tests. Pass nullptr to remove.
using Observer = std::function<void(Level, const std::string& message)>;
void set_observer(Observer observer);

}  // namespace vantorix::log

namespace vantorix {
// The program-wide logger, for call sites that read better as `logger.info(...)`.
struct Logger {
    void debug(const std::string& m) const { log::debug(m); }
    void info(const std::string& m) const { log::info(m); }
    void warning(const std::string& m) const { log::warning(m); }
    void error(const std::string& m) const { log::error(m); }
    void exception(const std::string& m) const { log::exception(m, std::current_exception()); }
};
inline constexpr Logger logger{};
}  // namespace vantorix
