#!/usr/bin/python3
"""Runs one whole job with the cross-built vantorix-cli.exe under Wine.

Usage: job_check.py BUILD-DIR

Pictures made by Pillow (JPEG, PNG with alpha, WebP) and ImageMagick
(AVIF), served by a plain HTTP server on 127.0.0.1 at a port the system
picks, linked from a workbook made by openpyxl, with one link that answers
404. The workbook and the output folder are named in Chinese. The result is
read back with openpyxl: every picture but the missing one is placed in its
row, and the report names each cell's outcome. Exits 1 on any difference.
"""
import csv
import functools
import http.server
import os
import pathlib
import subprocess
import sys
import tempfile
import threading

import openpyxl
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE_RUN = ROOT / "scripts" / "windows" / "wine-run.sh"


def make_pictures(folder):
    radial = Image.radial_gradient("L").resize((1600, 1200))
    linear = Image.linear_gradient("L").resize((1600, 1200))
    photo = Image.merge("RGB", (radial, linear, linear.transpose(Image.FLIP_LEFT_RIGHT)))
    photo.save(folder / "photo.jpg", quality=92)
    logo = photo.convert("RGBA")
    logo.putalpha(Image.linear_gradient("L").resize(logo.size))
    logo.save(folder / "logo.png")
    photo.resize((400, 300)).save(folder / "small.webp")
    subprocess.run(["convert", str(folder / "photo.jpg"), "-resize", "800x600",
                    str(folder / "photo.avif")], check=True)


def make_workbook(path, base):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "商品"
    ws.append(["名称", "图片"])
    for name, picture in [("照片", "photo.jpg"), ("标志", "logo.png"), ("小图", "small.webp"),
                          ("缺失", "missing.jpg"), ("AVIF", "photo.avif")]:
        ws.append([name, f"{base}/{picture}"])
    wb.save(path)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    exe = build / "cli" / "vantorix-cli.exe"
    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        served = temp / "served"
        served.mkdir()
        make_pictures(served)
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(served)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            base = f"http://127.0.0.1:{server.server_address[1]}"
            workbook = temp / "商品 清单.xlsx"
            make_workbook(workbook, base)
            out = temp / "导出 文件夹"
            out.mkdir()
            command = [str(WINE_RUN), str(exe), workbook.name, out.name, "--report", "报告.csv"]
            run = subprocess.run(command, cwd=temp, capture_output=True, timeout=300)
        finally:
            server.shutdown()
        failures = []
        if run.returncode != 0:
            failures.append(f"exit code {run.returncode}: {run.stderr.decode(errors='replace')}")
        results = list(out.glob("*/商品 清单_处理完成_*.xlsx"))
        if len(results) != 1:
            failures.append(f"expected one result workbook, found {results}")
        else:
            ws = openpyxl.load_workbook(results[0])["商品"]
            rows = sorted(image.anchor._from.row + 1 for image in ws._images)
            if rows != [2, 3, 4, 6]:
                failures.append(f"pictures placed in rows {rows}, expected [2, 3, 4, 6]")
        report = temp / "报告.csv"
        if report.exists():
            with open(report, encoding="utf-8-sig", newline="") as f:
                outcomes = {row[1]: row[3] for row in csv.reader(f) if row and row[0] == "商品"}
            expected = {"B2": "已嵌入", "B3": "已嵌入", "B4": "已嵌入", "B5": "下载失败",
                        "B6": "已嵌入"}
            if outcomes != expected:
                failures.append(f"report outcomes {outcomes}, expected {expected}")
        else:
            failures.append("no report written")
        for failure in failures:
            print("job_check: " + failure)
        print(f"job_check: {0 if failures else 1} passed, {1 if failures else 0} failed")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
