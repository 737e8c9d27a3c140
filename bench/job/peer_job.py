#!/usr/bin/python3
"""The job as a user would script it with openpyxl, requests and PIL.

  peer_job.py WORKBOOK OUTPUT_FOLDER [HEIGHT]

Walks every sheet, row and cell (hidden rows skipped), takes picture
addresses from cell texts or, for cells without text, from hyperlinks,
decides by the address and else by a HEAD request whether it is a picture,
downloads it into "原图", shrinks it to fit 1920 x 2600 with LANCZOS when it
is larger, writes it as JPEG quality 70 (PNG level 3) into "压缩后图片",
anchors it at the cell at the chosen height, sizes the row and column,
clears the cell and saves a new workbook into a time-stamped job folder.
"""
import os
import sys
import time
from urllib.parse import urlsplit

import openpyxl
import requests
from openpyxl.drawing.image import Image as SheetImage
from openpyxl.utils import get_column_letter
from PIL import Image
from requests.adapters import HTTPAdapter
from urllib3.util.retry import Retry

MAX_WIDTH, MAX_HEIGHT = 1920, 2600
JPEG_QUALITY, PNG_COMPRESS_LEVEL = 70, 3
IMAGE_EXTENSIONS = (".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".svg", ".tiff")
IMAGE_DOMAINS = ("img.", "image.", "pic.", "photo.", "cdn.", "static.", "assets.", "media.",
                 "upload.", "imgcdn.", "imagecdn.", "images.", "photos.")
HEADERS = {
    "User-Agent": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                  "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
    "Accept": "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8",
    "Accept-Language": "zh-CN,zh;q=0.9,en;q=0.8",
    "Sec-Fetch-Dest": "image",
}
CONTENT_TYPE_EXTENSIONS = (("jpeg", ".jpg"), ("jpg", ".jpg"), ("png", ".png"), ("gif", ".gif"),
                           ("webp", ".webp"), ("tiff", ".tiff"), ("bmp", ".bmp"))

session = requests.Session()
retry = Retry(total=3, backoff_factor=1, status_forcelist=(429, 500, 502, 503, 504),
              allowed_methods=("HEAD", "GET", "OPTIONS"))
session.mount("http://", HTTPAdapter(max_retries=retry))
session.mount("https://", HTTPAdapter(max_retries=retry))


def is_image_url(url):
    parts = urlsplit(url)
    path = parts.path.rsplit("/", 1)
    path[-1] = path[-1].split(";", 1)[0]
    path = "/".join(path).lower()
    if path.endswith(IMAGE_EXTENSIONS):
        return True
    query = parts.query.lower()
    if any(m in query for m in ("format=jpg", "format=jpeg", "format=png")):
        return True
    return any(d in parts.netloc.lower() for d in IMAGE_DOMAINS)


def check_if_image(url):
    try:
        r = session.head(url, headers=HEADERS, timeout=(10, 30), allow_redirects=True)
        return "image/" in r.headers.get("Content-Type", "").lower()
    except requests.RequestException as e:
        print("HEAD failed: %s" % e, file=sys.stderr)
        return False


def link_of(cell):
    value = cell.value
    if isinstance(value, str) and value.strip():
        text = value.strip()
        return text if text.startswith(("http://", "https://")) else None
    if cell.hyperlink is not None and cell.hyperlink.target:
        target = cell.hyperlink.target.strip()
        if target.startswith(("http://", "https://")):
            return target
    return None


def extension_of(url):
    last = urlsplit(url).path.rsplit("/", 1)[-1].split(";", 1)[0]
    stem, dot, ext = last.rpartition(".")
    return "." + ext if dot and stem.strip(".") else ".jpg"


def download(url, path):
    with session.get(url, headers=HEADERS, timeout=(10, 60), stream=True) as r:
        r.raise_for_status()
        content_type = r.headers.get("Content-Type", "").lower()
        if "image/" not in content_type:
            raise ValueError("not a picture: " + content_type)
        if not path.lower().endswith((".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".tiff")):
            path += next((e for k, e in CONTENT_TYPE_EXTENSIONS if k in content_type), ".jpg")
        with open(path, "wb") as f:
            for chunk in r.iter_content(chunk_size=8192):
                f.write(chunk)
    return path


def compress(src, dst):
    with Image.open(src) as img:
        fmt = img.format
        w, h = img.size
        if w > MAX_WIDTH or h > MAX_HEIGHT:
            ratio = min(MAX_WIDTH / w if w > MAX_WIDTH else 1, MAX_HEIGHT / h if h > MAX_HEIGHT else 1)
            img = img.resize((int(w * ratio), int(h * ratio)), Image.LANCZOS)
        if fmt == "PNG":
            img.save(dst, "PNG", compress_level=PNG_COMPRESS_LEVEL, optimize=True)
        elif fmt == "JPEG":
            img.save(dst, "JPEG", quality=JPEG_QUALITY, optimize=True)
        elif fmt == "WEBP":
            img.convert("RGB").save(dst, "JPEG", quality=JPEG_QUALITY, optimize=True)
        else:
            img.save(dst, fmt)
    return dst


def place(ws, cell, path, height, column_widths):
    with Image.open(path) as img:
        w, h = img.size
    width = int(w * (height / h))
    ws.row_dimensions[cell.row].height = height * 0.75
    letter = get_column_letter(cell.column)
    needed = width / 7
    if needed > column_widths.get(letter, 0):
        column_widths[letter] = needed
        ws.column_dimensions[letter].width = needed
    picture = SheetImage(path)
    picture.width, picture.height = width, height
    ws.add_image(picture, cell.coordinate)
    cell.value = ""


def main():
    source, output = sys.argv[1], sys.argv[2]
    height = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    stem, ext = os.path.splitext(os.path.basename(source))
    job_dir = os.path.join(output, "%s_%s" % (stem, time.strftime("%Y%m%d_%H%M%S")))
    originals = os.path.join(job_dir, "原图")
    compressed = os.path.join(job_dir, "压缩后图片")
    os.makedirs(originals, exist_ok=True)
    os.makedirs(compressed, exist_ok=True)

    wb = openpyxl.load_workbook(source)
    done = failed = 0
    for ws in wb.worksheets:
        sheet_name = ws.title.replace(" ", "_")
        column_widths = {}
        for row in ws.iter_rows(min_row=1, max_row=ws.max_row):
            if not row or ws.row_dimensions[row[0].row].hidden:
                continue
            for cell in row:
                url = link_of(cell)
                if url is None:
                    continue
                if url.count("http://") + url.count("https://") > 1 and \
                        "=http://" not in url and "=https://" not in url:
                    continue
                if not (is_image_url(url) or check_if_image(url)):
                    continue
                name = "%d_%s_%s%s" % (cell.row, get_column_letter(cell.column), sheet_name,
                                       extension_of(url))
                try:
                    path = download(url, os.path.join(originals, name))
                except (requests.RequestException, ValueError, OSError) as e:
                    cell.value = "[下载图片失败,请确定链接能在浏览器中打开]" + url
                    print("download failed: %s: %s" % (url, e), file=sys.stderr)
                    continue
                try:
                    try:
                        picture = compress(path, os.path.join(compressed, name))
                    except OSError:
                        picture = path
                    place(ws, cell, picture, height, column_widths)
                    done += 1
                except Exception as e:
                    failed += 1
                    print("picture failed: %s: %s" % (url, e), file=sys.stderr)

    wb.active = 0
    for ws in wb.worksheets:
        view = ws.sheet_view
        view.topLeftCell = "A1"
        view.selection[0].activeCell = "A1"
        view.selection[0].sqref = "A1"
    result = os.path.join(job_dir, "%s_处理完成_%s%s" % (stem, time.strftime("%Y%m%d_%H%M%S"), ext))
    wb.save(result)
    print("embedded %d, failed %d: %s" % (done, failed, result))


if __name__ == "__main__":
    main()
