#!/usr/bin/env bash
# Checks the Debian package that `make package` left in dist/, on this
# machine, as root. It installs the package (apt-get), creates the user
# vantorix-check (removed again at the end) and runs the installed programs:
#   1. lintian, desktop-file-validate and appstreamcli on the package's files;
#   2. apt-get install of the package;
#   3. /usr/bin/vantorix-cli, as the user, on a workbook with two picture
#      links against a picture server on 127.0.0.1 that this script starts;
#   4. /usr/bin/vantorix, as the user, on a virtual display (Xvfb): the
#      usage agreement at the first start, agreed to with the keyboard, then
#      the main window; the agreement file and app.log in the user's data
#      folder (~/.local/share/vantorix, the install itself is not writable
#      by the user); a second start goes straight to the main window.
# Prints one PASS or FAIL line per check and ends with status 1 when any
# check failed. Needs lintian, desktop-file-utils, appstream, xvfb, xdotool,
# x11-utils, python3-openpyxl and python3-pil.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

USER_NAME=vantorix-check
AGREEMENT_TITLE="使用协议"
MAIN_TITLE="^Vantorix v4\.0$"
WAIT_SECONDS=30

failures=0
pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
note() { echo "      $*"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "FAIL: run as root (it installs the package and creates a user)" >&2
  exit 1
fi
shopt -s nullglob
debs=(dist/vantorix_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one dist/vantorix_*.deb (run make package first), found ${#debs[@]}" >&2
  exit 1
fi
deb=$(realpath "${debs[0]}")
echo "checking $deb"

work=$(mktemp -d /tmp/vantorix-check.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  if id "$USER_NAME" >/dev/null 2>&1; then userdel -r "$USER_NAME" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- 1. static checks -------------------------------------------------------

if lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1; then
  pass "lintian: no errors ($(grep -c '^W:' "$work/lintian.txt") warnings)"
else
  fail "lintian reports errors:"
fi
sed 's/^/      /' "$work/lintian.txt"

dpkg-deb -x "$deb" "$work/contents"
desktop_files=("$work"/contents/usr/share/applications/*.desktop)
metainfo_files=("$work"/contents/usr/share/metainfo/*.metainfo.xml)
if [ ${#desktop_files[@]} -eq 1 ] && desktop-file-validate "${desktop_files[0]}" >"$work/dfv.txt" 2>&1 &&
  ! grep -q 'error:' "$work/dfv.txt"; then
  pass "desktop-file-validate $(basename "${desktop_files[0]}")"
else
  fail "desktop-file-validate (${#desktop_files[@]} desktop files):"
fi
sed 's/^/      /' "$work/dfv.txt" 2>/dev/null
if [ ${#metainfo_files[@]} -eq 1 ] &&
  appstreamcli validate --no-net "${metainfo_files[0]}" >"$work/as.txt" 2>&1; then
  pass "appstreamcli validate $(basename "${metainfo_files[0]}")"
else
  fail "appstreamcli validate (${#metainfo_files[@]} metainfo files):"
fi
sed 's/^/      /' "$work/as.txt" 2>/dev/null

# --- 2. install ---------------------------------------------------------------

# --reinstall: a package of the same version left by an earlier run is
# replaced all the same.
if DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$deb" >"$work/apt.txt" 2>&1; then
  pass "apt-get install $(basename "$deb")"
else
  fail "apt-get install $(basename "$deb"):"
  sed 's/^/      /' "$work/apt.txt"
  echo "1 or more checks failed; the installed programs cannot be run"
  exit 1
fi
missing=()
for f in /usr/bin/vantorix /usr/bin/vantorix-cli /usr/share/vantorix/icons/favicon.ico \
  /usr/share/man/man1/vantorix-cli.1.gz /usr/share/icons/hicolor/48x48/apps/vantorix.png; do
  [ -e "$f" ] || missing+=("$f")
done
if [ ${#missing[@]} -eq 0 ]; then
  pass "installed files in place"
else
  fail "installed files missing: ${missing[*]}"
fi

# The user that runs the installed programs, made afresh so that its first
# start is a first start.
if id "$USER_NAME" >/dev/null 2>&1; then userdel -r "$USER_NAME" 2>/dev/null; fi
if ! useradd -m "$USER_NAME"; then
  echo "FAIL: cannot create the user $USER_NAME afresh (is one of its processes still running?)"
  exit 1
fi
home=$(getent passwd "$USER_NAME" | cut -d: -f6)
data_dir="$home/.local/share/vantorix"
display=""
# A command as the user, in a clean environment (no proxy variables, no
# XDG_* folders of root's, the virtual display once there is one):
# "${as_user_cmd[@]}" COMMAND... after as_user_prefix. setpriv and env
# replace themselves by the command, so such a command started with & has
# the command's own process id.
as_user_prefix() {
  as_user_cmd=(setpriv --reuid="$USER_NAME" --regid="$USER_NAME" --init-groups
    env -i -C "$work" HOME="$home" USER="$USER_NAME" LOGNAME="$USER_NAME"
    PATH=/usr/bin:/bin LANG=C.UTF-8)
  if [ -n "$display" ]; then as_user_cmd+=(DISPLAY="$display"); fi
}
as_user() {
  as_user_prefix
  "${as_user_cmd[@]}" "$@"
}

installed=(/usr/bin/vantorix /usr/bin/vantorix-cli /usr/share/vantorix)
foreign=$(find "${installed[@]}" ! -user root 2>/dev/null)
writable=$(as_user find "${installed[@]}" -writable 2>/dev/null)
if [ -z "$foreign$writable" ] && ! as_user test -w /usr/bin; then
  pass "the installed tree is root's and not writable by $USER_NAME"
else
  fail "the installed tree: not root's: ${foreign:-none}; writable by $USER_NAME: ${writable:-none}"
fi

# --- 3. vantorix-cli against a loopback picture server --------------------------

mkdir -p "$work/pictures"
/usr/bin/python3 - "$work/pictures" <<'PY'
import sys
from PIL import Image, ImageDraw
out = sys.argv[1]
a = Image.new("RGB", (640, 480), (200, 60, 40))
ImageDraw.Draw(a).rectangle((100, 100, 300, 300), fill=(20, 120, 220))
a.save(f"{out}/red.png")
b = Image.new("RGB", (300, 400), (40, 160, 90))
ImageDraw.Draw(b).ellipse((50, 50, 250, 250), fill=(250, 220, 30))
b.save(f"{out}/green.jpg", quality=90)
PY
/usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/pictures" \
  >"$work/server.txt" 2>&1 &
pids+=("$!")
port=""
for _ in $(seq 1 50); do
  port=$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$work/server.txt" | head -n1)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  fail "the picture server did not start: $(cat "$work/server.txt")"
else
  /usr/bin/python3 - "$work/links.xlsx" "http://127.0.0.1:$port" <<'PY'
import sys
from openpyxl import Workbook
path, base = sys.argv[1], sys.argv[2]
wb = Workbook()
ws = wb.active
ws.title = "Sheet1"
ws.append(["name", "picture"])
ws.append(["red", f"{base}/red.png"])
ws.append(["green", f"{base}/green.jpg"])
wb.save(path)
PY
  chmod 644 "$work/links.xlsx"
  as_user mkdir "$home/out"
  as_user timeout 120 /usr/bin/vantorix-cli "$work/links.xlsx" "$home/out" >"$work/cli.txt" 2>&1
  rc=$?
  results=("$home"/out/*/*_处理完成_*.xlsx)
  media=0
  if [ ${#results[@]} -eq 1 ]; then
    media=$(/usr/bin/python3 -c 'import sys, zipfile
print(sum(n.startswith("xl/media/") for n in zipfile.ZipFile(sys.argv[1]).namelist()))' "${results[0]}")
  fi
  if [ "$rc" -eq 0 ] && [ "$media" -eq 2 ]; then
    pass "vantorix-cli embedded 2 pictures from 127.0.0.1:$port ($(basename "${results[0]}"))"
  else
    fail "vantorix-cli: exit status $rc, ${#results[@]} result workbooks, $media pictures in xl/media/ (2 expected):"
    sed 's/^/      /' "$work/cli.txt"
  fi
fi

# --- 4. the window on a virtual display -----------------------------------------

# Ids of the windows whose name matches, on the virtual display.
find_windows() { as_user xdotool search --name "$1" 2>/dev/null; }

# Waits until a window named $1 exists or the program $2 has ended; prints
# the window's id.
wait_window() {
  local deadline=$((SECONDS + WAIT_SECONDS)) ids
  while [ $SECONDS -lt $deadline ]; do
    ids=$(find_windows "$1")
    if [ -n "$ids" ]; then
      echo "$ids" | tail -n1
      return 0
    fi
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.3
  done
  return 1
}

# Asks the window $1 to close as a window manager would (WM_DELETE_WINDOW).
close_window() {
  as_user /usr/bin/python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
x.XCloseDisplay(display)
PY
}

# Waits up to WAIT_SECONDS for the program $1 to end and sets exit_status to
# its exit status ("still running" when it had to be stopped).
wait_exit() {
  local deadline=$((SECONDS + WAIT_SECONDS))
  while kill -0 "$1" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
  if kill -0 "$1" 2>/dev/null; then
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    exit_status="still running"
  else
    wait "$1" 2>/dev/null
    exit_status=$?
  fi
}

# Notes what the program left in the user's data folder and what it shows.
show_state() {
  note "windows: $(as_user xwininfo -root -children 2>/dev/null | grep -c '"') named"
  if [ -s "$work/xvfb.txt" ]; then tail -n 5 "$work/xvfb.txt" | sed 's/^/      Xvfb: /'; fi
  note "$data_dir: $(find "$data_dir" -mindepth 1 -printf "%f " 2>/dev/null)"
  if [ -s "$data_dir/app.log" ]; then sed 's/^/      app.log: /' "$data_dir/app.log"; fi
}

mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
as_user_prefix
# -noreset: the server would otherwise reset whenever its last client leaves
# (xdpyinfo below, xdotool), refusing a program that connects meanwhile.
"${as_user_cmd[@]}" Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.txt" 2>&1 &
pids+=("$!")
display=":$n"
as_user_prefix
for _ in $(seq 1 50); do
  as_user xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done

# First start: the agreement, agreed to with Return (its agree button is the
# default button and enabled), then the main window.
"${as_user_cmd[@]}" /usr/bin/vantorix &
app=$!
pids+=("$app")
if dialog=$(wait_window "$AGREEMENT_TITLE" "$app"); then
  pass "first start shows the usage agreement (window $dialog)"
  as_user xdotool windowfocus --sync "$dialog" 2>/dev/null
  as_user xdotool key --clearmodifiers Return
  if window=$(wait_window "$MAIN_TITLE" "$app"); then
    pass "agreeing opens the main window \"Vantorix v4.0\""
    close_window "$window"
    wait_exit "$app"
    if [ "$exit_status" = 0 ]; then
      pass "closing the main window ends the program with status 0"
    else
      fail "closing the main window: the program ended with status $exit_status"
    fi
  else
    fail "no main window after agreeing; the program $(kill -0 "$app" 2>/dev/null && echo "still runs" || echo "ended")"
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
  fi
else
  wait_exit "$app"
  fail "first start: no usage agreement within ${WAIT_SECONDS}s (program status: $exit_status)"
  show_state
fi

if [ -f "$data_dir/disclaimer_config.json" ] &&
  /usr/bin/python3 -c 'import json, sys
sys.exit(0 if json.load(open(sys.argv[1], encoding="utf-8")).get("disclaimer_accepted") is True else 1)' \
    "$data_dir/disclaimer_config.json"; then
  pass "the agreement is recorded in $data_dir/disclaimer_config.json"
else
  fail "no agreement recorded in $data_dir/disclaimer_config.json"
  show_state
fi
if [ -f "$data_dir/app.log" ]; then
  pass "app.log is in $data_dir"
else
  fail "no app.log in $data_dir"
fi

# Second start: straight to the main window.
"${as_user_cmd[@]}" /usr/bin/vantorix &
app=$!
pids+=("$app")
if window=$(wait_window "$MAIN_TITLE" "$app"); then
  if [ -z "$(find_windows "$AGREEMENT_TITLE")" ]; then
    pass "second start goes straight to the main window"
  else
    fail "second start shows the usage agreement beside the main window"
  fi
  close_window "$window"
  wait_exit "$app"
else
  if [ -n "$(find_windows "$AGREEMENT_TITLE")" ]; then
    fail "second start shows the usage agreement again"
  else
    fail "second start: no main window within ${WAIT_SECONDS}s"
  fi
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
fi

if [ "$failures" -eq 0 ]; then
  echo "all package checks passed"
else
  echo "$failures package checks failed"
  exit 1
fi
