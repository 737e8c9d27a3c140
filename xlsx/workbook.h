// A workbook (.xlsx) loaded for editing. Loading reads the package's
// structure; saving writes the whole package to a new file, where every part
// the edits did not touch is copied byte for byte (zip entries raw, without
// decompressing) and the changed parts keep everything they held that the
// edits do not concern. Not thread-safe: use one workbook from one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "xlsx/sheet.h"

namespace vantorix::xlsx {

namespace detail {
struct Package;
}

// A picture that could not be kept for the save: it has been taken off its
// sheet.
struct PictureFailure {
    std::size_t sheet = 0;  // 0-based position in workbook order
    int row = 0, column = 0;
    std::string description;
};

class Workbook {
  public:
    // Opens the file at `path` (UTF-8) read-only and reads the workbook's
    // sheets, shared strings, styles, and the bounds and hyperlinks of every
    // worksheet. The file is kept open, never written, until the workbook is
    // destroyed. Throws vantorix::Error with a description for a file that
    // cannot be read, is not a zip package, is an encrypted workbook or an old
    // .xls file, misses a part, holds broken XML, or goes beyond the limits
    // on part sizes, XML depth and the memory its shared strings take (16
    // times the file's size, at least 512 MB).
    //
    // An entry of the workbook's list of sheets with no part behind it (no
    // relationship, or one to a part the package does not hold, such as an
    // old macro module's) is passed over with a WARNING in the program log
    // naming it: it is not among the sheets below, and the save keeps it in
    // the list as it was.
    static Workbook load(const std::string& path);

    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

    // All sheets in workbook order (worksheets, chart sheets, dialog sheets),
    // without the entries passed over at load.
    std::size_t sheet_count() const;
    std::vector<std::string> sheet_titles() const;
    // By 0-based position in workbook order; throws vantorix::Error when out
    // of range.
    Sheet& sheet(std::size_t index);
    // By title (exact match); throws vantorix::Error when there is none.
    Sheet& sheet(const std::string& title);

    // The 0-based position of the sheet the workbook opens on; the first
    // sheet when the workbook names none of these.
    std::size_t active_sheet() const;
    // Makes sheet `index` the one the workbook opens on, with its tab alone
    // selected (saved as its tab's place in the workbook's whole list, passed
    // over entries included). Throws vantorix::Error when out of range.
    void set_active_sheet(std::size_t index);

    // Reads every picture anchored so far and keeps its bytes ready for the
    // save (deflated, in scratch files in `folder` that go with the
    // workbook). A picture whose file cannot be read any more, or no longer
    // holds the bytes it held when it was anchored, is taken off its sheet
    // and listed; every other one is saved as read now, whatever happens to
    // its file later. Pictures anchored later are read by the save. Throws
    // vantorix::Error when the folder cannot take the scratch files.
    std::vector<PictureFailure> stage_pictures(const std::string& folder);

    // Writes the workbook with all edits as a new file: first to a temporary
    // file beside `path`, which then takes the name `path` or, when anything
    // holds that name, the first free one of "{stem}_2{extension}",
    // "{stem}_3{extension}", ... Nothing is ever replaced. Returns the path
    // written. The package is built from the input file as it was loaded,
    // even when the file at its path has been replaced since. On failure
    // nothing is left beside `path`, and the workbook stays as it was. May be
    // called more than once. Throws vantorix::Error with a description (also
    // when a picture not staged before cannot be read as it was anchored).
    std::string save(const std::string& path);

  private:
    Workbook();
    std::unique_ptr<detail::Package> package_;
};

}  // namespace vantorix::xlsx
