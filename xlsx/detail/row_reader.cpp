/*
 * Turns a worksheet part into a walk over rows 1 to a given last row, including rows the part has
 * no element for. A call to next() pulls row elements from the scanner into a lookahead row, swaps
 * that in once its number is due, then lays hyperlinks and recorded edits over the cells. Cell
 * values are settled while the element is read, from its formula, type and style and the package's
 * shared strings. The scanner, the hyperlink sweep and the shared formula table only move forward,
 * so a second walk needs a new reader.
 */
#include "xlsx/detail/row_reader.h"

#include <algorithm>

#include "core/error.h"
#include "xlsx/detail/formula_shift.h"
#include "xlsx/detail/limits.h"
#include "xlsx/detail/number_formats.h"
#include "xlsx/detail/shared_strings.h"
#include "xlsx/detail/sheet_order.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

using K = XmlScanner::Kind;

namespace {

// The sorted text goes into the caller's string rather than a local, so that it lives on beside
// the source built over it.
std::unique_ptr<ByteSource> open_sheet(const SheetData& sheet, std::string& sorted) {
    if (!sheet.unordered) return sheet.package->zip->open(sheet.part, MAX_STREAMED_PART_BYTES);
    sorted = sorted_sheet_document(sheet);
    return std::make_unique<StringSource>(sorted);
}

}  // namespace

// Members are initialised in the order the class declares them: sorted_ must exist before
// open_sheet fills it, and source_ before scanner_ is built on it. Reordering those declarations
// breaks construction.
RowReader::RowReader(SheetData& sheet, int last_row)
    : sheet_(sheet),
      last_row_(last_row),
      source_(open_sheet(sheet, sorted_)),
      scanner_(*source_, sheet.part) {
    // Holds positions in sheet.hyperlinks, not copies. The count is fixed here, so links appended
    // during the walk are not picked up, and the existing ones must keep their places until it
    // ends.
    links_by_row_.resize(sheet.hyperlinks.size());
    for (std::size_t i = 0; i < links_by_row_.size(); ++i) links_by_row_[i] = i;
    std::stable_sort(links_by_row_.begin(), links_by_row_.end(), [&](std::size_t a, std::size_t b) {
        return sheet.hyperlinks[a].first_row < sheet.hyperlinks[b].first_row;
    });
}

RowReader::~RowReader() {
    // Cleared only while it still points here, so that the end of this reader does not unhook
    // another one.
    if (sheet_.walking == this) sheet_.walking = nullptr;
}

bool RowReader::next() {
    int number = row_.number_ + 1;
    if (number > last_row_) {
        // Parked one past the end, so further calls also return false and row() shows an empty
        // row.
        row_.number_ = last_row_ + 1;
        row_.cells_.clear();
        return false;
    }
    // Read ahead to the first row element at or after `number`.
    while (!data_done_ && (!pending_ready_ || pending_.number_ < number)) {
        pending_ready_ = read_row_element(pending_);
        // Remembered so that later calls do not drive the scanner beyond the end of sheetData; the
        // rows still to come are then made empty.
        if (!pending_ready_) data_done_ = true;
    }
    if (pending_ready_ && pending_.number_ == number) {
        // pending_ gets the old row in exchange, which read_row_element overwrites on the next
        // read.
        std::swap(row_, pending_);
        pending_ready_ = false;
    } else {
        // With elements for rows 2 and 5 and a last row of 6, rows 1, 3, 4 and 6 are made here,
        // while element 5 waits in pending_ during rows 3 and 4.
        row_.number_ = number;
        row_.hidden_ = false;
        row_.cells_.clear();
    }
    merge_hyperlinks(row_);
    merge_edits(row_);
    return true;
}

