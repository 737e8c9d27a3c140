#!/usr/bin/python3
"""Demo material for scripts/screenshot.sh.

  screenshot_demo.py pictures FOLDER
      writes a few product-like pictures (JPEG, PNG, WebP) and a small HTML
      page into FOLDER, to be served over HTTP;
  screenshot_demo.py workbook PATH BASE_URL
      writes a workbook of two sheets whose cells link to those pictures
      under BASE_URL.
"""
import sys

import openpyxl
from PIL import Image, ImageDraw

PICTURES = [
    # name, size, background, shape colour
    ("mug.jpg", (800, 600), (236, 240, 244), (52, 152, 219)),
    ("shirt.png", (600, 800), (250, 245, 235), (231, 76, 60)),
    ("lamp.webp", (700, 700), (245, 245, 250), (241, 196, 15)),
    ("poster.jpg", (2400, 1600), (30, 40, 60), (46, 204, 113)),
    ("bag.png", (640, 480), (240, 248, 240), (155, 89, 182)),
    ("cable.jpg", (900, 500), (250, 250, 250), (90, 90, 90)),
]


def make_pictures(folder):
    for name, size, background, colour in PICTURES:
        w, h = size
        img = Image.new("RGB", size, background)
        d = ImageDraw.Draw(img)
        d.rounded_rectangle([w * 0.2, h * 0.2, w * 0.8, h * 0.8], radius=min(w, h) // 10,
                            fill=colour)
        d.ellipse([w * 0.38, h * 0.38, w * 0.62, h * 0.62], fill=background)
        img.save(f"{folder}/{name}")
    with open(f"{folder}/about.html", "w", encoding="utf-8") as f:
        f.write("<html><body>not a picture</body></html>")
    # A picture cut off in transfer: downloaded, but it cannot be compressed.
    with open(f"{folder}/mug.jpg", "rb") as whole, open(f"{folder}/broken.jpg", "wb") as cut:
        cut.write(whole.read()[:600])


def make_workbook(path, base):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "商品清单"
    ws.append(["编号", "名称", "图片"])
    for code, title, picture in [("A001", "马克杯", "mug.jpg"), ("A002", "T恤", "shirt.png"),
                                 ("A003", "台灯", "lamp.webp"), ("A004", "海报", "poster.jpg")]:
        ws.append([code, title, f"{base}/{picture}"])
    parts = wb.create_sheet("配件")
    parts.append(["编号", "名称", "图片"])
    parts.append(["B001", "收纳袋", f"{base}/bag.png"])
    parts.append(["B002", "数据线", f"{base}/cable.jpg"])
    parts.append(["B003", "说明页", f"{base}/about.html"])
    # What a real list holds besides: a link that is gone (404), a picture
    # cut off in transfer, and a link behind the words "查看图片".
    parts.append(["B004", "旧款", f"{base}/discontinued.jpg"])
    parts.append(["B005", "挂钩", f"{base}/broken.jpg"])
    parts.append(["B006", "贴纸", "查看图片"])
    parts["C7"].hyperlink = f"{base}/bag.png"
    wb.save(path)


if __name__ == "__main__":
    if sys.argv[1] == "pictures":
        make_pictures(sys.argv[2])
    else:
        make_workbook(sys.argv[2], sys.argv[3])
