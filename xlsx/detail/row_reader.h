// Reads a worksheet's rows in order, one at a time, with values resolved
// (shared strings, shared formulas, dates), hyperlinks merged in and the
// recorded cell edits applied. The part is read once from start to end as a
// stream when its rows, and the cells of each row, come in ascending order,
// each once; a sheet that the scan at load found otherwise is read from its
// sorted sheetData, held in memory for the walk.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "xlsx/detail/package.h"
#include "xlsx/detail/xml_scanner.h"

namespace vantorix::xlsx::detail {

class RowReader {
  public:
    // Starts a walk over rows 1..`last_row` of `sheet`.
    RowReader(SheetData& sheet, int last_row);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    bool next();
    Row& row() { return row_; }

    // Cell edits of the sheet write through here so the walk sees them.
    void apply_text(int column, const std::string& text);

  private:
    struct SharedFormula {
        std::string formula;
        int row = 0, column = 0;
    };

    bool read_row_element(Row& into);  // false when sheetData has ended
    void read_cell(Row& into, int column, std::string_view style, std::string_view type);
    void merge_hyperlinks(Row& row);
    void merge_edits(Row& row);

    SheetData& sheet_;
    int last_row_;
    std::string sorted_;  // an unordered sheet's part, sorted
    std::unique_ptr<ByteSource> source_;
    XmlScanner scanner_;
    Row row_;
    Row pending_;
    bool pending_ready_ = false;
    bool data_done_ = false;
    bool in_data_ = false;
    int element_row_ = 0;  // number of the last row element read
    std::map<std::string, SharedFormula> shared_;
    std::vector<std::size_t> links_by_row_;  // hyperlink indexes by first row
    std::size_t next_link_ = 0;
    std::vector<std::size_t> active_links_;
    std::string text_;  // scratch
};

}  // namespace vantorix::xlsx::detail
