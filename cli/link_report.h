// The report of one run of vantorix-cli: one CSV row per link cell, saying
// what became of it, and a last row with the outcome of the job.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "job/job_types.h"

namespace vantorix::cli {

// How the job ended, as the report's last row says.
enum class JobEnd {
    finished,  // the job went through every cell and saved its workbook
    stopped,   // stopped on request; the workbook holds the cells done
    failed,    // the job failed; it saved no workbook
};

// The 工作表 field of the report's last row. Square brackets are not allowed
// in a sheet title, so no cell's row can hold it.
inline constexpr const char* JOB_ROW_SHEET = "[任务]";

// The 结果 word of a cell whose picture was placed but whose workbook was
// never saved.
inline constexpr const char* NOT_SAVED = "未保存";

// Collects the outcomes the job reports, in the order it reports them.
class LinkReport {
  public:
    void add(const job::LinkOutcome& outcome);
    // The save failed the picture of a cell reported earlier: that row now
    // says so, keeping its address and file names.
    void revise(const job::LinkOutcome& outcome);
    // The job's own outcome and message, for the last row. A failed job
    // saved no workbook: every row that says its picture was embedded then
    // says NOT_SAVED instead, with the job's message as the reason.
    void end(JobEnd how, const std::string& message);

    std::size_t size() const { return rows_.size(); }

    // The whole file: a UTF-8 byte-order mark, the header row, one row per
    // cell, then, once end() was called, the job's row (JOB_ROW_SHEET, the
    // cell and address empty, the job's outcome as 结果 and its message as
    // 原因); fields as csv_field() makes them, lines ended by CRLF.
    std::string csv() const;

    // Writes csv() to `path`: into a new temporary file in the same folder,
    // then renamed over `path`, so a reader never sees half a report and an
    // earlier report there is replaced whole. Throws vantorix::Error.
    void write(const std::string& path) const;

  private:
    struct Row {
        job::LinkOutcome outcome;
        bool not_saved = false;
    };
    std::vector<Row> rows_;
    std::map<std::tuple<std::string, int, int>, std::size_t> by_cell_;
    bool ended_ = false;
    JobEnd end_ = JobEnd::failed;
    std::string end_message_;
};

// Why `path` cannot take the report of a job over `workbook` into
// `output_folder`, or the empty text when it can; checked before the job
// starts. The name must not hold a folder; its folder must exist and take a
// new file (a file is created there and removed again); it must not be the
// workbook under any name (compared as files: symbolic and hard links too);
// and it must not lie in a folder named as this workbook's job folders are
// ("{stem}_{date}_{time}" in `output_folder`), where the job's own files go.
std::string report_path_problem(const std::string& path, const std::string& workbook,
                                const std::string& output_folder);

// Why the report must not be written to `path` now that the job is over,
// or the empty text: a folder, the workbook the job read, or a place inside
// `job_folder` (the folder the job made, with every file it wrote; empty
// when the job named none).
std::string report_landing_problem(const std::string& path, const std::string& workbook,
                                   const std::string& job_folder);

// "B2" for row 2, column 2; "AA10" for row 10, column 27.
std::string cell_reference(int row, int column);

// The short Chinese word of an outcome, as the report's 结果 column shows it.
const char* outcome_text(job::LinkOutcome::Kind kind);

// The 结果 word of the job's row.
const char* job_end_text(JobEnd how);

// One CSV field: invalid UTF-8 replaced by U+FFFD; quoted when it holds a
// comma, a quote or a line break, quotes doubled inside. A text that a
// spreadsheet would take as a formula (beginning with "=", "+", "-", "@", a
// tab or a carriage return) gets a leading "'" so that it is shown as text,
// never run.
std::string csv_field(const std::string& text);

}  // namespace vantorix::cli
