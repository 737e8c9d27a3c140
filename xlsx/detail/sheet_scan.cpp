/*
 * A worksheet part is walked once by element level and name, and the findings land in SheetData:
 * bounds, hidden rows, sizes, links and the first view. Section flags set at level 2 tell the
 * handlers for levels 3 and 4 which parent they are under. The last row and column numbers seen
 * supply numbers that are missing and reveal disorder. When there is disorder, a second pass
 * gathers the hidden rows again, after the first has checked the row numbers.
 */
#include "xlsx/detail/sheet_scan.h"

#include <algorithm>
#include <map>

#include "core/error.h"
#include "xlsx/detail/limits.h"
#include "xlsx/detail/opc.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

// Both corners are parsed before `out` is touched, so a failed parse leaves it as it was. The
// corners may come in any order: "C4:B2" gives rows 2 to 4 and columns 2 to 3. Without a colon,
// the single cell is both corners.
bool parse_range(std::string_view text, HyperlinkRange& out) {
    auto colon = text.find(':');
    try {
        CellPosition a = parse_cell_reference(std::string(text.substr(0, colon)));
        CellPosition b = a;
        if (colon != std::string_view::npos)
            b = parse_cell_reference(std::string(text.substr(colon + 1)));
        out.first_row = std::min(a.row, b.row);
        out.last_row = std::max(a.row, b.row);
        out.first_column = std::min(a.column, b.column);
        out.last_column = std::max(a.column, b.column);
        return true;
    } catch (const Error&) {
        return false;
    }
}

namespace {

// The hidden rows of a sheet whose rows are out of order or repeated,
// ascending: a row is hidden when its first row element says so.
std::vector<int> first_hidden_rows(const ZipArchive& zip, const SheetData& sheet) {
    // Row numbers need no range check here, because scan_sheet has already failed on a bad one
    // before it calls this. The part is opened again, since the first pass has used up its own
    // source.
    auto source = zip.open(sheet.part, MAX_STREAMED_PART_BYTES);
    XmlScanner x(*source, sheet.part);
    std::map<int, bool> first;
    bool in_data = false;
    int row = 0;
    std::string_view value;
    using K = XmlScanner::Kind;
    while (x.next() != K::eof) {
        if (x.kind() == K::end && x.level() == 2) in_data = false;
        if (x.kind() != K::start) continue;
        if (x.level() == 2) in_data = x.local_name() == "sheetData" && !x.self_closing();
        if (!in_data || x.level() != 3 || x.local_name() != "row") continue;
        long long r = 0;
        row = x.attribute("r", value) && parse_int(value, r) ? static_cast<int>(r) : row + 1;
        // emplace does nothing for a number already present, so the first element decides: rows 5
        // (hidden), 3, 5 (shown) give just 5. The map also puts the result in ascending order.
        first.emplace(row, x.attribute("hidden", value) && (value == "1" || value == "true"));
    }
    std::vector<int> hidden;
    for (const auto& [number, is_hidden] : first)
        if (is_hidden) hidden.push_back(number);
    return hidden;
}

}  // namespace

