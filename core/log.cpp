/*
 * Funnels the log calls into one write(), which hands the record to the capture in force on the
 * calling thread or else formats it for the observer and the current destination. Destination,
 * level filter and observer share one state behind its mutex; captures use a thread-local pointer
 * and a separate mutex. Replayed records pass through write() again, so they carry the time of the
 * replay and land in a capture if one is then in force.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>

#include "core/error.h"
#include "core/text.h"

namespace vantorix::log {

namespace {

struct State {
    std::mutex mutex;
    FILE* file = nullptr;  // owned when not stderr
    bool to_stderr = true;
    Level min_level = Level::Info;
    Observer observer;
};

// Built on first use, so logging also works from the initialisers of other static objects.
State& state() {
    static State s;
    return s;
}

thread_local Capture* capturing = nullptr;
// A capture may be fed from more than one thread.
std::mutex capture_mutex;

std::string timestamp() {
    return text::local_time("%Y-%m-%d %H:%M:%S");
}

void close_file_locked(State& s) {
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

void write(Level level, const std::string& message, const std::string* trace) {
    // Comes before the level filter, so a capture holds Debug records too; the filter in force at
    // replay decides about them.
    if (capturing) {
        Record record{level, message, trace ? std::optional<std::string>(*trace) : std::nullopt};
        capturing->hold(std::move(record));
        return;
    }
    State& s = state();
    std::string line = format_record(level, message);
    line += '\n';
    if (trace) line += *trace;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Runs with the state mutex held, and that mutex is not recursive: an observer must not log
    // outside a capture or reconfigure the log, or it would deadlock.
    if (s.observer) s.observer(level, trace ? message + "\n" + *trace : message);
    // With a minimum of Warning (30), an Info record (20) stops here, after the observer has seen
    // it.
    if (static_cast<int>(level) < static_cast<int>(s.min_level)) return;
    FILE* out = s.file ? s.file : (s.to_stderr ? stderr : nullptr);
    if (!out) return;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace

void Capture::hold(Record record) {
    std::lock_guard<std::mutex> lock(capture_mutex);
    records_.push_back(std::move(record));
}

// The saved outer pointer is put back by the destructor, so captures must end on the thread that
// made them and in reverse order of their making.
Capture::Capture() : outer_(capturing) {
    capturing = this;
}

Capture::~Capture() {
    capturing = outer_;
}

std::vector<Record> Capture::take() {
    std::lock_guard<std::mutex> lock(capture_mutex);
    std::vector<Record> out;
    out.swap(records_);
    return out;
}

CaptureUse::CaptureUse(Capture* capture) : outer_(capturing) {
    // For nullptr the pointer stays unchanged, and the destructor then restores the same value.
    if (capture) capturing = capture;
}

CaptureUse::~CaptureUse() {
    capturing = outer_;
}

Capture* current_capture() {
    return capturing;
}

void replay(const std::vector<Record>& records,
            const std::function<std::string(const std::string&)>& rewrite) {
    for (const Record& r : records) {
        const std::string message = rewrite ? rewrite(r.message) : r.message;
        if (r.trace) {
            const std::string trace = rewrite ? rewrite(*r.trace) : *r.trace;
            write(r.level, message, &trace);
        } else {
            write(r.level, message, nullptr);
        }
    }
}

const char* level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
    }
    return "INFO";
}

std::string format_record(Level level, const std::string& message) {
    return timestamp() + " - " + level_name(level) + " - " + message;
}

void configure_stderr(Level min_level) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    close_file_locked(s);
    s.to_stderr = true;
    s.min_level = min_level;
}

void configure_file(const std::string& path, Level min_level) {
    // Opened before the old destination is closed, so a failure throws with the previous
    // configuration intact.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw Error("无法打开日志文件: " + path);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    close_file_locked(s);
    s.file = f;
    s.to_stderr = false;
    s.min_level = min_level;
}

void shutdown() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    close_file_locked(s);
    s.to_stderr = false;
}

void debug(const std::string& m) {
    write(Level::Debug, m, nullptr);
}
void info(const std::string& m) {
    write(Level::Info, m, nullptr);
}
void warning(const std::string& m) {
    write(Level::Warning, m, nullptr);
}
void error(const std::string& m) {
    write(Level::Error, m, nullptr);
}

void exception(const std::string& m, std::exception_ptr failure) {
    // A null `failure` still gives the heading line of the trace, with no frames below it.
    std::string trace = trace_of(failure);
    write(Level::Error, m, &trace);
}

void set_observer(Observer observer) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.observer = std::move(observer);
}

}  // namespace vantorix::log
