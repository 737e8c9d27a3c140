#!/usr/bin/python3
"""Product pictures for the HTTPS benchmark, made once into a folder.

  make_pictures.py FOLDER COUNT

COUNT distinct 800 x 800 JPEGs (img/0.jpg ...) of about 108 KB each, written
by Pillow the way a shop's pictures come from a camera or an editor: smooth
colour fields, shapes and fine grain, the quality chosen per picture so that
its size lands near the target.
"""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

SIDE = 800
TARGET = 108 * 1000


def picture(seed):
    rnd = random.Random(seed)
    base = Image.linear_gradient("L").resize((SIDE, SIDE))
    colour = Image.merge("RGB", [base.rotate(rnd.randrange(360)) for _ in range(3)])
    draw = ImageDraw.Draw(colour)
    for _ in range(24):
        x, y = rnd.randrange(SIDE), rnd.randrange(SIDE)
        r = rnd.randrange(20, 160)
        fill = tuple(rnd.randrange(256) for _ in range(3))
        (draw.ellipse if rnd.random() < 0.5 else draw.rectangle)((x - r, y - r, x + r, y + r), fill=fill)
    colour = colour.filter(ImageFilter.GaussianBlur(2))
    grain = Image.effect_noise((SIDE, SIDE), 24).convert("RGB")
    return Image.blend(colour, grain, 0.12)


def save_near_target(image, path):
    low, high, best = 30, 95, None
    while low <= high:
        quality = (low + high) // 2
        image.save(path + ".tmp", "JPEG", quality=quality)
        size = os.path.getsize(path + ".tmp")
        best = (abs(size - TARGET), quality) if best is None or abs(size - TARGET) < best[0] else best
        if size < TARGET:
            low = quality + 1
        else:
            high = quality - 1
    image.save(path + ".tmp", "JPEG", quality=best[1])
    os.replace(path + ".tmp", path)


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(os.path.join(folder, "img"), exist_ok=True)
    for i in range(count):
        path = os.path.join(folder, "img", "%d.jpg" % i)
        if not os.path.exists(path):
            save_near_target(picture(i), path)


if __name__ == "__main__":
    sys.exit(main())
