#!/usr/bin/python3
"""Checks that every file under a job folder that carries a final name is
whole: workbooks open as zip packages, pictures decode. Files under a
temporary name (".{tag}-{hex}.tmp") are passed over. Prints one line per
file checked and exits 1 when one is not whole."""
import os
import re
import sys
import zipfile

from PIL import Image

TEMPORARY = re.compile(r"^\..*\.tmp$")
PICTURES = {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp", ".tif", ".tiff"}


def main():
    bad = 0
    for folder, _, files in os.walk(sys.argv[1]):
        for name in files:
            path = os.path.join(folder, name)
            if TEMPORARY.match(name):
                continue
            ext = os.path.splitext(name)[1].lower()
            try:
                if ext == ".xlsx":
                    with zipfile.ZipFile(path) as z:
                        if z.testzip() is not None:
                            raise ValueError("a damaged member")
                elif ext in PICTURES:
                    with Image.open(path) as img:
                        img.load()
                else:
                    raise ValueError("not a file the job names")
                print("whole", os.path.relpath(path, sys.argv[1]))
            except Exception as e:  # noqa: BLE001 - any failure means not whole
                print("BROKEN", os.path.relpath(path, sys.argv[1]), e)
                bad += 1
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
