#!/usr/bin/python3
"""The peer of xlsx_bench: the same load, walk, edits, views and save with openpyxl."""
import sys

import openpyxl


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    cells = 0
    for ws in wb.worksheets:
        for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=ws.max_column):
            for cell in row:
                if cell.value is not None:
                    cells += 1
            number = row[0].row
            if number % 100 == 0:
                ws.cell(number, 2).value = ""
                ws.row_dimensions[number].height = 75
        ws.column_dimensions["B"].width = 20
        ws.sheet_view.topLeftCell = "A1"
        ws.sheet_view.selection[0].activeCell = "A1"
        ws.sheet_view.selection[0].sqref = "A1"
    wb.active = 0
    wb.save(sys.argv[2])
    print("cells with values: %d" % cells, file=sys.stderr)


if __name__ == "__main__":
    main()