bool RowReader::read_row_element(Row& into) {
    std::string_view value;
    while (true) {
        K kind = scanner_.next();
        if (kind == K::eof) return false;
        // A level 2 end tag after in_data_ was set is the end of sheetData, so what follows it in
        // the part is not scanned.
        if (kind == K::end && scanner_.level() == 2 && in_data_) return false;
        if (kind != K::start) continue;
        int level = scanner_.level();
        if (level == 2) {
            if (scanner_.local_name() == "sheetData") {
                if (scanner_.self_closing()) return false;
                in_data_ = true;
            }
            continue;
        }
        if (!in_data_ || level != 3 || scanner_.local_name() != "row") continue;
        long long r = 0;
        // A row without r is numbered one after the element before it: r="5" followed by a bare
        // row gives 5 and 6.
        if (scanner_.attribute("r", value)) {
            if (!parse_int(value, r) || r < 1 || r > MAX_ROW) scanner_.fail("行号无效");
            element_row_ = static_cast<int>(r);
        } else {
            ++element_row_;
        }
        into.number_ = element_row_;
        into.hidden_ = scanner_.attribute("hidden", value) && (value == "1" || value == "true");
        into.cells_.clear();
        if (scanner_.self_closing()) return true;
        int column = 0;
        while (true) {
            kind = scanner_.next();
            if (kind == K::end && scanner_.level() == 3) return true;
            if (kind == K::eof) scanner_.fail("行未闭合");
            if (kind != K::start || scanner_.level() != 4 || scanner_.local_name() != "c") continue;
            // Only the column is taken from the reference; the cell's row is that of its row
            // element. After C7 a cell without r gets column 4, one more than the last.
            if (scanner_.attribute("r", value)) {
                column = reference_column(value);
                if (column == 0) scanner_.fail("单元格引用无效");
            } else {
                ++column;
            }
            if (column > MAX_COLUMN) scanner_.fail("列号无效");
            std::string_view style, type;
            scanner_.attribute("s", style);
            scanner_.attribute("t", type);
            read_cell(into, column, style, type);
        }
    }
}

void RowReader::read_cell(Row& into, int column, std::string_view style_raw,
                          std::string_view type_raw) {
    Cell cell;
    cell.row = into.number_;
    cell.column = column;
    // Copied: reading the cell's children may refill the scanner's buffer
    // and move the bytes the attribute pointed at.
    const std::string type(type_raw);
    long long style = 0;
    if (!style_raw.empty()) parse_int(style_raw, style);
    // A cell without children is still kept, with no value set.
    if (scanner_.self_closing()) {
        into.cells_.push_back(std::move(cell));
        return;
    }
    std::string v, f, inline_text;
    bool has_v = false, has_f = false, has_inline = false;
    std::string f_type, f_si, f_ref;
    while (true) {
        K kind = scanner_.next();
        if (kind == K::end && scanner_.level() == 4) break;
        if (kind == K::eof) scanner_.fail("单元格未闭合");
        if (kind != K::start || scanner_.level() != 5) continue;
        std::string_view local = scanner_.local_name();
        std::string_view value;
        if (local == "is") {
            has_inline = true;
            // Consumes everything up to the end tag of the item, so the loop resumes among the
            // cell's children.
            read_string_item(scanner_, inline_text);
            continue;
        }
        std::string* target = nullptr;
        if (local == "v") {
            has_v = true;
            target = &v;
        } else if (local == "f") {
            has_f = true;
            target = &f;
            if (scanner_.attribute("t", value)) f_type = std::string(value);
            if (scanner_.attribute("si", value)) f_si = std::string(value);
            if (scanner_.attribute("ref", value)) f_ref = std::string(value);
        } else {
            continue;
        }
        // Waiting for an end tag here would swallow the siblings that follow. The flags and
        // attributes set above still count, which is how an element such as <f t="shared" si="0"/>
        // refers to a formula given elsewhere.
        if (scanner_.self_closing()) continue;
        while (true) {
            kind = scanner_.next();
            if (kind == K::end && scanner_.level() == 5) break;
            if (kind == K::eof) scanner_.fail("单元格未闭合");
            if (kind == K::text) scanner_.append_text(*target);
        }
    }
    // The formula decides first, as a formula stays a formula.
    if (has_f) {
        std::string formula = f;
        // The cell that carries the text defines the shared formula and records its own position.
        // A later cell with the same si and no text takes that formula shifted by the distance
        // between them: defined at B2 and used at B5, the shift is 3 rows and 0 columns.
        if (f_type == "shared" && !f_si.empty()) {
            if (!formula.empty()) {
                shared_[f_si] = {formula, cell.row, cell.column};
            } else {
                auto it = shared_.find(f_si);
                if (it != shared_.end())
                    formula = shift_formula(it->second.formula, cell.row - it->second.row,
                                            cell.column - it->second.column);
            }
        }
        // When the si is not known yet or the element is blank, the formula stays empty and the
        // cell falls through to its stored value below.
        if (!formula.empty()) {
            cell.value = CellValue::of_formula("=" + formula);
            into.cells_.push_back(std::move(cell));
            return;
        }
    }
    if (type == "s") {
        long long index = 0;
        std::string_view text;
        // An index that does not parse or lies outside the table leaves the cell without a value
        // instead of failing the read.
        if (has_v && parse_int(v, index) && sheet_.package->shared_strings.get(index, text))
            cell.value = CellValue::of_text(std::string(text));
    } else if (type == "inlineStr") {
        // read_string_item has already decoded the escapes in inline_text, while text taken from v
        // still needs it.
        if (has_inline)
            cell.value = CellValue::of_text(inline_text);
        else if (has_v)
            cell.value = CellValue::of_text(decode_code_escapes(v));
    } else if (type == "str") {
        if (has_v) cell.value = CellValue::of_text(decode_code_escapes(v));
    } else if (type == "b") {
        if (has_v) cell.value = CellValue::of_boolean(v == "1" || v == "true");
    } else if (type == "e") {
        if (has_v) cell.value = CellValue::of_error(v);
    } else if (type == "d") {
        DateTime dt;
        if (has_v) {
            if (date_time_from_iso(v, dt))
                cell.value = CellValue::of_date_time(dt);
            else
                cell.value = CellValue::of_text(v);
        }
    } else if (has_v) {
        double number = 0;
        if (!parse_number(v, number)) {
            cell.value = CellValue::of_text(v);
        } else {
            DateTime dt;
            // A date is stored as a plain number, so only the cell's style tells the two apart. If
            // the serial cannot be converted, the cell keeps the number.
            if (sheet_.package->date_styles.is_date(style) &&
                date_time_from_serial(number, sheet_.package->date1904, dt))
                cell.value = CellValue::of_date_time(dt);
            else
                cell.value = CellValue::of_number(number);
        }
    }
    into.cells_.push_back(std::move(cell));
}

