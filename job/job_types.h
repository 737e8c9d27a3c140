// Plain records that pass between the window and the workbook job.
#pragma once

#include <optional>
#include <string>

namespace vantorix::job {

// The job's settings, copied from the window when Start is pressed.
struct JobParams {
    // Picture height in pixels, as text ("20" ... "500"); 100 when absent.
    std::optional<std::string> img_height;
    // True when pictures are named after a reference column.
    std::optional<bool> use_custom_rename;
    // That column's letters, trimmed and upper case ("AB"); empty otherwise.
    std::optional<std::string> rename_column;
    // How many link cells are worked on at once: checked and downloaded
    // ahead of the cell the job is at, and their pictures compressed. 1 is
    // strictly one cell after another; DEFAULT_PARALLEL when absent.
    std::optional<int> parallel = std::nullopt;
    // Also take a cell whose text is no address but whose hyperlink is one
    // (a link behind words such as "查看图片"), as a hyperlink cell: its text
    // is cleared like any link cell's. False when absent.
    std::optional<bool> follow_linked_text = std::nullopt;
};

inline constexpr int DEFAULT_PARALLEL = 6;
inline constexpr int MAX_PARALLEL = 32;

// Progress record sent after each embedded picture.
struct JobStatus {
    std::string row;    // "{row}/{last used row}"
    std::string sheet;  // sheet title with spaces replaced by "_"
    long long success = 0;
    long long failed = 0;
    long long total = 0;

    bool operator==(const JobStatus& o) const {
        return row == o.row && sheet == o.sheet && success == o.success && failed == o.failed &&
               total == o.total;
    }
};

// Why a cell that holds an "http://" or "https://" address in its text or
// hyperlink is not a link cell.
enum class PassOver {
    none,
    linked_text,        // its text is no address and hides its hyperlink's address
    hidden_row,         // it lies in a hidden row
    several_addresses,  // it holds more than one address
    formula,            // it holds a formula
    not_accepted,       // the address is not where, or not as, a link cell gives it
                        // (capital letters in "HTTP://", text before the address)
};

// What became of one link cell, or of a cell passed over.
struct LinkOutcome {
    enum class Kind {
        embedded,          // its picture is anchored at the cell
        download_failed,   // the cell now holds the download-failure text
        picture_failed,    // downloaded, but compressing or placing it failed
        cell_failed,       // the cell now holds the per-cell failure text
        not_picture,       // the address is no picture; the cell is unchanged
        download_missing,  // the download reported success, but no file was there
        passed_over,       // not a link cell, for the reason in `passed_over`; unchanged
    };
    std::string sheet;  // the sheet's title, as in the workbook
    int row = 0;        // 1-based
    int column = 0;     // 1-based: 1 is column A
    std::string url;
    Kind kind = Kind::embedded;
    // Why it failed: the download's reason or the failure's description.
    // For an embedded picture, empty, or why the downloaded file was
    // embedded in place of a compressed copy.
    std::string reason;
    std::string downloaded_path;            // the picture in the download folder, when there is one
    std::string compressed_path;            // its compressed copy, when one was written
    PassOver passed_over = PassOver::none;  // with Kind::passed_over
};

// How the workbook pass reports: the window turns these into its three
// signals, the command-line runner into terminal output.
class JobReporter {
  public:
    virtual ~JobReporter() = default;
    virtual void progress(const std::string& text) = 0;
    virtual void status(const JobStatus& status) = 0;
    virtual void finish(bool success, const std::string& message,
                        const std::string& output_dir) = 0;
    // Once, after the load and before the first link cell: how many link
    // cells the job is to visit, each of which gets a link_done when the job
    // reaches it. Must not throw.
    virtual void links_found(long long /*count*/) {}
    // Once per link cell, as the job begins with it (before its first
    // progress line); `sheet` is the title as in the workbook. Must not throw.
    virtual void link_started(const std::string& /*sheet*/, int /*row*/, int /*column*/,
                              const std::string& /*url*/) {}
    // Once per link cell, when the job is done with it, before the next
    // cell; and once per cell passed over that holds an address in its text
    // or hyperlink (Kind::passed_over, with `reason` saying why), as the
    // walk reaches it; such cells are not counted by links_found. Nothing
    // for cells a failed job did not reach. Must not throw.
    virtual void link_done(const LinkOutcome&) {}
    // A cell reported embedded whose picture the save could not read after
    // all: the same sheet, row and column again, now picture_failed with the
    // reason; the other fields are empty. Must not throw.
    virtual void link_revised(const LinkOutcome&) {}
    // The job waits at a link cell for its download, worked on ahead: the
    // address and the whole seconds waited so far, once a second from the
    // first; then, when the wait is over, the address and 0. Must not throw.
    virtual void waiting(const std::string& /*url*/, int /*seconds*/) {}
};

}  // namespace vantorix::job
