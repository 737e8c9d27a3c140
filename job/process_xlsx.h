// The workbook job: turns the picture links of one workbook into pictures
// embedded in a new copy of it, inside a fresh job folder.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "job/job_names.h"
#include "job/job_types.h"
#include "job/place_picture.h"

namespace vantorix::xlsx {
class Sheet;
class Workbook;
struct Cell;
}  // namespace vantorix::xlsx

namespace vantorix::job {

struct AheadLink;
class ReadAhead;

class WorkbookJob {
  public:
    // `output_file` is the folder the user chose; the job folder is made
    // inside it.
    WorkbookJob(std::string input_file, std::string output_file, JobParams params,
                JobReporter& reporter);

    // The whole job; reports through the reporter and ends with exactly one
    // finish. Never throws.
    void run();

    // The pass itself: job folder, load, every sheet, save, summary. Throws
    // vantorix::Error (or another exception) when the job cannot go on.
    void process_xlsx(const std::string& input_file, const std::string& output_file,
                      int img_height);

    // Asks the job to stop, from any thread. Every request under way (the
    // address checks, downloads and retry pauses of the cell at hand and of
    // the cells worked on ahead) is called off at once and none is retried;
    // a cell whose work was called off is left as it was, as are the cells
    // after it, and the workbook is saved with the pictures placed so far
    // as "{stem}_部分结果_{time}{ext}"; the finish then says so. A cell whose
    // picture had already arrived whole is still placed.
    void request_stop();
    // True once the job has taken a stop request and left cells unvisited.
    bool stopped() const { return stopped_; }

    // The job folder's path; empty until the pass has named it.
    const std::string& output_dir() const { return output_dir_; }
    // The saved workbook's path; empty until it is saved.
    const std::string& result_path() const { return result_path_; }

  private:
    struct SheetPass;
    // A cell named in the lists at the end of the job.
    struct ListedCell {
        std::string sheet;  // title as in the workbook
        int row = 0;
        int column = 0;
        std::string url;
        std::string reason;
        PassOver passed_over = PassOver::none;
    };

    void process_sheet(xlsx::Sheet& ws, std::size_t sheet_index);
    // Sets read_ahead_ (under its lock).
    void show_read_ahead(ReadAhead* read_ahead);
    // True when a stop has been asked: the job then stops before `cell`.
    bool take_stop(const SheetPass& pass, const xlsx::Cell& cell);
    // `ahead`: the work done ahead for the cell, or nullptr. Returns false
    // when a stop called off the cell's work: the cell is then left as it
    // was and not counted.
    bool process_link_cell(SheetPass& pass, xlsx::Sheet& ws, const xlsx::Cell& cell,
                           const std::string& url, AheadLink* ahead);
    void process_picture(SheetPass& pass, xlsx::Sheet& ws, const xlsx::Cell& cell,
                         const std::string& url, const std::string& downloaded_path,
                         const std::string& file_name, AheadLink* ahead);
    // Reports a cell passed over although it holds an address, if it is one.
    void account_passed_over(const SheetPass& pass, const xlsx::Cell& cell, bool hidden_row);
    // Reports `outcome` and keeps failures for the lists at the end.
    void link_done(const LinkOutcome& outcome);
    void save(xlsx::Workbook& workbook);
    // After the summary: the cells whose picture could not be processed, and
    // the cells passed over, when there are any.
    void send_end_lists();

    std::string input_file_;
    std::string output_file_;
    JobParams params_;
    JobReporter& reporter_;

    std::string output_dir_;
    std::string downloaded_images_dir_;
    std::string compressed_dir_;
    JobNames names_{std::string(), std::string()};
    int img_height_ = 100;
    std::size_t sheet_count_ = 0;

    long long total_cells_ = 0;
    long long processed_images_ = 0;
    long long error_images_ = 0;
    std::vector<std::string> error_messages_;
    std::vector<std::string> failed_downloads_;  // those of error_messages_ for failed downloads
    std::vector<ListedCell> failed_cells_;       // downloaded or checked, then failed
    std::vector<ListedCell> passed_over_;
    // The address of each cell whose picture was placed, for a failure the save finds.
    std::map<std::tuple<std::string, int, int>, std::string> embedded_urls_;
    std::mutex read_ahead_mutex_;      // guards read_ahead_ against request_stop
    ReadAhead* read_ahead_ = nullptr;  // while the sheets are passed, when working ahead
    std::atomic<bool> stop_requested_{false};
    std::string result_path_;
    bool stopped_ = false;
};

// The picture address a cell gives, or the empty text: its trimmed text when
// that begins with "http://" or "https://"; when it holds no non-empty text,
// its hyperlink's trimmed target likewise. With `follow_linked_text`, also
// the hyperlink's of a cell whose text (not a formula) is no address.
// `from_hyperlink` tells which.
std::string cell_address(const xlsx::Cell& cell, bool* from_hyperlink = nullptr,
                         bool follow_linked_text = false);

// How many places in `url` begin "http://" or "https://".
int count_addresses(const std::string& url);

// The extension of the address's path for the picture's file name: from the
// last dot of its last segment, or ".jpg" when there is none.
std::string url_extension(const std::string& url);

// Parses the height text of the job's settings into pixels. Throws
// vantorix::Error when it is not a whole number.
int parse_height(const std::string& text);

// Local time as "%Y%m%d_%H%M%S".
std::string file_time_stamp();

}  // namespace vantorix::job
