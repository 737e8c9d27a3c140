#!/usr/bin/env bash
# Takes the README and tutorial pictures of the real program (development
# build) on a virtual X display:
#   docs/main-window.png       the main window, agreement already given
#   docs/agreement-dialog.png  the usage agreement shown at first start
#   docs/completion-box.png    the box at the end of a real run
#   docs/finished-run.png      the window after that run (a 404, a picture cut
#                              off, a link behind words): log view, status grid
# and copies them into tutorial/images/ for the offline tutorial page. The run
# downloads its pictures from a local HTTP server (python3 -m http.server on
# 127.0.0.1) that this script starts and stops.
# Usage: scripts/screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build}
PROGRAM="$ROOT/$BUILD/app/vantorix"
RUNNER="$ROOT/$BUILD/tests/ui/screenshot_run"
for exe in "$PROGRAM" "$RUNNER"; do
  if [ ! -x "$exe" ]; then
    echo "no program at $exe: build first (cmake --build $BUILD)" >&2
    exit 1
  fi
done
PYTHON=/usr/bin/python3

if [ -z "${VANTORIX_SCREENSHOT_DISPLAY:-}" ]; then
  # Re-run this script inside a virtual display.
  exec env VANTORIX_SCREENSHOT_DISPLAY=1 \
    xvfb-run -a -s "-screen 0 1366x768x24 -dpi 96" "$0" "$BUILD"
fi

WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p docs tutorial/images

# An application directory with the program's icons and tutorial.
make_app_dir() {
  local dir=$1
  mkdir -p "$dir"
  cp -r icons "$dir/icons"
  cp -r tutorial "$dir/tutorial"
}

# Starts the program, waits for a top-level window whose name contains
# $2, captures it into $3 and ends the program.
capture() {
  local app_dir=$1 name=$2 out=$3 id="" pid
  QT_QPA_PLATFORM=xcb VANTORIX_APP_DIR="$app_dir" "$PROGRAM" 2>"$WORK/stderr" &
  pid=$!
  for _ in $(seq 1 100); do
    id=$(xwininfo -root -children 2>/dev/null | grep -F "\"$name" | awk '{print $1}' | head -n1 || true)
    [ -n "$id" ] && break
    sleep 0.2
  done
  if [ -z "$id" ]; then
    kill "$pid" 2>/dev/null || true
    echo "window \"$name\" did not appear" >&2
    cat "$WORK/stderr" >&2
    exit 1
  fi
  sleep 1  # let it paint
  import -window "$id" "$out"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "wrote $out"
}

make_app_dir "$WORK/first-start"
capture "$WORK/first-start" "🔒 使用协议" docs/agreement-dialog.png

make_app_dir "$WORK/agreed"
printf '{\n  "disclaimer_accepted": true,\n  "accept_time": "2026-01-01 08:00:00"\n}' \
  >"$WORK/agreed/disclaimer_config.json"
capture "$WORK/agreed" "Vantorix v4.0" docs/main-window.png

# A real run: pictures served on 127.0.0.1, a workbook that links to them, in
# a folder whose name a user might choose.
mkdir -p "$WORK/pictures" "$WORK/报表"
"$PYTHON" scripts/screenshot_demo.py pictures "$WORK/pictures"
"$PYTHON" -u -m http.server --bind 127.0.0.1 --directory "$WORK/pictures" 0 \
  >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$WORK/server.log" | head -n1)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the picture server did not start" >&2
  cat "$WORK/server.log" >&2
  exit 1
fi
"$PYTHON" scripts/screenshot_demo.py workbook "$WORK/报表/商品图片.xlsx" "http://127.0.0.1:$port"
QT_QPA_PLATFORM=xcb VANTORIX_APP_DIR="$WORK/agreed" \
  env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY \
  "$RUNNER" "$WORK/报表/商品图片.xlsx" docs/completion-box.png docs/finished-run.png \
  2>"$WORK/run.log" || { cat "$WORK/run.log" >&2; exit 1; }
grep '^wrote' "$WORK/run.log" || true

cp docs/agreement-dialog.png docs/main-window.png docs/completion-box.png docs/finished-run.png \
  tutorial/images/
