// What the job does with a workbook: load it, walk every row and cell of
// every worksheet, make its edits and save the result. Failures the reader
// reports (vantorix::Error) are expected; anything else is a finding.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "fuzz/fuzz_temp.h"
#include "xlsx/workbook.h"

namespace vantorix::fuzz {

inline void process_workbook(const std::string& in) {
    try {
        xlsx::Workbook book = xlsx::Workbook::load(in);
        for (std::size_t i = 0; i < book.sheet_count(); ++i) {
            xlsx::Sheet& sheet = book.sheet(i);
            if (!sheet.is_worksheet()) continue;
            std::size_t seen = 0;
            auto cursor = sheet.rows();
            while (cursor.next()) {
                const xlsx::Row& row = cursor.row();
                for (const xlsx::Cell& cell : row.cells()) {
                    seen += cell.value.text.size() + (cell.hyperlink ? cell.hyperlink->size() : 0);
                    (void)cell.reference();
                }
                // Stop walking absurdly tall sheets: the walk itself is
                // linear, and the fuzzer wants many inputs per second.
                if (row.number() > 5000) break;
            }
            (void)seen;
            sheet.set_cell_text(1, 1, "已处理");
            sheet.set_cell_text(sheet.max_row(), sheet.max_column(), "x");
            sheet.set_row_height(1, 80);
            sheet.set_column_width("A", 20);
            sheet.set_view("A1", "A1", "A1");
        }
        if (book.sheet_count() > 0) book.set_active_sheet(0);
        book.save((scratch_dir() / "out.xlsx").string());
    } catch (const Error&) {
    }
}

}  // namespace vantorix::fuzz
