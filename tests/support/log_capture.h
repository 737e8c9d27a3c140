// Captures program-log records for the life of the object.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace vantorix::testing {

// Registers itself as the log's observer on construction and appends what it is handed to one
// list, which tests then query. The observer and the readers share that list under one mutex, so
// records may arrive from other threads while a test looks. The queries work on a copy taken by
// records(), so each sees one consistent moment.
class LogCapture {
  public:
    struct Record {
        log::Level level;
        std::string message;
    };

    LogCapture() {
        log::set_observer([this](log::Level level, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back({level, message});
        });
    }
    // Passes null instead of putting back an earlier observer, so lifetimes of two captures should
    // not overlap.
    ~LogCapture() { log::set_observer(nullptr); }
    // The observer holds this object's address, so it must stay in place.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    // Messages of one level, in order.
    std::vector<std::string> messages(log::Level level) const {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.level == level) out.push_back(r.message);
        return out;
    }

    // "LEVEL - message" lines, in order: handy for comparing whole sequences.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : records())
            out.push_back(std::string(log::level_name(r.level)) + " - " + r.message);
        return out;
    }

    bool contains(log::Level level, const std::string& message) const {
        for (const auto& r : records())
            if (r.level == level && r.message == message) return true;
        return false;
    }

    bool contains_prefix(log::Level level, const std::string& prefix) const {
        // rfind from position 0 can match only at the start: "disk" finds "disk full", not "no
        // disk". An empty prefix matches any record of the level.
        for (const auto& r : records())
            if (r.level == level && r.message.rfind(prefix, 0) == 0) return true;
        return false;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace vantorix::testing
