// The report of one run of vantorix-cli: one CSV row per link cell, saying
// what became of it.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "job/job_types.h"

namespace vantorix::cli {

// Collects the outcomes the job reports, in the order it reports them.
class LinkReport {
  public:
    void add(const job::LinkOutcome& outcome);
    // The save failed the picture of a cell reported earlier: that row now
    // says so, keeping its address and file names.
    void revise(const job::LinkOutcome& outcome);

    std::size_t size() const { return rows_.size(); }

    // The whole file: a UTF-8 byte-order mark, the header row, then one row
    // per cell; fields quoted as RFC 4180 asks, lines ended by CRLF.
    std::string csv() const;

    // Writes csv() to `path`: into a new temporary file in the same folder,
    // then renamed over `path`, so a reader never sees half a report and an
    // earlier report there is replaced whole. Throws vantorix::Error.
    void write(const std::string& path) const;

  private:
    std::vector<job::LinkOutcome> rows_;
    std::map<std::tuple<std::string, int, int>, std::size_t> by_cell_;
};

// Why `path` cannot take the report, or the empty text when it can: its
// folder must exist and the name must not hold a folder.
std::string report_path_problem(const std::string& path);

// "B2" for row 2, column 2; "AA10" for row 10, column 27.
std::string cell_reference(int row, int column);

// The short Chinese word of an outcome, as the report's 结果 column shows it.
const char* outcome_text(job::LinkOutcome::Kind kind);

// One CSV field: quoted when it holds a comma, a quote or a line break,
// quotes doubled inside. A text that a
// spreadsheet would take as a formula (beginning with "=", "+", "-" or "@")
// gets a leading "'" so that it is shown, never run.
std::string csv_field(const std::string& text);

}  // namespace vantorix::cli
