// A JobReporter that keeps everything the job reports, in order.
#pragma once

#include <string>
#include <vector>

#include "job/job_types.h"

namespace vantorix::testing {

struct RecordingReporter : job::JobReporter {
    std::vector<std::string> lines;
    std::vector<job::JobStatus> statuses;
    int finishes = 0;
    bool success = false;
    std::string message, output_dir;
    bool anything_after_finish = false;

    void progress(const std::string& text) override {
        anything_after_finish |= finishes > 0;
        lines.push_back(text);
    }
    void status(const job::JobStatus& s) override {
        anything_after_finish |= finishes > 0;
        statuses.push_back(s);
    }
    // "found {n}" for links_found, then "{sheet}!{row},{column}" per link cell
    // done, followed by " {reason}" for a cell passed over.
    std::vector<std::string> link_events;
    void links_found(long long count) override {
        link_events.push_back("found " + std::to_string(count));
    }
    void link_done(const job::LinkOutcome& o) override {
        link_events.push_back(
            o.sheet + "!" + std::to_string(o.row) + "," + std::to_string(o.column) +
            (o.kind == job::LinkOutcome::Kind::passed_over ? " " + o.reason : std::string()));
    }
    void finish(bool ok, const std::string& msg, const std::string& dir) override {
        ++finishes;
        success = ok;
        message = msg;
        output_dir = dir;
    }
};

}  // namespace vantorix::testing
