#!/usr/bin/python3
"""Replaces bytes inside one part of a zip package (a workbook), the way a
program that writes the XML itself could: patch_zip.py PATH PART OLD_HEX NEW_HEX.
Every occurrence of OLD is replaced; fails when there is none."""
import sys
import zipfile

path, part, old, new = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3]), bytes.fromhex(sys.argv[4])
with zipfile.ZipFile(path) as z:
    entries = [(info, z.read(info.filename)) for info in z.infolist()]
found = False
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for info, data in entries:
        if info.filename == part:
            found = old in data
            data = data.replace(old, new)
        z.writestr(info, data)
if not found:
    sys.exit(f"{old!r} not found in {part}")
