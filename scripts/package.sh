#!/usr/bin/env bash
# Builds the packaged program in its own build folder and installs it into a
# self-contained tree, then packs that tree:
#   dist/vantorix/bin/vantorix               the program (packaged run)
#   dist/vantorix/bin/vantorix-cli           the batch runner
#   dist/vantorix/share/vantorix/icons/      window icons and pictures
#   dist/vantorix/share/vantorix/tutorial/   the offline tutorial page
#   dist/vantorix-<version>-<arch>.tar.gz    the same tree, packed
# Environment: PACKAGE_BUILD (build folder, default build-package),
# PACKAGE_DEST (install tree, default dist/vantorix).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${PACKAGE_BUILD:-build-package}
DEST=${PACKAGE_DEST:-dist/vantorix}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVANTORIX_PACKAGED=ON -DVANTORIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

rm -rf "$DEST"
cmake --install "$BUILD" --prefix "$DEST" >/dev/null

version=$(sed -n 's/^project(Vantorix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive="$(dirname "$DEST")/vantorix-${version}-$(uname -m).tar.gz"
tar -C "$(dirname "$DEST")" -czf "$archive" "$(basename "$DEST")"

# Smoke check of a copy of the packed tree: the program starts in packaged
# mode (nothing on its standard streams, app.log beside the executable).
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
tar -C "$check" -xzf "$archive"
exe="$check/$(basename "$DEST")/bin/vantorix"
QT_QPA_PLATFORM=offscreen timeout 5 "$exe" >"$check/out" 2>&1 || true
if [ -s "$check/out" ] || [ ! -f "$(dirname "$exe")/app.log" ]; then
  echo "the packaged program did not start in packaged mode:" >&2
  cat "$check/out" >&2
  exit 1
fi
"$(dirname "$exe")/vantorix-cli" >/dev/null 2>&1 && rc=0 || rc=$?
if [ "$rc" != 2 ]; then
  echo "vantorix-cli without arguments gave exit status $rc, not 2" >&2
  exit 1
fi

echo "packaged: $DEST/bin/vantorix"
echo "archive:  $archive"
