#!/usr/bin/env bash
# What the HTTPS mode of the distant benchmark needs beyond the project's own
# dependencies: nginx as the picture host (TLS 1.2/1.3, HTTP/2 through ALPN)
# and curl's command-line tool as the peer. openssl makes the test CA.
set -euo pipefail
need=()
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx)
command -v curl >/dev/null 2>&1 || need+=(curl)
command -v openssl >/dev/null 2>&1 || need+=(openssl)
[ -x /usr/bin/time ] || need+=(time)
[ ${#need[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
$sudo apt-get -o DPkg::Lock::Timeout=1200 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=1200 install -y -qq \
  --no-install-recommends "${need[@]}"
