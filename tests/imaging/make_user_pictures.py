#!/usr/bin/python3
"""Makes pictures the way users' tools write them, for the imaging and job
tests.

make_user_pictures.py table FOLDER
    Bitmaps of every version (Pillow; ImageMagick's BMP2, BMP3 and BMP), JPEG
    photos carrying each EXIF orientation, a transparent PNG. Every picture
    is light grey with a red block in the top-left corner of its stored
    pixels. FOLDER/pictures.json lists them:
      {"file": name, "made_by": text,
       "shown": [w, h], "corner": "top-left" | "top-right" | ...,
       "copy": [w, h], "format": "JPEG" | "PNG" | "BMP", "bands": n}
    "shown" and "corner" are what Pillow's ImageOps.exif_transpose gives for
    the picture: its size as viewers show it and where the red block is
    then. "copy", "format" and "bands" describe the compressed copy.

make_user_pictures.py alpha FOLDER
    Pairs of 5000 x 800 PNGs that differ only in an alpha band that is 255
    everywhere: opaque_rgb.png / opaque_rgba.png and opaque_l.png /
    opaque_la.png; and hidden_rgba.png / hidden_la.png, opaque pure red (or
    white) on the left, fully transparent on the right with another colour
    (green, or black) hidden under the transparency.
"""
import json
import os
import subprocess
import sys

from PIL import Image, ImageDraw, ImageOps

GREY = (190, 190, 190)
RED = (230, 20, 20)


def marked(size, mode="RGB"):
    """Light grey with a red block in the top-left corner."""
    img = Image.new("RGB", size, GREY)
    side = min(size) // 4
    ImageDraw.Draw(img).rectangle([0, 0, side - 1, side - 1], fill=RED)
    if mode == "RGBA":
        img.putalpha(Image.new("L", size, 160))
        ImageDraw.Draw(img).rectangle([0, 0, side - 1, side - 1], fill=RED + (255,))
    elif mode != "RGB":
        img = img.convert(mode)
    return img


def corner_of(img):
    """Where the red block is in `img`."""
    rgb = img.convert("RGB")
    w, h = rgb.size
    dx, dy = max(1, w // 30), max(1, h // 30)
    points = {"top-left": (dx, dy), "top-right": (w - 1 - dx, dy),
              "bottom-left": (dx, h - 1 - dy), "bottom-right": (w - 1 - dx, h - 1 - dy)}
    red = [name for name, p in points.items()
           if rgb.getpixel(p)[0] > 180 and rgb.getpixel(p)[1] < 90]
    if len(red) != 1:
        raise SystemExit("cannot tell the marked corner: %r" % red)
    return red[0]


def imagemagick(src, target):
    subprocess.run(["convert", src, target], check=True)


def table(folder):
    entries = []

    def add(name, made_by, copy, fmt, bands=3):
        with Image.open(os.path.join(folder, name)) as original:
            shown = ImageOps.exif_transpose(original)
            entries.append({"file": name, "made_by": made_by, "shown": list(shown.size),
                            "corner": corner_of(shown), "copy": list(copy), "format": fmt,
                            "bands": bands})

    # Bitmaps: Pillow writes the Windows 3 version; ImageMagick names the
    # OS/2 one BMP2, the Windows 3 one BMP3 and its own default (version 5)
    # BMP. The larger ones are shrunk before they are written again.
    marked((2400, 900)).save(os.path.join(folder, "pillow.bmp"), "BMP")
    add("pillow.bmp", "Pillow BMP, 24 bits", (1920, 720), "BMP")
    marked((200, 150)).convert("P", palette=Image.ADAPTIVE, colors=16).save(
        os.path.join(folder, "pillow_palette.bmp"), "BMP")
    add("pillow_palette.bmp", "Pillow BMP, 8-bit palette", (200, 150), "BMP")
    scratch = os.path.join(folder, "scratch.png")
    for name, coder, size, copy in (("im_bmp2.bmp", "BMP2", (300, 200), (300, 200)),
                                   ("im_bmp3.bmp", "BMP3", (2100, 1000), (1920, 914)),
                                   ("im_bmp.bmp", "BMP", (640, 480), (640, 480))):
        marked(size).save(scratch)
        imagemagick(scratch, "%s:%s" % (coder, os.path.join(folder, name)))
        add(name, "ImageMagick " + coder, copy, "BMP")
    os.remove(scratch)

    # Phone photos stored landscape, 2800 x 1200: shown as stored (1 to 4)
    # they are shrunk to 1920 wide; shown turned (5 to 8), 1200 x 2800, to
    # 2600 high. A few small ones are only turned.
    for orientation in range(1, 9):
        for size, copy in (((2800, 1200), (1920, 822) if orientation < 5 else (1114, 2600)),
                           ((320, 200), (320, 200) if orientation < 5 else (200, 320))):
            if size[0] < 1000 and orientation not in (3, 6, 7):
                continue
            name = "orientation_%d_%dx%d.jpg" % (orientation, size[0], size[1])
            exif = Image.Exif()
            exif[0x0112] = orientation
            marked(size).save(os.path.join(folder, name), "JPEG", quality=90, exif=exif)
            add(name, "Pillow JPEG, EXIF orientation %d" % orientation, copy, "JPEG")

    marked((2400, 600), "RGBA").save(os.path.join(folder, "rgba.png"))
    add("rgba.png", "Pillow PNG, RGBA", (1920, 480), "PNG", 4)

    with open(os.path.join(folder, "pictures.json"), "w") as out:
        json.dump(entries, out)


def alpha(folder):
    size = (5000, 800)
    # Detail everywhere, so that two different filters cannot agree by
    # chance: a block of it repeated across the width.
    block = (1000, 800)
    detail_block = Image.merge("RGB", (Image.effect_mandelbrot(block, (-2.0, -1.0, 1.0, 1.0), 60),
                                       Image.linear_gradient("L").resize(block),
                                       Image.effect_noise(block, 50)))
    detail = Image.new("RGB", size)
    for x in range(0, size[0], block[0]):
        detail.paste(detail_block, (x, 0))
    detail.save(os.path.join(folder, "opaque_rgb.png"), compress_level=1)
    detail.convert("RGBA").save(os.path.join(folder, "opaque_rgba.png"), compress_level=1)
    grey = detail.convert("L")
    grey.save(os.path.join(folder, "opaque_l.png"), compress_level=1)
    grey.convert("LA").save(os.path.join(folder, "opaque_la.png"), compress_level=1)

    half = Image.new("L", size, 0)
    ImageDraw.Draw(half).rectangle([0, 0, size[0] // 2 - 1, size[1] - 1], fill=255)
    hidden = Image.new("RGBA", size, (0, 255, 0, 0))
    hidden.paste((255, 0, 0, 255), half)
    hidden.save(os.path.join(folder, "hidden_rgba.png"))
    hidden_la = Image.new("LA", size, (0, 0))
    hidden_la.paste((255, 255), half)
    hidden_la.save(os.path.join(folder, "hidden_la.png"))


if __name__ == "__main__":
    {"table": table, "alpha": alpha}[sys.argv[1]](sys.argv[2])
