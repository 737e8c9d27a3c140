#!/usr/bin/python3
"""Draws the window's picture files into icons/.

favicon.ico      the window icon: a picture frame on a green tile
tutorial_btn.png the tutorial button icon: an open book on a blue disc
weixin.jpg       the support panel's QR code of WEIXIN from core/settings.h

Run with Debian's python3 (python3-pil, python3-qrcode):
    /usr/bin/python3 scripts/make_icons.py
"""
import pathlib
import re

import qrcode
from PIL import Image, ImageDraw

ROOT = pathlib.Path(__file__).resolve().parent.parent
ICONS = ROOT / "icons"
SCALE = 4  # draw large, then shrink for smooth edges


def weixin_id():
    text = (ROOT / "app" / "settings.h").read_text(encoding="utf-8")
    match = re.search(r'WEIXIN\s*=\s*"([^"]*)"', text)
    if not match:
        raise SystemExit("WEIXIN not found in core/settings.h")
    return match.group(1)


def favicon(size=256):
    s = size * SCALE
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([0, 0, s - 1, s - 1], radius=s // 5, fill=(76, 175, 80, 255))
    m = s // 5
    d.rounded_rectangle([m, m + s // 20, s - m, s - m], radius=s // 25, outline="white",
                        width=s // 22)
    # mountains and sun inside the frame
    base = s - m - s // 14
    d.polygon([(m + s // 12, base), (m + s // 4, base - s // 4), (s // 2, base)], fill="white")
    d.polygon([(s // 2 - s // 16, base), (s - m - s // 5, base - s // 3),
               (s - m - s // 12, base)], fill="white")
    r = s // 14
    cx, cy = s - m - s // 6, m + s // 5
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(255, 235, 59, 255))
    return img.resize((size, size), Image.LANCZOS)


def tutorial_icon(size=64):
    s = size * SCALE
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse([0, 0, s - 1, s - 1], fill=(52, 152, 219, 255))
    cx = s // 2
    top, bottom = int(s * 0.30), int(s * 0.72)
    left, right = int(s * 0.20), int(s * 0.80)
    # two pages meeting at the spine
    d.polygon([(left, top), (cx, top + s // 16), (cx, bottom), (left, bottom - s // 16)],
              fill="white")
    d.polygon([(right, top), (cx, top + s // 16), (cx, bottom), (right, bottom - s // 16)],
              fill=(236, 240, 241, 255))
    for i in range(3):
        y = top + s // 8 + i * s // 12
        d.line([(left + s // 20, y), (cx - s // 20, y + s // 40)], fill=(52, 152, 219, 255),
               width=s // 60)
    return img.resize((size, size), Image.LANCZOS)


def qr_picture(text, size=240):
    qr = qrcode.QRCode(error_correction=qrcode.constants.ERROR_CORRECT_M, border=2, box_size=10)
    qr.add_data(text)
    qr.make(fit=True)
    img = qr.make_image(fill_color="black", back_color="white").convert("RGB")
    return img.resize((size, size), Image.NEAREST)


def main():
    ICONS.mkdir(exist_ok=True)
    favicon().save(ICONS / "favicon.ico",
                   sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128),
                          (256, 256)])
    tutorial_icon().save(ICONS / "tutorial_btn.png", optimize=True)
    qr_picture(weixin_id()).save(ICONS / "weixin.jpg", quality=92)


if __name__ == "__main__":
    main()
