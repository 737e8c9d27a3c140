#!/usr/bin/python3
"""Runs whole jobs with the cross-built vantorix-cli.exe under Wine.

Usage: job_check.py BUILD-DIR

Pictures made by Pillow (JPEG, PNG with alpha, WebP) and ImageMagick
(AVIF, BMP, HEIC), served by a plain HTTP server on 127.0.0.1 at a port the
system picks, linked from a workbook made by openpyxl, with one link that
answers 404. The workbook and the output folder are named in Chinese, and
Wine runs in a Chinese locale (LANG=zh_CN.UTF-8: code page 936). The result
is read back with openpyxl: every picture but the missing one is placed in
its row (the HEIC one, not shrunk, as the PNG of its HEIF copy, as on
Linux), and the report names each cell's outcome.

The second job takes its proxy from the registry: ProxyEnable and
ProxyServer of the Wine prefix's Internet Settings (wine reg add) name a
proxy on 127.0.0.1, and the links name a host that does not exist, so only
the proxy can answer them. The settings are taken away again afterwards.

The third job is stopped with Ctrl-C (SIGINT to the Wine process, which
Wine hands to the program's console handler) while a download hangs: the
download is called off, the program saves the part done and ends with 0.
Exits 1 on any difference.
"""
import csv
import functools
import http.server
import io
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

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
    subprocess.run(["convert", str(folder / "photo.jpg"), "-resize", "640x480",
                    "BMP3:" + str(folder / "scan.bmp")], check=True)
    subprocess.run(["convert", str(folder / "photo.jpg"), "-resize", "1200x900",
                    str(folder / "phone.heic")], check=True)


def make_workbook(path, base):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "商品"
    ws.append(["名称", "图片"])
    for name, picture in [("照片", "photo.jpg"), ("标志", "logo.png"), ("小图", "small.webp"),
                          ("缺失", "missing.jpg"), ("AVIF", "photo.avif"),
                          ("扫描", "scan.bmp"), ("手机", "phone.heic")]:
        ws.append([name, f"{base}/{picture}"])
    wb.save(path)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class ProxyHandler(http.server.SimpleHTTPRequestHandler):
    """A forward proxy for plain HTTP that answers every host from the
    served folder and keeps the request lines it saw."""

    seen = []

    def translate_path(self, path):
        return super().translate_path(urllib.parse.urlsplit(path).path)

    def send_head(self):
        ProxyHandler.seen.append(f"{self.command} {self.path}")
        return super().send_head()

    def log_message(self, *args):
        pass


class HangingHandler(QuietHandler):
    """Serves the folder, but sends only the first bytes of hang.jpg and
    then nothing more for a minute."""

    asked = threading.Event()

    def do_GET(self):
        if not self.path.endswith("/hang.jpg"):
            return super().do_GET()
        HangingHandler.asked.set()
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.send_header("Content-Length", "500000")
        self.end_headers()
        self.wfile.write(b"\xff\xd8\xff")
        self.wfile.flush()
        time.sleep(60)


INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"


def wine_reg(*args):
    subprocess.run([str(WINE_RUN), "reg", *args, "/f"], check=True, capture_output=True,
                   timeout=120)


def wine_environment():
    """Wine in a Chinese locale, with no proxy named by the environment."""
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env["LANG"] = "zh_CN.UTF-8"
    env.pop("LC_ALL", None)
    return env


def run_job(exe, temp, tag, base):
    """One job: the workbook, output folder and report named in Chinese."""
    workbook = temp / f"商品 清单{tag}.xlsx"
    make_workbook(workbook, base)
    out = temp / f"导出 文件夹{tag}"
    out.mkdir()
    report = temp / f"报告{tag}.csv"
    command = [str(WINE_RUN), str(exe), workbook.name, out.name, "--report", report.name]
    run = subprocess.run(command, cwd=temp, capture_output=True, timeout=300,
                         env=wine_environment())
    failures = []
    if run.returncode != 0:
        failures.append(f"exit code {run.returncode}: {run.stderr.decode(errors='replace')}")
    results = list(out.glob(f"*/商品 清单{tag}_处理完成_*.xlsx"))
    if len(results) != 1:
        failures.append(f"expected one result workbook, found {results}")
    else:
        ws = openpyxl.load_workbook(results[0])["商品"]
        rows = sorted(image.anchor._from.row + 1 for image in ws._images)
        if rows != [2, 3, 4, 6, 7, 8]:
            failures.append(f"pictures placed in rows {rows}, expected [2, 3, 4, 6, 7, 8]")
        for image in ws._images:
            if image.anchor._from.row + 1 == 8:
                heic = Image.open(io.BytesIO(image._data()))
                if (heic.format, heic.size) != ("PNG", (1200, 900)):
                    failures.append(f"the HEIC picture is {heic.format} {heic.size}, "
                                    "expected PNG (1200, 900)")
    if report.exists():
        with open(report, encoding="utf-8-sig", newline="") as f:
            outcomes = {row[1]: row[3] for row in csv.reader(f) if row and row[0] == "商品"}
        expected = {"B2": "已嵌入", "B3": "已嵌入", "B4": "已嵌入", "B5": "下载失败",
                    "B6": "已嵌入", "B7": "已嵌入", "B8": "已嵌入"}
        if outcomes != expected:
            failures.append(f"report outcomes {outcomes}, expected {expected}")
    else:
        failures.append("no report written")
    return failures


