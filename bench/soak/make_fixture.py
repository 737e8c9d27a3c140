#!/usr/bin/python3
"""Fixtures of the soak benchmark.

  make_fixture.py photos FOLDER [--bases B]
      (FOLDER/photos-B)
      B base photos of mixed sizes, from 300 x 200 up to 2400 x 1800 (widths
      spread geometrically, so most are small and a few are wider than 1920,
      every fifth one upright), made once into FOLDER: three in four are
      JPEGs, the others PNGs (every other PNG with an alpha channel) among the
      smaller sizes. Existing files are kept.

  make_fixture.py workbook TEMPLATE.xlsx --rows N --pictures P --photos FOLDER
      A workbook of N rows with a few columns of ordinary data and P distinct
      picture addresses spread evenly over the rows, made once: most as text
      (some with blanks around them), some without a file extension (the
      server is asked for the type), some as the hyperlink of a number. A few
      rows without pictures are hidden. Picture n is base photo n modulo B,
      the address's extension that of the photo. The addresses are written on
      the placeholder host PLACEHOLDER, which `address` replaces.

  make_fixture.py address TEMPLATE.xlsx OUT.xlsx BASE_URL
      A copy of TEMPLATE.xlsx whose addresses point at BASE_URL.
"""
import argparse
import os
import sys
import zipfile

from PIL import Image



def _job_fixture():
    """The job benchmark's fixture module, for its photo maker."""
    import importlib.util

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "job", "make_fixture.py")
    found = importlib.util.spec_from_file_location("job_fixture", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


PLACEHOLDER = "http://vantorix-soak.invalid"


def photo_plan(bases):
    """(file name, width, height) of each base photo."""
    plan = []
    for b in range(bases):
        t = b / max(bases - 1, 1)
        w = int(round(300 * 8 ** t / 4)) * 4
        h = w * 2 // 3 if b % 2 == 0 else w * 3 // 4
        if b % 5 == 4:
            w, h = h, w
        png = b % 4 == 1 and max(w, h) <= 1400
        plan.append(("base_%03d.%s" % (b, "png" if png else "jpg"), w, h))
    return plan


def photos(args):
    folder = os.path.join(args.folder, "photos-%d" % args.bases)
    os.makedirs(folder, exist_ok=True)
    maker = None
    for b, (name, w, h) in enumerate(photo_plan(args.bases)):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            continue
        maker = maker or _job_fixture()
        jpeg = path + ".base"
        maker.make_photo(jpeg, (w, h), 5000 + b)
        if name.endswith(".png"):
            picture = Image.open(jpeg)
            if b % 8 == 1:
                # An alpha channel: a soft vignette.
                mask = Image.radial_gradient("L").resize((w, h)).point(lambda v: 255 - v // 2)
                picture = picture.convert("RGBA")
                picture.putalpha(mask)
            picture.save(path + ".tmp", "PNG")
            os.remove(jpeg)
            os.replace(path + ".tmp", path)
        else:
            os.replace(jpeg, path)


def pictures(args):
    plan = photo_plan(args.bases)
    bases = os.path.join(args.folder, "photos-%d" % args.bases)
    folder = os.path.join(args.folder, "pictures-%d" % args.bases)
    os.makedirs(folder, exist_ok=True)
    mark = None
    for b, (name, _, _) in enumerate(plan):
        ext = os.path.splitext(name)[1]
        photo = None
        for i in range(b, args.count, args.bases):
            path = os.path.join(folder, "pic_%05d%s" % (i, ext))
            if os.path.exists(path):
                continue
            if photo is None:
                mark = mark or _job_fixture().mark
                photo = Image.open(os.path.join(bases, name))
                photo.load()
            picture = photo.copy()
            mark(picture, 7000 + i)
            if ext == ".png":
                picture.save(path + ".tmp", "PNG", compress_level=1)
            else:
                picture.save(path + ".tmp", "JPEG", quality=90)
            os.replace(path + ".tmp", path)


def workbook(args):
    names = [name for name, _, _ in photo_plan(args.bases)]
    wb = _job_fixture().order_workbook(
        args.rows, args.pictures, PLACEHOLDER, seed=11,
        extension=lambda i: os.path.splitext(names[i % len(names)])[1])
    tmp = args.out + ".tmp"
    wb.save(tmp)
    os.replace(tmp, args.out)


def address(args):
    base = args.base_url.rstrip("/").encode()
    with zipfile.ZipFile(args.template) as src, \
            zipfile.ZipFile(args.out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info)
            if info.filename.endswith((".xml", ".rels")):
                data = data.replace(PLACEHOLDER.encode(), base)
            dst.writestr(info, data)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("photos")
    p.add_argument("folder")
    p.add_argument("--bases", type=int, default=32)
    p.set_defaults(func=photos)
    q = sub.add_parser("pictures")
    q.add_argument("folder")
    q.add_argument("--count", type=int, required=True)
    q.add_argument("--bases", type=int, default=32)
    q.set_defaults(func=pictures)
    w = sub.add_parser("workbook")
    w.add_argument("out")
    w.add_argument("--rows", type=int, required=True)
    w.add_argument("--pictures", type=int, required=True)
    w.add_argument("--bases", type=int, default=32)
    w.set_defaults(func=workbook)
    a = sub.add_parser("address")
    a.add_argument("template")
    a.add_argument("out")
    a.add_argument("base_url")
    a.set_defaults(func=address)
    args = parser.parse_args()
    args.func(args)


if __name__ == "__main__":
    sys.exit(main())
