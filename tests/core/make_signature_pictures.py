#!/usr/bin/python3
"""Writes small pictures the way users' tools make them, for the picture
signature test.

make_signature_pictures.py FOLDER
    Pillow: photo.jpg, plain.png, still.gif (GIF87a), clear.gif (GIF89a, with
    a transparent colour), lossy.webp, lossless.webp, pillow.bmp (DIB header
    of 40 bytes). ImageMagick: bmp2.bmp (12), bmp3.bmp (40), bmp5.bmp (124),
    magick.webp and magick.avif. The first line of FOLDER/made.txt names what
    ImageMagick could not write, if anything.
"""
import os
import subprocess
import sys

from PIL import Image


def main():
    folder = sys.argv[1]
    img = Image.new("RGB", (24, 16), (200, 40, 40))
    img.save(os.path.join(folder, "photo.jpg"), "JPEG", quality=90)
    img.save(os.path.join(folder, "plain.png"), "PNG")
    img.convert("P").save(os.path.join(folder, "still.gif"), "GIF")
    img.convert("P").save(os.path.join(folder, "clear.gif"), "GIF", transparency=0)
    img.save(os.path.join(folder, "lossy.webp"), "WEBP", quality=80)
    img.save(os.path.join(folder, "lossless.webp"), "WEBP", lossless=True)
    img.save(os.path.join(folder, "pillow.bmp"), "BMP")

    missing = []
    for target in ["BMP2:bmp2.bmp", "BMP3:bmp3.bmp", "BMP:bmp5.bmp", "magick.webp",
                   "magick.avif"]:
        prefix, _, name = target.rpartition(":")
        out = (prefix + ":" if prefix else "") + os.path.join(folder, name)
        done = subprocess.run(["convert", "-size", "24x16", "xc:#3070c0", out],
                              capture_output=True)
        if done.returncode != 0 or not os.path.exists(os.path.join(folder, name)):
            missing.append(name)
    with open(os.path.join(folder, "made.txt"), "w") as f:
        f.write(" ".join(missing) + "\n")


if __name__ == "__main__":
    main()
