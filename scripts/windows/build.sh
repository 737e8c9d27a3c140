#!/usr/bin/env bash
# Cross-builds the Qt-free part of Vantorix for Windows (vantorix-cli and
# the libraries under it) with cmake/mingw-w64.cmake against the dependency
# cache of scripts/windows/deps.sh, and with "test" runs its tests under
# Wine through ctest, then one whole job (scripts/windows/job_check.py):
#
#   bash scripts/windows/build.sh [BUILD-DIR] [test]     (default build-windows)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
CACHE="${VANTORIX_WINDOWS_CACHE:-/var/cache/vantorix-windows}"
BUILD="${1:-build-windows}"
JOBS="${JOBS:-$(nproc)}"

if [ ! -e "$CACHE/stamps/without-qt" ]; then
    echo "windows build: dependency cache not found at $CACHE; run make windows-deps" >&2
    exit 1
fi
if [ ! -e "$CACHE/stamps/libheif-x265" ]; then
    echo "windows build: the dependency cache at $CACHE has no libheif with x265 yet; run make windows-deps" >&2
    exit 1
fi
cd "$ROOT"
nice -n 19 cmake -S cmake/windows -B "$BUILD" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DVANTORIX_WINDOWS_CACHE="$CACHE" >/dev/null
nice -n 19 cmake --build "$BUILD" -j "$JOBS"
if [ "${2:-}" = test ]; then
    status=0
    (cd "$BUILD" && ctest --output-on-failure -j "$JOBS") || status=1
    # A whole job under Wine against a picture server on 127.0.0.1.
    /usr/bin/python3 scripts/windows/job_check.py "$BUILD" || status=1
    exit "$status"
fi
