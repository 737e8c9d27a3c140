#!/usr/bin/python3
"""Installs the Windows package under Wine and uses its window on a virtual
X display, as a user would.

Usage: window_check.py SETUP-EXE [SCREENSHOT-FOLDER]

Needs an X display (run it under xvfb-run) and the dependency cache's Wine
prefix. In that prefix, in a Chinese locale (LANG=zh_CN.UTF-8):

1. the installer runs silently (/S); the installed vantorix-cli.exe prints
   its version; the Start menu entry and the "Open with" entries for .xlsx
   are there;
2. the program folder is made unwritable, as Program Files is for a user;
3. the first start of vantorix.exe shows the usage agreement; Enter agrees;
   the agreement is recorded in %APPDATA%\\vantorix, and the main window
   follows;
4. a second start, given a workbook as "Open with" gives it, shows the main
   window at once; a click on 开始 runs the job against a picture server on
   127.0.0.1, the completion box appears, and the result workbook holds the
   pictures in their rows;
5. the uninstaller removes the program's files and entries and leaves the
   user's state.

With SCREENSHOT-FOLDER, the agreement, the main window and the finished run
are saved there as windows-*.png. Exits 1 on any difference.
"""
import functools
import http.server
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import openpyxl
from PIL import Image

from job_check import QuietHandler, report, wine_environment

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE_RUN = ROOT / "scripts" / "windows" / "wine-run.sh"
DEMO = ROOT / "scripts" / "screenshot_demo.py"
CACHE = pathlib.Path(os.environ.get("VANTORIX_WINDOWS_CACHE", "/var/cache/vantorix-windows"))
PREFIX = pathlib.Path(os.environ.get("VANTORIX_WINEPREFIX", CACHE / "wine"))
INSTALLED = PREFIX / "drive_c" / "Program Files" / "Vantorix"
START_MENU = PREFIX / "drive_c" / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs"
OPEN_WITH = r"HKLM\Software\Classes\Applications\vantorix.exe\shell\open\command"
OPEN_WITH_LIST = r"HKLM\Software\Classes\.xlsx\OpenWithList\vantorix.exe"
AGREEMENT_TITLE = "🔒 使用协议"
WINDOW_TITLE = "Vantorix v4.0"
START_GREEN = (0x4C, 0xAF, 0x50)
DEMO_PICTURES = 6

# Wine keeps the host fonts it found in the prefix's registry and loads them
# from there: forgotten here, so that only the fonts of wine-fonts.conf
# (wine-run.sh) are found again.
WINE_FONT_KEYS = [r"HKCU\Software\Wine\Fonts\External Fonts", r"HKCU\Software\Wine\Fonts\Cache"]


def wine(*args, timeout=300):
    return subprocess.run([str(WINE_RUN), *args], capture_output=True, timeout=timeout,
                          env=wine_environment())


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def app_data():
    """%APPDATA% of the prefix's user."""
    found = sorted(PREFIX.glob("drive_c/users/*/AppData/Roaming"))
    found = [p for p in found if p.parent.parent.name != "Public"]
    if not found:
        raise RuntimeError(f"no user AppData\\Roaming in {PREFIX}")
    return found[0]


def find_window(title, timeout):
    """The X window whose name is `title`, or None after `timeout` seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                             capture_output=True, text=True)
        ids = run.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.3)
    return None


def windows_shown():
    """The top-level windows on the display, for a failure's message."""
    run = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True)
    return "\n".join(line.strip() for line in run.stdout.splitlines() if '"' in line)


def screenshot(window, path):
    subprocess.run(["import", "-window", window, str(path)], check=True, timeout=60)


