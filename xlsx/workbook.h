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

class Workbook {
  public:
    // Opens the file at `path` (UTF-8) read-only and reads the workbook's
    // sheets, shared strings, styles, and the bounds and hyperlinks of every
    // worksheet. The file is kept open, never written, until the workbook is
    // destroyed. Throws vantorix::Error with a description for a file that
    // cannot be read, is not a zip package, is an encrypted workbook or an old
    // .xls file, misses a part, holds broken XML, or goes beyond the limits
    // on part sizes and XML depth.
    static Workbook load(const std::string& path);

    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

    // All sheets in workbook order (worksheets, chart sheets, dialog sheets).
    std::size_t sheet_count() const;
    std::vector<std::string> sheet_titles() const;
    // By 0-based position in workbook order; throws vantorix::Error when out
    // of range.
    Sheet& sheet(std::size_t index);
    // By title (exact match); throws vantorix::Error when there is none.
    Sheet& sheet(const std::string& title);

    // The 0-based position of the sheet the workbook opens on.
    std::size_t active_sheet() const;
    // Makes sheet `index` the one the workbook opens on, with its tab alone
    // selected. Throws vantorix::Error when out of range.
    void set_active_sheet(std::size_t index);

    // Writes the workbook with all edits to `path`: first to a temporary file
    // beside it, renamed to `path` when complete (an existing file there is
    // replaced). On failure nothing is left under `path` or beside it, and the
    // workbook stays as it was. May be called more than once. Throws
    // vantorix::Error with a description.
    void save(const std::string& path);

  private:
    Workbook();
    std::unique_ptr<detail::Package> package_;
};

}  // namespace vantorix::xlsx