void scan_sheet(const ZipArchive& zip, SheetData& sheet) {
    Relationships rels;
    std::string rels_part = rels_part_of(sheet.part);
    // Loaded before the walk, because a hyperlink finds its target by id in here; a sheet may have
    // no such part.
    rels.load(zip.contains(rels_part) ? zip.read(rels_part, MAX_WHOLE_PART_BYTES) : std::string(),
              rels_part);

    auto source = zip.open(sheet.part, MAX_STREAMED_PART_BYTES);
    XmlScanner x(*source, sheet.part);
    // The last numbers seen, 0 before the first: an element without r takes the next one.
    int row = 0, column = 0;
    int max_row = 0, max_column = 0;
    bool in_data = false, in_links = false, in_views = false, in_cols = false, first_view = true;
    bool in_first_view = false, first_selection = true;
    std::uint64_t link_cells = 0;
    using K = XmlScanner::Kind;
    while (true) {
        K kind = x.next();
        if (kind == K::eof) break;
        if (kind == K::end) {
            if (x.level() == 2) in_data = in_links = in_views = in_cols = false;
            if (x.level() == 3) in_first_view = false;
            continue;
        }
        if (kind != K::start) continue;
        int level = x.level();
        std::string_view local = x.local_name();
        std::string_view value;
        if (level == 1) {
            if (local != "worksheet") x.fail("根元素不是 worksheet");
        } else if (level == 2) {
            in_data = local == "sheetData" && !x.self_closing();
            in_links = local == "hyperlinks" && !x.self_closing();
            in_views = local == "sheetViews" && !x.self_closing();
            in_cols = local == "cols" && !x.self_closing();
            if (local == "drawing" && x.prefixed_attribute("id", value))
                sheet.drawing_rel_id = unescaped(value);
        } else if (in_data && level == 3 && local == "row") {
            // The walk and the rewrite go through rows and cells in the
            // order of the part when it is ascending, each once; any other
            // order marks the sheet to be sorted first.
            const int previous = row;
            long long r = 0;
            if (x.attribute("r", value)) {
                if (!parse_int(value, r) || r < 1 || r > MAX_ROW) x.fail("行号无效");
                row = static_cast<int>(r);
            } else {
                ++row;
                if (row > MAX_ROW) x.fail("行号无效");
            }
            // A row without r comes out one above the previous row, so just an explicit number can
            // trip this: rows 1, 3, 2 do at 2 <= 3.
            if (row <= previous) sheet.unordered = true;
            // Columns restart in each row, so cells are compared with those of their own row
            // alone.
            column = 0;
            const bool hidden = x.attribute("hidden", value) && (value == "1" || value == "true");
            // Once disorder shows, this list is of no more use: it is built anew after the walk.
            if (hidden && !sheet.unordered) sheet.hidden_rows.push_back(row);
            // A row given twice keeps its first height, as it keeps its first
            // hidden flag.
            double height = 0;
            if (x.attribute("ht", value) && parse_number(value, height) && height >= 0)
                sheet.loaded_row_heights.emplace(row, height);
        } else if (in_cols && level == 3 && local == "col") {
            long long first = 0, last = 0;
            double width = 0;
            // An unusable col is passed over, not reported. A range that starts inside the sheet
            // but ends beyond it is cut at MAX_COLUMN.
            if (x.attribute("min", value) && parse_int(value, first) && x.attribute("max", value) &&
                parse_int(value, last) && first >= 1 && last >= first && first <= MAX_COLUMN &&
                x.attribute("width", value) && parse_number(value, width) && width >= 0)
                sheet.loaded_column_widths.emplace_back(
                    static_cast<int>(first),
                    static_cast<int>(std::min<long long>(last, MAX_COLUMN)), width);
        } else if (in_data && level == 4 && local == "c") {
            const int previous = column;
            if (x.attribute("r", value)) {
                // Just the column is taken from the reference; the row is the one of the enclosing
                // row element.
                column = reference_column(value);
                if (column == 0) x.fail("单元格引用无效");
            } else {
                ++column;
                if (column > MAX_COLUMN) x.fail("列号无效");
            }
            if (row < 1) x.fail("单元格不在行中");
            if (column <= previous) sheet.unordered = true;
            // Cells and hyperlinks widen the bounds; a row without cells does not, even when it
            // has a height.
            max_row = std::max(max_row, row);
            max_column = std::max(max_column, column);
        } else if (in_links && level == 3 && local == "hyperlink") {
            HyperlinkRange link;
            if (!x.attribute("ref", value) || !parse_range(value, link)) continue;
            if (x.prefixed_attribute("id", value)) {
                Relationship rel;
                if (rels.find(unescaped(value), rel)) link.target = rel.target;
            }
            // Summed over the links in 64 bits, with overlaps counted again: B2:C4 adds 3 * 2 = 6.
            link_cells += static_cast<std::uint64_t>(link.last_row - link.first_row + 1) *
                          static_cast<std::uint64_t>(link.last_column - link.first_column + 1);
            if (link_cells > MAX_HYPERLINK_CELLS) x.fail("超链接覆盖的单元格过多");
            max_row = std::max(max_row, link.last_row);
            max_column = std::max(max_column, link.last_column);
            sheet.hyperlinks.push_back(std::move(link));
        } else if (in_views && level == 3 && local == "sheetView" && first_view) {
            first_view = false;
            in_first_view = !x.self_closing();
            sheet.tab_selected =
                x.attribute("tabSelected", value) && (value == "1" || value == "true");
            // Absent attributes mean A1, as spreadsheet programs read them.
            ViewEdit view{"A1", "A1", "A1"};
            if (x.attribute("topLeftCell", value)) view.top_left_cell = unescaped(value);
            // Set before any selection is read, since the branch below dereferences it; a view
            // without a selection keeps A1.
            sheet.current_view = view;
        } else if (in_first_view && level == 4 && local == "selection" && first_selection) {
            first_selection = false;
            if (x.attribute("activeCell", value))
                sheet.current_view->active_cell = unescaped(value);
            if (x.attribute("sqref", value)) sheet.current_view->selected_range = unescaped(value);
            if (x.attribute("activeCellId", value) && value != "0")
                sheet.current_view->active_cell.clear();  // never matches an edit
        }
    }
    if (sheet.unordered) sheet.hidden_rows = first_hidden_rows(zip, sheet);
    sheet.max_row = std::max(max_row, 1);
    sheet.max_column = std::max(max_column, 1);
}

}  // namespace vantorix::xlsx::detail
