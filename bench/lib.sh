# Shared by the benchmarks' run.sh scripts (sourced). Before sourcing, set
# `bench_name` (the prefix of every message). Provides:
#   require_cli CLI        exits when vantorix-cli has not been built
#   start_job_scratch      a scratch folder in $tmp, removed at exit unless
#                          KEEP=1, and the picture server stopped at exit
#   start_photo_server DIR [LATENCY_MS RATE_KIB]
#                          serves DIR on 127.0.0.1 (bench/job/photo_server.py,
#                          as a distant host with the two numbers) and sets
#                          $port; no proxy is used for it
#   median                 the median of the numbers on standard input

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

require_cli() {
  if [ ! -x "$1" ]; then
    echo "$bench_name bench: $1 not built (cmake --build $build --target vantorix-cli)" >&2
    exit 1
  fi
}

server=""
_bench_cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "$bench_name bench: kept $tmp" >&2; else rm -rf "$tmp"; fi
}

start_job_scratch() {
  tmp=$(mktemp -d)
  trap _bench_cleanup EXIT
}

start_photo_server() {
  # Every request goes straight to the loopback server.
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  /usr/bin/python3 "$bench_root/job/photo_server.py" "$1" "$tmp/port" "${@:2}" &
  server=$!
  for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
  [ -s "$tmp/port" ] || { echo "$bench_name bench: picture server did not start" >&2; exit 1; }
  port=$(cat "$tmp/port")
}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
