#!/usr/bin/env bash
# Fetches and cross-builds the libraries of the Windows build (64-bit,
# MinGW-w64) into one cache folder outside the work tree:
#
#   bash scripts/windows/deps.sh          (or: make windows-deps)
#
# The cache is $VANTORIX_WINDOWS_CACHE, by default /var/cache/vantorix-windows:
#
#   downloads/   source packages and registry archives, each checked against
#                the checksum pinned below
#   src/ build/  unpacked sources and their build trees
#   prefix/      what the Windows build uses: include/, lib/ (static
#                libraries, import libraries, lib/pkgconfig), bin/ (DLLs)
#   wine/        the Wine prefix the cross-built programs and tests run in
#   wine-only/   DLLs that only Wine needs (see wine-run.sh); never shipped
#   stamps/      one file per finished step; a step whose stamp exists is
#                skipped, so a second run takes seconds
#
# Runs as root on Debian 12: it installs the Debian packages it needs. Every
# library comes from Debian's own source package at a pinned version, except
# libvips, which is the prebuilt Windows DLL of a registry package (also
# pinned and checked). All heavy work runs under nice -n 19.
#
# Measured wall-clock seconds per step on the project's 2-core machine while
# other engineers' builds ran, in two runs from an empty cache (the second
# on a busier machine):
#   Debian packages   82 (the same apt-get install of Wine and the MinGW
#                     tools, timed by hand; 9-33 once they are there)
#   libvips           15 / 51   (registry packages, import library, C++ binding)
#   Wine stand-in      2 / 4    zlib, nlohmann-json   0 / 0
#   libjpeg-turbo     17 / 90   pugixml               10 / 30
#   libzip            51 / 103  curl                 418 / 645
#   googletest        22 / 48   Wine prefix           12 / 19
#   in all           about 11 / 17 minutes; under a second with every stamp
#   libde265         664, libheif 69 (110 with its download), added later:
#                     nice -n 10 at a load average of 11-13 (a Qt build and
#                     two other builds beside them)
#   x265            1161 (the 12-bit and the 8-bit build, with its download),
#                     libheif-x265 89, added later: nice -n 10 at a load
#                     average of 7-10 (three other builds beside them)
#   Qt 5              not built yet (see qt5 below; estimated 45-60 min)
#
# The last line of a complete run writes stamps/complete, which .ci/run
# looks for; it is written only once every dependency, Qt included, exists.
set -euo pipefail

CACHE="${VANTORIX_WINDOWS_CACHE:-/var/cache/vantorix-windows}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
HOST=x86_64-w64-mingw32
PREFIX="$CACHE/prefix"
JOBS="${JOBS:-$(nproc)}"
# The heavy work's niceness: 19 by default, so that it yields to everything
# else; VANTORIX_WINDOWS_NICE=10 shares the machine evenly with other builds
# started with a plain nice.
NICE=(nice -n "${VANTORIX_WINDOWS_NICE:-19}")

