#!/usr/bin/python3
"""Reads a workbook with openpyxl and prints what it holds as JSON, so the
tests can check files written by vantorix_xlsx with a reader they did not
write."""
import datetime
import json
import sys

import openpyxl


def value_of(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return ["bool", v]
    if isinstance(v, (int, float)):
        return ["number", v]
    if isinstance(v, datetime.datetime):
        return ["datetime", v.isoformat(sep=" ")]
    return ["text", str(v)]


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    out = {"sheets": [], "active": wb.index(wb.active)}
    for ws in wb.worksheets:
        sheet = {"title": ws.title, "cells": {}, "hyperlinks": {}, "row_heights": {}, "columns": [],
                 "images": []}
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is not None:
                    sheet["cells"][cell.coordinate] = value_of(cell.value)
                if cell.hyperlink is not None and cell.hyperlink.target:
                    sheet["hyperlinks"][cell.coordinate] = cell.hyperlink.target
        for number, dim in ws.row_dimensions.items():
            if dim.height is not None:
                sheet["row_heights"][str(number)] = dim.height
        for key, dim in sorted(ws.column_dimensions.items(), key=lambda kv: kv[1].min or 0):
            sheet["columns"].append({"min": dim.min, "max": dim.max, "width": dim.width,
                                     "hidden": dim.hidden, "outline": dim.outlineLevel,
                                     "custom": dim.customWidth})
        view = ws.sheet_view
        sheet["view"] = {"top_left": view.topLeftCell, "tab_selected": bool(view.tabSelected),
                         "active_cell": view.selection[0].activeCell if view.selection else None,
                         "sqref": str(view.selection[0].sqref) if view.selection else None}
        for img in ws._images:
            a = img.anchor
            entry = {"kind": type(a).__name__, "format": img.format}
            entry["from"] = [a._from.col, a._from.colOff, a._from.row, a._from.rowOff]
            if hasattr(a, "to") and a.to is not None:
                entry["to"] = [a.to.col, a.to.colOff, a.to.row, a.to.rowOff]
            entry["edit_as"] = getattr(a, "editAs", None)
            entry["size"] = [img.width, img.height]
            sheet["images"].append(entry)
        sheet["charts"] = len(ws._charts)
        out["sheets"].append(sheet)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
