#include "xlsx/detail/sheet_order.h"

#include <map>

#include "core/error.h"
#include "xlsx/column.h"
#include "xlsx/detail/limits.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

namespace {

using K = XmlScanner::Kind;

// Rough bytes a held row or cell takes beside its text (node, key, string).
const std::uint64_t HELD_OVERHEAD = 96;

// The start tag the scanner stands on, written again with r="`number`" first
// and without the attributes named r and `drop`; unclosed ("<row r="2" ...").
std::string numbered_tag(XmlScanner& x, const std::string& number, std::string_view drop) {
    std::string out = "<";
    out += x.name();
    out += " r=\"" + number + "\"";
    for (const auto& a : x.attributes()) {
        if (a.name == "r" || a.name == drop) continue;
        out += ' ';
        out += a.name;
        out += "=\"";
        for (char c : a.value) out += c == '"' ? std::string("&quot;") : std::string(1, c);
        out += '"';
    }
    return out;
}

// `tag`, a start tag written by numbered_tag, without its attribute `name`.
std::string numbered_tag_without(const std::string& tag, const std::string& name) {
    const std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return tag;
    const std::size_t end = tag.find('"', at + name.size() + 3);
    return tag.substr(0, at) + tag.substr(end + 1);
}

// The rest of the element whose start tag was just read, end tag included.
std::string rest_of_element(XmlScanner& x) {
    std::string text;
    const int level = x.level();
    while (true) {
        K kind = x.next();
        if (kind == K::eof) x.fail("元素未闭合");
        text += x.raw();
        if (kind == K::end && x.level() == level) return text;
    }
}

struct HeldRow {
    std::string start;  // unclosed start tag
    std::map<int, std::string> cells;
    std::string other;  // children that are not cells (an extension list)
};

}  // namespace

std::string sorted_sheet_data(XmlScanner& x, const std::string& title, std::uint64_t budget) {
    const std::string data_start(x.raw());
    const std::string data_name(x.name());
    const int data_level = x.level();
    std::string row_name;
    std::map<int, HeldRow> rows;
    std::uint64_t held = 0;
    auto hold = [&](std::uint64_t bytes) {
        held += bytes + HELD_OVERHEAD;
        if (held > budget)
            throw Error("工作表 " + title + " 的行未按顺序排列，且内容过多，无法读取");
    };
    int row = 0;
    while (true) {
        K kind = x.next();
        if (kind == K::eof) x.fail("sheetData 未闭合");
        if (kind == K::end && x.level() == data_level) break;
        if (kind != K::start || x.level() != data_level + 1 || x.local_name() != "row") {
            if (kind == K::start && !x.self_closing()) rest_of_element(x);
            continue;
        }
        std::string_view value;
        long long r = 0;
        if (x.attribute("r", value)) {
            if (!parse_int(value, r) || r < 1 || r > MAX_ROW) x.fail("行号无效");
            row = static_cast<int>(r);
        } else {
            if (++row > MAX_ROW) x.fail("行号无效");
        }
        if (row_name.empty()) row_name = std::string(x.name());
        const bool repeated = rows.count(row) > 0;
        HeldRow& held_row = rows[row];
        if (!repeated) {
            held_row.start = numbered_tag(x, std::to_string(row), "");
            hold(held_row.start.size());
        } else {
            // The first occurrence keeps its attributes, but its spans hint
            // covers only its own cells.
            held_row.start = numbered_tag_without(held_row.start, "spans");
        }
        if (x.self_closing()) continue;
        int column = 0;
        while (true) {
            kind = x.next();
            if (kind == K::eof) x.fail("行未闭合");
            if (kind == K::end && x.level() == data_level + 1) break;
            if (kind != K::start) continue;
            if (x.local_name() != "c") {
                std::string whole(x.raw());
                if (!x.self_closing()) whole += rest_of_element(x);
                hold(whole.size());
                held_row.other += whole;
                continue;
            }
            if (x.attribute("r", value)) {
                column = reference_column(value);
                if (column == 0) x.fail("单元格引用无效");
            } else if (++column > MAX_COLUMN) {
                x.fail("列号无效");
            }
            std::string cell = numbered_tag(x, cell_reference(row, column), "");
            cell += x.self_closing() ? "/>" : ">" + rest_of_element(x);
            hold(cell.size());
            held_row.cells[column] = std::move(cell);
        }
    }
    std::string out = data_start;
    for (const auto& [number, r] : rows) {
        out += r.start;
        if (r.cells.empty() && r.other.empty()) {
            out += "/>";
            continue;
        }
        out += '>';
        for (const auto& [column, cell] : r.cells) out += cell;
        out += r.other;
        out += "</" + row_name + ">";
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