# Pinned inputs. Debian source packages: package, version, then the SHA-256
# of each file the source package is made of.
CURL_VERSION=7.88.1-10+deb12u15
CURL_SHA256=(
    cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7:curl_7.88.1.orig.tar.gz
    961b78bc48492c5693e4decb352ddd176f343260a8956f48b2887874048ef23b:curl_7.88.1-10+deb12u15.debian.tar.xz
)
LIBZIP_VERSION=1.7.3-1
LIBZIP_SHA256=(
    a60473ffdb7b4260c08bfa19c2ccea0438edac11193c3afbbb1f17fbcf6c6132:libzip_1.7.3.orig.tar.xz
    40e53fe29b6572f6a7e68d274e759487a72d44a8cb46bf4483f990b9b5683cae:libzip_1.7.3-1.debian.tar.xz
)
PUGIXML_VERSION=1.13-0.2
PUGIXML_SHA256=(
    5c5ad5d7caeb791420408042a7d88c2c6180781bf218feca259fd9d840a888e1:pugixml_1.13.orig.tar.gz
    15ad5e40790d0155f6d4d55b7dd382974264d04e328de800a65e9fa5d5e8fb5d:pugixml_1.13-0.2.debian.tar.xz
)
JPEG_VERSION=1:2.1.5-2
JPEG_SHA256=(
    254f3642b04e309fee775123133c6464181addc150499561020312ec61c1bf7c:libjpeg-turbo_2.1.5.orig.tar.gz
    cdb2433c2f7101345c1ffa14efb943787c675b86354691a32490845fe4bc9237:libjpeg-turbo_2.1.5-2.debian.tar.xz
)
GTEST_VERSION=1.12.1-0.2
GTEST_SHA256=(
    81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2:googletest_1.12.1.orig.tar.gz
    03dca2d4c5d2add5afcca67a09c5664b04998ef2063b6bec0cb84563e6eef422:googletest_1.12.1-0.2.debian.tar.xz
)
# The HEVC decoder and the HEIF reader for HEIC pictures (the libvips DLL
# decodes only AV1). The versions of Debian 12's main archive: its security
# updates (libde265 +deb12u4, libheif +deb12u3) are listed, but their files
# are not served by the archive this machine reaches.
DE265_VERSION=1.0.11-1+deb12u2
DE265_SHA256=(
    2f8f12cabbdb15e53532b7c1eb964d4e15d444db1be802505e6ac97a25035bab:libde265_1.0.11.orig.tar.gz
    81de2919da09690f2fb80383fcc68cda397bfed878a010061627f7794e278f4b:libde265_1.0.11-1+deb12u2.debian.tar.xz
)
# The HEVC encoder of HEIF copies: the version of Debian 12's libx265-199.
X265_VERSION=3.5-2
X265_SHA256=(
    e70a3335cacacbba0b3a20ec6fecd6783932288ebc8163ad74bcc9606477cae8:x265_3.5.orig.tar.gz
    47a111b9c3e7fd95e4e3e5db43aeb7019a4031820a80badc6dea5c5719de9264:x265_3.5-2.debian.tar.xz
)
HEIF_VERSION=1.15.1-1+deb12u1
HEIF_SHA256=(
    28d5a376fe7954d2d03453f983aaa0b7486f475c27c7806bda31df9102325556:libheif_1.15.1.orig.tar.gz
    f3a042fce4231e8feddd032bf93b808a6db96614c20888b78d1042a15e378817:libheif_1.15.1-1+deb12u1.debian.tar.xz
)
# The tests' loopback servers: Debian's libcpp-httplib-dev ships the header
# split from a shared library; its source package holds the whole header.
HTTPLIB_VERSION=0.11.4+ds-1+deb12u1
HTTPLIB_SHA256=(
    8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb:cpp-httplib_0.11.4+ds.orig.tar.xz
    a0adf8a38610806f6d94ba69839438635e5e6580775e28ff31d6a081e34f1484:cpp-httplib_0.11.4+ds-1+deb12u1.debian.tar.xz
)
QT_VERSION=5.15.8+dfsg-11+deb12u3
QT_SHA256=(
    d1c61b777850c2953862a8d52c7afb56350a99b23af763beb44c51c6fe8c0e38:qtbase-opensource-src_5.15.8+dfsg.orig.tar.xz
    07c7f0f7df5336ebbf3a7121dcd30c9b83112af6c76454c78b5ef3f02c7067d0:qtbase-opensource-src_5.15.8+dfsg-11+deb12u3.debian.tar.xz
)
# The toolkit's Chinese translations: Debian's binary package (data only).
QT_TRANSLATIONS_VERSION=5.15.8-2
QT_TRANSLATIONS_SHA256=f2847a9a9b2b57b2b22f3a642533cb728dbcd0872c344835cc07b6186bc7e017:qttranslations5-l10n_5.15.8-2_all.deb
# libvips 8.18 for Windows: one DLL with every library it uses linked in,
# and, in the -dev package of the same version, its headers and the sources
# of its C++ binding. Checked against the registry's sha512 integrity.
VIPS_PACKAGE_VERSION=1.3.3
VIPS_DLL_INTEGRITY=sha512-+fifUVFjUSDG0J9GU4oGHVy2XkzPQr4ho0IyWGqn9UVwi087zMjiq8vknVjg09cybjgrVWsFsajUJCe4Wmf0hA==
VIPS_DEV_INTEGRITY=sha512-syHhSsbBWUnxSew+Cj2455Dwlp4FbaT+POspRb8KEfqRitbfzDU+Dc08tKDXjhqQNGriQeOq0MNifFydHj8XCA==

