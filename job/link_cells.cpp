/*
 * Tells link cells from cells that hold an address but are passed over. find_link_cells walks the
 * whole workbook and passed_over judges one cell, yet both rest on link_address, so a change there
 * shifts the list and the reasons together. Hidden rows are missing from the list and get a reason
 * of their own.
 */
#include "job/link_cells.h"

#include "core/text.h"
#include "job/process_xlsx.h"
#include "xlsx/workbook.h"

namespace vantorix::job {

LinkAddress link_address(const xlsx::Cell& cell, bool follow_linked_text) {
    LinkAddress found;
    found.url = cell_address(cell, &found.from_hyperlink, follow_linked_text);
    if (!found.url.empty() && count_addresses(found.url) >= 2) {
        const bool in_query = found.url.find("=http://") != std::string::npos ||
                              found.url.find("=https://") != std::string::npos;
        found.count = in_query ? AddressCount::query_value : AddressCount::several;
    }
    return found;
}

namespace {

bool holds_address(const std::string& s) {
    const std::string lower = text::ascii_lower(s);
    return lower.find("http://") != std::string::npos ||
           lower.find("https://") != std::string::npos;
}

bool accepted_address(const std::string& s) {
    const std::string t = text::trim(s);
    return text::starts_with(t, "http://") || text::starts_with(t, "https://");
}

}  // namespace

std::optional<PassedOver> passed_over(const xlsx::Cell& cell, bool hidden_row,
                                      bool follow_linked_text) {
    using Kind = xlsx::CellValue::Kind;
    const bool has_text = (cell.value.kind == Kind::text && !cell.value.text.empty()) ||
                          cell.value.kind == Kind::formula || cell.value.kind == Kind::error;
    const bool text_holds = has_text && holds_address(cell.value.text);
    const bool link_holds = cell.hyperlink && holds_address(*cell.hyperlink);
    if (!text_holds && !link_holds) return std::nullopt;
    const LinkAddress address = link_address(cell, follow_linked_text);
    PassedOver found;
    // A provisional value: the whole trimmed text, or the hyperlink when the text holds no
    // address. The branches below may replace it.
    found.url = text_holds ? text::trim(cell.value.text) : text::trim(*cell.hyperlink);
    if (!address.url.empty() && address.count != AddressCount::several) found.url = address.url;
    // The order decides which reason wins: a hidden row is reported as hidden even where its cell
    // would otherwise be a link cell.
    if (hidden_row) {
        found.reason = PassOver::hidden_row;
    } else if (cell.value.kind == Kind::formula) {
        found.reason = PassOver::formula;
    } else if (!address.url.empty()) {
        if (address.count != AddressCount::several) return std::nullopt;  // a link cell
        found.reason = PassOver::several_addresses;
        found.url = address.url;
    } else if (has_text && cell.hyperlink && accepted_address(*cell.hyperlink)) {
        found.reason = PassOver::linked_text;
        found.url = text::trim(*cell.hyperlink);
    } else {
        found.reason = PassOver::not_accepted;
    }
    return found;
}

const char* pass_over_text(PassOver reason) {
    switch (reason) {
        case PassOver::none:
            break;
        case PassOver::linked_text:
            return "带文字的超链接";
        case PassOver::hidden_row:
            return "隐藏行";
        case PassOver::several_addresses:
            return "含多个链接";
        case PassOver::formula:
            return "公式";
        case PassOver::not_accepted:
            return "链接格式不符";
    }
    return "";
}

std::vector<LinkCell> find_link_cells(xlsx::Workbook& workbook, bool follow_linked_text) {
    // Filled as the walk goes, so links found before a throw are still returned and the list may
    // be incomplete.
    std::vector<LinkCell> links;
    try {
        for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
            xlsx::Sheet& ws = workbook.sheet(i);
            if (!ws.is_worksheet()) continue;
            xlsx::RowCursor cursor = ws.rows();
            while (cursor.next()) {
                const xlsx::Row& row = cursor.row();
                if (row.hidden()) continue;
                for (const xlsx::Cell& place : row.cells()) {
                    const xlsx::Cell cell = row.cell(place.column);
                    LinkAddress address = link_address(cell, follow_linked_text);
                    if (address.url.empty() || address.count == AddressCount::several) continue;
                    // The index i counts skipped sheets too, so it stays valid for
                    // workbook.sheet(i).
                    links.push_back(LinkCell{i, cell.row, cell.column, std::move(address.url)});
                }
            }
        }
    } catch (...) {
        // The job's own walk meets the same break and ends there.
    }
    return links;
}

}  // namespace vantorix::job
