#!/usr/bin/python3
"""Writes a large workbook for benchmarks: ROWS rows x COLS columns of text
cells held in the shared string table, plus one number column.

Usage: make_workbook_big.py OUT ROWS COLS
"""
import sys

import xlsxwriter


def main():
    out, rows, cols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    wb = xlsxwriter.Workbook(out)
    ws = wb.add_worksheet("Data")
    for r in range(rows):
        ws.write_number(r, 0, r + 1)
        for c in range(1, cols):
            ws.write_string(r, c, "item %d-%d" % (r % 5000, c))
    wb.close()


if __name__ == "__main__":
    main()