DEBIAN_PACKAGES=(
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
    wine wine64 dpkg-dev autoconf automake libtool make patch xz-utils openssl cmake
    ninja-build nasm pkg-config locales
    nlohmann-json3-dev npm ca-certificates
    nsis zip xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk e2fsprogs
)

log() { printf '[windows-deps %s] %s\n' "$(date +%H:%M:%S)" "$*"; }
die() { echo "windows-deps: $*" >&2; exit 1; }

# step NAME FUNCTION: runs FUNCTION unless NAME's stamp exists, then stamps it.
step() {
    local name="$1" fn="$2" start
    if [ -e "$CACHE/stamps/$name" ]; then
        log "$name: already in the cache"
        return
    fi
    start=$(date +%s)
    log "$name: start"
    "$fn"
    touch "$CACHE/stamps/$name"
    log "$name: done in $(($(date +%s) - start)) s"
}

check_sha256() {  # check_sha256 FOLDER HASH:FILE...
    local folder="$1"
    shift
    for pair in "$@"; do
        echo "${pair%%:*}  $folder/${pair#*:}"
    done | sha256sum --check --quiet - || die "checksum mismatch in $folder"
}

check_integrity() {  # check_integrity FILE sha512-BASE64
    local actual
    actual="sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"
    [ "$actual" = "$2" ] || die "checksum mismatch: $1 is $actual, pinned $2"
}

