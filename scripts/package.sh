#!/usr/bin/env bash
# Builds the packaged program in its own build folder and makes two packages:
#
# A self-contained tree and its tarball (unpack it where the user can write):
#   dist/vantorix/bin/vantorix               the program (packaged run)
#   dist/vantorix/bin/vantorix-cli           the batch runner
#   dist/vantorix/share/vantorix/icons/      window icons and pictures
#   dist/vantorix/share/vantorix/tutorial/   the offline tutorial page
#   dist/vantorix-<version>-<arch>.tar.gz    the same tree, packed
#
# A Debian package of the same program installed under /usr, with a desktop
# entry, the icon theme's PNGs, AppStream metadata and manual pages
# (cmake/Packaging.cmake, packaging/):
#   dist/vantorix_<version>_<dpkg arch>.deb
#
# Environment: PACKAGE_BUILD (build folder, default build-package),
# PACKAGE_DEST (install tree, default dist/vantorix).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${PACKAGE_BUILD:-build-package}
DEST=${PACKAGE_DEST:-dist/vantorix}
DIST=$(dirname "$DEST")

# Debian's hardening flags (stack protector, fortified functions, read-only
# relocations, immediate binding), taken by CMake when it first configures
# the build folder. Debugging information is left out: the package strips it.
if command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  CXXFLAGS=$(echo "$CXXFLAGS" | sed -e 's/-g\b//' -e 's/-O2\b//' -e 's/  */ /g')
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
  export CXXFLAGS LDFLAGS
fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVANTORIX_PACKAGED=ON -DVANTORIX_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

# The tarball holds the program's own tree only, not the desktop files.
rm -rf "$DEST"
cmake --install "$BUILD" --prefix "$DEST" --component program >/dev/null

version=$(sed -n 's/^project(Vantorix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive="$DIST/vantorix-${version}-$(uname -m).tar.gz"
tar -C "$DIST" -czf "$archive" "$(basename "$DEST")"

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

# The Debian package, made by CPack in the build folder (dpkg-shlibdeps
# works out its dependencies from the binaries).
deb_name="vantorix_${version}_$(dpkg --print-architecture).deb"
rm -f "$BUILD/$deb_name" "$DIST"/vantorix_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
mv "$BUILD/$deb_name" "$DIST/"

echo "packaged: $DEST/bin/vantorix"
echo "archive:  $archive"
echo "debian:   $DIST/$deb_name"
