#!/usr/bin/python3
"""Compares the compressed pictures of vantorix-cli.exe under Wine with the
Linux build's, on the same workbook and pictures, and prints the figures.

Usage: compare_pictures.py LINUX-BUILD WINDOWS-BUILD [COUNT]

The pictures are the job benchmark's photos (bench/job/make_fixture.py:
COUNT JPEGs, 24 by default) and one picture of each other kind the job
takes, made by Pillow (PNG with alpha, palette PNG, GIF, WebP, TIFF) and
ImageMagick (AVIF, BMP, HEIC). Both programs run the same workbook against
one server on 127.0.0.1. For each compressed picture it prints whether the
bytes are equal and, where they are not, the size of each copy and the
largest difference of any pixel channel (both decoded by Pillow; AVIF copies
are JPEGs; a HEIC copy, which Pillow does not read, is decoded by
ImageMagick). Copies are paired by
name without the extension. Exits 1 when a picture is missing from either
side.
"""
import functools
import http.server
import pathlib
import subprocess
import sys
import tempfile
import threading

import openpyxl
from PIL import Image, ImageChops

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE_RUN = ROOT / "scripts" / "windows" / "wine-run.sh"


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def make_other_pictures(folder):
    radial = Image.radial_gradient("L").resize((1200, 900))
    linear = Image.linear_gradient("L").resize((1200, 900))
    photo = Image.merge("RGB", (radial, linear, linear.transpose(Image.FLIP_LEFT_RIGHT)))
    photo.save(folder / "source.jpg", quality=92)
    logo = photo.convert("RGBA")
    logo.putalpha(linear)
    logo.save(folder / "alpha.png")
    photo.quantize(64).save(folder / "palette.png")
    photo.resize((600, 450)).quantize(128).save(folder / "anim.gif")
    photo.save(folder / "photo.webp", quality=85)
    photo.save(folder / "photo.tiff")
    for name, kind in (("photo.avif", ""), ("scan.bmp", "BMP3:"), ("photo.heic", "")):
        subprocess.run(["convert", str(folder / "source.jpg"), kind + str(folder / name)],
                       check=True)
    return ["alpha.png", "palette.png", "anim.gif", "photo.webp", "photo.tiff", "photo.avif",
            "scan.bmp", "photo.heic"]


def readable(path):
    """The picture as Pillow can open it: a HEIC copy through ImageMagick."""
    if path.suffix.lower() != ".heic":
        return path
    png = path.with_name(path.name + ".png")
    subprocess.run(["convert", str(path), "PNG24:" + str(png)], check=True)
    return png


def largest_difference(a, b):
    with Image.open(readable(a)) as x, Image.open(readable(b)) as y:
        if x.size != y.size:
            return f"sizes {x.size} / {y.size}"
        mode = "RGBA" if "A" in x.mode or "A" in y.mode else "RGB"
        extrema = ImageChops.difference(x.convert(mode), y.convert(mode)).getextrema()
        return max(high for _, high in extrema)


def main():
    linux_cli = pathlib.Path(sys.argv[1]).resolve() / "cli" / "vantorix-cli"
    windows_cli = pathlib.Path(sys.argv[2]).resolve() / "cli" / "vantorix-cli.exe"
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 24
    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        served = temp / "served"
        subprocess.run(["/usr/bin/python3", str(ROOT / "bench/job/make_fixture.py"), "photos",
                        str(temp / "cache"), "--count", str(count), "--bases", "8"],
                       check=True, capture_output=True)
        (temp / "cache" / f"pictures-{count}").rename(served)
        names = sorted(p.name for p in served.iterdir()) + make_other_pictures(served)
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(served)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            wb = openpyxl.Workbook()
            ws = wb.active
            ws.title = "图片"
            for name in names:
                ws.append([name, f"http://127.0.0.1:{server.server_address[1]}/{name}"])
            wb.save(temp / "pictures.xlsx")
            outputs = {}
            for side, command in (("linux", [str(linux_cli)]),
                                  ("windows", [str(WINE_RUN), str(windows_cli)])):
                out = temp / side
                out.mkdir()
                subprocess.run(command + ["pictures.xlsx", side], cwd=temp, check=True,
                               capture_output=True, timeout=1800)
                outputs[side] = {p.stem: p for p in out.glob("*/压缩后图片/*")}
        finally:
            server.shutdown()

        linux, windows = outputs["linux"], outputs["windows"]
        missing = sorted(set(linux) ^ set(windows))
        equal = 0
        for name in sorted(set(linux) & set(windows)):
            a, b = linux[name], windows[name]
            if a.read_bytes() == b.read_bytes():
                equal += 1
                continue
            print(f"{name}: bytes differ (Linux {a.name} {a.stat().st_size}, Windows {b.name} "
                  f"{b.stat().st_size}); largest channel difference "
                  f"{largest_difference(a, b)}")
        print(f"{equal} of {len(set(linux) & set(windows))} compressed pictures byte for byte "
              f"equal; missing on one side: {missing or 'none'}")
        return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
