#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, with the Wine prefix and
# the DLL folders of the dependency cache (scripts/windows/deps.sh):
#
#   scripts/windows/wine-run.sh build-windows/cli/vantorix-cli.exe --version
#
# The DLLs the programs need (libvips-42.dll) are found through WINEPATH, so
# nothing is copied beside them. Wine 8.0 lacks bcryptprimitives.dll, which
# libvips-42.dll imports for ProcessPrng; deps.sh builds a stand-in that
# forwards to BCryptGenRandom, in a folder of its own that is on WINEPATH
# here only. Windows has the real one: the stand-in is never shipped.
set -euo pipefail
CACHE="${VANTORIX_WINDOWS_CACHE:-/var/cache/vantorix-windows}"
export WINEPREFIX="${VANTORIX_WINEPREFIX:-$CACHE/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
windows_path() { local p="${1//\//\\}"; echo "Z:$p"; }  # Wine maps Z: to /
# VANTORIX_WINE_DLL_DIR adds a folder for one program (the Qt DLLs of the
# job's QThread test), so that no packaged program finds them here.
extra="${VANTORIX_WINE_DLL_DIR:+;$(windows_path "$VANTORIX_WINE_DLL_DIR")}"
export WINEPATH="$(windows_path "$CACHE/prefix/bin");$(windows_path "$CACHE/wine-only")$extra"
# The host's fonts without its bitmap colour emoji font, whose outline
# metrics Wine's GDI reports with a bad offset that Qt's font engine reads
# (Windows' own emoji font has sound ones).
export FONTCONFIG_FILE="${FONTCONFIG_FILE:-$(cd "$(dirname "$0")" && pwd)/wine-fonts.conf}"
# The Wine server outlives the program that starts it. Started here, apart
# from this program's output, it holds none of it open: ctest would
# otherwise wait on a test's output until the server ends, seconds after the
# last program of any test.
wineserver </dev/null >/dev/null 2>&1 || true
exec wine "$@"
