#!/usr/bin/env bash
# The whole workbook job through vantorix-cli against the same job scripted
# in Python (peer_job.py: openpyxl, requests, PIL), on one workbook whose
# picture links point at a picture server on 127.0.0.1 that this script
# starts and stops. Each side runs RUNS times, alternating; the figures are
# medians of the wall time, of the processor time (user and system, all
# threads: the machine's load changes it less than the wall time) and of the
# peak resident memory of the process, and the size of the result workbook.
# Ratios are Vantorix / peer.
#
#   RUNS     runs per side (1)
#   ROWS     data rows of the workbook (10000)
#   PICTURES picture links in it (500)
#   BASES    base photos from which the PICTURES distinct pictures are made
#            (40); both are made once into the cache
#   BENCH_CACHE  cache folder ($XDG_CACHE_HOME or ~/.cache, /vantorix-bench-job)
#   KEEP     when 1, keep the job folders and logs and print where they are
#   VANTORIX_ARGS  more options for vantorix-cli (e.g. "--parallel 1" for the
#            job one cell after another)
#   LATENCY_MS, RATE_KIB  when set, the server stands for a distant host: it
#            waits LATENCY_MS before each answer and sends each body at
#            RATE_KIB KiB/s per connection (bench/distant sets them)
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/cli/vantorix-cli"
python=/usr/bin/python3
runs=${RUNS:-1}
rows=${ROWS:-10000}
pictures=${PICTURES:-500}
bases=${BASES:-40}
latency=${LATENCY_MS:-}
rate=${RATE_KIB:-}
cache=${BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantorix-bench-job}

bench_name=job
# shellcheck source=bench/lib.sh
source "$here/../lib.sh"
require_cli "$cli"
start_job_scratch

"$python" "$here/make_fixture.py" photos "$cache" --count "$pictures" --bases "$bases"

where="127.0.0.1"
if [ -n "$latency" ] || [ -n "$rate" ]; then
  start_photo_server "$cache/pictures-$pictures" "${latency:-0}" "${rate:-0}"
  where="a distant host (127.0.0.1 waiting ${latency:-0} ms, ${rate:-0} KiB/s)"
else
  start_photo_server "$cache/pictures-$pictures"
fi

workbook="$tmp/orders.xlsx"
"$python" "$here/make_fixture.py" workbook "$workbook" "http://127.0.0.1:$port" \
  --rows "$rows" --pictures "$pictures"

# pictures_in WORKBOOK: number of embedded picture files
pictures_in() {
  "$python" -c 'import sys, zipfile; print(sum(n.startswith("xl/media/") for n in zipfile.ZipFile(sys.argv[1]).namelist()))' "$1"
}

# measure NAME OUT_DIR CMD...: one run; appends seconds, peak KB and result
# bytes to $tmp/NAME.t, .m and .s, and processor seconds to $tmp/NAME.c
measure() {
  local name=$1 out=$2; shift 2
  rm -rf "$out"; mkdir -p "$out"
  if ! /usr/bin/time -f "%e %M %U %S" -o "$tmp/time" "$@" > "$out.log" 2>&1; then
    echo "job bench: $name failed, log:" >&2; tail -20 "$out.log" >&2; exit 1
  fi
  read -r seconds kb user sys < <(tail -1 "$tmp/time")
  local result
  result=$(find "$out" -maxdepth 2 -name '*_处理完成_*.xlsx' | head -1)
  [ -n "$result" ] || { echo "job bench: $name saved no workbook" >&2; exit 1; }
  local embedded
  embedded=$(pictures_in "$result")
  [ "$embedded" = "$pictures" ] || echo "job bench: $name embedded $embedded of $pictures pictures" >&2
  echo "$seconds" >> "$tmp/$name.t"
  echo "$kb" >> "$tmp/$name.m"
  awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }' >> "$tmp/$name.c"
  stat -c %s "$result" >> "$tmp/$name.s"
  [ "${KEEP:-0}" = 1 ] || rm -rf "$out"
}

for i in $(seq "$runs"); do
  # shellcheck disable=SC2086
  measure v "$tmp/v$i" "$cli" "$workbook" "$tmp/v$i" --height 100 ${VANTORIX_ARGS:-}
  measure p "$tmp/p$i" "$python" "$here/peer_job.py" "$workbook" "$tmp/p$i" 100
done

vt=$(median < "$tmp/v.t"); pt=$(median < "$tmp/p.t")
vc=$(median < "$tmp/v.c"); pc=$(median < "$tmp/p.c")
vm=$(median < "$tmp/v.m"); pm=$(median < "$tmp/p.m")
vs=$(median < "$tmp/v.s"); ps=$(median < "$tmp/p.s")
awk -v l="job, $rows rows, $pictures pictures from $where" -v peer="python3-openpyxl + requests + pil" \
  -v vt="$vt" -v pt="$pt" -v vc="$vc" -v pc="$pc" -v vm="$vm" -v pm="$pm" -v vs="$vs" -v ps="$ps" 'BEGIN {
  printf "| %s | median wall time | %.2f s | %s | %.2f s | %.2f× |\n", l, vt, peer, pt, vt / pt
  printf "| %s | median processor time (user + system) | %.2f s | %s | %.2f s | %.2f× |\n", l, vc, peer, pc, vc / pc
  printf "| %s | peak memory | %.1f MB | %s | %.1f MB | %.2f× |\n", l, vm / 1024, peer, pm / 1024, vm / pm
  printf "| %s | result file size | %.2f MB | %s | %.2f MB | %.3f× |\n", l, vs / 1048576, peer, ps / 1048576, vs / ps
}'
