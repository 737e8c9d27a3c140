"""The peer: the same compression with python3-pil, timed inside the process.

Usage: pil_compress.py IN OUT. Prints the seconds of open, resize and save.
"""
import sys
import time

from PIL import Image

MAX_WIDTH, MAX_HEIGHT = 1920, 2600


def main(src, dst):
    start = time.perf_counter()
    img = Image.open(src)
    fmt = img.format
    w, h = img.size
    if w > MAX_WIDTH or h > MAX_HEIGHT:
        ratio = min(MAX_WIDTH / w if w > MAX_WIDTH else 1, MAX_HEIGHT / h if h > MAX_HEIGHT else 1)
        img = img.resize((int(w * ratio), int(h * ratio)), Image.LANCZOS)
    if fmt == "PNG":
        img.save(dst, "PNG", compress_level=3)
    else:
        img.save(dst, "JPEG", quality=70, optimize=True)
    print("%.4f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