void RowReader::merge_hyperlinks(Row& row) {
    const auto& links = sheet_.hyperlinks;
    if (links.empty()) return;
    int number = row.number_;
    // Relies on being called once per row in ascending order. A link over rows 2 to 4 becomes
    // active at row 2 and is dropped at row 5, so the full list is not searched for every row.
    while (next_link_ < links_by_row_.size() &&
           links[links_by_row_[next_link_]].first_row <= number)
        active_links_.push_back(links_by_row_[next_link_++]);
    active_links_.erase(std::remove_if(active_links_.begin(), active_links_.end(),
                                       [&](std::size_t i) { return links[i].last_row < number; }),
                        active_links_.end());
    if (active_links_.empty()) return;
    // Activation followed first rows; sorting the indexes restores list order, on which the
    // overwriting below depends.
    std::sort(active_links_.begin(), active_links_.end());  // a later link wins
    for (std::size_t i : active_links_) {
        const auto& link = links[i];
        for (int c = link.first_column; c <= link.last_column; ++c) {
            Cell* cell = row.find(c);
            if (!cell) {
                Cell fresh;
                fresh.row = number;
                fresh.column = c;
                // Cells the file lacks are created for the whole width of the link, at the place
                // that keeps columns ascending. The pointer is used at once, as the next insert
                // may move the cells.
                auto at = std::lower_bound(row.cells_.begin(), row.cells_.end(), c,
                                           [](const Cell& x, int col) { return x.column < col; });
                cell = &*row.cells_.insert(at, std::move(fresh));
            }
            cell->hyperlink = link.target;
        }
    }
}

void RowReader::merge_edits(Row& row) {
    const auto& edits = sheet_.cell_texts;
    if (edits.empty()) return;
    // Edits are keyed by row, then column, so this visits just the current row's entries. They
    // land in row_ through apply_text, so `row` has to be row_.
    for (auto it = edits.lower_bound({row.number_, 0});
         it != edits.end() && it->first.first == row.number_; ++it)
        apply_text(it->first.second, it->second);
}

void RowReader::apply_text(int column, const std::string& text) {
    Cell* cell = row_.find(column);
    if (!cell) {
        Cell fresh;
        fresh.row = row_.number_;
        fresh.column = column;
        auto at = std::lower_bound(row_.cells_.begin(), row_.cells_.end(), column,
                                   [](const Cell& x, int col) { return x.column < col; });
        cell = &*row_.cells_.insert(at, std::move(fresh));
    }
    // Replaces the value alone: a hyperlink merged in earlier stays on the cell.
    cell->value = CellValue::of_text(text);
}

}  // namespace vantorix::xlsx::detail
