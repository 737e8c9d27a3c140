#include "xlsx/detail/sheet_order.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "xlsx/column.h"
#include "xlsx/detail/limits.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

namespace {

using K = XmlScanner::Kind;

// The start tag the scanner stands on, written again with r="`number`" first
// and without its own r; unclosed ("<row r="2" ...").
void numbered_tag(XmlScanner& x, const std::string& number, std::string& out) {
    out += '<';
    out += x.name();
    out += " r=\"" + number + "\"";
    for (const auto& a : x.attributes()) {
        if (a.name == "r") continue;
        out += ' ';
        out += a.name;
        out += "=\"";
        for (char c : a.value) out += c == '"' ? std::string("&quot;") : std::string(1, c);
        out += '"';
    }
}

// `tag`, a start tag written by numbered_tag, without its attribute `name`.
std::string without_attribute(std::string_view tag, const std::string& name) {
    const std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string_view::npos) return std::string(tag);
    const std::size_t end = tag.find('"', at + name.size() + 3);
    return std::string(tag.substr(0, at)) + std::string(tag.substr(end + 1));
}

// Appends to `out` the rest of the element whose start tag was just read,
// end tag included.
void rest_of_element(XmlScanner& x, std::string& out) {
    const int level = x.level();
    while (true) {
        K kind = x.next();
        if (kind == K::eof) x.fail("元素未闭合");
        out += x.raw();
        if (kind == K::end && x.level() == level) return;
    }
}

// One piece of the held sheetData: a row's start tag, a cell, or another
// child of a row, as a range of the held text.
struct Piece {
    int row = 0;
    int column = 0;  // START_TAG, a cell's column, or OTHER_CHILD
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t order = 0;  // among the pieces, as read
};
const int START_TAG = 0;
const int OTHER_CHILD = MAX_COLUMN + 1;

}  // namespace

std::string sorted_sheet_data(XmlScanner& x, const std::string& title, std::uint64_t budget) {
    const std::string data_start(x.raw());
    const std::string data_name(x.name());
    const int data_level = x.level();
    std::string row_name;
    // The pieces' text, and the pieces. The sorted copy takes about as much
    // again as the text: both count against the budget.
    std::string held;
    std::vector<Piece> pieces;
    auto add = [&](int row, int column, std::uint64_t offset) {
        if (held.size() - offset > UINT32_MAX) x.fail("单元格内容过长");
        pieces.push_back({row, column, offset, static_cast<std::uint32_t>(held.size() - offset),
                          static_cast<std::uint32_t>(pieces.size())});
        if (2 * held.size() + pieces.size() * sizeof(Piece) > budget)
            throw Error("工作表 " + title + " 的行未按顺序排列，且内容过多，无法读取");
    };
    int row = 0;
    while (true) {
        K kind = x.next();
        if (kind == K::eof) x.fail("sheetData 未闭合");
        if (kind == K::end && x.level() == data_level) break;
        if (kind != K::start || x.level() != data_level + 1 || x.local_name() != "row") {
            if (kind == K::start && !x.self_closing()) {
                std::string skipped;
                rest_of_element(x, skipped);
            }
            continue;
        }
        std::string_view value;
        long long r = 0;
        if (x.attribute("r", value)) {
            if (!parse_int(value, r) || r < 1 || r > MAX_ROW) x.fail("行号无效");
            row = static_cast<int>(r);
        } else if (++row > MAX_ROW) {
            x.fail("行号无效");
        }
        if (row_name.empty()) row_name = std::string(x.name());
        std::uint64_t offset = held.size();
        numbered_tag(x, std::to_string(row), held);
        add(row, START_TAG, offset);
        if (x.self_closing()) continue;
        int column = 0;
        while (true) {
            kind = x.next();
            if (kind == K::eof) x.fail("行未闭合");
            if (kind == K::end && x.level() == data_level + 1) break;
            if (kind != K::start) continue;
            offset = held.size();
            if (x.local_name() != "c") {
                held += x.raw();
                if (!x.self_closing()) rest_of_element(x, held);
                add(row, OTHER_CHILD, offset);
                continue;
            }
            if (x.attribute("r", value)) {
                column = reference_column(value);
                if (column == 0) x.fail("单元格引用无效");
            } else if (++column > MAX_COLUMN) {
                x.fail("列号无效");
            }
            numbered_tag(x, cell_reference(row, column), held);
            if (x.self_closing()) {
                held += "/>";
            } else {
                held += '>';
                rest_of_element(x, held);
            }
            add(row, column, offset);
        }
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.row != b.row         ? a.row < b.row
               : a.column != b.column ? a.column < b.column
                                      : a.order < b.order;
    });
    auto text = [&](const Piece& p) { return std::string_view(held).substr(p.offset, p.length); };
    std::string out;
    out.reserve(held.size() + data_start.size() + 64);
    out += data_start;
    const std::string row_end = "</" + row_name + ">";
    for (std::size_t i = 0; i < pieces.size();) {
        std::size_t end = i;
        while (end < pieces.size() && pieces[end].row == pieces[i].row) ++end;
        // Every row element gave a start tag, and those come first: the
        // first occurrence keeps its attributes, though its spans hint
        // covers only its own cells when the row comes again.
        std::size_t body = i;
        while (body < end && pieces[body].column == START_TAG) ++body;
        if (body - i > 1)
            out += without_attribute(text(pieces[i]), "spans");
        else
            out += text(pieces[i]);
        if (body == end) {
            out += "/>";
            i = end;
            continue;
        }
        out += '>';
        for (std::size_t j = body; j < end; ++j) {
            // A cell met again: the last one read wins.
            if (pieces[j].column != OTHER_CHILD && j + 1 < end &&
                pieces[j + 1].column == pieces[j].column)
                continue;
            out += text(pieces[j]);
        }
        out += row_end;
        i = end;
    }
    out += "</" + data_name + ">";
    return out;
}

std::string sorted_sheet_document(const SheetData& sheet) {
    auto source = sheet.package->zip->open(sheet.part, MAX_STREAMED_PART_BYTES);
    XmlScanner x(*source, sheet.part);
    std::string root_start, root_name;
    while (x.next() != K::eof) {
        if (x.kind() != K::start) continue;
        if (x.level() == 1) {
            root_start = std::string(x.raw());
            root_name = std::string(x.name());
            if (x.self_closing()) break;
            continue;
        }
        if (x.level() == 2 && x.local_name() == "sheetData" && !x.self_closing())
            return root_start +
                   sorted_sheet_data(x, sheet.title, unordered_sheet_budget(*sheet.package)) +
                   "</" + root_name + ">";
    }
    throw Error("工作表 " + sheet.title + " 没有可读取的行");
}

std::uint64_t unordered_sheet_budget(const Package& package) {
    return shared_strings_budget(package.zip->file_size());
}

}  // namespace vantorix::xlsx::detail
