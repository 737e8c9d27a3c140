#!/usr/bin/python3
"""Writes the pictures the read-ahead comparison serves, made with Pillow,
into the folder given as the only argument:

  small.png   200 x 100 RGBA, two gradients and a varying alpha
  photo.jpg   300 x 150 RGB JPEG
  second.png  120 x 80 RGB PNG
  large.jpg   2500 x 3000 RGB JPEG, larger than the job shows a picture
  noisy.png   160 x 90 RGB PNG with a text chunk whose checksum is wrong:
              it reads, but the image library warns about it
  grain1.jpg, grain2.jpg, grain3.jpg
              640 x 480 RGB JPEGs of random grain, which neither JPEG nor
              deflate can make much smaller: the full-disk cases size their
              disk by them
"""
import io
import os
import random
import struct
import sys

from PIL import Image


def gradient(width, height, turn):
    """An RGB picture whose three channels are gradients running different ways."""
    ramp = Image.linear_gradient("L").resize((width, height))
    across = Image.linear_gradient("L").rotate(90).resize((width, height))
    ring = Image.radial_gradient("L").resize((width, height))
    channels = [ramp, across, ring]
    channels = channels[turn:] + channels[:turn]
    return Image.merge("RGB", channels)


def main():
    folder = sys.argv[1]
    small = gradient(200, 100, 0).convert("RGBA")
    small.putalpha(Image.linear_gradient("L").rotate(90).resize((200, 100)))
    small.save(os.path.join(folder, "small.png"), "PNG")
    gradient(300, 150, 1).save(os.path.join(folder, "photo.jpg"), "JPEG", quality=90)
    gradient(120, 80, 2).save(os.path.join(folder, "second.png"), "PNG")
    gradient(2500, 3000, 1).save(os.path.join(folder, "large.jpg"), "JPEG", quality=92)
    png = io.BytesIO()
    gradient(160, 90, 2).save(png, "PNG")
    png = png.getvalue()
    text = b"Comment\x00made by hand"
    chunk = struct.pack(">I", len(text)) + b"tEXt" + text + struct.pack(">I", 0xDEADBEEF)
    after_header = 8 + 25  # the signature and the IHDR chunk
    with open(os.path.join(folder, "noisy.png"), "wb") as f:
        f.write(png[:after_header] + chunk + png[after_header:])
    grain = random.Random(7)
    for n in (1, 2, 3):
        pixels = bytes(grain.getrandbits(8) for _ in range(640 * 480 * 3))
        Image.frombytes("RGB", (640, 480), pixels).save(
            os.path.join(folder, "grain%d.jpg" % n), "JPEG", quality=95)


if __name__ == "__main__":
    main()