def green_button_centre(path):
    """The centre of the largest run of the start button's green, in the
    picture's coordinates, or None."""
    image = Image.open(path).convert("RGB")
    width, height = image.size
    pixels = image.load()
    xs, ys = [], []
    for y in range(0, height, 2):
        for x in range(0, width, 2):
            r, g, b = pixels[x, y]
            if (abs(r - START_GREEN[0]) < 12 and abs(g - START_GREEN[1]) < 12
                    and abs(b - START_GREEN[2]) < 12):
                xs.append(x)
                ys.append(y)
    if len(xs) < 200:
        return None
    xs.sort()
    ys.sort()
    return xs[len(xs) // 2], ys[len(ys) // 2]


def press(window, *keys):
    """Keys typed into `window` as a user types them (XTEST, not sent
    events, which Wine ignores)."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True, timeout=30)
    subprocess.run(["xdotool", "key", *keys], check=True, timeout=30)


def stop(process):
    if process.poll() is None:
        process.kill()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass


def check_install(setup, failures):
    # From a clean state: nothing of an earlier install or run is left.
    if INSTALLED.exists():
        subprocess.run(["chattr", "-i", str(INSTALLED)], capture_output=True)
        shutil.rmtree(INSTALLED)
    run = wine(str(setup), "/S")
    if run.returncode != 0:
        failures.append(f"installer exit code {run.returncode}")
    cli = INSTALLED / "vantorix-cli.exe"
    if not (INSTALLED / "vantorix.exe").exists() or not cli.exists():
        failures.append(f"programs not installed in {INSTALLED}")
        return False
    version = wine(str(cli), "--version").stdout.decode(errors="replace").strip()
    if "4.0" not in version:
        failures.append(f"installed vantorix-cli.exe --version printed {version!r}")
    if not (START_MENU / "Vantorix.lnk").exists():
        failures.append("no Start menu entry")
    command = wine("reg", "query", OPEN_WITH, "/ve").stdout.decode(errors="replace")
    if "vantorix.exe" not in command or "%1" not in command:
        failures.append(f"no Open with command: {command.strip()!r}")
    if wine("reg", "query", OPEN_WITH_LIST).returncode != 0:
        failures.append(".xlsx does not offer the program under Open with")
    return True


def first_start(shots, failures):
    """The agreement at the first start, recorded per user."""
    state = app_data() / "vantorix"
    shutil.rmtree(state, ignore_errors=True)
    program = subprocess.Popen([str(WINE_RUN), str(INSTALLED / "vantorix.exe")],
                               env=wine_environment(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        dialog = find_window(AGREEMENT_TITLE, 120)
        if not dialog:
            failures.append("the agreement did not appear at the first start; windows:\n"
                            + windows_shown())
            return
        time.sleep(2)  # let it paint
        if shots:
            screenshot(dialog, shots / "windows-agreement-dialog.png")
        press(dialog, "Return")
        record = state / "disclaimer_config.json"
        end = time.monotonic() + 30
        while not record.exists() and time.monotonic() < end:
            time.sleep(0.3)
        if not record.exists():
            failures.append(f"the agreement was not recorded in {state}")
        elif '"disclaimer_accepted": true' not in record.read_text(encoding="utf-8"):
            failures.append(f"the record does not say agreed: {record.read_text()!r}")
        if list(INSTALLED.glob("*.json")):
            failures.append("state was written into the program folder")
        if not find_window(WINDOW_TITLE, 60):
            failures.append("the main window did not follow the agreement")
    finally:
        stop(program)


def second_start(temp, shots, failures):
    """Open with: the main window at once, and a job run from it."""
    served = temp / "served"
    served.mkdir()
    subprocess.run([sys.executable, str(DEMO), "pictures", str(served)], check=True)
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(served)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    folder = temp / "报表 文件夹"
    folder.mkdir()
    workbook = folder / "商品图片.xlsx"
    subprocess.run([sys.executable, str(DEMO), "workbook", str(workbook),
                    f"http://127.0.0.1:{server.server_address[1]}"], check=True)
    program = subprocess.Popen(
        [str(WINE_RUN), str(INSTALLED / "vantorix.exe"), windows_path(workbook)],
        env=wine_environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = find_window(WINDOW_TITLE, 120)
        if not window:
            failures.append("the main window did not appear at the second start; windows:\n"
                            + windows_shown())
            return
        if find_window(AGREEMENT_TITLE, 1):
            failures.append("the agreement was shown again")
        time.sleep(2)
        picture = temp / "window.png"
        screenshot(window, picture)
        if shots:
            shutil.copy(picture, shots / "windows-main-window.png")
        centre = green_button_centre(picture)
        if not centre:
            # The controls' column scrolls when the window is short, as
            # Wine's drawing of the native style makes it: wheel down over it.
            subprocess.run(["xdotool", "mousemove", "--window", window, "250", "300"],
                           check=True, timeout=30)
            for _ in range(10):
                subprocess.run(["xdotool", "click", "5"], check=True, timeout=30)
            time.sleep(1)
            screenshot(window, picture)
            centre = green_button_centre(picture)
        if not centre:
            failures.append("no start button found in the window")
            return
        subprocess.run(["xdotool", "mousemove", "--window", window, str(centre[0]),
                        str(centre[1]), "click", "1"], check=True, timeout=30)
        box = find_window("处理完成", 180)
        if not box:
            failures.append("no completion box after the run")
            return
        time.sleep(2)
        if shots:
            subprocess.run(["import", "-window", "root", str(shots / "windows-finished-run.png")],
                           check=True, timeout=60)
        press(box, "Escape")
        results = list(folder.glob("*/商品图片_处理完成_*.xlsx"))
        if len(results) != 1:
            failures.append(f"expected one result workbook, found {results}")
            return
        book = openpyxl.load_workbook(results[0])
        placed = sum(len(sheet._images) for sheet in book.worksheets)
        # The demo workbook (scripts/screenshot_demo.py): six pictures; a
        # 404, a picture cut off in transfer, a page that is no picture and
        # a link behind words leave the other links without one.
        if placed != DEMO_PICTURES:
            failures.append(f"{placed} pictures placed, expected {DEMO_PICTURES}")
    finally:
        stop(program)
        server.shutdown()


def check_uninstall(failures):
    state = app_data() / "vantorix"
    run = wine(str(INSTALLED / "uninstall.exe"), "/S")
    if run.returncode != 0:
        failures.append(f"uninstaller exit code {run.returncode}")
    # The uninstaller runs from a copy of itself and returns at once.
    end = time.monotonic() + 60
    while INSTALLED.exists() and time.monotonic() < end:
        time.sleep(0.5)
    if INSTALLED.exists():
        failures.append(f"left after uninstalling: {sorted(p.name for p in INSTALLED.iterdir())}")
    if wine("reg", "query", OPEN_WITH, "/ve").returncode == 0:
        failures.append("the Open with entry is left after uninstalling")
    if (START_MENU / "Vantorix.lnk").exists():
        failures.append("the Start menu entry is left after uninstalling")
    if not (state / "disclaimer_config.json").exists():
        failures.append("the user's state went with the program")


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    setup = pathlib.Path(sys.argv[1]).resolve()
    shots = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) == 3 else None
    if shots:
        shots.mkdir(parents=True, exist_ok=True)
    if not os.environ.get("DISPLAY"):
        print("window_check: no X display (run it under xvfb-run)", file=sys.stderr)
        return 2
    for key in WINE_FONT_KEYS:
        wine("reg", "delete", key, "/f")
    subprocess.run(["wineserver", "-w"], env={**os.environ, "WINEPREFIX": str(PREFIX)},
                   capture_output=True, timeout=120)

    checks = {}
    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        failures = []
        installed = check_install(setup, failures)
        checks["installer"] = failures
        if installed:
            # A user cannot write into Program Files; Wine, run as root here,
            # would let the program: the folder is made immutable instead.
            locked = subprocess.run(["chattr", "+i", str(INSTALLED)],
                                    capture_output=True).returncode == 0
            try:
                checks["first start: agreement"] = []
                first_start(shots, checks["first start: agreement"])
                checks["second start: job from the window"] = []
                second_start(temp, shots, checks["second start: job from the window"])
            finally:
                if locked:
                    subprocess.run(["chattr", "-i", str(INSTALLED)], check=False)
            if not locked:
                print("window_check: the program folder could not be made unwritable "
                      "(chattr); state may have gone beside the program")
            checks["uninstaller"] = []
            check_uninstall(checks["uninstaller"])
    subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": str(PREFIX)},
                   capture_output=True)

    return report("window_check", checks)


if __name__ == "__main__":
    sys.exit(main())
