#!/usr/bin/env bash
# Runs every module's benchmarks (bench/*/run.sh BUILD_DIR) one after the
# other, showing what each prints while it runs, and ends with one table:
# every figure beside its peer, measured in the same run, with the ratio.
# Each run.sh prints its table rows (`| benchmark | figure | Vantorix | peer |
# peer's figure | ratio |`) on standard output and its notes on standard
# error; the rows are collected here. A benchmark that fails is named at the
# end and makes the exit status 1; the others still run.
#
#   BENCHES  the benchmarks to run, by folder name (all: distant gui_latency
#            imaging job soak xlsx xlsx_scale)
set -uo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

names=()
for script in "$root"/*/run.sh; do
  [ -e "$script" ] || continue
  names+=("$(basename "$(dirname "$script")")")
done
read -r -a names <<< "${BENCHES:-${names[*]}}"

failed=()
started=$(date +%s)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for name in "${names[@]}"; do
  script="$root/$name/run.sh"
  [ -e "$script" ] || { echo "bench: no $script" >&2; failed+=("$name"); continue; }
  echo "== $name ($(date -u +%H:%M:%S) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  begin=$(date +%s)
  bash "$script" "$build" | tee "$tmp/$name.out"
  status=${PIPESTATUS[0]}
  echo "== $name: $(( $(date +%s) - begin )) s, exit status $status" >&2
  [ "$status" = 0 ] || failed+=("$name")
  grep '^| ' "$tmp/$name.out" | grep -v -e '^| benchmark |' >> "$tmp/rows" || true
done

echo
echo "Benchmarks of $(date -u '+%Y-%m-%d %H:%M') UTC on $(nproc) cores, $(( $(date +%s) - started )) s;" \
  "load average $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end."
echo
echo "| benchmark | figure | Vantorix | peer | peer's figure | ratio |"
echo "|---|---|---|---|---|---|"
[ -s "$tmp/rows" ] && cat "$tmp/rows"
if [ "${#failed[@]}" != 0 ]; then
  echo
  echo "Failed: ${failed[*]}"
  exit 1
fi
