#!/usr/bin/python3
"""Prints, as JSON, the XML of some cells of one sheet of a workbook exactly
as the package holds it: cell_xml.py BOOK.xlsx SHEET_TITLE REF... gives
{"REF": "<c r=...>...</c>" or null}. Shared strings are resolved into a
"shared" entry per cell so that two packages with different string tables
can be compared."""
import json
import posixpath
import re
import sys
import zipfile
from xml.etree import ElementTree as ET

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
      "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
      "p": "http://schemas.openxmlformats.org/package/2006/relationships"}


def main():
    path, title, refs = sys.argv[1], sys.argv[2], sys.argv[3:]
    z = zipfile.ZipFile(path)
    book = ET.fromstring(z.read("xl/workbook.xml"))
    rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
    targets = {r.get("Id"): r.get("Target") for r in rels.findall("p:Relationship", NS)}
    rid = next(s.get("{%s}id" % NS["r"]) for s in book.find("m:sheets", NS)
               if s.get("name") == title)
    target = targets[rid]
    part = target.lstrip("/") if target.startswith("/") else posixpath.normpath(
        posixpath.join("xl", target))
    xml = z.read(part).decode("utf-8")
    shared = []
    if "xl/sharedStrings.xml" in z.namelist():
        sst = ET.fromstring(z.read("xl/sharedStrings.xml"))
        shared = ["".join(t.text or "" for t in si.iter("{%s}t" % NS["m"]))
                  for si in sst.findall("m:si", NS)]
    out = {}
    for ref in refs:
        m = re.search(r'<c r="%s"(?:\s[^>]*)?(?:/>|>.*?</c>)' % ref, xml, re.S)
        if not m:
            out[ref] = None
            continue
        cell = m.group(0)
        entry = {"xml": cell}
        if 't="s"' in cell:
            v = re.search(r"<v>(\d+)</v>", cell)
            entry["shared"] = shared[int(v.group(1))]
            entry["xml"] = re.sub(r"<v>\d+</v>", "<v/>", cell)
        out[ref] = entry
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
