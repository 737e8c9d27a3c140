#!/usr/bin/python3
"""Prints a CSV report as JSON: {"bom": true/false, "rows": [[field, ...], ...]},
read the way a spreadsheet user's script would, with Python's csv module."""
import csv
import json
import sys

with open(sys.argv[1], "rb") as f:
    bom = f.read(3) == b"\xef\xbb\xbf"
with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:
    rows = list(csv.reader(f, strict=True))
print(json.dumps({"bom": bom, "rows": rows}, ensure_ascii=False))