# debian_source NAME VERSION HASHES...: the source package, checked, unpacked
# with Debian's patches applied into src/NAME; prints nothing.
debian_source() {
    local name="$1" version="$2"
    shift 2
    local where="$CACHE/downloads/$name"
    mkdir -p "$where"
    (cd "$where" && apt-get source -q --download-only "$name=$version" >/dev/null)
    check_sha256 "$where" "$@"
    rm -rf "$CACHE/src/$name"
    local dsc
    dsc=$(ls "$where"/*.dsc | head -n1)
    dpkg-source --no-check -x "$dsc" "$CACHE/src/$name" >/dev/null
}

# A CMake project cross-built in build/NAME, not installed.
cmake_cross_build() {  # cmake_cross_build NAME SOURCE-DIR CMAKE-ARGS...
    local name="$1" source="$2"
    shift 2
    rm -rf "$CACHE/build/$name"
    "${NICE[@]}" cmake -S "$source" -B "$CACHE/build/$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DVANTORIX_WINDOWS_CACHE="$CACHE" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DBUILD_SHARED_LIBS=OFF -Wno-dev "$@" >"$CACHE/build/$name.configure.log"
    "${NICE[@]}" cmake --build "$CACHE/build/$name" -j "$JOBS" >"$CACHE/build/$name.build.log"
}

# A CMake project cross-built and installed into the prefix.
cmake_cross() {  # cmake_cross NAME SOURCE-DIR CMAKE-ARGS...
    cmake_cross_build "$@"
    cmake --install "$CACHE/build/$1" >/dev/null
}

# A static library's .pc file whose Libs.private become part of Libs: the
# build's pkg-config reads Libs only, and a static library needs them all.
pc_static() {  # pc_static FILE [EXTRA-CFLAGS]
    local file="$PREFIX/lib/pkgconfig/$1" extra="${2:-}"
    local private
    private=$(sed -n 's/^Libs.private: *//p' "$file")
    sed -i -e "s|^\(Libs: .*\)$|\1 $private|" -e '/^Libs.private:/d' "$file"
    if [ -n "$extra" ]; then sed -i "s|^\(Cflags: .*\)$|\1 $extra|" "$file"; fi
}

# --- steps ------------------------------------------------------------------

debian_packages() {
    # Debian's source packages: a deb-src entry beside each deb entry of the
    # machine's own Debian sources.
    local src=/etc/apt/sources.list.d/vantorix-windows-src.sources
    if [ ! -e "$src" ] && [ -e /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$src"
    fi
    if [ -e /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list &&
        ! grep -q '^deb-src ' /etc/apt/sources.list; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/vantorix-windows-src.list
    fi
    # Another install may hold the dpkg lock for a while: wait for it.
    local apt=(apt-get -o DPkg::Lock::Timeout=1200)
    "${apt[@]}" update -q >/dev/null
    local wanted=("${DEBIAN_PACKAGES[@]}")
    # A Node.js of another origin brings npm itself.
    if command -v npm >/dev/null 2>&1; then
        wanted=("${wanted[@]/npm/}")
    fi
    DEBIAN_FRONTEND=noninteractive "${NICE[@]}" "${apt[@]}" install -y -q --no-install-recommends \
        ${wanted[@]} >/dev/null
}

vips() {
    local where="$CACHE/downloads/vips"
    mkdir -p "$where"
    (cd "$where" && npm pack -q "@img/sharp-libvips-win32-x64@$VIPS_PACKAGE_VERSION" \
        "@img/sharp-libvips-dev@$VIPS_PACKAGE_VERSION" >/dev/null)
    local dll_tgz="$where/img-sharp-libvips-win32-x64-$VIPS_PACKAGE_VERSION.tgz"
    local dev_tgz="$where/img-sharp-libvips-dev-$VIPS_PACKAGE_VERSION.tgz"
    check_integrity "$dll_tgz" "$VIPS_DLL_INTEGRITY"
    check_integrity "$dev_tgz" "$VIPS_DEV_INTEGRITY"

    local unpacked="$CACHE/src/vips"
    rm -rf "$unpacked" && mkdir -p "$unpacked/dll" "$unpacked/dev"
    tar -xzf "$dll_tgz" -C "$unpacked/dll"
    tar -xzf "$dev_tgz" -C "$unpacked/dev"

    # Headers in a folder of their own. The DLL's libjpeg (mozjpeg) and zlib
    # are not exported, so their headers go: the build sees only the headers
    # of the libraries it links (libjpeg-turbo from this cache, zlib from
    # libz-mingw-w64-dev).
    local include="$PREFIX/include/vips-sdk"
    rm -rf "$include" && mkdir -p "$include" "$PREFIX/bin" "$PREFIX/lib/pkgconfig"
    cp -a "$unpacked/dev/package/include/." "$include/"
    rm -f "$include"/{jpeglib.h,jconfig.h,jmorecfg.h,jerror.h,zlib.h,zconf.h,zlib_name_mangling.h}
    cp "$unpacked/dll/package/lib/glib-2.0/include/glibconfig.h" "$include/glibconfig.h"
    cp "$unpacked/dll/package/lib/libvips-42.dll" "$PREFIX/bin/"

    # Import library for MinGW's linker, from the DLL's export table.
    (cd "$CACHE/build" && gendef - "$PREFIX/bin/libvips-42.dll" >libvips-42.def 2>/dev/null)
    "$HOST-dlltool" -d "$CACHE/build/libvips-42.def" -D libvips-42.dll \
        -l "$PREFIX/lib/libvips.dll.a"

    # The C++ binding (VImage ...) as a static library of our own, from the
    # sources of the same version (VImage.cpp includes vips-operators.cpp).
    local objects="$CACHE/build/vips-cpp"
    rm -rf "$objects" && mkdir -p "$objects"
    for source in "$unpacked/dev/package/cplusplus/"V*.cpp; do
        "${NICE[@]}" "$HOST-g++-posix" -std=c++17 -O2 -c -I"$include" -I"$include/glib-2.0" \
            -o "$objects/$(basename "$source" .cpp).o" "$source" 2>>"$objects.log"
    done
    "$HOST-ar" rcs "$PREFIX/lib/libvips-cpp.a" "$objects"/*.o

    local version
    version=$(sed -n 's/.*"vips": *"\([0-9.]*\)".*/\1/p' "$unpacked/dll/package/versions.json")
    cat >"$PREFIX/lib/pkgconfig/vips.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include/vips-sdk

Name: vips
Description: libvips for Windows (libvips-42.dll, every library it uses linked in)
Version: $version
Cflags: -I\${includedir} -I\${includedir}/glib-2.0
Libs: -L\${libdir} -lvips
EOF
    cat >"$PREFIX/lib/pkgconfig/vips-cpp.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib

Name: vips-cpp
Description: C++ binding of libvips, built from the sources of the same version
Version: $version
Requires: vips
Libs: -L\${libdir} -lvips-cpp
EOF
}

# Wine 8.0 has no bcryptprimitives.dll; libvips-42.dll imports its
# ProcessPrng. This stand-in forwards to BCryptGenRandom with the system's
# preferred generator. For Wine only: Windows 10 and later have the real one.
wine_stand_in() {
    local where="$CACHE/build/wine-only"
    mkdir -p "$where" "$CACHE/wine-only"
    cat >"$where/bcryptprimitives.c" <<'EOF'
#include <windows.h>
#include <bcrypt.h>

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
    while (size > 0) {
        ULONG chunk = size > 0x10000000 ? 0x10000000 : (ULONG)size;
        if (BCryptGenRandom(NULL, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return FALSE;
        data += chunk;
        size -= chunk;
    }
    return TRUE;
}
EOF
    cat >"$where/bcryptprimitives.def" <<'EOF'
LIBRARY bcryptprimitives.dll
EXPORTS
ProcessPrng
EOF
    "$HOST-gcc-posix" -O2 -shared -o "$CACHE/wine-only/bcryptprimitives.dll" \
        "$where/bcryptprimitives.c" "$where/bcryptprimitives.def" -lbcrypt
}

headers_and_zlib() {
    # zlib: the static library of libz-mingw-w64-dev, in the prefix without
    # its import library, so that every -lz links it in: Windows has no
    # zlib1.dll (Debian's Wine puts one into its prefixes, which hides that).
    [ -e "/usr/$HOST/lib/libz.a" ] || die "libz-mingw-w64-dev is missing"
    mkdir -p "$PREFIX/lib" "$PREFIX/include"
    cp "/usr/$HOST/lib/libz.a" "$PREFIX/lib/"
    cp "/usr/$HOST/include/zlib.h" "/usr/$HOST/include/zconf.h" "$PREFIX/include/"
    # nlohmann-json is header-only; Debian's headers and CMake package files
    # serve every system.
    rm -rf "$PREFIX/include/nlohmann" "$PREFIX/share/cmake/nlohmann_json"
    mkdir -p "$PREFIX/include" "$PREFIX/share/cmake"
    cp -a /usr/include/nlohmann "$PREFIX/include/"
    cp -a /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
}

libjpeg() {
    # The JPEG copies' Huffman tables come from this libjpeg's
    # jpeg_gen_optimal_table; the 6.2 interface, as Debian's libjpeg62-turbo.
    debian_source libjpeg-turbo "$JPEG_VERSION" "${JPEG_SHA256[@]}"
    cmake_cross libjpeg-turbo "$CACHE/src/libjpeg-turbo" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
        -DWITH_JPEG8=OFF -DWITH_JPEG7=OFF
}

pugixml() {
    debian_source pugixml "$PUGIXML_VERSION" "${PUGIXML_SHA256[@]}"
    cmake_cross pugixml "$CACHE/src/pugixml" -DPUGIXML_BUILD_TESTS=OFF
}

libzip() {
    # Deflate and store only, as workbooks use; no encryption.
    debian_source libzip "$LIBZIP_VERSION" "${LIBZIP_SHA256[@]}"
    cmake_cross libzip "$CACHE/src/libzip" \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
        -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF
    pc_static libzip.pc -DZIP_STATIC
}

curl() {
    # Schannel (the Windows TLS and certificate store), zlib for content
    # decoding, HTTP(S) and proxies only; a static library (CURL_STATICLIB,
    # which its .pc file passes on).
    debian_source curl "$CURL_VERSION" "${CURL_SHA256[@]}"
    local source="$CACHE/src/curl"
    # The last two patches turn the source into Debian's GnuTLS and NSS
    # flavours (libcurl-gnutls, libcurl-nss); Debian's own build takes them
    # off for its default flavour, and so does this one.
    local patches="$source/debian/patches"
    [ "$(grep -v '^#' "$patches/series" | sed '/^$/d' | tail -n2 | tr '\n' ' ')" = \
        "90_gnutls.patch 99_nss.patch " ] || die "curl: unexpected last patches in its series"
    patch -d "$source" -R -p1 -s <"$patches/99_nss.patch"
    patch -d "$source" -R -p1 -s <"$patches/90_gnutls.patch"
    (cd "$source" && "${NICE[@]}" autoreconf -fi >/dev/null 2>&1)
    rm -rf "$CACHE/build/curl" && mkdir -p "$CACHE/build/curl"
    (cd "$CACHE/build/curl" &&
        "${NICE[@]}" "$source/configure" --host=$HOST --prefix="$PREFIX" \
            CC=$HOST-gcc-posix \
            --disable-shared --enable-static --with-schannel --without-openssl \
            --with-zlib="/usr/$HOST" --without-brotli --without-zstd --without-libpsl \
            --without-libidn2 --without-nghttp2 --without-librtmp --without-libssh2 \
            --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
            --disable-tftp --disable-pop3 --disable-imap --disable-smtp --disable-gopher \
            --disable-mqtt --disable-smb --disable-ftp --disable-file --disable-manual \
            >"$CACHE/build/curl.configure.log" &&
        "${NICE[@]}" make -j "$JOBS" -C lib >"$CACHE/build/curl.build.log" &&
        make -C lib install >/dev/null && make -C include install >/dev/null &&
        make install-pkgconfigDATA >/dev/null)
    pc_static libcurl.pc
}

# libde265: the HEVC decoder that libheif decodes HEIC with; the library
# alone (no dec265 or enc265 programs, no SDL). Its small built-in encoder
# is part of the library in every build and has no switch; nothing calls
# it. Its Windows threads come from MinGW's runtime.
libde265() {
    debian_source libde265 "$DE265_VERSION" "${DE265_SHA256[@]}"
    cmake_cross libde265 "$CACHE/src/libde265" \
        -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
    pc_static libde265.pc
    # g++ links its own libstdc++ statically (cmake/mingw-w64.cmake); a
    # plain -lstdc++ would pick the DLL's import library.
    sed -i 's/ -lstdc++//' "$PREFIX/lib/pkgconfig/libde265.pc"
}

# x265: the HEVC encoder that libheif writes HEIF copies with, static, with
# its assembly (nasm), as Debian builds it on amd64. Debian's libx265 is
# one library of three builds (8, 10 and 12 bits a sample); the copies are
# 8-bit, or 12-bit for deeper pictures (libvips' heifsave writes RGB16 at
# 12 bits), so this one is the 8-bit build with the 12-bit build linked in
# the way Debian links it (LINKED_12BIT, its symbols in a namespace of their
# own, the two archives made into one libx265.a). A 10-bit picture is never
# handed to it.
x265() {
    debian_source x265 "$X265_VERSION" "${X265_SHA256[@]}"
    command -v nasm >/dev/null ||
        DEBIAN_FRONTEND=noninteractive "${NICE[@]}" apt-get -o DPkg::Lock::Timeout=1200 \
            install -y -q --no-install-recommends nasm >/dev/null
    local source="$CACHE/src/x265/source" build="$CACHE/build"
    local common=(-DENABLE_ASSEMBLY=ON -DENABLE_CLI=OFF -DENABLE_SHARED=OFF)
    cmake_cross_build x265-12bit "$source" "${common[@]}" \
        -DEXPORT_C_API=OFF -DHIGH_BIT_DEPTH=ON -DMAIN12=ON
    mv "$build/x265-12bit/libx265.a" "$build/x265-12bit/libx265_main12.a"
    cmake_cross_build x265 "$source" "${common[@]}" \
        -DEXTRA_LIB=x265_main12.a -DEXTRA_LINK_FLAGS="-L$build/x265-12bit" -DLINKED_12BIT=ON
    cmake --install "$build/x265" >/dev/null
    rm -f "$PREFIX/lib/libx265.a"
    "$HOST-ar" -M <<EOF
CREATE $PREFIX/lib/libx265.a
ADDLIB $build/x265/libx265.a
ADDLIB $build/x265-12bit/libx265_main12.a
SAVE
END
EOF
    # grep reads all that nm writes: grep -q would stop early, and nm's broken
    # pipe fail the step (pipefail).
    "$HOST-nm" "$PREFIX/lib/libx265.a" | grep ' T .*x265_12bit.*x265_api_get' >/dev/null ||
        die "x265: the 12-bit build is not in libx265.a"
    # g++ links its own libstdc++ statically (cmake/mingw-w64.cmake).
    pc_static x265.pc
    sed -i -e 's/ -lstdc++//g' -e 's/ -lgcc_s//g' -e 's/ -lgcc//g' "$PREFIX/lib/pkgconfig/x265.pc"
}

# libheif: reads HEIF files and decodes HEIC through libde265, and writes
# HEIF copies through x265, both built in; as Debian's build, with
# deflate-compressed header boxes. No other encoders or decoders, no plugin
# loading, no examples; the prefix has no gdk-pixbuf, so its loader is not
# built, and the GNOME thumbnailer entry it installs is removed. Its headers
# are libheif 1.15's own in include/libheif; the libvips headers carry those
# of a newer libheif in include/vips-sdk, which nothing built against this
# one may see. The step is named libheif-x265 since x265 joined it, so that
# a cache holding the decoder-only libheif builds it again.
libheif() {
    debian_source libheif "$HEIF_VERSION" "${HEIF_SHA256[@]}"
    cmake_cross libheif "$CACHE/src/libheif" \
        -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF -DWITH_LIBDE265=ON \
        -DWITH_LIBDE265_PLUGIN=OFF -DWITH_X265=ON -DWITH_X265_PLUGIN=OFF \
        -DWITH_DAV1D=OFF -DWITH_AOM_DECODER=OFF \
        -DWITH_AOM_ENCODER=OFF -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF \
        -DWITH_DEFLATE_HEADER_COMPRESSION=ON
    "$HOST-nm" "$PREFIX/lib/libheif.a" | grep ' T .*get_decoder_plugin_libde265' >/dev/null ||
        die "libheif: built without its libde265 decoder"
    "$HOST-nm" "$PREFIX/lib/libheif.a" | grep ' T .*get_encoder_plugin_x265' >/dev/null ||
        die "libheif: built without its x265 encoder"
    rm -f "$PREFIX/share/thumbnailers/heif.thumbnailer"
    rmdir "$PREFIX/share/thumbnailers" 2>/dev/null || true
    # Static: libde265, x265 and zlib go with it; its requirements become
    # plain ones, since the build reads Libs only.
    pc_static libheif.pc -DLIBHEIF_STATIC_BUILD
    sed -i -e '/^Requires: *$/d' -e 's/^Requires.private:/Requires:/' -e 's/ -lstdc++//' \
        "$PREFIX/lib/pkgconfig/libheif.pc"
    sed -i 's/^\(Libs: .*\)$/\1 -lz/' "$PREFIX/lib/pkgconfig/libheif.pc"
}

googletest() {
    debian_source googletest "$GTEST_VERSION" "${GTEST_SHA256[@]}"
    cmake_cross googletest "$CACHE/src/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# cpp-httplib for the tests' loopback servers: its header-only form, which
# the test programs compile in (HTTP only: no OpenSSL for Windows here).
httplib() {
    debian_source cpp-httplib "$HTTPLIB_VERSION" "${HTTPLIB_SHA256[@]}"
    install -D -m 644 "$CACHE/src/cpp-httplib/httplib.h" "$PREFIX/include/httplib.h"
}

# The Chinese locale, in which the tests run Wine: Wine takes its code page
# (936) from it, and falls back to 1252 when the system lacks the locale.
chinese_locale() {
    if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
        DEBIAN_FRONTEND=noninteractive "${NICE[@]}" apt-get -o DPkg::Lock::Timeout=1200 \
            install -y -q --no-install-recommends locales >/dev/null
        localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
    fi
}

wine_prefix() {
    rm -rf "$CACHE/wine"
    WINEPREFIX="$CACHE/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        "${NICE[@]}" wineboot --init >/dev/null 2>&1
    WINEPREFIX="$CACHE/wine" wineserver --wait
}

# Qt 5 from Debian's qtbase-opensource-src: Core, Gui and Widgets, the
# Windows platform plugin, the styles and the image format plugins, and
# nothing the window does not use (no network, SQL, XML, test, concurrent,
# printing, OpenGL, Vulkan or D-Bus modules). Shared, against MinGW's
# runtime DLLs, which the package ships beside the Qt DLLs. Debian's source
# lacks src/3rdparty/wintab, hence -no-feature-tabletevent. About three
# quarters of an hour on two free cores; VANTORIX_WINDOWS_QT=1 turns it on.
qt5() {
    debian_source qtbase-opensource-src "$QT_VERSION" "${QT_SHA256[@]}"
    rm -rf "$CACHE/build/qt5" "$PREFIX/qt5" && mkdir -p "$CACHE/build/qt5"
    (cd "$CACHE/build/qt5" &&
        "${NICE[@]}" "$CACHE/src/qtbase-opensource-src/configure" \
            -xplatform win32-g++ -device-option CROSS_COMPILE=$HOST- \
            -prefix "$PREFIX/qt5" -opensource -confirm-license -release -shared \
            -nomake examples -nomake tests -no-opengl -no-vulkan -no-dbus -no-icu \
            -no-openssl -no-freetype -no-feature-tabletevent \
            -no-feature-network -no-feature-sql -no-feature-xml -no-feature-testlib \
            -no-feature-concurrent -no-feature-printer \
            -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz \
            >"$CACHE/build/qt5.configure.log" 2>&1 &&
        "${NICE[@]}" make -j "$JOBS" >"$CACHE/build/qt5.build.log" 2>&1 &&
        make install >"$CACHE/build/qt5.install.log" 2>&1)
    # The toolkit's own Chinese texts (standard buttons, file dialogs).
    local where="$CACHE/downloads/qttranslations"
    mkdir -p "$where" "$PREFIX/qt5/translations"
    (cd "$where" && apt-get download -q "qttranslations5-l10n=$QT_TRANSLATIONS_VERSION" >/dev/null)
    check_sha256 "$where" "$QT_TRANSLATIONS_SHA256"
    rm -rf "$CACHE/src/qttranslations" && mkdir -p "$CACHE/src/qttranslations"
    dpkg-deb -x "$where"/qttranslations5-l10n_*.deb "$CACHE/src/qttranslations"
    cp "$CACHE/src/qttranslations/usr/share/qt5/translations/qtbase_zh_CN.qm" \
        "$PREFIX/qt5/translations/"
}

# --- main -------------------------------------------------------------------

[ "$(id -u)" -eq 0 ] || die "run as root (it installs Debian packages)"
mkdir -p "$CACHE"/{downloads,src,build,prefix,stamps}
total_start=$(date +%s)

STEPS=(
    debian-packages:debian_packages vips:vips wine-stand-in:wine_stand_in
    headers-and-zlib:headers_and_zlib libjpeg-turbo:libjpeg pugixml:pugixml libzip:libzip
    curl:curl libde265:libde265 x265:x265 libheif-x265:libheif googletest:googletest httplib:httplib
    wine-prefix:wine_prefix chinese-locale:chinese_locale
)
# Named steps only (after the Debian packages): deps.sh qt5 builds Qt while
# another run does the rest.
if [ $# -gt 0 ]; then
    step debian-packages debian_packages
    for name in "$@"; do
        case "$name" in
        qt5) step qt5 qt5 ;;
        *)
            fn=""
            for entry in "${STEPS[@]}"; do [ "${entry%%:*}" = "$name" ] && fn="${entry#*:}"; done
            [ -n "$fn" ] || die "no step $name"
            step "$name" "$fn"
            ;;
        esac
    done
else
    for entry in "${STEPS[@]}"; do step "${entry%%:*}" "${entry#*:}"; done
    log "every dependency but Qt 5 is in $CACHE ($(($(date +%s) - total_start)) s)"
    if [ "${VANTORIX_WINDOWS_QT:-0}" = 1 ]; then
        step qt5 qt5
    fi
fi
missing=""
for entry in "${STEPS[@]}"; do
    [ -e "$CACHE/stamps/${entry%%:*}" ] || missing="$missing ${entry%%:*}"
done
[ -n "$missing" ] || touch "$CACHE/stamps/without-qt"
if [ -z "$missing" ] && [ -e "$CACHE/stamps/qt5" ]; then
    touch "$CACHE/stamps/complete"
    log "the cache is complete"
elif [ -z "$missing" ]; then
    log "Qt 5 is not built yet: the cache is not complete (no stamps/complete)"
else
    log "not in the cache yet:$missing"
fi
