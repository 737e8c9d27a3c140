#!/usr/bin/python3
"""Puts bytes into a workbook's XML that openpyxl never writes there, such as
bytes that are not UTF-8, as a crafted or damaged file may hold them:

    patch_xml_bytes.py BOOK PLACEHOLDER HEX [PLACEHOLDER HEX ...]

Every occurrence of each placeholder text in the package's XML entries
becomes the bytes given in hexadecimal. The other entries and every entry's
order and compression stay as openpyxl wrote them. Fails when a placeholder
is found nowhere."""
import os
import sys
import zipfile


def main():
    path = sys.argv[1]
    args = sys.argv[2:]
    pairs = [(args[i].encode(), bytes.fromhex(args[i + 1])) for i in range(0, len(args), 2)]
    with zipfile.ZipFile(path) as z:
        entries = [(info, z.read(info)) for info in z.infolist()]
    found = set()
    patched = path + ".patched"
    with zipfile.ZipFile(patched, "w") as out:
        for info, data in entries:
            if info.filename.endswith(".xml") or info.filename.endswith(".rels"):
                for old, new in pairs:
                    if old in data:
                        found.add(old)
                        data = data.replace(old, new)
            out.writestr(info, data)
    missing = [old.decode() for old, _ in pairs if old not in found]
    if missing:
        os.remove(patched)
        sys.exit("placeholders not found: " + ", ".join(missing))
    os.replace(patched, path)


if __name__ == "__main__":
    main()
