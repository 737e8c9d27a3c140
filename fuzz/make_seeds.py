#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into the folder given.

Usage: make_seeds.py OUT_DIR WORKBOOK_FIXTURE_SCRIPT

workbook/     the xlsx test fixtures (made by WORKBOOK_FIXTURE_SCRIPT)
workbook_parts/ the same workbooks as part lists (see fuzz_workbook_parts.cpp)
picture/      small pictures of every format the program reads
detect_type/  the same pictures cut to their first bytes, plus near misses
url/          addresses of the shapes workbooks hold
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from PIL import Image


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def workbooks(out, script):
    folder = os.path.join(out, "workbook")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, script, tmp], check=True)
        for root, _, files in os.walk(tmp):
            for name in files:
                path = os.path.join(root, name)
                # Keep the seeds small: libFuzzer mutates whole files.
                if name.endswith(".xlsx") and os.path.getsize(path) <= 64 * 1024:
                    shutil.copy(path, os.path.join(folder, name))
                    as_parts(out, name, path)


def as_parts(out, name, path):
    """The workbook as the part list fuzz_workbook_parts reads."""
    try:
        with zipfile.ZipFile(path) as z:
            data = b"".join(b"=== " + info.filename.encode() + b"\n" + z.read(info) + b"\n"
                            for info in z.infolist())
    except (zipfile.BadZipFile, OSError, RuntimeError, NotImplementedError):
        return
    write(os.path.join(out, "workbook_parts"), name + ".parts", data)


def pictures(out):
    pictures = {}
    for mode in ("RGB", "RGBA", "L", "P"):
        image = Image.new(mode, (9, 7))
        for x in range(9):
            for y in range(7):
                value = (x * 28, y * 36, (x + y) * 16, 255 if x < 5 else 0)
                image.putpixel((x, y), value[: len(mode)] if mode not in ("L", "P") else value[0])
        for fmt, ext in (("PNG", "png"), ("GIF", "gif"), ("WEBP", "webp"), ("JPEG", "jpg"),
                         ("BMP", "bmp"), ("TIFF", "tif")):
            if fmt == "JPEG" and mode in ("RGBA", "P"):
                continue
            buffer = io.BytesIO()
            image.save(buffer, fmt)
            pictures[f"{mode.lower()}.{ext}"] = buffer.getvalue()
    # A wide picture, so the shrinking path runs.
    buffer = io.BytesIO()
    Image.new("RGB", (2100, 3), (10, 200, 30)).save(buffer, "PNG")
    pictures["wide.png"] = buffer.getvalue()
    # An animated GIF.
    frames = [Image.new("P", (5, 5), i) for i in range(3)]
    buffer = io.BytesIO()
    frames[0].save(buffer, "GIF", save_all=True, append_images=frames[1:])
    pictures["animated.gif"] = buffer.getvalue()
    # AVIF and HEIC, when the local ImageMagick can write them.
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "a.png")
        Image.new("RGB", (8, 8), (90, 20, 200)).save(png)
        for ext in ("avif", "heic"):
            target = os.path.join(tmp, "a." + ext)
            if shutil.which("convert") and subprocess.run(
                    ["convert", png, target], capture_output=True).returncode == 0:
                with open(target, "rb") as f:
                    pictures["small." + ext] = f.read()
    for name, data in pictures.items():
        write(os.path.join(out, "picture"), name, data)
        write(os.path.join(out, "detect_type"), name + ".head", data[:32])
    for name, data in (("riff-not-webp", b"RIFF\x10\x00\x00\x00WAVEfmt "),
                       ("ftyp-heic", b"\x00\x00\x00\x18ftypheic\x00\x00\x00\x00"),
                       ("short-jpeg", b"\xff\xd8"), ("empty", b"")):
        write(os.path.join(out, "detect_type"), name, data)


def urls(out):
    samples = [
        "https://example.com/pictures/cat.jpg",
        "http://example.com/a/b.PNG?x=1#top",
        "https://cdn.example.com/image?format=webp&w=200",
        "https://mmbiz.qpic.cn/mmbiz_jpg/abc/640?wx_fmt=jpeg",
        "https://[2001:db8::1]:8080/p/q.gif;v=2?r#f",
        "ftp://user:pw@host/x.bmp",
        "//example.com/no-scheme.avif",
        "example.com/plain",
        "https://img.example.org/u/12345",
        "http://[::1/broken",
        "mailto:someone@example.com",
        "https://example.com/%E5%9B%BE%E7%89%87.jpeg?a=b;c",
    ]
    for i, url in enumerate(samples):
        write(os.path.join(out, "url"), f"url{i:02d}", url.encode())


def main():
    out, script = sys.argv[1], sys.argv[2]
    workbooks(out, script)
    pictures(out)
    urls(out)


if __name__ == "__main__":
    main()
