#!/usr/bin/python3
"""Makes a workbook with openpyxl from a JSON description in the file named
by its argument:

{"path": "out.xlsx",
 "sheets": [{"title": "Sheet 1",
             "cells": {"A1": "text", "B2": 12, "C3": true,
                       "D4": {"date": "2024-01-31T08:30:00"},
                       "E5": {"formula": "=SUM(1,2)"}},
             "hyperlinks": {"B2": "http://example/x.png"},
             "hidden_rows": [3], "hidden_columns": ["C"],
             "column_widths": {"B": 48}, "row_heights": {"2": 120}}],
 "pictures": [{"path": "p.png", "size": [97, 97], "format": "PNG"}]}
"""
import datetime
import json
import sys

import openpyxl
from PIL import Image


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        layout = json.load(f)
    for pic in layout.get("pictures", []):
        mode = "RGBA" if pic.get("format", "PNG") == "PNG" else "RGB"
        Image.new(mode, tuple(pic["size"]), (200, 30, 30) + ((255,) if mode == "RGBA" else ())).save(
            pic["path"], pic.get("format", "PNG"))
    if "path" not in layout:
        return
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for s in layout["sheets"]:
        ws = wb.create_sheet(s["title"])
        # Hyperlinks first: openpyxl gives a cell without a value the link's
        # text, and the cell values below then set what the cell really holds.
        for ref, target in s.get("hyperlinks", {}).items():
            ws[ref].hyperlink = target
        for ref, v in s.get("cells", {}).items():
            if isinstance(v, dict) and "date" in v:
                v = datetime.datetime.fromisoformat(v["date"])
            elif isinstance(v, dict) and "formula" in v:
                v = v["formula"]
            ws[ref] = v
        for r in s.get("hidden_rows", []):
            ws.row_dimensions[r].hidden = True
        for c in s.get("hidden_columns", []):
            ws.column_dimensions[c].hidden = True
        for c, width in s.get("column_widths", {}).items():
            ws.column_dimensions[c].width = width
        for r, height in s.get("row_heights", {}).items():
            ws.row_dimensions[int(r)].height = height
    wb.save(layout["path"])


if __name__ == "__main__":
    main()
