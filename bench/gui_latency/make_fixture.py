#!/usr/bin/python3
"""Fixtures of the window latency benchmark.

  make_fixture.py pictures FOLDER PHOTOS SMALL
      Fills FOLDER (the picture server's folder) with the pictures of one
      job: the first 230 photos in PHOTOS (the job benchmark's photo-like
      JPEGs, 1600 x 1200 to 4000 x 3000, 0.5 to 2.9 MB), linked as a_NNN.jpg;
      30 smaller JPEG photos (640 x 480 to 1280 x 960) and 30 PNG product
      shots (600 to 1200 pixels square, a third cut out on transparency), made once
      into SMALL with Pillow, linked as b_NN.jpg and c_NN.png.

  make_fixture.py workbook OUT.xlsx BASE_URL FOLDER [--missing N]
      One sheet "商品" of product rows, one picture address a row for every
      picture in FOLDER (/img/<n>.<ext>, n its place among the folder's
      pictures sorted by name, as bench/job/photo_server.py numbers them)
      and N addresses the server answers with 404, in a fixed shuffled
      order, with a few rows without a picture between them.
"""
import argparse
import os
import random
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "job"))
from make_fixture import make_photo  # noqa: E402  (bench/job/make_fixture.py)

LARGE = 230
SMALL_JPEG = 30
PNG = 30


def product_png(path, seed):
    """A product shot as shops export it: a photo-like picture, a third of
    them cut out on a transparent background."""
    side = 600 + (seed % 4) * 200
    make_photo(path + ".jpg", (side, side), seed)
    image = Image.open(path + ".jpg").convert("RGB")
    os.remove(path + ".jpg")
    if seed % 3 == 0:
        mask = Image.new("L", image.size, 0)
        ImageDraw.Draw(mask).ellipse((side // 10, side // 10, side * 9 // 10, side * 9 // 10), fill=255)
        image.putalpha(mask)
    image.save(path + ".tmp", "PNG")
    os.replace(path + ".tmp", path)


def pictures(args):
    os.makedirs(args.small, exist_ok=True)
    os.makedirs(args.folder, exist_ok=True)
    photos = sorted(n for n in os.listdir(args.photos) if n.endswith(".jpg"))
    if len(photos) < LARGE:
        sys.exit("%s holds %d photos, %d needed" % (args.photos, len(photos), LARGE))
    links = []
    for i, name in enumerate(photos[:LARGE]):
        links.append(("a_%03d.jpg" % i, os.path.join(args.photos, name)))
    for i in range(SMALL_JPEG):
        path = os.path.join(args.small, "small_%02d.jpg" % i)
        if not os.path.exists(path):
            width = 640 + (i * 640 // (SMALL_JPEG - 1)) // 8 * 8
            make_photo(path, (width, width * 3 // 4), 5000 + i)
        links.append(("b_%02d.jpg" % i, path))
    for i in range(PNG):
        path = os.path.join(args.small, "product_%02d.png" % i)
        if not os.path.exists(path):
            product_png(path, 7000 + i)
        links.append(("c_%02d.png" % i, path))
    for name, target in links:
        link = os.path.join(args.folder, name)
        if not os.path.lexists(link):
            os.symlink(os.path.abspath(target), link)


def workbook(args):
    import openpyxl

    names = sorted(n for n in os.listdir(args.folder) if n.endswith((".jpg", ".png")))
    base = args.base_url.rstrip("/")
    addresses = ["%s/img/%d%s" % (base, n, os.path.splitext(name)[1]) for n, name in enumerate(names)]
    addresses += ["%s/gone/%d.jpg" % (base, n) for n in range(args.missing)]
    random.Random(3).shuffle(addresses)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "商品"
    ws.append(["编号", "名称", "单价", "图片"])
    number = 0
    for i, address in enumerate(addresses):
        number += 1
        ws.append([number, "商品 %d" % number, round(1 + (i * 37 % 500) / 3, 2), address])
        if i % 25 == 24:
            number += 1
            ws.append([number, "商品 %d" % number, 9.9, None])
    ws.column_dimensions["D"].width = 40
    wb.save(args.out)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("pictures")
    p.add_argument("folder")
    p.add_argument("photos")
    p.add_argument("small")
    p.set_defaults(func=pictures)
    w = sub.add_parser("workbook")
    w.add_argument("out")
    w.add_argument("base_url")
    w.add_argument("folder")
    w.add_argument("--missing", type=int, default=10)
    w.set_defaults(func=workbook)
    args = parser.parse_args()
    args.func(args)


if __name__ == "__main__":
    sys.exit(main())
