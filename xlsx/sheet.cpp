/*
 * Edits made through a Sheet are checked here and then recorded in its SheetData, whose maps,
 * picture list and view hold them until the save. Reads look in those records first and only then
 * at what was loaded or at the rows a RowReader streams. The reader of the current walk is shared
 * between the cursor that owns it and the sheet, which uses it to answer for the current row and
 * to show new texts in it.
 */
#include "xlsx/sheet.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "xlsx/detail/image_format.h"
#include "xlsx/detail/package.h"
#include "xlsx/detail/row_reader.h"

namespace vantorix::xlsx {

namespace {
// Row::value returns a reference, so its answer for a missing cell needs an object that outlives
// the call.
const CellValue EMPTY_VALUE;
}

// Row

const Cell* Row::find(int column) const {
    // Relies on cells_ being in ascending column order. With columns 1, 3 and 7, a search for 4
    // lands on 7, and the comparison below turns that into nullptr.
    auto it = std::lower_bound(cells_.begin(), cells_.end(), column,
                               [](const Cell& c, int col) { return c.column < col; });
    return it != cells_.end() && it->column == column ? &*it : nullptr;
}

Cell* Row::find(int column) {
    // Casting const away is sound because this overload runs only on a non-const Row.
    return const_cast<Cell*>(static_cast<const Row*>(this)->find(column));
}

Cell Row::cell(int column) const {
    if (const Cell* c = find(column)) return *c;
    Cell empty;
    empty.row = number_;
    empty.column = column;
    return empty;
}

const CellValue& Row::value(int column) const {
    const Cell* c = find(column);
    return c ? c->value : EMPTY_VALUE;
}

// RowCursor

RowCursor::RowCursor(std::unique_ptr<detail::RowReader> reader) : reader_(std::move(reader)) {}
// Defaulted here rather than in the header, where RowReader is only declared: unique_ptr needs the
// complete type to delete it.
RowCursor::RowCursor(RowCursor&&) noexcept = default;
RowCursor& RowCursor::operator=(RowCursor&&) noexcept = default;
RowCursor::~RowCursor() = default;

bool RowCursor::next() {
    return reader_->next();
}
const Row& RowCursor::row() const {
    return reader_->row();
}

// Sheet

Sheet::Sheet(std::unique_ptr<detail::SheetData> data) : data_(std::move(data)) {}

std::unique_ptr<Sheet> detail::make_sheet(std::unique_ptr<SheetData> data) {
    return std::unique_ptr<Sheet>(new Sheet(std::move(data)));
}
Sheet::~Sheet() = default;

const std::string& Sheet::title() const {
    return data_->title;
}
SheetKind Sheet::kind() const {
    return data_->kind;
}
int Sheet::max_row() const {
    return is_worksheet() ? data_->max_row : 0;
}
int Sheet::max_column() const {
    return is_worksheet() ? data_->max_column : 0;
}

namespace {

void require_worksheet(const Sheet& sheet) {
    if (!sheet.is_worksheet())
        throw Error("工作表 " + sheet.title() + " 不是普通工作表，没有单元格");
}

// Called for the exception alone; the reference text it builds is dropped.
void require_place(int row, int column) {
    cell_reference(row, column);
}

// The isfinite test is needed because NaN would pass `value < 0`. Zero is accepted.
void require_size(double value, const char* what) {
    if (!std::isfinite(value) || value < 0) throw Error(std::string("无效的") + what);
}

}  // namespace

RowCursor Sheet::rows() {
    require_worksheet(*this);
    auto reader = std::make_unique<detail::RowReader>(*data_, data_->max_row);
    // Taken before the move, which empties `reader` but leaves the object at the same address. The
    // cursor owns it; a later rows() call points `walking` at the new reader.
    data_->walking = reader.get();
    return RowCursor(std::move(reader));
}

CellValue Sheet::value(int row, int column) {
    require_worksheet(*this);
    require_place(row, column);
    // Edits come before the max_row test because they don't move max_row: with max_row 10, a text
    // set in row 12 is still found here.
    auto edit = data_->cell_texts.find({row, column});
    if (edit != data_->cell_texts.end()) return CellValue::of_text(edit->second);
    if (data_->walking && data_->walking->row().number() == row)
        return data_->walking->row().value(column);
    if (row > data_->max_row) return {};
    // A separate reader, so the walk in progress keeps its position. It starts from the top, so
    // asking for row 500 steps through the 499 rows before it.
    detail::RowReader reader(*data_, row);
    while (reader.next())
        if (reader.row().number() == row) return reader.row().value(column);
    return {};
}

bool Sheet::row_hidden(int row) {
    const auto& hidden = data_->hidden_rows;
    // Binary search needs hidden_rows in ascending order.
    return std::binary_search(hidden.begin(), hidden.end(), row);
}

std::optional<double> Sheet::row_height(int row) const {
    if (auto it = data_->row_heights.find(row); it != data_->row_heights.end()) return it->second;
    if (auto it = data_->loaded_row_heights.find(row); it != data_->loaded_row_heights.end())
        return it->second;
    return std::nullopt;
}

std::optional<double> Sheet::column_width(int column) const {
    if (auto it = data_->column_widths.find(column); it != data_->column_widths.end())
        return it->second;
    // Both ends of a range count, and the first range that holds the column wins: a range 2 to 4
    // answers for columns 2, 3 and 4.
    for (const auto& [first, last, width] : data_->loaded_column_widths)
        if (first <= column && column <= last) return width;
    return std::nullopt;
}

void Sheet::set_row_height(int row, double points) {
    require_worksheet(*this);
    // Column 1 merely fills the argument; the row is what is being checked.
    require_place(row, 1);
    require_size(points, "行高");
    if (points > MAX_ROW_HEIGHT) throw Error("行高超出范围 (最大 409.5 磅)");
    data_->row_heights[row] = points;
}

void Sheet::set_column_width(const std::string& letters, double width) {
    require_worksheet(*this);
    int column = column_number(letters);
    require_size(width, "列宽");
    if (width > 255) throw Error("列宽超出范围 (最大 255)");
    data_->column_widths[column] = width;
}

void Sheet::set_cell_text(int row, int column, const std::string& text) {
    require_worksheet(*this);
    require_place(row, column);
    // The limit counts bytes, not characters: 131068 bytes pass, one more is refused.
    if (text.size() > 32767 * 4) throw Error("单元格文本过长");
    data_->cell_texts[{row, column}] = text;
    // The walk has already read this row, so the text must be put into it as well for Row::cell
    // and Row::value to show it.
    if (data_->walking && data_->walking->row().number() == row)
        data_->walking->apply_text(column, text);
}

void Sheet::revert_cell_text(int row, int column) {
    data_->cell_texts.erase({row, column});
}

void Sheet::add_picture(int row, int column, const std::string& image_path, int width_px,
                        int height_px, const PngConverter& to_png) {
    require_worksheet(*this);
    require_place(row, column);
    if (width_px < 0 || height_px < 0 || width_px > MAX_PICTURE_PX || height_px > MAX_PICTURE_PX)
        throw Error("无效的图片显示尺寸");
    detail::PicturePlacement placement;
    // Runs after the checks, so a refused place or size adds no media. If it throws, the picture
    // list is unchanged.
    placement.media = detail::add_media(*data_->package, image_path, to_png);
    placement.row = row;
    placement.column = column;
    placement.width_px = width_px;
    placement.height_px = height_px;
    data_->pictures.push_back(placement);
}

void Sheet::set_view(const std::string& top_left_cell, const std::string& active_cell,
                     const std::string& selected_range) {
    if (kind() != SheetKind::worksheet) throw Error("工作表 " + title() + " 没有单元格视图");
    parse_cell_reference(top_left_cell);
    parse_cell_reference(active_cell);
    // A selection is one or more ranges separated by blanks.
    std::size_t start = 0;
    if (selected_range.empty()) throw Error("选择区域为空");
    // "A1 B2:C4" gives "A1", then from position 3 "B2:C4", checked as "B2" and "C4". The bound
    // includes size() so that a trailing blank yields an empty part, which is checked too rather
    // than skipped.
    while (start <= selected_range.size()) {
        std::size_t blank = selected_range.find(' ', start);
        std::string part = selected_range.substr(
            start, blank == std::string::npos ? std::string::npos : blank - start);
        std::size_t colon = part.find(':');
        parse_cell_reference(part.substr(0, colon));
        if (colon != std::string::npos) parse_cell_reference(part.substr(colon + 1));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    // Assigned only once every reference has parsed, so a bad one leaves the earlier view in
    // place.
    data_->view = detail::ViewEdit{top_left_cell, active_cell, selected_range};
}

}  // namespace vantorix::xlsx
