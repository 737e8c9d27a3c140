/*
 * A worksheet part is streamed from the package to the output, and text is copied as it stands
 * where no edit applies. Rewriter's need flags hold the pending changes: a change is applied when
 * its element comes by, and missing views, columns or a drawing are created before the first
 * sibling that has to follow them. Inside sheetData two cursors, over edited rows and edited
 * cells, advance in step with the elements read, so edits merge in by number. That needs ascending
 * input, so an unordered sheet is sorted first. Views and columns are edited as pugixml trees
 * instead.
 */
#include "xlsx/detail/sheet_writer.h"

#include <pugixml.hpp>

#include <sstream>

#include "core/error.h"
#include "xlsx/detail/formula_shift.h"
#include "xlsx/detail/limits.h"
#include "xlsx/detail/opc.h"
#include "xlsx/detail/sheet_order.h"
#include "xlsx/detail/xml_scanner.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

namespace {

using K = XmlScanner::Kind;

// The place of each worksheet child in the schema's order.
int schema_place(std::string_view local) {
    // The index in this table is the place, and the PLACE_ constants below are indices into it:
    // adding or moving a name means changing them and the 34 for AlternateContent.
    static const char* ORDER[] = {"sheetPr",
                                  "dimension",
                                  "sheetViews",
                                  "sheetFormatPr",
                                  "cols",
                                  "sheetData",
                                  "sheetCalcPr",
                                  "sheetProtection",
                                  "protectedRanges",
                                  "scenarios",
                                  "autoFilter",
                                  "sortState",
                                  "dataConsolidate",
                                  "customSheetViews",
                                  "mergeCells",
                                  "phoneticPr",
                                  "conditionalFormatting",
                                  "dataValidations",
                                  "hyperlinks",
                                  "printOptions",
                                  "pageMargins",
                                  "pageSetup",
                                  "headerFooter",
                                  "rowBreaks",
                                  "colBreaks",
                                  "customProperties",
                                  "cellWatches",
                                  "ignoredErrors",
                                  "smartTags",
                                  "drawing",
                                  "legacyDrawing",
                                  "legacyDrawingHF",
                                  "drawingHF",
                                  "picture",
                                  "oleObjects",
                                  "controls",
                                  "webPublishItems",
                                  "tableParts",
                                  "extLst"};
    for (int i = 0; i < static_cast<int>(sizeof ORDER / sizeof ORDER[0]); ++i)
        if (local == ORDER[i]) return i;
    // Markup-compatibility blocks hold OLE objects or controls.
    if (local == "AlternateContent") return 34;
    // An unknown element gives no hint of position, so pending elements wait for the next known
    // one.
    return -1;
}
const int PLACE_SHEET_VIEWS = 2, PLACE_COLS = 4, PLACE_SHEET_DATA = 5, PLACE_DRAWING = 29;

pugi::xml_node first_element(pugi::xml_node parent, const char* local) {
    return child_local(parent, local);
}

void set_attr(pugi::xml_node node, const char* name, const std::string& value) {
    pugi::xml_attribute a = node.attribute(name);
    if (!a) a = node.append_attribute(name);
    a.set_value(value.c_str());
}

// Raw format adds no indentation, and the declaration is left out because the result is spliced
// into the middle of a part.
std::string serialize_fragment(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// Whitespace, comments and processing instructions are kept so that they survive the round trip.
// pugixml does not check namespaces, so a fragment whose prefix is declared on an outer element
// still parses.
void parse_fragment(const std::string& text, pugi::xml_document& doc) {
    auto result = doc.load_buffer(text.data(), text.size(),
                                  pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                      pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi,
                                  pugi::encoding_utf8);
    if (!result) throw Error(std::string("XML 内容有误: ") + result.description());
}

// Writes a start tag again with attribute `set` given the value `value`
// (added when missing) and the attributes in `drop` left out.
std::string rewrite_tag(XmlScanner& x, const std::vector<std::pair<std::string, std::string>>& set,
                        const std::vector<std::string_view>& drop, bool self_closing) {
    // The values in `set` are written unescaped, so they must be plain numbers or references.
    // Copied values stay as the scanner gives them, except that a double quote, possible in a
    // single-quoted attribute, becomes an entity because the output quotes with double quotes.
    std::string out = "<";
    out += x.name();
    std::vector<bool> done(set.size(), false);
    for (const auto& a : x.attributes()) {
        bool skip = false;
        for (auto d : drop) skip = skip || a.name == d;
        if (skip) continue;
        bool replaced = false;
        for (std::size_t i = 0; i < set.size(); ++i)
            if (a.name == set[i].first) {
                out += " " + set[i].first + "=\"" + set[i].second + "\"";
                done[i] = replaced = true;
            }
        if (replaced) continue;
        out += ' ';
        out += a.name;
        out += "=\"";
        for (char c : a.value) out += c == '"' ? std::string("&quot;") : std::string(1, c);
        out += '"';
    }
    for (std::size_t i = 0; i < set.size(); ++i)
        if (!done[i]) out += " " + set[i].first + "=\"" + set[i].second + "\"";
    out += self_closing ? "/>" : ">";
    return out;
}

// Writes one sheet in one pass; run() is good for one call, as it uses up the need flags and the
// cursors. The sheet, the extra edits and the output are held by reference and must outlive the
// object.
class Rewriter {
  public:
    Rewriter(const SheetData& sheet, const SheetRewrite& extra, OutputFile& out)
        : sheet_(sheet), extra_(extra), out_(out) {
        // Just the keys matter: a row is listed when it has a changed cell or a changed height,
        // and the map keeps the rows unique and ascending.
        for (const auto& [pos, text] : sheet.cell_texts) rows_with_edits_[pos.first];
        for (const auto& [row, height] : sheet.row_heights) rows_with_edits_[row];
        need_views_ = sheet.view.has_value() || extra.tab_selected.has_value();
        need_cols_ = !sheet.column_widths.empty();
        need_data_ = !rows_with_edits_.empty();
        need_drawing_ = !extra.drawing_rel_id.empty();
    }

    void run() {
        auto source = sheet_.package->zip->open(sheet_.part, MAX_STREAMED_PART_BYTES);
        XmlScanner x(*source, sheet_.part);
        while (x.next() != K::eof) {
            if (x.kind() == K::start && x.level() == 1) {
                std::string_view prefix = x.prefix();
                // The root's prefix, such as "x:" for x:worksheet, is put on elements created
                // later, so they land in the same namespace.
                p_ = prefix.empty() ? std::string() : std::string(prefix) + ":";
                if (x.self_closing()) {
                    std::string raw(x.raw());
                    // A root without content has to be opened up to take new elements: its last
                    // two characters, the slash and the bracket, give way to a bracket alone.
                    raw.erase(raw.size() - 2);
                    out_ << raw << ">";
                    // 1000 is beyond the last place in the table, so whichever need flags are
                    // still set come due here.
                    insert_pending(1000);
                    out_ << "</" << x.name() << ">";
                } else {
                    out_ << x.raw();
                }
                continue;
            }
            if (x.kind() == K::end && x.level() == 1) {
                insert_pending(1000);
                out_ << x.raw();
                continue;
            }
            if (x.kind() == K::start && x.level() == 2) {
                std::string_view local = x.local_name();
                int place = schema_place(local);
                // Has to run before the element itself is written. insert_pending compares
                // strictly, so an edit for this very element stays pending and is left to the
                // branches below.
                if (place >= 0) insert_pending(place);
                if (local == "sheetViews" && need_views_) {
                    need_views_ = false;
                    out_ << edit_sheet_views(capture(x), sheet_.view, extra_.tab_selected);
                } else if (local == "cols" && need_cols_) {
                    need_cols_ = false;
                    out_ << edit_columns(capture(x), sheet_.column_widths);
                } else if (local == "drawing" && need_drawing_) {
                    // The existing element names no usable drawing part.
                    capture(x);
                    // One past the drawing's own place makes insert_pending write the new element
                    // where the old one stood; the captured text is dropped.
                    insert_pending(PLACE_DRAWING + 1);
                } else if (local == "sheetData" && need_data_) {
                    need_data_ = false;
                    if (sheet_.unordered && !x.self_closing())
                        sorted_sheet_data(x);
                    else
                        sheet_data(x);
                } else {
                    out_ << x.raw();
                }
                continue;
            }
            out_ << x.raw();
        }
    }

  private:
    // The whole element the scanner is on, as text.
    std::string capture(XmlScanner& x) {
        // The level of the start tag identifies its end tag, so nested elements of the same name
        // do not end the capture early. On return the scanner stands on that end tag.
        std::string text(x.raw());
        if (x.self_closing()) return text;
        int level = x.level();
        while (true) {
            K kind = x.next();
            if (kind == K::eof) x.fail("元素未闭合");
            text += x.raw();
            if (kind == K::end && x.level() == level) return text;
        }
    }

    // Writes the elements that are missing and belong before `place`.
    void insert_pending(int place) {
        // A flag is cleared as its element is written, so nothing goes out twice. The tests follow
        // the schema's order, which matters when several elements are due at one call.
        if (need_views_ && PLACE_SHEET_VIEWS < place) {
            need_views_ = false;
            std::string element = "<" + p_ + "sheetViews><" + p_ +
                                  "sheetView workbookViewId=\"0\"/></" + p_ + "sheetViews>";
            out_ << edit_sheet_views(element, sheet_.view, extra_.tab_selected);
        }
        if (need_cols_ && PLACE_COLS < place) {
            need_cols_ = false;
            out_ << edit_columns("<" + p_ + "cols></" + p_ + "cols>", sheet_.column_widths);
        }
        if (need_data_ && PLACE_SHEET_DATA < place) {
            need_data_ = false;
            out_ << "<" << p_ << "sheetData>";
            new_rows_before(MAX_ROW + 1);
            out_ << "</" << p_ << "sheetData>";
        }
        if (need_drawing_ && PLACE_DRAWING < place) {
            need_drawing_ = false;
            // The r prefix is declared on the element itself, so it holds whatever the root
            // declares; the namespace depends on the package's strict flag.
            out_ << "<" << p_ << "drawing xmlns:r=\""
                 << vocabulary(sheet_.package->strict).relationships << "\" r:id=\""
                 << escape_attribute(extra_.drawing_rel_id) << "\"/>";
        }
    }

    std::string height_attr(int row) const {
        auto it = sheet_.row_heights.find(row);
        return it == sheet_.row_heights.end() ? std::string() : format_number(it->second);
    }

    void write_new_cell(int row, int column, const std::string& text,
                        const std::string& kept_attributes) {
        // The text is stored inline in the cell, so the shared strings part needs no change.
        // xml:space keeps leading and trailing blanks. `kept_attributes` has to begin with a space
        // when it is not empty.
        out_ << "<" << p_ << "c r=\"" << cell_reference(row, column) << "\"" << kept_attributes
             << " t=\"inlineStr\"><" << p_ << "is><" << p_ << "t xml:space=\"preserve\">"
             << escape_cell_text(text) << "</" << p_ << "t></" << p_ << "is></" << p_ << "c>";
    }

    // New cells of row `row` before column `column`.
    void new_cells_before(int row, int column) {
        // Stops at the first edit at or beyond `column` and leaves the cursor there: row_element
        // then tests whether that edit replaces the cell it has just read.
        auto& it = cell_cursor_;
        while (it != sheet_.cell_texts.end() && it->first.first == row &&
               it->first.second < column) {
            write_new_cell(row, it->first.second, it->second, "");
            ++it;
        }
    }

    // New rows (rows with edits but no row element) numbered below `row`.
    void new_rows_before(int row) {
        while (row_cursor_ != rows_with_edits_.end() && row_cursor_->first < row) {
            int number = row_cursor_->first;
            ++row_cursor_;
            out_ << "<" << p_ << "row r=\"" << std::to_string(number) << "\"";
            std::string ht = height_attr(number);
            if (!ht.empty()) out_ << " ht=\"" << ht << "\" customHeight=\"1\"";
            // Columns count from 1, so {number, 0} finds the first edited cell of the row; when
            // the cell found belongs to another row, this row has a height edit alone.
            cell_cursor_ = sheet_.cell_texts.lower_bound({number, 0});
            if (cell_cursor_ == sheet_.cell_texts.end() || cell_cursor_->first.first != number) {
                out_ << "/>";
                continue;
            }
            out_ << ">";
            new_cells_before(number, MAX_COLUMN + 1);
            out_ << "</" << p_ << "row>";
        }
    }

    void sheet_data(XmlScanner& x) {
        row_cursor_ = rows_with_edits_.begin();
        if (x.self_closing()) {
            out_ << "<" << x.name() << ">";
            // MAX_ROW + 1 lies above any valid row number, so this writes the edits that are left.
            new_rows_before(MAX_ROW + 1);
            out_ << "</" << x.name() << ">";
            return;
        }
        out_ << x.raw();
        int row = 0;
        while (true) {
            K kind = x.next();
            if (kind == K::eof) x.fail("sheetData 未闭合");
            if (kind == K::end && x.level() == 2) {
                new_rows_before(MAX_ROW + 1);
                out_ << x.raw();
                return;
            }
            if (kind == K::start && x.level() == 3 && x.local_name() == "row") {
                std::string_view value;
                long long r = 0;
                bool has_r = x.attribute("r", value);
                if (has_r) {
                    if (!parse_int(value, r) || r < 1 || r > MAX_ROW) x.fail("行号无效");
                    row = static_cast<int>(r);
                } else {
                    ++row;
                }
                // Afterwards the cursor is on `row` or beyond it, so the comparison below tells
                // whether the row has edits. With edits for rows 2 and 5 and the part at row 5,
                // row 2 is written new and row 5 counts as edited.
                new_rows_before(row);
                bool edited = row_cursor_ != rows_with_edits_.end() && row_cursor_->first == row;
                if (edited) ++row_cursor_;
                row_element(x, row, has_r, edited);
                continue;
            }
            out_ << x.raw();
        }
    }

    // An unordered sheet's rows go out sorted, each row and cell once, with
    // the edits spliced in as into any other sheet.
    void sorted_sheet_data(XmlScanner& x) {
        // The qualifier is needed, as the member of the same name hides the free function. The
        // wrapper element puts sheetData at level 2, rows at 3 and cells at 4, the levels that
        // sheet_data and row_element test for.
        const std::string sorted =
            "<sorted>" +
            detail::sorted_sheet_data(x, sheet_.title, unordered_sheet_budget(*sheet_.package)) +
            "</sorted>";
        StringSource source(sorted);
        XmlScanner y(source, sheet_.part);
        while (y.next() != K::eof)
            if (y.kind() == K::start && y.level() == 2) sheet_data(y);
    }

    void row_element(XmlScanner& x, int row, bool has_r, bool edited) {
        std::vector<std::pair<std::string, std::string>> set;
        // A number implied by position is written out, because a row inserted ahead would change
        // what it implies.
        if (!has_r) set.emplace_back("r", std::to_string(row));
        std::string ht = edited ? height_attr(row) : std::string();
        if (!ht.empty()) {
            set.emplace_back("ht", ht);
            set.emplace_back("customHeight", "1");
        }
        // Orphans force the cell-by-cell path even in a row without edits, as any of its cells may
        // share a formula whose master is gone.
        if (!edited && has_r && orphans_.empty() && !x.self_closing()) {
            // An untouched row goes out as it came in.
            std::string start(x.raw());
            // The start tag is copied beforehand because raw() changes as the scanner moves. When
            // skip_element returns false, the cells are walked one by one below.
            if (x.skip_element()) {
                out_ << start << x.raw();
                return;
            }
        }
        // Set after new_rows_before has run for this row, since that moves the same cursor.
        cell_cursor_ = sheet_.cell_texts.lower_bound({row, 0});
        bool has_cell_edits =
            edited && cell_cursor_ != sheet_.cell_texts.end() && cell_cursor_->first.first == row;
        if (x.self_closing()) {
            if (!has_cell_edits) {
                out_ << (set.empty() ? std::string(x.raw()) : rewrite_tag(x, set, {}, true));
                return;
            }
            out_ << rewrite_tag(x, set, {"spans"}, false);
            new_cells_before(row, MAX_COLUMN + 1);
            out_ << "</" << x.name() << ">";
            return;
        }
        // The spans hint may no longer cover the row's cells.
        std::vector<std::string_view> drop;
        if (has_cell_edits) drop.push_back("spans");
        out_ << (set.empty() && drop.empty() ? std::string(x.raw())
                                             : rewrite_tag(x, set, drop, false));
        int column = 0;
        while (true) {
            K kind = x.next();
            if (kind == K::eof) x.fail("行未闭合");
            if (kind == K::end && x.level() == 3) {
                // Edits to the right of the last cell present are still waiting here.
                if (has_cell_edits) new_cells_before(row, MAX_COLUMN + 1);
                out_ << x.raw();
                return;
            }
            if (kind == K::start && x.level() == 4 && x.local_name() == "c") {
                std::string_view value;
                bool has_cell_r = x.attribute("r", value);
                if (has_cell_r) {
                    column = reference_column(value);
                    if (column == 0) x.fail("单元格引用无效");
                } else {
                    ++column;
                }
                // Comes before the test for a replacement, as it moves the cursor past smaller
                // columns. With cells A and D in the part and edits for B and D, reaching D first
                // writes B, and then D itself is replaced.
                if (has_cell_edits) new_cells_before(row, column);
                bool replace = has_cell_edits && cell_cursor_ != sheet_.cell_texts.end() &&
                               cell_cursor_->first == std::make_pair(row, column);
                if (replace) {
                    // Keep the cell's style and other attributes; the value,
                    // its type and its metadata go.
                    std::string kept;
                    for (const auto& a : x.attributes()) {
                        // write_new_cell writes r and t itself, so keeping them would repeat the
                        // attributes.
                        if (a.name == "r" || a.name == "t" || a.name == "cm" || a.name == "vm")
                            continue;
                        kept += " ";
                        kept += a.name;
                        kept += "=\"";
                        for (char c : a.value)
                            kept += c == '"' ? std::string("&quot;") : std::string(1, c);
                        kept += "\"";
                    }
                    // The attributes had to be collected first: they belong to the start tag, and
                    // the capture below moves the scanner on to the end of the old cell.
                    write_new_cell(row, column, cell_cursor_->second, kept);
                    ++cell_cursor_;
                    note_shared_master(capture(x), row, column);  // the old cell goes
                    continue;
                }
                if (!orphans_.empty() && !x.self_closing()) {
                    std::string original_start(x.raw());
                    // The r is added while the scanner is still on the start tag. The captured
                    // text begins with the original tag, so cutting off that length leaves the
                    // content and the end tag to put behind the new start.
                    std::string start =
                        has_cell_r
                            ? original_start
                            : rewrite_tag(x, {{"r", cell_reference(row, column)}}, {}, false);
                    std::string whole = capture(x);
                    out_ << adopt_orphan(start + whole.substr(original_start.size()), row, column);
                    continue;
                }
                if (!has_cell_r) {
                    // As with rows, a position implied by the previous cell is pinned, since new
                    // cells may now stand before it.
                    out_ << rewrite_tag(x, {{"r", cell_reference(row, column)}}, {},
                                        x.self_closing());
                    continue;
                }
            }
            out_ << x.raw();
        }
    }

    // A replaced cell that was the master of a shared formula leaves its
    // other cells without the formula text: remember it for them.
    void note_shared_master(const std::string& cell, int row, int column) {
        // A plain text search spares cells without the word the XML parse; a chance hit, such as
        // in a value, is sorted out by the checks on f.
        if (cell.find("shared") == std::string::npos) return;
        pugi::xml_document doc;
        parse_fragment(cell, doc);
        pugi::xml_node f = child_local(doc.document_element(), "f");
        if (!f || std::string(f.attribute("t").value()) != "shared" || !f.attribute("ref") ||
            std::string(f.text().get()).empty())
            return;
        // Cells are met in ascending order, so those that come after the master and share its
        // formula find it here by its si.
        orphans_[f.attribute("si").value()] = {f.text().get(), row, column};
    }

    // A cell that shares an orphaned formula gets the formula written out.
    std::string adopt_orphan(const std::string& cell, int row, int column) {
        if (cell.find("shared") == std::string::npos) return cell;
        pugi::xml_document doc;
        parse_fragment(cell, doc);
        pugi::xml_node f = child_local(doc.document_element(), "f");
        if (!f || std::string(f.attribute("t").value()) != "shared") return cell;
        auto it = orphans_.find(f.attribute("si").value());
        if (it == orphans_.end()) return cell;
        const Orphan& o = it->second;
        f.remove_attribute("t");
        f.remove_attribute("si");
        f.remove_attribute("ref");
        // The offset is this cell minus the master: a master at C2 and a cell at C5 give 3 rows
        // and 0 columns.
        f.text().set(shift_formula(o.formula, row - o.row, column - o.column).c_str());
        return serialize_fragment(doc);
    }

    struct Orphan {
        std::string formula;
        int row = 0, column = 0;
    };
    std::map<std::string, Orphan> orphans_;

    const SheetData& sheet_;
    const SheetRewrite& extra_;
    OutputFile& out_;
    std::string p_;  // prefix of the spreadsheet namespace, with its colon
    std::map<int, bool> rows_with_edits_;
    std::map<int, bool>::const_iterator row_cursor_;
    std::map<std::pair<int, int>, std::string>::const_iterator cell_cursor_;
    bool need_views_ = false, need_cols_ = false, need_data_ = false, need_drawing_ = false;
};

}  // namespace

// Changes the first sheetView alone and keeps the others. An absent `view` or `tab_selected`
// leaves that side of it as it is.
std::string edit_sheet_views(const std::string& element, const std::optional<ViewEdit>& view,
                             std::optional<bool> tab_selected) {
    pugi::xml_document doc;
    parse_fragment(element, doc);
    pugi::xml_node views = doc.document_element();
    std::string p = prefix_of(views);
    pugi::xml_node first = first_element(views, "sheetView");
    if (!first) {
        first = views.prepend_child((p + "sheetView").c_str());
        first.append_attribute("workbookViewId") = "0";
    }
    if (tab_selected) {
        if (*tab_selected)
            set_attr(first, "tabSelected", "1");
        else
            first.remove_attribute("tabSelected");
    }
    if (view) {
        set_attr(first, "topLeftCell", view->top_left_cell);
        pugi::xml_node selection = first_element(first, "selection");
        if (!selection) {
            pugi::xml_node pane = first_element(first, "pane");
            // The schema puts pane before selection, so a new selection goes directly after a pane
            // or, without one, first.
            selection = pane ? first.insert_child_after((p + "selection").c_str(), pane)
                             : first.prepend_child((p + "selection").c_str());
        }
        set_attr(selection, "activeCell", view->active_cell);
        // This index picks one range of the old sqref and could point past the new one.
        selection.remove_attribute("activeCellId");
        set_attr(selection, "sqref", view->selected_range);
    }
    return serialize_fragment(doc);
}

// Gives each column in `widths` a col of its own, taking it out of a range that covers it. Later
// columns see the splits made for earlier ones, since they work on the same tree.
std::string edit_columns(const std::string& element, const std::map<int, double>& widths) {
    pugi::xml_document doc;
    parse_fragment(element, doc);
    pugi::xml_node cols = doc.document_element();
    std::string p = prefix_of(cols);
    auto bound = [](pugi::xml_node n, const char* name) {
        long long v = 0;
        return parse_int(n.attribute(name).value(), v) ? static_cast<int>(v) : 0;
    };
    for (const auto& [column, width] : widths) {
        pugi::xml_node holder, after;
        for (pugi::xml_node c = cols.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || local_name(c.name()) != "col") continue;
            int lo = bound(c, "min"), hi = bound(c, "max");
            if (lo <= column && column <= hi) {
                holder = c;
                break;
            }
            // Remembers the last col that starts to the left, behind which a new one keeps the
            // list ascending.
            if (lo < column) after = c;
        }
        if (holder) {
            int lo = bound(holder, "min"), hi = bound(holder, "max");
            // The copies are made while the holder still has its old bounds and width. For column
            // 4 in a col from 2 to 6, the left copy becomes 2 to 3, the right copy 5 to 6, and the
            // holder shrinks to 4.
            if (lo < column) {
                pugi::xml_node left = cols.insert_copy_before(holder, holder);
                set_attr(left, "max", std::to_string(column - 1));
            }
            if (hi > column) {
                pugi::xml_node right = cols.insert_copy_after(holder, holder);
                set_attr(right, "min", std::to_string(column + 1));
            }
        } else {
            holder = after ? cols.insert_child_after((p + "col").c_str(), after)
                           : cols.prepend_child((p + "col").c_str());
        }
        set_attr(holder, "min", std::to_string(column));
        set_attr(holder, "max", std::to_string(column));
        set_attr(holder, "width", format_number(width));
        set_attr(holder, "customWidth", "1");
    }
    return serialize_fragment(doc);
}

// Text is handed to `out` as it is read, so an error thrown midway comes after part of the sheet
// has been written.
void rewrite_sheet(const SheetData& sheet, const SheetRewrite& extra, OutputFile& out) {
    Rewriter(sheet, extra, out).run();
}

}  // namespace vantorix::xlsx::detail
