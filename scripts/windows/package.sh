#!/usr/bin/env bash
# Cross-builds Vantorix for Windows and packs it (make windows):
#
#   dist/vantorix-<version>-win64.zip        the portable folder
#   dist/vantorix-<version>-win64-setup.exe  its installer (NSIS)
#
# With Qt 5 in the dependency cache (scripts/windows/deps.sh with
# VANTORIX_WINDOWS_QT=1) the folder holds the window program vantorix.exe
# and the Qt it needs beside vantorix-cli.exe. Without it only
# vantorix-cli.exe is built, and the files say so in their names:
# vantorix-cli-<version>-win64.zip and vantorix-cli-<version>-win64-setup.exe.
#
#   bash scripts/windows/package.sh [BUILD-DIR]     (default build-windows-dist)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
CACHE="${VANTORIX_WINDOWS_CACHE:-/var/cache/vantorix-windows}"
PREFIX="$CACHE/prefix"
BUILD="${1:-build-windows-dist}"
JOBS="${JOBS:-$(nproc)}"
HOST=x86_64-w64-mingw32

die() { echo "windows package: $*" >&2; exit 1; }
[ -e "$CACHE/stamps/without-qt" ] || die "dependency cache not found at $CACHE; run make windows-deps"
[ -e "$CACHE/stamps/libheif-x265" ] || die "the dependency cache at $CACHE has no libheif with x265 yet; run make windows-deps"
command -v makensis >/dev/null || die "makensis not found (Debian package nsis)"
cd "$ROOT"
VERSION=$(sed -n 's/^project(Vantorix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

QT="$PREFIX/qt5"
if [ -e "$CACHE/stamps/qt5" ]; then
    window=1
    name="vantorix-$VERSION-win64"
    # The whole program, as on Linux, packaged (app.log beside the program
    # or in %APPDATA%\vantorix, silent streams), without its tests.
    nice cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DVANTORIX_WINDOWS_CACHE="$CACHE" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$QT;$PREFIX" -DVANTORIX_PACKAGED=ON \
        -DVANTORIX_BUILD_TESTS=OFF >/dev/null
    nice cmake --build "$BUILD" -j "$JOBS" --target vantorix vantorix-cli
else
    window=0
    name="vantorix-cli-$VERSION-win64"
    echo "windows package: Qt 5 is not in the cache; packing vantorix-cli only ($name)"
    nice cmake -S cmake/windows -B "$BUILD" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DVANTORIX_WINDOWS_CACHE="$CACHE" -DCMAKE_BUILD_TYPE=Release \
        -DVANTORIX_BUILD_TESTS=OFF >/dev/null
    nice cmake --build "$BUILD" -j "$JOBS" --target vantorix-cli
fi

STAGE="$ROOT/dist/$name"
rm -rf "$STAGE" && mkdir -p "$STAGE"
cp "$BUILD/cli/vantorix-cli.exe" "$STAGE/"
cp "$PREFIX/bin/libvips-42.dll" "$STAGE/"
cp -r icons "$STAGE/icons"
if [ -d tutorial ]; then cp -r tutorial "$STAGE/tutorial"; fi
if [ "$window" = 1 ]; then
    cp "$BUILD/app/vantorix.exe" "$STAGE/"
    for dll in Qt5Core Qt5Gui Qt5Widgets; do cp "$QT/bin/$dll.dll" "$STAGE/"; done
    # The compiler's runtime, which the Qt DLLs link to.
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do
        cp "$($HOST-g++-posix -print-file-name=$dll)" "$STAGE/"
    done
    cp "/usr/$HOST/lib/libwinpthread-1.dll" "$STAGE/"
    # The plugins the window loads: the platform, the native style, and the
    # image formats of its icons and pictures.
    mkdir -p "$STAGE/plugins/platforms" "$STAGE/plugins/styles" "$STAGE/plugins/imageformats"
    cp "$QT/plugins/platforms/qwindows.dll" "$STAGE/plugins/platforms/"
    cp "$QT/plugins/styles/qwindowsvistastyle.dll" "$STAGE/plugins/styles/"
    for format in qico qjpeg qgif; do
        cp "$QT/plugins/imageformats/$format.dll" "$STAGE/plugins/imageformats/"
    done
    mkdir -p "$STAGE/translations"
    cp "$QT/translations/qtbase_zh_CN.qm" "$STAGE/translations/"
    printf '[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n' >"$STAGE/qt.conf"
fi
# Every DLL the programs import is in the folder or is one of the system's
# own (those of the Wine prefix's system32 stand for Windows' here).
system32="$CACHE/wine/drive_c/windows/system32"
for exe in "$STAGE"/*.exe; do
    for dll in $("$HOST-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p'); do
        if [ -z "$(find "$STAGE" "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
            die "$(basename "$exe") imports $dll, which is neither in the package nor in Windows"
        fi
    done
done

rm -f "dist/$name.zip"
(cd dist && nice zip -q -r -9 "$name.zip" "$name")

# The uninstaller removes exactly what was installed.
list="$ROOT/dist/$name.files.nsh"
(cd "$STAGE" &&
    find . -type f | sed 's|^\./||; s|/|\\|g; s|^|  Delete "$INSTDIR\\|; s|$|"|' &&
    find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|^|  RMDir "$INSTDIR\\|; s|$|"|') >"$list"
defines=(-DVERSION="$VERSION" -DSTAGE="$STAGE" -DSTAGE_LIST="$list"
    -DOUTFILE="$ROOT/dist/$name-setup.exe")
if [ "$window" = 1 ]; then defines+=(-DWINDOW); fi
nice makensis -V2 "${defines[@]}" packaging/windows/vantorix.nsi
ls -l "dist/$name.zip" "dist/$name-setup.exe"
