#!/usr/bin/env bash
# Remakes the HEIC fixtures of tests/imaging/heic_test.cpp in this folder,
# the way users' files are made: pictures from Pillow and ImageMagick,
# written as HEIC by Debian's heif-enc and decoded by its heif-convert
# (libheif-examples, python3-pil, imagemagick, libimage-exiftool-perl).
#
#   phone.heic  96x64, 8 bits, EXIF with a phone's maker and model and the
#               orientation "turn 90 degrees clockwise" (no HEIF rotation)
#   alpha.heic  64x48 with a see-through right half
#   deep.heic   96x64, 10 bits a sample (from a 16-bit PNG)
#   big.heic    2400x1600, the same EXIF as phone.heic: shrunk by the program
#   *.png       the pixels heif-convert decodes from each small file
#
# big_copy.jpg is the copy the Linux build makes of big.heic downloaded as
# "x.jpg" (compress_image); it changes only when the program's JPEG copies do.
# big_copy.heic, phone_copy.heic, alpha_copy.heic and deep_copy.heic are the
# copies the Linux build makes of each HEIC under its own name (libvips'
# heifsave with Debian's libheif and x265; deep_copy.heic is 12-bit HEVC);
# they change only when Debian's encoder or the program's HEIF copies do.
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import math
import sys
from PIL import Image, ImageDraw

work = sys.argv[1]


def photo(w, h):
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (int(127 + 120 * math.sin(x / 17.0)), int(255 * y / (h - 1)),
                        int(255 * x / (w - 1)))
    d = ImageDraw.Draw(im)
    d.ellipse((w // 5, h // 5, w // 2, h // 2 + h // 5), fill=(240, 200, 30))
    d.rectangle((w * 3 // 5, h // 4, w * 4 // 5, h * 3 // 4), fill=(20, 60, 200))
    return im


exif = Image.Exif()
exif[0x0112] = 6  # orientation: turn 90 degrees clockwise to show
exif[0x010F] = "Vantorix Test Phone"
exif[0x0110] = "Model 1"
photo(96, 64).save(f"{work}/phone.jpg", quality=95, exif=exif)
photo(2400, 1600).save(f"{work}/big.jpg", quality=92, exif=exif)
rgba = photo(64, 48).convert("RGBA")
alpha = Image.new("L", (64, 48), 255)
ImageDraw.Draw(alpha).rectangle((32, 0, 63, 47), fill=0)
rgba.putalpha(alpha)
rgba.save(f"{work}/alpha.png")
PY
convert "$work/phone.jpg" -depth 16 "PNG48:$work/phone16.png"

heif-enc -q 60 "$work/phone.jpg" -o phone.heic
heif-enc -q 60 "$work/alpha.png" -o alpha.heic
heif-enc -q 60 "$work/phone16.png" -o deep.heic
heif-enc -q 50 "$work/big.jpg" -o big.heic
for name in phone alpha deep; do heif-convert "$name.heic" "$name.png" >/dev/null; done
exiftool -q -Orientation -Make phone.heic big.heic
