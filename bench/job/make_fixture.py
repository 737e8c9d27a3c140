#!/usr/bin/python3
"""Fixtures of the workbook job benchmark.

  make_fixture.py photos CACHE_DIR [--count N] [--bases B]
      N distinct photo-like JPEGs from 1600 x 1200 up to 4000 x 3000 (every
      fourth one upright), made once into CACHE_DIR/pictures-N: B base photos
      (smooth gradients, soft shapes and mild grain, so that they compress like
      camera pictures) in CACHE_DIR/photos-B, and from them N pictures that
      each carry a few marks of their own, so that no two pictures are equal.
      Existing files are kept.

  make_fixture.py workbook OUT.xlsx BASE_URL [--rows N] [--pictures N]
      A workbook of N rows with a few columns of ordinary data and picture
      addresses on BASE_URL spread evenly over the rows: most as text (some
      with blanks around them), some without a file extension (the server is
      asked for the type), some as the hyperlink of a number. A few rows
      without pictures are hidden.
"""
import argparse
import datetime
import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter


def photo_size(index, count):
    t = index / max(count - 1, 1)
    w = int(round((1600 + t * 2400) / 8)) * 8
    h = w * 3 // 4
    return (h, w) if index % 4 == 3 else (w, h)


def make_photo(path, size, seed):
    rnd = random.Random(seed)
    w, h = size
    # Colour field: three gradients at different angles, one per channel.
    bands = []
    for angle in (rnd.uniform(0, 360), rnd.uniform(0, 360)):
        g = Image.linear_gradient("L").rotate(angle, resample=Image.BICUBIC, expand=False)
        bands.append(g.crop((32, 32, 224, 224)).resize(size, Image.BICUBIC))
    bands.append(Image.radial_gradient("L").resize(size, Image.BICUBIC))
    base = Image.merge("RGB", bands)
    # Soft shapes: the objects of the scene.
    draw = ImageDraw.Draw(base)
    for _ in range(40):
        x, y = rnd.randrange(w), rnd.randrange(h)
        r = rnd.randrange(w // 40, w // 6)
        colour = tuple(rnd.randrange(256) for _ in range(3))
        if rnd.random() < 0.5:
            draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)
        else:
            draw.rectangle((x - r, y - r // 2, x + r, y + r // 2), fill=colour)
    small = base.resize((w // 4, h // 4), Image.BILINEAR).filter(ImageFilter.GaussianBlur(3))
    base = small.resize(size, Image.BICUBIC)
    # Grain: a little zero-mean noise per channel.
    noise = Image.merge("RGB", [Image.effect_noise(size, 7) for _ in range(3)])
    photo = ImageChops.add(base, noise, scale=1.0, offset=-128)
    tmp = path + ".tmp"
    photo.save(tmp, "JPEG", quality=90)
    os.replace(tmp, path)


def mark(photo, seed):
    rnd = random.Random(seed)
    w, h = photo.size
    draw = ImageDraw.Draw(photo)
    for _ in range(6):
        x, y = rnd.randrange(w), rnd.randrange(h)
        r = rnd.randrange(w // 80, w // 30)
        draw.ellipse((x - r, y - r, x + r, y + r), fill=tuple(rnd.randrange(256) for _ in range(3)))


def photos(args):
    bases = os.path.join(args.folder, "photos-%d" % args.bases)
    pictures = os.path.join(args.folder, "pictures-%d" % args.count)
    os.makedirs(bases, exist_ok=True)
    os.makedirs(pictures, exist_ok=True)
    for b in range(args.bases):
        base = os.path.join(bases, "photo_%03d.jpg" % b)
        if not os.path.exists(base):
            make_photo(base, photo_size(b, args.bases), b)
        photo = None
        for i in range(b, args.count, args.bases):
            path = os.path.join(pictures, "pic_%04d.jpg" % i)
            if os.path.exists(path):
                continue
            if photo is None:
                photo = Image.open(base)
                photo.load()
            picture = photo.copy()
            mark(picture, 1000 + i)
            picture.save(path + ".tmp", "JPEG", quality=90)
            os.replace(path + ".tmp", path)


def order_workbook(rows, pictures, base, seed=7, extension=lambda i: ".jpg"):
    """An order list of `rows` rows whose picture column holds `pictures`
    links below `base`, spread evenly: plain addresses, addresses with
    blanks around them, hyperlinks behind numbers and paths without an
    extension (`extension(i)` gives link i's); every 97th other row hidden."""
    import openpyxl

    rnd = random.Random(seed)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "订单"
    ws.append(["编号", "名称", "说明", "单价", "日期", "图片"])
    step = rows / max(pictures, 1)
    picture_rows = {2 + int(i * step): i for i in range(pictures)}
    day = datetime.datetime(2026, 1, 1)
    base = base.rstrip("/")
    for r in range(2, rows + 2):
        ws.append([
            r - 1,
            "商品 %d" % (r - 1),
            "规格 %d × %d, 批次 %s" % (rnd.randrange(10, 99), rnd.randrange(10, 99), rnd.randrange(10**6)),
            round(rnd.uniform(1, 500), 2),
            day + datetime.timedelta(days=r % 365),
            None,
        ])
        cell = ws.cell(row=r, column=6)
        if r in picture_rows:
            i = picture_rows[r]
            ext = extension(i)
            kind = i % 8
            if kind == 5:
                cell.value = "%s/photo/%d" % (base, i)
            elif kind == 6:
                cell.value = 1000 + i
                cell.hyperlink = "%s/img/%d%s" % (base, i, ext)
            elif kind == 7:
                cell.value = "  %s/img/%d%s \u3000" % (base, i, ext)
            else:
                cell.value = "%s/img/%d%s" % (base, i, ext)
        elif r % 97 == 0:
            ws.row_dimensions[r].hidden = True
    ws.column_dimensions["C"].width = 30
    return wb


def workbook(args):
    order_workbook(args.rows, args.pictures, args.base_url).save(args.out)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("photos")
    p.add_argument("folder")
    p.add_argument("--count", type=int, default=500)
    p.add_argument("--bases", type=int, default=40)
    p.set_defaults(func=photos)
    w = sub.add_parser("workbook")
    w.add_argument("out")
    w.add_argument("base_url")
    w.add_argument("--rows", type=int, default=10000)
    w.add_argument("--pictures", type=int, default=500)
    w.set_defaults(func=workbook)
    args = parser.parse_args()
    args.func(args)


if __name__ == "__main__":
    sys.exit(main())
