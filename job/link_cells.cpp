#include "job/link_cells.h"

#include "job/process_xlsx.h"
#include "xlsx/workbook.h"

namespace vantorix::job {

LinkAddress link_address(const xlsx::Cell& cell) {
    LinkAddress found;
    found.url = cell_address(cell, &found.from_hyperlink);
    if (!found.url.empty() && count_addresses(found.url) >= 2) {
        const bool in_query = found.url.find("=http://") != std::string::npos ||
                              found.url.find("=https://") != std::string::npos;
        found.count = in_query ? AddressCount::query_value : AddressCount::several;
    }
    return found;
}

std::vector<LinkCell> find_link_cells(xlsx::Workbook& workbook) {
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
                    LinkAddress address = link_address(cell);
                    if (address.url.empty() || address.count == AddressCount::several) continue;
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
