"""The peer: the same compression with python3-pil, timed inside the process.

Usage: pil_compress.py IN OUT. Prints the seconds of open, resize and save.
       pil_compress.py --series OUTDIR IN...  compresses every IN in turn in
       this process and prints the resident memory after pictures 1, 10, 50,
       100 ... and the last, then the peak and the seconds in all.
"""
import os
import sys
import time

from PIL import Image

MAX_WIDTH, MAX_HEIGHT = 1920, 2600


def compress(src, dst):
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


def status_mb(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024.0
    return 0.0


def series(out_dir, inputs):
    start = time.perf_counter()
    for i, src in enumerate(inputs):
        compress(src, os.path.join(out_dir, "out_%d%s" % (i % 2, os.path.splitext(src)[1])))
        n = i + 1
        if n in (1, 10, 50) or n % 100 == 0 or n == len(inputs):
            print("after %d pictures: resident %.1f MB" % (n, status_mb("VmRSS:")))
    print("peak resident %.1f MB, %.2f s, 0 failed" % (status_mb("VmHWM:"), time.perf_counter() - start))


def main(args):
    if args[0] == "--series":
        series(args[1], args[2:])
        return
    start = time.perf_counter()
    compress(args[0], args[1])
    print("%.4f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main(sys.argv[1:])
