#!/usr/bin/env bash
# The whole job against the peer script, as bench/job does, but with the
# pictures on a distant host: the server waits LATENCY_MS (100) before each
# answer and sends each body at RATE_KIB (2048) KiB/s per connection, a fair
# model of a picture host across a country. PICTURES (100) photo links in
# ROWS (1000) rows; RUNS (1) runs per side.
#
# MODE=https runs https.sh instead: a CDN-like HTTPS host (nginx, HTTP/2 and
# HTTP/1.1 variants) behind a modelled round trip and one shared line, beside
# curl's command-line tool.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${MODE:-}" = https ]; then
  exec bash "$here/https.sh" "$@"
fi
LATENCY_MS=${LATENCY_MS:-100} RATE_KIB=${RATE_KIB:-2048} ROWS=${ROWS:-1000} \
  PICTURES=${PICTURES:-100} exec bash "$here/../job/run.sh" "$@"
