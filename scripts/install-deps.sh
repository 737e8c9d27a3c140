#!/usr/bin/env bash
# Installs every Debian package that building, testing, screenshots and
# benchmarks need. Idempotent and non-interactive; quick when all is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build git
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qttranslations5-l10n
  libvips-dev libheif-dev libjpeg62-turbo-dev libcurl4-openssl-dev
  libpugixml-dev libzip-dev zlib1g-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev libssl-dev nghttp2-server
  xvfb xauth x11-utils imagemagick fonts-noto-cjk fonts-noto-color-emoji
  python3 python3-openpyxl python3-xlsxwriter python3-pil python3-qrcode python3-requests python3-h2
  openssl ca-certificates time clang libclang-rt-14-dev clang-format
  libreoffice-calc-nogui poppler-utils
  g++-mingw-w64-x86-64-posix
  dpkg-dev lintian desktop-file-utils appstream xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=1200 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=1200 install -y -qq --no-install-recommends "${missing[@]}"
