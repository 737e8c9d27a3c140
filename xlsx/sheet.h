// One sheet of a loaded workbook: reading its rows as a stream, and the
// edits the job makes to it (cell texts, row heights, column widths,
// pictures, view). Edits are recorded and applied when the workbook is saved.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xlsx/cell_value.h"
#include "xlsx/column.h"

namespace vantorix::xlsx {

class Sheet;
namespace detail {
struct SheetData;
class RowReader;
std::unique_ptr<Sheet> make_sheet(std::unique_ptr<SheetData> data);
}  // namespace detail

// Turns the bytes of a picture file that a workbook does not store as they
// are into PNG bytes; the second argument is the file's path, for errors.
// Throws vantorix::Error when it cannot.
using PngConverter = std::function<std::string(const std::string& bytes, const std::string& path)>;

enum class SheetKind {
    worksheet,    // cells, rows and columns
    chartsheet,   // a chart alone; no cells
    dialogsheet,  // an old dialog sheet; no cells
    other,        // anything else the workbook lists (macro sheets)
};

// One place of a row as the walk sees it.
struct Cell {
    int row = 0;
    int column = 0;
    CellValue value;
    // The external target of the cell's hyperlink; nothing when the cell has
    // no hyperlink or its hyperlink only points inside the workbook.
    std::optional<std::string> hyperlink;

    std::string reference() const { return cell_reference(row, column); }
};

// One row during a walk. Valid until the cursor moves on.
class Row {
  public:
    int number() const { return number_; }
    bool hidden() const { return hidden_; }

    // The cell at `column` (1-based); a place without a cell gives an empty
    // Cell at that place (no value, no hyperlink). Edits made to this row
    // during the walk (Sheet::set_cell_text) are seen here.
    Cell cell(int column) const;

    // The value at `column`, or an empty value.
    const CellValue& value(int column) const;

    // The cells that exist in this row (a cell element, or a hyperlink on a
    // place without one), left to right; places between them are empty.
    // Sheet::set_cell_text on a place of this row that holds no cell adds one
    // here, which moves the others: across such edits, go by column number
    // (cell(c)) rather than hold on to references into this list.
    const std::vector<Cell>& cells() const { return cells_; }

  private:
    friend class detail::RowReader;
    friend class Sheet;
    const Cell* find(int column) const;
    Cell* find(int column);

    int number_ = 0;
    bool hidden_ = false;
    std::vector<Cell> cells_;  // ascending columns
};

// Walks a worksheet's rows 1..max_row() in order, reading the sheet part as a
// stream (one row in memory at a time). Obtained from Sheet::rows(); the sheet
// must outlive it. Rows without a row element are visited too, empty and not
// hidden. A sheet whose part holds rows, or the cells of a row, out of order
// or repeated is walked the same way, in ascending order, with its sorted
// rows held in memory for the walk (up to the memory the workbook's shared
// strings may take; beyond that rows() throws vantorix::Error). A row number
// met twice gives one row with the cells of both and the hidden flag of the
// first one; a cell met twice keeps its later occurrence.
class RowCursor {
  public:
    RowCursor(RowCursor&&) noexcept;
    RowCursor& operator=(RowCursor&&) noexcept;
    ~RowCursor();

    // Moves to the next row; false after the last one. The first call moves to
    // row 1. Throws vantorix::Error when the sheet part turns out broken.
    bool next();
    // The current row (after next() returned true).
    const Row& row() const;

  private:
    friend class Sheet;
    explicit RowCursor(std::unique_ptr<detail::RowReader> reader);
    std::unique_ptr<detail::RowReader> reader_;
};

class Sheet {
  public:
    ~Sheet();
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    const std::string& title() const;
    SheetKind kind() const;
    bool is_worksheet() const { return kind() == SheetKind::worksheet; }

    // The last row and column that hold a cell (a cell element, or a
    // hyperlink's place); 1 and 1 for a sheet without cells, as every sheet
    // shows a cell A1. Fixed at load: cells created by edits do not move them.
    // 0 for sheets that are not worksheets.
    int max_row() const;
    int max_column() const;

    // Begins a walk over rows 1..max_row(). One walk at a time per sheet.
    // Throws vantorix::Error for a sheet that is not a worksheet.
    RowCursor rows();

    // The value of the cell at (row, column), an empty value where there is no
    // cell; edits made so far are seen. Quick for the row the walk is on; any
    // other row costs a pass over the sheet part.
    CellValue value(int row, int column);

    // Whether row `row` is hidden (known from load, quick for any row).
    bool row_hidden(int row);

    // The height of row `row` in points: the one set by set_row_height, else
    // the one the row has in the workbook; nothing for a row of the sheet's
    // default height.
    std::optional<double> row_height(int row) const;
    // The width of column `column` (1-based) in character units: the one set
    // by set_column_width, else the one the workbook gives it; nothing for a
    // column of the sheet's default width.
    std::optional<double> column_width(int column) const;

    // Edits. Each throws vantorix::Error for a place outside the sheet, a
    // negative or non-finite size, or a sheet that is not a worksheet.

    // The tallest row the format allows, in points.
    static constexpr double MAX_ROW_HEIGHT = 409.5;
    // Height of row `row` in points, at most MAX_ROW_HEIGHT (customHeight is
    // set).
    void set_row_height(int row, double points);
    // Width of the column named by `letters` in character units, at most
    // 255. A column
    // range of the sheet that holds it is split so only that column changes.
    void set_column_width(const std::string& letters, double width);
    // The cell's value becomes the text `text` (the empty text is a real text
    // value); its style and hyperlink stay. Creates the cell where missing.
    void set_cell_text(int row, int column, const std::string& text);
    // Drops what set_cell_text recorded for the cell: it is saved as loaded.
    void revert_cell_text(int row, int column);

    // The largest display width or height add_picture takes, in pixels.
    static constexpr int MAX_PICTURE_PX = 100000;

    // Anchors the picture in the file `image_path` at the cell (row, column):
    // top-left corner at the cell's top-left corner, shown `width_px` x
    // `height_px` pixels, moving and sizing with the cell. The stored format
    // follows the file's bytes, not its name: JPEG, PNG, GIF and BMP are stored
    // as they are; any other bytes are handed to `to_png` and its PNG is
    // stored (without `to_png`, they are refused as no picture).
    // Identical picture bytes are stored once per workbook. The file is read
    // again when the workbook is saved: keep it in place and unchanged until
    // then (save fails otherwise). Throws vantorix::Error when the file cannot
    // be read or is not a picture, and passes on what `to_png` throws.
    void add_picture(int row, int column, const std::string& image_path, int width_px,
                     int height_px, const PngConverter& to_png = nullptr);

    // The first sheet view: its top-left cell, and its first selection's
    // active cell and selected range (such as "A1", "A1", "A1" or "B2", "B2",
    // "B2:C4"). A sheet without a view gets one; a view that already reads so
    // leaves the sheet part untouched. Throws vantorix::Error for a reference
    // that is not valid, or a sheet that is not a worksheet.
    void set_view(const std::string& top_left_cell, const std::string& active_cell,
                  const std::string& selected_range);

  private:
    friend class Workbook;
    friend std::unique_ptr<Sheet> detail::make_sheet(std::unique_ptr<detail::SheetData>);
    explicit Sheet(std::unique_ptr<detail::SheetData> data);
    std::unique_ptr<detail::SheetData> data_;
};

}  // namespace vantorix::xlsx
