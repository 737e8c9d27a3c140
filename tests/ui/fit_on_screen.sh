#!/usr/bin/env bash
# Runs the window-fitting tests of ui_tests on a virtual X display of the
# given size, with the given extra environment (QT_SCALE_FACTOR=2,
# QT_FONT_DPI=144, ...).
# The display has 96 dpi, or the dots per inch given as DPI=N.
# Usage: fit_on_screen.sh UI_TESTS WIDTHxHEIGHT [DPI=N] [VAR=VALUE...]
set -euo pipefail
tests=$1
screen=$2
shift 2
dpi=96
if [ $# -gt 0 ] && [ "${1%%=*}" = DPI ]; then
  dpi=${1#DPI=}
  shift
fi
exec env "$@" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen}x24 -dpi ${dpi}" \
  "$tests" --gtest_filter='WindowFit.*'
