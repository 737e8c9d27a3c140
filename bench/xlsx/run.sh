#!/usr/bin/env bash
# Load + walk every cell + save of a 100,000-row x 10-column workbook (shared
# strings), by vantorix_xlsx and by python3-openpyxl in the same run: median
# wall time and peak memory of each, and the ratios.
# Usage: bench/xlsx/run.sh BUILD_DIR [RUNS] [PEER_RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
peer_runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bench="$build/bench/xlsx/xlsx_bench"
[ -x "$bench" ] || cmake --build "$build" --target xlsx_bench >/dev/null
work="$build/bench/xlsx/work"
mkdir -p "$work"
input="$work/rows100k_cols10.xlsx"
if [ ! -s "$input" ]; then
  /usr/bin/python3 "$root/tests/support/make_workbook_big.py" "$input" 100000 10
fi

# Runs a command `n` times; prints the median seconds and the median peak KiB.
measure() {
  local n=$1; shift
  local times=() mems=()
  for _ in $(seq "$n"); do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" 2>/dev/null
    read -r t m < "$work/time.txt"
    times+=("$t"); mems+=("$m")
  done
  local mt mm
  mt=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  mm=$(printf '%s\n' "${mems[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$mt $mm"
}

read -r our_t our_m < <(measure "$runs" "$bench" "$input" "$work/out_vantorix.xlsx")
read -r peer_t peer_m < <(measure "$peer_runs" /usr/bin/python3 "$here/openpyxl_peer.py" "$input" "$work/out_openpyxl.xlsx")

awk -v ot="$our_t" -v om="$our_m" -v pt="$peer_t" -v pm="$peer_m" 'BEGIN {
  printf "| xlsx load + walk + save, 100,000 x 10 cells | median time | %.2f s | python3-openpyxl | %.2f s | %.1fx faster |\n", ot, pt, pt / ot
  printf "| xlsx load + walk + save, 100,000 x 10 cells | peak memory | %.0f MB | python3-openpyxl | %.0f MB | %.2f of the peer |\n", om / 1024, pm / 1024, om / pm
}'
