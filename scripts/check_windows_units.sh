#!/usr/bin/env bash
# Compiles the code that only a Windows build uses, on this Debian machine,
# with the MinGW-w64 cross compiler (package g++-mingw-w64-x86-64-posix)
# against the real Windows headers it brings (mingw-w64-x86-64-dev).
#
#   bash scripts/check_windows_units.sh
#
# What is checked:
#  1. Every unit that exists only for Windows, or has Windows-only branches
#     and needs no Qt, is compiled to an object with -std=c++17 -Wall -Wextra
#     -Werror, _WIN32 and the rest set by the compiler itself.
#  2. The core library (files made new, renames that never replace, wide
#     paths, the run mode) and the registry reader are linked into one small
#     Windows program, so that the Windows functions they call resolve in
#     the system libraries they name. It is linked, not run: nothing here
#     runs Windows programs.
#  3. The units that need Qt (the shell's default action on a folder, the
#     desktop hooks, the start-up) are checked for syntax only, against
#     Debian's Qt 5 headers: those are configured for Linux, so this finds
#     mistakes in our Windows branches, not every difference a Windows Qt
#     build would show. Without Debian's Qt headers they are left out.
#
# The other libraries' headers (libcurl, libzip, pugixml, nlohmann-json)
# are this machine's own, reached through a folder of links that holds
# nothing else, so no other Linux header is ever seen. Those headers are
# written for every system; their Windows builds come from vcpkg or MSYS2
# (docs/PORTING.md).
#
# Every source file with a Windows branch (_WIN32), and every *_windows.cpp,
# must be listed below, so that a new one is not forgotten. Exits 1 on any failure.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CXX="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"

if ! command -v "$CXX" >/dev/null 2>&1; then
    echo "check_windows_units: $CXX not found; install g++-mingw-w64-x86-64-posix" >&2
    exit 1
fi

# Windows-only units and units with Windows branches that need no Qt.
PLAIN_UNITS=(
    fetch/proxy_registry_windows.cpp  # the proxy of the user's Internet Settings
    core/new_file.cpp                 # exclusive create and rename through wide paths
    core/run_mode.cpp                 # the executable's folder, the system's name
    core/text.cpp                     # local time
    fetch/detail/http_session.cpp     # the system's trust store
    xlsx/detail/zip_archive.cpp       # the input workbook opened through a wide path, sharing delete
    xlsx/detail/image_format.cpp      # scratch folders
    ui/agreement_file.cpp             # the agreement file written through a wide path
    cli/console_windows.cpp           # UTF-8 arguments and console output
    cli/interrupts_windows.cpp        # Ctrl-C and the console's close
    cli/interrupts.cpp                # writing to standard error
)
# Units with Windows branches that need Qt: syntax only (see above).
QT_UNITS=(
    ui/shell_open_windows.cpp  # the shell's default action on a folder
    ui/desktop_hooks.cpp       # which opener a system takes
    app/startup.cpp            # the null device of a packaged run
)
# Units with Windows branches that need libvips: compiled to objects against
# the Windows libvips headers of the dependency cache (scripts/windows/deps.sh),
# left out when there is no cache.
VIPS_UNITS=(
    imaging/vips_runtime.cpp      # no module folder on Windows
    imaging/detail/avif_to_jpeg.cpp  # AVIF decoded by libvips' own loader
    imaging/detail/bitmap_codec_windows.cpp  # bitmaps through the system's imaging component
    imaging/detail/heic_windows.cpp    # HEIC pixels handed to libvips, and back for copies
    imaging/detail/picture_source.cpp  # HEIC opened through the program's own libheif
    imaging/detail/picture_writer.cpp  # HEIF copies through the program's own libheif
    imaging/workbook_picture.cpp       # HEIF copies decoded by it for the workbook
    imaging/detail/fail_on.cpp         # damaged TIFFs refused by the newer libvips
)
# The HEIC decoder and the HEIF writer, against the cache's libheif (deps.sh
# libheif-x265) and without libvips' headers, which carry a newer libheif's;
# left out without it.
HEIF_UNITS=(imaging/detail/heif_pixels_windows.cpp imaging/detail/heif_writer_windows.cpp)
# Linked into one program with the registry reader.
CORE_UNITS=(core/error.cpp core/log.cpp core/new_file.cpp core/picture_signature.cpp
    core/run_mode.cpp core/settings.cpp core/text.cpp)

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# Only the libraries' own headers, nothing else from /usr/include.
INCLUDE="$WORK/include"
mkdir -p "$INCLUDE"
link_header() {  # link_header NAME CANDIDATE...
    local name="$1"
    shift
    for candidate in "$@"; do
        if [ -e "$candidate" ]; then
            ln -s "$candidate" "$INCLUDE/$name"
            return
        fi
    done
    echo "check_windows_units: no $name among: $*" >&2
    exit 1
}
MULTIARCH="/usr/include/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)"
link_header curl "$MULTIARCH/curl" /usr/include/curl
link_header nlohmann /usr/include/nlohmann
link_header zip.h /usr/include/zip.h
link_header zipconf.h /usr/include/zipconf.h "$MULTIARCH/zipconf.h"
link_header pugixml.hpp /usr/include/pugixml.hpp
link_header pugiconfig.hpp /usr/include/pugiconfig.hpp

