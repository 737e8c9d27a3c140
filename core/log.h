// The program log: one process-wide logger, safe to call from any thread.
// Each record is one line "YYYY-MM-DD HH:MM:SS - LEVEL - message"; a record
// written with a trace is followed by the trace's lines.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// One record as it was made, before it is written.
struct Record {
    Level level = Level::Info;
    std::string message;
    std::optional<std::string> trace;
};

// Holds the records made on this thread while it lives, instead of writing
// them (the observer does not see them either), so that work done ahead of
// its turn can have its records written at its turn, in their order.
// Captures on one thread nest: the innermost holds.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // The records held so far, leaving none.
    std::vector<Record> take();
    // Holds one more record; what the logger does with records made while
    // this capture is in force.
    void hold(Record record);

  private:
    Capture* outer_;
    std::vector<Record> records_;
};

// Sends the records made on this thread while it lives into `capture`
// (made on another thread, and outliving this object), for threads that
// work for the capturing one. Does nothing for nullptr.
class CaptureUse {
  public:
    explicit CaptureUse(Capture* capture);
    ~CaptureUse();
    CaptureUse(const CaptureUse&) = delete;
    CaptureUse& operator=(const CaptureUse&) = delete;

  private:
    Capture* outer_;
};

// The capture in force on this thread, or nullptr.
Capture* current_capture();

// Writes `records` now, as if made now, each message and trace passed
// through `rewrite` first when given.
void replay(const std::vector<Record>& records,
            const std::function<std::string(const std::string&)>& rewrite = nullptr);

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
