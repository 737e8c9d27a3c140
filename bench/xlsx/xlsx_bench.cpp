// Loads a workbook, walks every cell of every worksheet, makes the kind of
// edits a job makes (clears a cell and sets the row height on every 100th
// row, widens a column, sets the views and the active sheet) and saves it:
// the work that the benchmark times against openpyxl.
#include <cstdio>
#include <exception>

#include "xlsx/workbook.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: xlsx_bench IN.xlsx OUT.xlsx\n");
        return 2;
    }
    try {
        using namespace vantorix::xlsx;
        auto wb = Workbook::load(argv[1]);
        long long cells = 0, text_bytes = 0;
        for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
            Sheet& sheet = wb.sheet(i);
            if (!sheet.is_worksheet()) continue;
            int columns = sheet.max_column();
            auto cursor = sheet.rows();
            while (cursor.next()) {
                const Row& row = cursor.row();
                for (int c = 1; c <= columns; ++c) {
                    const CellValue& v = row.value(c);
                    if (!v.is_empty()) ++cells;
                    text_bytes += static_cast<long long>(v.text.size());
                }
                if (row.number() % 100 == 0) {
                    sheet.set_cell_text(row.number(), 2, "");
                    sheet.set_row_height(row.number(), 75);
                }
            }
            sheet.set_column_width("B", 20);
            sheet.set_view("A1", "A1", "A1");
        }
        wb.set_active_sheet(0);
        wb.save(argv[2]);
        std::fprintf(stderr, "cells with values: %lld, text bytes: %lld\n", cells, text_bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