def run_stopped_job(exe, temp, base):
    """A job stopped by Ctrl-C while its second download hangs."""
    workbook = temp / "停止.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "商品"
    ws.append(["名称", "图片"])
    ws.append(["照片", f"{base}/photo.jpg"])
    ws.append(["卡住", f"{base}/hang.jpg"])
    ws.append(["标志", f"{base}/logo.png"])
    wb.save(workbook)
    out = temp / "停止 导出"
    out.mkdir()
    job = subprocess.Popen([str(WINE_RUN), str(exe), workbook.name, out.name], cwd=temp,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           env=wine_environment())
    failures = []
    try:
        if not HangingHandler.asked.wait(120):
            return ["the hanging download never started"]
        time.sleep(1)
        asked = time.monotonic()
        job.send_signal(signal.SIGINT)
        output, _ = job.communicate(timeout=60)
        took = time.monotonic() - asked
    except subprocess.TimeoutExpired:
        job.kill()
        job.communicate()
        return ["the job did not end within 60 s of Ctrl-C"]
    text = output.decode(errors="replace")
    if job.returncode != 0:
        failures.append(f"exit code {job.returncode} after Ctrl-C")
    if "已取消进行中的下载" not in text or "任务已停止" not in text:
        failures.append("the output does not tell of the stop:\n" + text)
    results = list(out.glob("*/停止_部分结果_*.xlsx"))
    if len(results) != 1:
        failures.append(f"expected one partial result, found {results}")
    else:
        ws = openpyxl.load_workbook(results[0])["商品"]
        rows = sorted(image.anchor._from.row + 1 for image in ws._images)
        if rows != [2]:
            failures.append(f"partial result has pictures in rows {rows}, expected [2]")
        if ws["B3"].value != f"{base}/hang.jpg":
            failures.append(f"the called-off cell was changed: {ws['B3'].value!r}")
    print(f"job_check: Ctrl-C to exit: {took:.2f} s")
    return failures


def report(tool, checks):
    """Prints each check's failures and outcome; 1 when any failed."""
    failed = 0
    for name, failures in checks.items():
        for failure in failures:
            print(f"{tool}: {name}: {failure}")
        print(f"{tool}: {name}: {'FAILED' if failures else 'passed'}")
        failed += bool(failures)
    print(f"{tool}: {len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


def code_page():
    """The ANSI code page Wine runs with, as the registry of its prefix says."""
    run = subprocess.run([str(WINE_RUN), "reg", "query",
                          r"HKLM\System\CurrentControlSet\Control\Nls\CodePage", "/v", "ACP"],
                         capture_output=True, timeout=120, env=wine_environment())
    return run.stdout.decode(errors="replace").split()[-1:] or [""]


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    exe = build / "cli" / "vantorix-cli.exe"
    checks = {}
    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        served = temp / "served"
        served.mkdir()
        make_pictures(served)

        page = code_page()
        checks["Chinese code page"] = [] if page == ["936"] else [f"ACP is {page}"]

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(served)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            base = f"http://127.0.0.1:{server.server_address[1]}"
            checks["Chinese-named job"] = run_job(exe, temp, "", base)
        finally:
            server.shutdown()

        proxy = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(ProxyHandler, directory=str(served)))
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        try:
            wine_reg("add", INTERNET_SETTINGS, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1")
            wine_reg("add", INTERNET_SETTINGS, "/v", "ProxyServer", "/t", "REG_SZ",
                     "/d", f"127.0.0.1:{proxy.server_address[1]}")
            # No such host: only the proxy can answer.
            failures = run_job(exe, temp, " 代理", "http://pictures.invalid")
            if not any(line.startswith("GET http://pictures.invalid/photo.jpg")
                       for line in ProxyHandler.seen):
                failures.append(f"the proxy saw no download: {ProxyHandler.seen}")
            checks["registry proxy job"] = failures
        finally:
            proxy.shutdown()
            wine_reg("add", INTERNET_SETTINGS, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0")
            wine_reg("delete", INTERNET_SETTINGS, "/v", "ProxyServer")

        hanging = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(HangingHandler, directory=str(served)))
        hanging.daemon_threads = True
        threading.Thread(target=hanging.serve_forever, daemon=True).start()
        try:
            base = f"http://127.0.0.1:{hanging.server_address[1]}"
            checks["Ctrl-C"] = run_stopped_job(exe, temp, base)
        finally:
            hanging.shutdown()

    return report("job_check", checks)


if __name__ == "__main__":
    sys.exit(main())
