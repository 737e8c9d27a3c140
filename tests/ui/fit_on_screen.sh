#!/usr/bin/env bash
# Runs the window-fitting tests of ui_tests on a virtual X display of the
# given size, with the given extra environment (QT_SCALE_FACTOR=2,
# QT_FONT_DPI=144, ...).
# Usage: fit_on_screen.sh UI_TESTS WIDTHxHEIGHT [VAR=VALUE...]
set -euo pipefail
tests=$1
screen=$2
shift 2
exec env "$@" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen}x24 -dpi 96" \
  "$tests" --gtest_filter='WindowFit.*'