FLAGS=(-std=c++17 -Wall -Wextra -Werror -I"$ROOT" -isystem "$INCLUDE")
failures=0

# Every file with a Windows branch is in one of the lists.
listed=" ${PLAIN_UNITS[*]} ${QT_UNITS[*]} ${VIPS_UNITS[*]} ${HEIF_UNITS[*]} "
while IFS= read -r file; do
    if [[ "$listed" != *" $file "* ]]; then
        echo "NOT LISTED  $file has a Windows branch; add it to scripts/check_windows_units.sh"
        failures=$((failures + 1))
    fi
done < <(cd "$ROOT" && {
    grep -rl --include='*.cpp' --include='*.h' '_WIN32' core fetch imaging xlsx job ui app cli
    find core fetch imaging xlsx job ui app cli -name '*_windows.cpp'
} | sort -u)

compile() {  # compile WHAT UNIT EXTRA-FLAGS...
    local what="$1" unit="$2"
    shift 2
    if "$CXX" "${FLAGS[@]}" "$@" "$ROOT/$unit" 2>"$WORK/errors"; then
        echo "ok          $unit ($what)"
    else
        echo "FAILED      $unit ($what)"
        sed 's/^/    /' "$WORK/errors"
        failures=$((failures + 1))
    fi
}

for unit in "${PLAIN_UNITS[@]}"; do
    compile object "$unit" -c -o "$WORK/$(basename "$unit" .cpp).o"
done

# The core library and the registry reader, linked into one program that
# calls them.
cat >"$WORK/link_check.cpp" <<'EOF'
#include <cstdio>
#include <memory>

#include "core/new_file.h"
#include "core/run_mode.h"
#include "fetch/proxy_registry.h"

int main() {
    vantorix::files::TempFile temp(".", "check");
    temp.close();
    vantorix::files::rename_no_replace(temp.path(), "check.txt");
    std::printf("%d\n", vantorix::files::name_taken("check.txt"));
    auto registry = vantorix::fetch::system_proxy_registry();
    return registry->open_internet_settings()->read_dword("ProxyEnable") == 0 ? 0 : 1;
}
EOF
sources=("$WORK/link_check.cpp" fetch/proxy_registry_windows.cpp "${CORE_UNITS[@]}")
if (cd "$ROOT" && "$CXX" "${FLAGS[@]}" "${sources[@]}" -static -o "$WORK/link_check.exe" \
    -ladvapi32) 2>"$WORK/errors"; then
    echo "ok          core + registry reader (linked into a Windows program)"
else
    echo "FAILED      core + registry reader (linked into a Windows program)"
    sed 's/^/    /' "$WORK/errors"
    failures=$((failures + 1))
fi

VIPS_SDK="${VANTORIX_WINDOWS_CACHE:-/var/cache/vantorix-windows}/prefix/include/vips-sdk"
if [ -e "$VIPS_SDK/vips/vips8" ]; then
    for unit in "${VIPS_UNITS[@]}"; do
        compile "object, the cache's Windows libvips headers" "$unit" -c \
            -o "$WORK/$(basename "$unit" .cpp).o" -isystem "$VIPS_SDK" -isystem "$VIPS_SDK/glib-2.0"
    done
else
    for unit in "${VIPS_UNITS[@]}"; do echo "left out    $unit (needs libvips; no Windows dependency cache)"; done
fi

HEIF_INCLUDE="${VANTORIX_WINDOWS_CACHE:-/var/cache/vantorix-windows}/prefix/include"
if [ -e "$HEIF_INCLUDE/libheif/heif.h" ]; then
    for unit in "${HEIF_UNITS[@]}"; do
        compile "object, the cache's libheif headers" "$unit" -c \
            -o "$WORK/$(basename "$unit" .cpp).o" -isystem "$HEIF_INCLUDE"
    done
else
    for unit in "${HEIF_UNITS[@]}"; do echo "left out    $unit (needs libheif; not in the cache)"; done
fi

QT="$MULTIARCH/qt5"
if [ -d "$QT/QtCore" ]; then
    for module in QtCore QtGui QtWidgets; do ln -s "$QT/$module" "$INCLUDE/$module"; done
    for unit in "${QT_UNITS[@]}"; do
        compile "syntax, Debian's Qt headers" "$unit" -fsyntax-only \
            -isystem "$INCLUDE/QtCore" -isystem "$INCLUDE/QtGui" -isystem "$INCLUDE/QtWidgets"
    done
else
    for unit in "${QT_UNITS[@]}"; do echo "left out    $unit (needs Qt; no Qt 5 headers here)"; done
fi

if [ "$failures" -ne 0 ]; then
    echo "check_windows_units: $failures failed" >&2
    exit 1
fi
echo "check_windows_units: every Windows unit compiles"
