// Command-line options of vantorix-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "job/job_types.h"

namespace vantorix::cli {

struct CliOptions {
    // What the program is asked to do: run the job, or only print its usage
    // or its version (-h/--help, --version, anywhere among the arguments).
    enum class Action { run, help, version };
    Action action = Action::run;
    std::string workbook;
    std::string output_folder;
    job::JobParams params;
    bool verbose = false;
    std::string report;  // --report FILE: where the CSV report goes; empty for none
};

// Parses the arguments after the program name. Returns nothing and sets
// `error` when they are not usable; the checks are the window's: a height
// the window offers, column letters A to Z (trimmed, upper-cased).
std::optional<CliOptions> parse_options(const std::vector<std::string>& args, std::string& error);

extern const char* const USAGE;

}  // namespace vantorix::cli
